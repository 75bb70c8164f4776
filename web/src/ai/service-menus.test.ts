import { beforeEach, describe, expect, it } from 'vitest';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import type { MenuItem } from '../shell/ui-types';
import { keyStatus } from './key-status.svelte';
import { serviceListItems, serviceOrderItems, servicesHint, setOwnServices, tabServices, translationMenu } from './service-menus';

/** A menu as lines a person reads: headings in brackets, disabled rows marked. */
const read = (items: MenuItem[]) =>
  items.map((it) => (it.sep ? '—' : it.kind === 'head' ? `[${it.label}]` : `${it.label}${it.disabled ? ' ✗' : ''}`));

beforeEach(() => {
  settings.s = freshDefaults();
  keyStatus.has = {};
});

describe('service order menu', () => {
  it('shows one numbered list when the AI list leads the translation list', () => {
    settings.s.aiServices = ['prov:llm7:fast', 'prov:nvidia:google/gemma-4-31b-it'];
    settings.s.transServices = ['prov:llm7:fast', 'google', 'deepl'];
    keyStatus.has = { 'aiprov:nvidia': false, deepl: false };
    expect(read(serviceOrderItems()).slice(0, 6)).toEqual([
      '[AI · 번역 — 위가 먼저]',
      '1. LLM7',
      'gemma-4-31b-it (NVIDIA NIM) ✗',
      'DeepL ✗',
      '[번역 전용]',
      '2. Google',
    ]);
  });

  it('shows the lists apart otherwise, with the tabs that keep their own', () => {
    settings.s.aiServices = ['prov:pollinations:openai'];
    settings.s.transServices = ['google'];
    setOwnServices('comments', true);
    settings.s.transByTab.comments = ['mymemory'];
    expect(read(serviceOrderItems()).slice(0, 9)).toEqual([
      '[AI — 위가 먼저]',
      '1. Pollinations',
      '—',
      '[번역 (공통) — 위가 먼저]',
      '1. Google',
      '—',
      '[댓글 번역 (따로)]',
      '1. MyMemory',
      '—',
    ]);
  });
});

describe('service lists', () => {
  it('edit the settings array in place: remove, move up, add', () => {
    const list = ['google', 'mymemory'];
    let refreshed = 0;
    const items = () => serviceListItems(list, () => refreshed++);
    items()[2]!.up!();
    expect(list).toEqual(['mymemory', 'google']);
    items().find((i) => i.label === 'DeepL')!.run!();
    expect(list).toEqual(['mymemory', 'google', 'deepl']);
    items()[1]!.run!();
    expect([list, refreshed]).toEqual([['google', 'deepl'], 3]);
    // Hidden translation services are never offered; AI-only lists offer models alone.
    expect(read(items())).not.toContain('Lingva');
    expect(read(serviceListItems([], undefined, true))).not.toContain('Google');
  });

  it('an edit leaves no repeat of a service, its first place kept', () => {
    const list = ['google', 'deepl', 'google', 'mymemory'];
    serviceListItems(list).find((i) => i.label === '4. MyMemory')!.up!();
    expect(list).toEqual(['google', 'deepl', 'mymemory']);
  });

  it('a tab with its own list is edited apart from the common one', () => {
    setOwnServices('lyrics', true);
    tabServices('lyrics').push('mymemory');
    expect(settings.s.transServices).not.toContain('mymemory');
    expect(servicesHint('lyrics')).not.toContain('공통');
    expect(servicesHint('facts').endsWith(' · 공통')).toBe(true);
    expect(read(translationMenu('lyrics').slice(0, 2))).toEqual(['번역 서비스', '가사만 따로 정하기']);
  });
});

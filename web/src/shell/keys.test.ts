import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge } from './bridge';
import { askKey, clearKey, keyAccounts, keyBadge, keyHelpFor, keyRows, refreshKeyStatus } from './keys.svelte';
import { priorityItems, priorityMenu } from './ordered-list';
import { provideBoot, provideTranslationKeyAccounts } from './seams.svelte';
import { freshDefaults } from './settings-defaults';
import { settings } from './settings.svelte';
import { finishPrompt } from './feedback';
import { activateRow } from './feedback';
import { ui } from './ui.svelte';
import type { MenuItem } from './ui-types';

beforeEach(() => {
  vi.useFakeTimers();
  settings.s = freshDefaults();
  ui.toasts = [];
  ui.prompt = null;
  ui.menu = null;
  keyRows.reset();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('key rows', () => {
  it('asks for every provider, then openrouter, github, relay, discogs and the translation keys, and maps the answer', async () => {
    settings.s.aiProviders = [
      { id: 'groq', name: 'Groq', baseUrl: 'x', models: [] },
      { id: 'kilo', name: 'Kilo', baseUrl: 'y', models: [], free: true },
    ];
    provideTranslationKeyAccounts(() => ['deepl', 'papago']);
    const refreshed = vi.fn(async () => {});
    provideBoot({ keyStatusRefresh: refreshed });
    const status = vi.spyOn(bridge, 'secretsStatus').mockResolvedValue(['own', '', 'vel', '', '', 'own', '']);
    expect(keyAccounts()).toEqual(['aiprov:groq', 'aiprov:kilo', 'openrouter', 'github', 'relay', 'discogs', 'deepl', 'papago']);
    await refreshKeyStatus();
    expect(status).toHaveBeenCalledWith(keyAccounts());
    expect(refreshed).toHaveBeenCalled();
    expect(keyBadge('aiprov:groq')).toBe('🔑 저장됨');
    expect(keyBadge('openrouter')).toBe('🔑 다른 앱 키 사용');
    expect(keyBadge('github')).toBe('키 없음');
    expect(keyBadge('never-asked')).toBe('키 없음');
    // A failed refresh keeps what was known.
    status.mockRejectedValueOnce('keychain locked');
    await refreshKeyStatus();
    expect(keyBadge('aiprov:groq')).toBe('🔑 저장됨');
  });

  it('the key guide ignores the provider prefix', () => {
    expect(keyHelpFor('aiprov:groq')).toEqual(keyHelpFor('groq'));
    expect(keyHelpFor('aiprov:groq')!.note).toBe('무료 등급 · 분당 횟수 제한');
    expect(keyHelpFor('aiprov:unknown')).toBeUndefined();
    expect(keyHelpFor('github')!.url).toMatch(/^https:\/\/github\.com\//);
  });

  it('the dialog is masked, explains where the key goes, saves the trimmed key and refreshes', async () => {
    const save = vi.spyOn(bridge, 'secretSave').mockResolvedValue(null);
    const status = vi.spyOn(bridge, 'secretsStatus').mockResolvedValue([]);
    const asked = askKey('aiprov:groq', 'Groq');
    expect(ui.prompt).toMatchObject({ title: 'Groq — API 키', placeholder: '키를 붙여넣으세요', okLabel: '저장', secret: true, value: '' });
    expect(ui.prompt!.message).toBe(
      '받는 곳: console.groq.com (무료 등급 · 분당 횟수 제한) — 로그인 → 「Create API Key」 → gsk_… 복사\n' +
        '키는 OS 보안 저장소에만 보관되며 설정 파일·동기화에는 들어가지 않습니다.',
    );
    finishPrompt(ui, '  gsk_secret  ');
    await asked;
    expect(save).toHaveBeenCalledWith('aiprov:groq', 'gsk_secret');
    expect(ui.toasts).toMatchObject([{ text: '키를 저장했습니다', kind: 'ok' }]);
    expect(status).toHaveBeenCalled();
    // Nothing of the key stays in the settings.
    expect(JSON.stringify(settings.s)).not.toContain('gsk_secret');
  });

  it('an empty key clears, a cancel does nothing, a refusal is an error toast and still refreshes', async () => {
    const save = vi.spyOn(bridge, 'secretSave').mockResolvedValue(null);
    const status = vi.spyOn(bridge, 'secretsStatus').mockResolvedValue(['vel']);
    settings.s.aiProviders = [];
    keyRows.status = { discogs: 'vel' };
    const cleared = askKey('discogs', 'Discogs 토큰');
    expect(ui.prompt!.message).toContain('지금은 다른 앱이 저장한 키를 쓰는 중입니다. 여기 저장하면 이 앱 전용 키가 우선합니다.');
    finishPrompt(ui, '   ');
    await cleared;
    expect(save).toHaveBeenLastCalledWith('discogs', '');
    expect(ui.toasts[0]!.text).toBe('키를 지웠습니다');

    const cancelled = askKey('github', 'GitHub 토큰');
    finishPrompt(ui, null);
    await cancelled;
    expect(save).toHaveBeenCalledTimes(1);

    save.mockRejectedValueOnce('Keychain save failed: denied');
    status.mockClear();
    const refused = askKey('github', 'GitHub 토큰');
    finishPrompt(ui, 'tok');
    await refused;
    expect(ui.toasts).toMatchObject([{ text: 'Keychain save failed: denied', kind: 'error' }]);
    expect(status).toHaveBeenCalled();

    const clear = vi.spyOn(bridge, 'secretClear').mockResolvedValue(null);
    await clearKey('github');
    expect(clear).toHaveBeenCalledWith('github');
  });
});

describe('ordered-list editor', () => {
  const rows = () => (ui.menu!.items as () => MenuItem[])();
  const labels = () => rows().map((r) => (r.sep ? '—' : r.label));

  it('numbered entries, move-up rows, then the ids not in the list', () => {
    const list = ['a', 'b', 'c'];
    expect(priorityItems(list, ['a', 'b', 'c', 'd'], () => {}).map((r) => (r.sep ? '—' : r.label))).toEqual([
      '1. a', '2. b', '3. c', '↑ b 위로', '↑ c 위로', '—', 'd',
    ]);
  });

  it('moving the third up and removing the first keeps one menu open with the new order, no way back', () => {
    const list = ['lrclib', 'netease', 'genius'];
    priorityMenu(list, ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius'], '가사 사이트');
    expect(ui.menu!.title).toBe('가사 사이트 — 위가 우선');
    activateRow(ui, rows().find((r) => r.label === '↑ genius 위로')!);
    expect(list).toEqual(['lrclib', 'genius', 'netease']);
    activateRow(ui, rows()[0]!);
    expect(list).toEqual(['genius', 'netease']);
    expect(ui.menu).not.toBeNull();
    expect(ui.menu!.back).toBeUndefined();
    expect(labels()).toEqual(['1. genius', '2. netease', '↑ netease 위로', '—', 'lrclib', 'freelyrics', 'chartlyrics']);
    // Adding every remaining id leaves nothing below the separator.
    for (const id of ['lrclib', 'freelyrics', 'chartlyrics']) activateRow(ui, rows().find((r) => r.label === id)!);
    expect(labels().at(-1)).toBe('—');
    expect(list).toEqual(['genius', 'netease', 'lrclib', 'freelyrics', 'chartlyrics']);
  });
});

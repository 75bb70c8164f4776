// The AI settings from a stored file through every migration the page applies: the load-time
// ones of the settings store, then the boot-time drop of keyless providers.
import { beforeEach, describe, expect, it } from 'vitest';
import early from '../shell/fixtures/settings-early.json?raw';
import mid from '../shell/fixtures/settings-mid.json?raw';
import { freeGatewayServices } from '../shell/ai-defaults';
import { freshDefaults, type Settings } from '../shell/settings-defaults';
import { loadSettings } from '../shell/settings-load';
import { settings } from '../shell/settings.svelte';
import { keyStatus } from './key-status.svelte';
import { pruneKeylessProviders } from './registry';

const [k1, k2] = freeGatewayServices();

/** What a start does with a stored file: load, know the keys, prune; then the file is written. */
function start(stored: string, keys: Record<string, boolean>): Settings {
  settings.s = loadSettings(JSON.parse(stored));
  keyStatus.has = keys;
  pruneKeylessProviders(false);
  return JSON.parse(JSON.stringify(settings.s)) as Settings;
}

beforeEach(() => {
  keyStatus.has = {};
});

describe('AI settings through every migration', () => {
  it('a fresh install starts with the presets and default services, nothing pruned', () => {
    settings.s = freshDefaults();
    keyStatus.has = { 'aiprov:nvidia': false, 'aiprov:openrouter': false };
    pruneKeylessProviders(false);
    // A fresh file counts the prune as done, so the keyed presets stay for the quick set-up.
    expect(settings.s.aiProviders.map((p) => p.id)).toEqual(['nvidia', 'openrouter', 'kilo', 'llm7', 'pollinations']);
    expect(settings.s.aiServices).toEqual([k1, k2, 'prov:llm7:fast', 'prov:pollinations:openai']);
    expect(settings.s.transServices).toEqual([k1, k2, 'google', 'prov:llm7:fast']);
  });

  it('an early file keeps its home-network provider and drops the keyed one whose key is missing', () => {
    const withKeyed = JSON.parse(early);
    withKeyed.aiProviders.push({ id: 'groq', name: 'Groq', baseUrl: 'https://groq.example/openai/v1', models: ['l'] });
    withKeyed.aiServices.unshift('prov:groq:l');
    const s = start(JSON.stringify(withKeyed), { 'aiprov:groq': false, 'aiprov:myllm': false });
    expect(s.aiProviders.map((p) => p.id)).toEqual(['pollinations', 'llm7', 'kilo', 'myllm', 'llm7g']);
    expect(s.aiServices).toEqual(['prov:myllm:big', k1, k2, 'prov:llm7:fast']);
    expect(s.migrated.filter((m) => m === 'prune-keyless')).toHaveLength(1);
  });

  it.each([
    ['early', early],
    ['mid', mid],
  ])('the %s file changes no more once migrated, whatever the keys say later', (_name, text) => {
    const once = start(text, { 'aiprov:nvidia': true });
    const twice = start(JSON.stringify(once), { 'aiprov:nvidia': false, 'aiprov:myllm': false });
    expect(twice).toEqual(once);
  });

  it('a free preset the user removed is never added back', () => {
    const once = start(mid, {});
    expect(once.aiProviders.map((p) => p.id)).toContain('llm7');
    once.aiProviders = once.aiProviders.filter((p) => p.id !== 'llm7');
    once.aiServices = once.aiServices.filter((s) => !s.startsWith('prov:llm7:'));
    const again = start(JSON.stringify(once), {});
    expect(again.aiProviders.map((p) => p.id)).not.toContain('llm7');
    expect(again.freeSeeded).toContain('llm7');
  });
});

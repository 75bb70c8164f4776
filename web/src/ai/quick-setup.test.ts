import { beforeEach, describe, expect, it } from 'vitest';
import { freeGatewayServices, type AiProvider } from '../shell/ai-defaults';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { keyStatus } from './key-status.svelte';
import {
  migrateCustomFirst,
  migrateQuickKeys,
  quickKeyPresets,
  reorderServices,
  saveQuickKey,
  setKiloFree,
  sniffClipboardKey,
  type QuickDeps,
} from './quick-setup';

const [k1, k2] = freeGatewayServices();
const NV = 'prov:nvidia:google/gemma-4-31b-it';
const OR = 'prov:openrouter:google/gemma-4-31b-it:free';
const GA = 'prov:googleai:gemma-4-31b-it';
const custom: AiProvider = { id: 'mine', name: 'Mine', baseUrl: 'https://mine.example/v1', models: ['big'] };

// Synthetic key-shaped texts: the right prefix and alphabet, obviously not real keys.
const FAKE = {
  nvidia: `nvapi-${'x'.repeat(24)}`,
  openrouter: `sk-or-v1-${'0'.repeat(24)}`,
  googleai: `AIza${'Z'.repeat(32)}`,
};

function deps(over: Partial<QuickDeps> = {}): QuickDeps & { saved: [string, string][]; asked: string[] } {
  const saved: [string, string][] = [];
  const asked: string[] = [];
  let t = 0;
  return {
    saved,
    asked,
    chatOnce: async (_b, _k, model) => {
      asked.push(model);
      return ' 안녕, 세상 ';
    },
    secretSave: async (a, k) => {
      saved.push([a, k]);
      keyStatus.has = { ...keyStatus.has, [a]: k !== '' };
    },
    refreshKeys: async () => {},
    readShellClipboard: async () => '',
    readWebClipboard: async () => '',
    now: () => (t += 1250),
    ...over,
  };
}

beforeEach(() => {
  settings.s = freshDefaults();
  keyStatus.has = {};
});

describe('reorderServices', () => {
  it.each<{ name: string; keys: Record<string, boolean>; ai: string[]; want: string[]; gateway?: boolean }>([
    {
      name: 'keys for OpenRouter and NVIDIA with a custom keyed service',
      keys: { 'aiprov:nvidia': true, 'aiprov:openrouter': true },
      ai: [k1, k2, 'prov:llm7:fast', 'prov:mine:big', 'prov:pollinations:openai'],
      want: ['prov:mine:big', NV, OR, k1, k2, 'prov:llm7:fast', 'prov:pollinations:openai'],
    },
    {
      name: 'a quick service the user moved to the end and whose key is gone',
      keys: { 'aiprov:nvidia': false, 'aiprov:googleai': true },
      ai: [k1, 'prov:llm7:fast', k2, NV],
      want: [GA, k1, k2, 'prov:llm7:fast'],
    },
    {
      name: 'retired ids and unknown key statuses',
      keys: {},
      ai: ['prov:llm7g:gemma4:31b', OR, 'prov:llm7:fast', 'prov:llm7g:GLM-5.3-Flash'],
      want: [k1, k2, 'prov:llm7:fast'],
    },
    {
      name: 'the local gateway, connected, before the free gateway',
      keys: { 'aiprov:freellmapi': true, 'aiprov:openrouter': true },
      gateway: true,
      ai: ['prov:llm7:fast', k1],
      want: [OR, 'prov:freellmapi:auto', k1, k2, 'prov:llm7:fast'],
    },
    {
      name: 'the local gateway, not connected, removed',
      keys: { 'aiprov:freellmapi': false },
      gateway: true,
      ai: ['prov:freellmapi:auto', 'prov:llm7:fast'],
      want: [k1, k2, 'prov:llm7:fast'],
    },
  ])('$name', ({ keys, ai, want, gateway }) => {
    settings.s.aiProviders.push(custom);
    if (gateway) {
      settings.s.flaOn = true;
      settings.s.flaBase = 'http://127.0.0.1:3001';
    }
    keyStatus.has = keys;
    settings.s.aiServices = ai;
    reorderServices();
    expect(settings.s.aiServices).toEqual(want);
  });

  it('puts the translation gateway service into the translation list', () => {
    settings.s.flaOn = true;
    settings.s.flaBase = 'http://127.0.0.1:3001';
    keyStatus.has = { 'aiprov:freellmapi': true };
    reorderServices();
    expect(settings.s.transServices).toEqual(['prov:freellmapi:auto:cindral-translate', k1, k2, 'google', 'prov:llm7:fast']);
  });

  it('adds the provider of a keyed quick preset that the user had removed, and restores the gateway provider', () => {
    settings.s.aiProviders = settings.s.aiProviders.filter((p) => p.id !== 'nvidia' && p.id !== 'kilo');
    settings.s.aiProviders.push({ id: 'kilo', name: 'My Kilo', baseUrl: 'https://k.example', models: ['own', k1.slice(10)] });
    keyStatus.has = { 'aiprov:nvidia': true };
    reorderServices();
    const nv = settings.s.aiProviders.find((p) => p.id === 'nvidia');
    expect(nv?.models).toEqual(['google/gemma-4-31b-it']);
    const kilo = settings.s.aiProviders.find((p) => p.id === 'kilo');
    expect(kilo).toMatchObject({ free: true, name: 'My Kilo', models: [k1.slice(10), k2.slice(10), 'own'] });
    expect(settings.s.aiServices.slice(0, 3)).toEqual([NV, k1, k2]);
  });
});

describe('setKiloFree', () => {
  it('off removes the gateway services from both lists; on puts them back after the keyed ones', async () => {
    keyStatus.has = { 'aiprov:openrouter': true };
    const d = deps();
    expect(await setKiloFree(false, d)).toEqual({ ok: true, text: '껐습니다 — 키를 넣은 서비스와 다른 무료 서비스만 씁니다' });
    expect(settings.s.aiServices).toEqual([OR, 'prov:llm7:fast', 'prov:pollinations:openai']);
    expect(settings.s.transServices).toEqual([OR, 'google', 'prov:llm7:fast']);
    expect(d.asked).toEqual([]);
    const on = await setKiloFree(true, d);
    expect(on).toEqual({ ok: true, text: '✅ 시험: 안녕, 세상 · 1.3초' });
    expect(settings.s.kiloFree).toBe(true);
    expect(settings.s.transServices).toEqual([OR, k1, k2, 'google', 'prov:llm7:fast']);
  });

  it('reports the second model when the first fails, and the last error when both fail', async () => {
    let calls = 0;
    const d = deps({
      chatOnce: async (_b, key, model) => {
        expect(key).toBe('');
        if (calls++ === 0) throw new Error('HTTP 429 too many');
        return `answer from ${model}`;
      },
    });
    expect(await setKiloFree(true, d)).toEqual({ ok: true, text: `✅ 시험: answer from ${k2.slice(10)} · 1.3초` });
    const fail = deps({ chatOnce: async (_b, _k, model) => Promise.reject(new Error(`down ${model} ${'e'.repeat(300)}`)) });
    const r = await setKiloFree(true, fail);
    expect(r.ok).toBe(false);
    expect(r.text.startsWith(`⚠️ 켜 두었지만 지금은 응답이 없습니다(한도·접속): down ${k2.slice(10)}`)).toBe(true);
    expect(r.text.length).toBe('⚠️ 켜 두었지만 지금은 응답이 없습니다(한도·접속): '.length + 160);
    expect(settings.s.kiloFree).toBe(true);
  });
});

describe('saveQuickKey', () => {
  it('saves a trimmed key, orders the lists, tests; clearing removes the quick service even when moved', async () => {
    const d = deps();
    expect(await saveQuickKey('nvidia', `  ${FAKE.nvidia}\n`, d)).toEqual({ ok: true, text: '✅ 시험: 안녕, 세상' });
    expect(d.saved).toEqual([['aiprov:nvidia', FAKE.nvidia]]);
    expect(settings.s.aiServices[0]).toBe(NV);
    expect(settings.s.transServices[0]).toBe(NV);
    settings.s.aiServices = [...settings.s.aiServices.slice(1), NV];
    expect(await saveQuickKey('nvidia', '   ', d)).toEqual({ ok: true, text: '지웠습니다' });
    expect(d.saved[1]).toEqual(['aiprov:nvidia', '']);
    expect(settings.s.aiServices).not.toContain(NV);
    expect(settings.s.transServices).not.toContain(NV);
  });

  it("tests at the provider record's own address, or the preset's for a new record", async () => {
    const bases: string[] = [];
    const d = deps({ chatOnce: async (b) => (bases.push(b), 'OK') });
    await saveQuickKey('googleai', FAKE.googleai, d);
    settings.s.aiProviders.find((p) => p.id === 'nvidia')!.baseUrl = 'http://127.0.0.1:9/v1';
    await saveQuickKey('nvidia', FAKE.nvidia, d);
    expect(bases).toEqual([quickKeyPresets[2]!.baseUrl, 'http://127.0.0.1:9/v1']);
  });

  it('answers each failure without losing the key', async () => {
    expect(await saveQuickKey('groq', FAKE.nvidia, deps())).toEqual({ ok: false, text: '알 수 없는 서비스' });
    const locked = deps({ secretSave: async () => Promise.reject(new Error('keyring locked')) });
    expect(await saveQuickKey('openrouter', FAKE.openrouter, locked)).toEqual({ ok: false, text: '키를 저장하지 못했습니다: keyring locked' });
    expect(settings.s.aiServices).not.toContain(OR);
    const refused = deps({ chatOnce: async () => Promise.reject(new Error('HTTP 401 bad key')) });
    expect(await saveQuickKey('openrouter', FAKE.openrouter, refused)).toEqual({
      ok: false,
      text: '⚠️ 키는 저장했지만 시험 실패: HTTP 401 bad key',
    });
    expect(refused.saved).toEqual([['aiprov:openrouter', FAKE.openrouter]]);
    expect(settings.s.aiServices[0]).toBe(OR);
  });
});

describe('sniffClipboardKey', () => {
  it.each([
    ['an NVIDIA-form key with spaces around', `  ${FAKE.nvidia}\n`, {}, { id: 'nvidia', key: FAKE.nvidia }],
    ['an OpenRouter-form key', FAKE.openrouter, {}, { id: 'openrouter', key: FAKE.openrouter }],
    ['an OpenRouter-form key when that account has one', FAKE.openrouter, { 'aiprov:openrouter': true }, null],
    ['a Google-form key', FAKE.googleai, {}, { id: 'googleai', key: FAKE.googleai }],
    ['a key with a blank inside', `nvapi-${'x'.repeat(12)} ${'x'.repeat(12)}`, {}, null],
    ['301 characters', `nvapi-${'x'.repeat(295)}`, {}, null],
    ['300 characters', `nvapi-${'x'.repeat(294)}`, {}, { id: 'nvidia', key: `nvapi-${'x'.repeat(294)}` }],
    ['a prefix with too little after it', `AIza${'Z'.repeat(29)}`, {}, null],
    ['a key inside other text', `key=${FAKE.openrouter}`, {}, null],
    ['an empty clipboard', '   ', {}, null],
  ])('%s', async (_name, text, keys, want) => {
    keyStatus.has = keys;
    expect(await sniffClipboardKey(deps({ readShellClipboard: async () => text }))).toEqual(want);
  });

  it('falls back to the web clipboard, and offers nothing when neither can be read', async () => {
    const shellFails = { readShellClipboard: async () => Promise.reject(new Error('no shell')) };
    expect(await sniffClipboardKey(deps({ ...shellFails, readWebClipboard: async () => FAKE.googleai }))).toEqual({
      id: 'googleai',
      key: FAKE.googleai,
    });
    expect(await sniffClipboardKey(deps({ ...shellFails, readWebClipboard: async () => Promise.reject(new Error('denied')) }))).toBeNull();
  });
});

describe('start-up migrations', () => {
  const proxy: AiProvider = { id: 'proxy', name: 'Proxy', baseUrl: 'http://192.168.0.9:8317/v1', models: ['other', 'gemini-3.8-flash-lite'] };

  it('custom-first puts the proxy model in front once, on a desktop only', () => {
    settings.s.migrated = settings.s.migrated.filter((m) => m !== 'custom-first');
    settings.s.aiProviders.push({ ...proxy, id: 'near', baseUrl: 'http://192.168.0.9:83170/v1' }, proxy);
    migrateCustomFirst(false);
    expect(settings.s.aiServices[0]).toBe('prov:proxy:gemini-3.8-flash-lite');
    expect(settings.s.transServices[0]).toBe('prov:proxy:gemini-3.8-flash-lite');
    expect(settings.s.migrated.filter((m) => m === 'custom-first')).toHaveLength(1);
    settings.s.aiServices = settings.s.aiServices.slice(1);
    migrateCustomFirst(false);
    expect(settings.s.aiServices).not.toContain('prov:proxy:gemini-3.8-flash-lite');

    settings.s = freshDefaults();
    settings.s.migrated = [];
    settings.s.aiProviders.push(proxy);
    migrateCustomFirst(true);
    expect(settings.s.aiServices).toEqual([k1, k2, 'prov:llm7:fast', 'prov:pollinations:openai']);
    expect(settings.s.migrated).toContain('custom-first');
  });

  it('custom-first leaves a list that already holds that provider', () => {
    settings.s.migrated = [];
    settings.s.aiProviders.push(proxy);
    settings.s.transServices = ['google', 'prov:proxy:other'];
    migrateCustomFirst(false);
    expect(settings.s.transServices).toEqual(['prov:proxy:other', k1, k2, 'google']);
    expect(settings.s.aiServices[0]).toBe('prov:proxy:gemini-3.8-flash-lite');
  });

  it('qs-keys-1 orders the lists once when a quick key exists', () => {
    settings.s.aiServices = [k1, OR];
    keyStatus.has = { 'aiprov:openrouter': true };
    migrateQuickKeys();
    expect(settings.s.aiServices).toEqual([OR, k1, k2]);
    settings.s.aiServices = [k1, OR];
    migrateQuickKeys();
    expect(settings.s.aiServices).toEqual([k1, OR]);
    expect(settings.s.migrated.filter((m) => m === 'qs-keys-1')).toHaveLength(1);
  });
});

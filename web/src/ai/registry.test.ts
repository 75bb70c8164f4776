import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freeGatewayServices, type AiProvider } from '../shell/ai-defaults';
import { platformInfo } from '../shell/platform.svelte';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { keyStatus } from './key-status.svelte';
import {
  isNetworkFailure,
  parseServiceId,
  providerDisplayName,
  pruneKeylessProviders,
  resetAltBases,
  serviceEndpoint,
  serviceHue,
  serviceLabel,
  serviceNames,
  serviceTitle,
  switchToAltBase,
  usableServices,
} from './registry';

const [k1, k2] = freeGatewayServices();
const provider = (p: Partial<AiProvider> & { id: string }): AiProvider => ({ name: p.id, baseUrl: `https://${p.id}.example/v1`, models: [], ...p });

beforeEach(() => {
  settings.s = freshDefaults();
  keyStatus.has = {};
  platformInfo.mobile = false;
  resetAltBases();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('service ids', () => {
  it.each([
    ['prov:kilo', { id: 'kilo', model: '' }],
    ['prov:llm7g:gemma4:31b', { id: 'llm7g', model: 'gemma4:31b' }],
    ['prov:or:google/gemma-4-31b-it:free', { id: 'or', model: 'google/gemma-4-31b-it:free' }],
    ['prov:', { id: '', model: '' }],
    ['openrouter:openrouter/auto', null],
    ['google', null],
  ])('%s parses as %j', (id, want) => {
    expect(parseServiceId(id)).toEqual(want);
  });

  it('resolve to endpoints only for known, finished providers; free ones send no key account', () => {
    settings.s.aiProviders.push(provider({ id: 'mine', baseUrl: 'https://{host}/v1', models: ['m'] }));
    expect(serviceEndpoint('prov:llm7:fast')).toEqual({ baseUrl: 'https://api.llm7.io/v1', keyAccount: '', model: 'fast' });
    expect(serviceEndpoint('prov:nvidia:a/b')).toMatchObject({ keyAccount: 'aiprov:nvidia', model: 'a/b' });
    expect(serviceEndpoint('openrouter:x/y:free')).toMatchObject({ keyAccount: 'openrouter', model: 'x/y:free' });
    expect(serviceEndpoint('prov:mine:m')).toBeNull();
    expect(serviceEndpoint('prov:gone:m')).toBeNull();
    expect(serviceEndpoint('deepl')).toBeNull();
  });
});

describe('network failures and the second address', () => {
  it.each([
    ['network: error sending request for url (http://x/v1/chat/completions)', true],
    ['network: Connection refused', true],
    ['network: Could not resolve host: api.example', true],
    ['network: Operation timed out after 15000 ms', true],
    ['Timeout was reached', true],
    ['network: connection time out', true],
    ['Host unreachable', true],
    ['LLM HTTP 503 Service Unavailable: could not connect upstream', false],
    ['LLM HTTP 401 Unauthorized: network key invalid', false],
    ['Not found: LLM returned an empty response', false],
    ['취소됨', false],
  ])('%s → %s', (text, want) => {
    expect(isNetworkFailure(text)).toBe(want);
    expect(isNetworkFailure(new Error(text))).toBe(want);
  });

  it('opens once per five minutes per provider, and the endpoint follows the window', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    settings.s.aiProviders.push(
      provider({ id: 'a', altUrl: ' https://a-alt.example/v1 ', models: ['m'] }),
      provider({ id: 'b', altUrl: 'https://b-alt.example/v1', models: ['m'] }),
      provider({ id: 'c', models: ['m'] }),
    );
    const down = 'network: error sending request';
    expect(switchToAltBase('prov:a:m', 'LLM HTTP 502 Bad Gateway: connect')).toBe(false);
    expect(switchToAltBase('prov:c:m', down)).toBe(false);
    expect(switchToAltBase('prov:a:m', down)).toBe(true);
    expect(serviceEndpoint('prov:a:m')?.baseUrl).toBe('https://a-alt.example/v1');
    expect(switchToAltBase('prov:a:m', down)).toBe(false);
    // Another provider has a window of its own.
    expect(switchToAltBase('prov:b:m', down)).toBe(true);
    vi.setSystemTime(1_000_000 + 299_999);
    expect(serviceEndpoint('prov:a:m')?.baseUrl).toBe('https://a-alt.example/v1');
    expect(switchToAltBase('prov:a:m', down)).toBe(false);
    vi.setSystemTime(1_000_000 + 300_001);
    expect(serviceEndpoint('prov:a:m')?.baseUrl).toBe('https://a.example/v1');
    expect(switchToAltBase('prov:a:m', down)).toBe(true);
  });
});

describe('usable services', () => {
  it('keep the usable ones in order: keys, free, local and home addresses', () => {
    settings.s.aiProviders.push(
      provider({ id: 'home', baseUrl: 'http://192.168.1.20:8080/v1', models: ['m'] }),
      provider({ id: 'tail', baseUrl: 'http://box.tail1234.ts.net/v1', models: ['m'] }),
      provider({ id: 'here', baseUrl: 'http://localhost:8080/v1', models: ['m'] }),
    );
    keyStatus.has = { 'aiprov:nvidia': false, 'aiprov:home': false, 'aiprov:tail': false, 'aiprov:here': false, deepl: false, libretranslate: false };
    const list = ['prov:nvidia:x', 'prov:home:m', 'deepl', 'prov:tail:m', 'prov:here:m', 'libretranslate', 'google', 'prov:llm7:fast', 'bogus'];
    expect(usableServices(list, [])).toEqual(['prov:home:m', 'prov:tail:m', 'prov:here:m', 'libretranslate', 'google', 'prov:llm7:fast']);
    platformInfo.mobile = true;
    expect(usableServices(list, [])).not.toContain('prov:here:m');
  });

  it('fall back to the defaults, without the free gateway when it is off, when nothing is usable', () => {
    keyStatus.has = { 'aiprov:nvidia': false, openrouter: false, deepl: false };
    const none = ['prov:nvidia:x', 'openrouter:y', 'deepl', 'prov:unknown:m'];
    const fallback = [k1!, k2!, 'prov:llm7:fast', 'prov:unknown:z', 'google'];
    expect(usableServices(none, fallback)).toEqual([k1, k2, 'prov:llm7:fast', 'google']);
    settings.s.kiloFree = false;
    expect(usableServices(none, fallback)).toEqual(['prov:llm7:fast', 'google']);
    expect(usableServices([], [])).toEqual([]);
  });
});

describe('labels and colours', () => {
  it('name services for menus and cards', () => {
    expect(serviceLabel(k1!)).toBe('nemotron-3-ultra-550b-a55b (Kilo)');
    expect(serviceLabel('prov:llm7:fast')).toBe('LLM7');
    expect(serviceLabel('prov:nvidia:google/gemma-4-31b-it')).toBe('gemma-4-31b-it (NVIDIA NIM)');
    expect(serviceLabel('openrouter:google/gemma-4-31b-it:free')).toBe('gemma-4-31b-it (OpenRouter)');
    expect(serviceLabel('prov:freellmapi:auto:cindral-translate')).toBe('공유기 · 번역 묶음');
    expect(serviceLabel('papago')).toBe('Papago');
    expect(serviceTitle('prov:nvidia:google/gemma-4-31b-it')).toBe('google/gemma-4-31b-it — NVIDIA NIM');
    expect(serviceTitle('prov:llm7')).toBe('LLM7');
    expect(serviceNames(['prov:llm7:fast', 'prov:nvidia:a/m', 'openrouter:b/m', 'google'])).toBe('LLM7, m(NVIDIA NIM), m(OpenRouter), Google');
  });

  it('shorten provider names unless two would then read the same', () => {
    settings.s.aiProviders = [provider({ id: 'x', name: 'LLM7 (Gemma)' }), provider({ id: 'y', name: 'Solo (beta)' }), provider({ id: 'z', name: '(only)' })];
    expect(providerDisplayName('LLM7 (Gemma)')).toBe('LLM7');
    expect(providerDisplayName('Solo (beta)')).toBe('Solo');
    expect(providerDisplayName('(only)')).toBe('(only)');
    settings.s.aiProviders.push(provider({ id: 'w', name: 'LLM7 (무료 모델)' }));
    expect(providerDisplayName('LLM7 (Gemma)')).toBe('LLM7 · Gemma');
    expect(providerDisplayName('LLM7 (무료 모델)')).toBe('LLM7 · 무료 모델');
    expect(serviceLabel('prov:x:a/gemma')).toBe('gemma (LLM7 · Gemma)');
  });

  it('colour by place in the lists, and by the characters for anything else', () => {
    const s = settings.s;
    s.aiServices = ['a0', 'a1', 'a2'];
    s.transServices = ['a1', 't3', 't4', 't5', 't6', 't7', 't8', 't9'];
    s.transByTab = { lyrics: ['x10', 'x11'], comments: null, facts: null };
    expect(['a0', 'a1', 't3', 't9', 'x10', 'x11'].map(serviceHue)).toEqual([0, 215, 32, 245, 36, 251]);
    // The first provider model comes after the lists.
    expect(serviceHue('prov:nvidia:google/gemma-4-31b-it')).toBe((130 + 36) % 360);
    let h = 0;
    for (const c of 'zz-unknown') h = (h * 31 + c.charCodeAt(0)) % 360;
    expect(serviceHue('zz-unknown')).toBe(h);
  });
});

describe('pruneKeylessProviders', () => {
  const old = () => {
    const s = settings.s;
    s.migrated = s.migrated.filter((m) => m !== 'prune-keyless');
    s.aiProviders.push(provider({ id: 'lan', baseUrl: 'http://127.0.0.1:8317/v1', models: ['g'] }));
    s.aiServices = ['prov:nvidia:google/gemma-4-31b-it', 'prov:lan:g', 'prov:openrouter:m'];
    s.transServices = ['prov:nvidia:google/gemma-4-31b-it', 'google'];
  };

  it('drops keyless providers with their services once, and fills a list left empty', () => {
    old();
    keyStatus.has = { 'aiprov:nvidia': false, 'aiprov:openrouter': true, 'aiprov:lan': false };
    pruneKeylessProviders(false);
    const s = settings.s;
    expect(s.aiProviders.map((p) => p.id)).toEqual(['openrouter', 'kilo', 'llm7', 'pollinations', 'lan']);
    expect(s.aiServices).toEqual(['prov:lan:g', 'prov:openrouter:m']);
    expect(s.transServices).toEqual(['google']);
    expect(s.migrated).toContain('prune-keyless');
    // Once: a key that goes missing later takes nothing away.
    keyStatus.has = { 'aiprov:openrouter': false };
    pruneKeylessProviders(false);
    expect(s.aiProviders.map((p) => p.id)).toContain('openrouter');
  });

  it('on a phone drops the loopback providers too, and refills emptied lists with the defaults', () => {
    old();
    settings.s.kiloFree = false;
    keyStatus.has = { 'aiprov:nvidia': false, 'aiprov:openrouter': false };
    pruneKeylessProviders(true);
    expect(settings.s.aiProviders.map((p) => p.id)).toEqual(['kilo', 'llm7', 'pollinations']);
    expect(settings.s.aiServices).toEqual(['prov:llm7:fast', 'prov:pollinations:openai']);
    expect(settings.s.transServices).toEqual(['google']);
  });

  it('drops nothing while the key status is unknown', () => {
    old();
    pruneKeylessProviders(false);
    expect(settings.s.aiProviders).toHaveLength(6);
  });
});

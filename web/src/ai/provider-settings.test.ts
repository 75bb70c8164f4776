import { beforeEach, describe, expect, it } from 'vitest';
import { aiProviderCatalogue, type AiProvider } from '../shell/ai-defaults';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import {
  addProviderMenuItems,
  catalogueOffers,
  deleteProvider,
  fetchModels,
  removeModel,
  testModel,
  toggleAiService,
  toggleTranslationService,
  type ProviderDeps,
} from './provider-settings.svelte';

interface Seen {
  calls: string[];
  asked: { title: string; value: string }[];
}

function deps(over: Partial<ProviderDeps> & { answer?: string | null; confirmed?: boolean } = {}): ProviderDeps & Seen {
  const calls: string[] = [];
  const asked: Seen['asked'] = [];
  let t = 0;
  return {
    calls,
    asked,
    confirm: async (title) => {
      calls.push(`confirm ${title}`);
      return over.confirmed ?? true;
    },
    ask: async (title, value) => {
      asked.push({ title, value });
      return over.answer === undefined ? value : over.answer;
    },
    toast: (text) => calls.push(`toast ${text}`),
    error: (e, ctx) => calls.push(`error ${ctx}: ${(e as Error).message}`),
    secretClear: async (a) => calls.push(`clear ${a}`),
    refreshKeys: async () => void calls.push('refresh'),
    listModels: async () => [],
    chatOnce: async () => 'OK',
    now: () => (t += 800),
    ...over,
  };
}

const groq = (): AiProvider => ({ id: 'groq', name: 'Groq', baseUrl: 'https://groq.example/v1', models: ['a', 'b'] });

beforeEach(() => {
  settings.s = freshDefaults();
});

describe('deleteProvider', () => {
  it('after the confirm removes the provider, its services from both lists, and its key', async () => {
    const p = groq();
    settings.s.aiProviders.push(p);
    settings.s.aiServices = ['prov:groq:a', 'prov:groqx:a', 'prov:llm7:fast'];
    settings.s.transServices = ['google', 'prov:groq:b'];
    const d = deps();
    expect(await deleteProvider(p, d)).toBe(true);
    expect(settings.s.aiProviders.map((x) => x.id)).not.toContain('groq');
    expect(settings.s.aiServices).toEqual(['prov:groqx:a', 'prov:llm7:fast']);
    expect(settings.s.transServices).toEqual(['google']);
    expect(d.calls).toEqual(['confirm 「Groq」 프로바이더를 지울까요?', 'clear aiprov:groq', 'refresh']);
  });

  it('a cancel changes nothing and keeps the key; a keychain failure is shown and the deletion stands', async () => {
    const p = groq();
    settings.s.aiProviders.push(p);
    settings.s.aiServices = ['prov:groq:a'];
    const no = deps({ confirmed: false });
    expect(await deleteProvider(p, no)).toBe(false);
    expect(settings.s.aiServices).toEqual(['prov:groq:a']);
    expect(no.calls.some((c) => c.startsWith('clear'))).toBe(false);
    const locked = deps({ secretClear: async () => Promise.reject(new Error('keyring locked')) });
    expect(await deleteProvider(p, locked)).toBe(true);
    expect(settings.s.aiServices).toEqual([]);
    expect(locked.calls).toContain('error 키 삭제: keyring locked');
  });

  it('removing one model chip leaves the service lists as they are', () => {
    const p = groq();
    settings.s.aiProviders.push(p);
    settings.s.aiServices = ['prov:groq:a'];
    removeModel(p, 'a');
    expect(p.models).toEqual(['b']);
    expect(settings.s.aiServices).toEqual(['prov:groq:a']);
  });
});

describe('fetchModels', () => {
  it('a server listing only known models toasts and opens no dialog', async () => {
    const p = groq();
    const d = deps({ listModels: async () => ['b', 'a'] });
    await fetchModels(p, d);
    expect(d.calls).toEqual(['toast 새 모델이 없습니다']);
    expect(d.asked).toEqual([]);
  });

  it('offers the new ids and appends the kept lines in order, without repeats', async () => {
    const p = groq();
    const d = deps({ listModels: async () => ['a', 'c', 'd', 'e'], answer: ' e \n\na\nc\ne\n' });
    await fetchModels(p, d);
    expect(d.asked).toEqual([{ title: 'Groq — 서버의 모델 4개', value: 'c\nd\ne' }]);
    expect(p.models).toEqual(['a', 'b', 'e', 'c']);
  });

  it('sends no key account for a free provider, and shows an error under its context', async () => {
    const accounts: string[] = [];
    const d = deps({
      listModels: async (_b, k) => {
        accounts.push(k);
        throw new Error('HTTP 500');
      },
    });
    await fetchModels({ ...groq(), free: true }, d);
    await fetchModels(groq(), d);
    expect(accounts).toEqual(['', 'aiprov:groq']);
    expect(d.calls).toEqual(['error 모델 목록: HTTP 500', 'error 모델 목록: HTTP 500']);
  });
});

describe('testModel and the chips', () => {
  it('reports seconds and the answer cut to 40 characters, or the error after ✗', async () => {
    expect(await testModel(groq(), 'a', deps({ chatOnce: async () => 'O'.repeat(50) }))).toBe(`✓ 0.8s — ${'O'.repeat(40)}`);
    expect(await testModel(groq(), 'a', deps({ chatOnce: async () => Promise.reject(new Error('HTTP 401')) }))).toBe('✗ HTTP 401');
  });

  // A key just set up must be asked before the free services, as the quick set-up orders them.
  const KILO = 'prov:kilo:nvidia/nemotron-3-ultra-550b-a55b:free';
  const GATEWAY = 'prov:freellmapi:auto';
  it.each([
    ['a keyed one after the keyed ones', ['prov:nvidia:g', KILO, 'prov:llm7:fast'], 'prov:groq:a', ['prov:nvidia:g', 'prov:groq:a', KILO, 'prov:llm7:fast']],
    ['a keyed one before the local gateway', ['prov:groq:a', GATEWAY, KILO], 'prov:groq:b', ['prov:groq:a', 'prov:groq:b', GATEWAY, KILO]],
    ['a keyed one first before free ones only', ['prov:llm7:fast', 'prov:pollinations:openai'], 'prov:groq:a', ['prov:groq:a', 'prov:llm7:fast', 'prov:pollinations:openai']],
    ['a keyed one at the end of keyed ones only', ['prov:nvidia:g'], 'prov:groq:a', ['prov:nvidia:g', 'prov:groq:a']],
    ['a free one at the end', ['prov:groq:a', KILO], 'prov:llm7:fast', ['prov:groq:a', KILO, 'prov:llm7:fast']],
    ['one present goes out', ['prov:groq:a', 'prov:llm7:fast'], 'prov:groq:a', ['prov:llm7:fast']],
  ])('toggles %s in the AI list', (_, list, service, want) => {
    settings.s.aiProviders.push(groq());
    settings.s.aiServices = [...list];
    toggleAiService(service);
    expect(settings.s.aiServices).toEqual(want);
  });

  it('toggles a keyed service into the translation list before the keyless ones', () => {
    settings.s.aiProviders.push(groq());
    settings.s.transServices = ['deepl', 'google', 'prov:llm7:fast'];
    toggleTranslationService('prov:groq:a');
    expect(settings.s.transServices).toEqual(['deepl', 'prov:groq:a', 'google', 'prov:llm7:fast']);
    toggleTranslationService('google');
    expect(settings.s.transServices).toEqual(['deepl', 'prov:groq:a', 'prov:llm7:fast']);
  });
});

describe('adding a provider', () => {
  it('no longer offers a catalogue entry whose id is present, even renamed; picking one copies it deeply', () => {
    settings.s.aiProviders.push({ ...groq(), name: 'My fast one' });
    const offers = catalogueOffers();
    expect(offers.map((o) => o.entry.id)).not.toContain('groq');
    expect(offers.map((o) => o.entry.id)).not.toContain('nvidia');
    expect(offers.find((o) => o.entry.id === 'local')?.label).toBe('로컬 LLM — 이 컴퓨터의 서버');
    expect(offers.find((o) => o.entry.id === 'anthropic')?.label).toBe('Claude (Anthropic) — 유료 · 선불 크레딧');
    const opened: string[] = [];
    const items = addProviderMenuItems((id) => opened.push(id));
    items.find((i) => i.label?.startsWith('OpenAI'))!.run!();
    const added = settings.s.aiProviders.at(-1)!;
    added.models.push('mine');
    expect(aiProviderCatalogue.find((e) => e.id === 'openai')!.models).toEqual(['gpt-4o-mini']);
    items.at(-1)!.run!();
    const custom = settings.s.aiProviders.at(-1)!;
    expect(custom).toMatchObject({ name: '새 프로바이더', baseUrl: 'https://', models: [] });
    expect(custom.id).toMatch(/^p.{6}$/);
    expect(opened).toEqual(['openai', custom.id]);
    expect(items.at(-2)).toEqual({ sep: true });
  });
});

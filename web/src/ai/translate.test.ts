import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatEvent } from '../shell/bridge-types';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { hash36 } from './hash36';
import { numberedAnswer, numberedPrompt, parseNumberedLines } from './numbered';
import { resetAltBases } from './registry';
import { Translator, translationCacheKey } from './translate';

interface Chat {
  baseUrl: string;
  prompt: string;
  onEvent: (e: ChatEvent) => void;
  resolve: (t: string) => void;
  reject: (e: unknown) => void;
}

function setup(store = new Map<string, string>()) {
  const translateCalls: unknown[][] = [];
  const chats: Chat[] = [];
  const writes: string[] = [];
  let clock = 0;
  let apiAnswer: (text: string) => Promise<string> = async (t) => t.toUpperCase();
  const tr = new Translator({
    clock: () => clock,
    bridge: {
      translate: (text, provider, region, instance) => {
        translateCalls.push([text, provider, region, instance]);
        return apiAnswer(text);
      },
      aiChatStream: (baseUrl, _k, _m, prompt, onEvent) => {
        let resolve!: (t: string) => void;
        let reject!: (e: unknown) => void;
        const done = new Promise<string>((a, b) => {
          resolve = a;
          reject = b;
        });
        chats.push({ baseUrl, prompt, onEvent, resolve, reject });
        return { id: chats.length, done };
      },
      storeRead: async (name) => store.get(name) ?? null,
      storeWrite: async (name, text) => {
        store.set(name, text);
        writes.push(name);
        return null;
      },
    },
  });
  return {
    tr,
    translateCalls,
    chats,
    writes,
    store,
    setAnswer: (fn: (text: string) => Promise<string>) => (apiAnswer = fn),
    tick: (ms: number) => (clock += ms),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  settings.s = freshDefaults();
  settings.s.aiProviders.push({ id: 'fa', name: 'Fake', baseUrl: 'http://127.0.0.1:9/v1', models: ['m'], free: true });
  resetAltBases();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('hash36 and the cache key', () => {
  it.each([
    ['', 'ztntfp'],
    ['a', '1r9wi7g'],
    ['foobar', '1h5yxyg'],
    ['가', '17sisf'],
    ['가사 의미', '1yvrk3'],
    // A character beyond the first plane counts as its two UTF-16 units.
    ['😀', '1kdnhdk'],
  ])('%j → %s', (text, want) => {
    expect(hash36(text)).toBe(want);
  });

  it('keys on the service, the joined lines and their number', () => {
    expect(translationCacheKey('google', ['a', '', 'b'])).toBe(`v2|google|${hash36('a\n\nb')}|3`);
    expect(translationCacheKey('google', ['a\nb'])).not.toBe(translationCacheKey('google', ['a', 'b']));
  });
});

describe('the translation cache', () => {
  it('answers a hit without a request, keeps its place, and moves a re-put key to the newest end', async () => {
    const t = setup();
    await t.tr.translateLines(['one'], 'google', '');
    await t.tr.translateLines(['two'], 'google', '');
    expect(await t.tr.translateLines(['one'], 'google', '')).toEqual(['ONE']);
    expect(t.translateCalls).toHaveLength(2);
    const keys = () => [...t.tr.cache.map.keys()];
    const [k1, k2] = keys();
    expect(keys()).toEqual([k1, k2]);
    t.tr.remember(k1!, ['again']);
    expect(keys()).toEqual([k2, k1]);
  });

  it('drops the oldest beyond 300 and writes once per burst, 1500 ms after the last change', async () => {
    const t = setup();
    for (let i = 0; i < 301; i++) t.tr.remember(`k${i}`, [`t${i}`]);
    expect(t.tr.cache.map.size).toBe(300);
    expect(t.tr.cache.get('k0')).toBeUndefined();
    expect(t.tr.cache.get('k1')).toEqual(['t1']);
    await vi.advanceTimersByTimeAsync(1499);
    expect(t.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.writes).toEqual(['trans-cache.json']);
    const saved = JSON.parse(t.store.get('trans-cache.json')!);
    expect(saved[0]).toEqual(['k1', ['t1']]);
    expect(saved).toHaveLength(300);

    // Read back in order by a later page; a broken entry is skipped.
    saved.push(['bad', 'not lines']);
    const u = setup(new Map([['trans-cache.json', JSON.stringify(saved)]]));
    await u.tr.loadCache();
    expect([...u.tr.cache.map.keys()].slice(0, 2)).toEqual(['k1', 'k2']);
    expect(u.tr.cache.get('bad')).toBeUndefined();
  });

  it('never keeps a failure', async () => {
    const t = setup();
    t.setAnswer(async () => {
      throw 'network: down';
    });
    await expect(t.tr.translateLines(['x'], 'google', '')).rejects.toBe('network: down');
    expect(t.tr.cache.map.size).toBe(0);
  });
});

describe('API services', () => {
  it('keep blank source lines blank and leave missing answer lines empty', async () => {
    const t = setup();
    t.setAnswer(async () => '하나\n\n');
    expect(await t.tr.translateLines(['one', '  ', 'three'], 'deepl', '')).toEqual(['하나', '', '']);
    t.setAnswer(async () => '하나');
    expect(await t.tr.translateLines(['one', 'two', 'three'], 'papago', '')).toEqual(['하나', '', '']);
  });

  it('pass the region of their own service and the LibreTranslate address to every service', async () => {
    const t = setup();
    Object.assign(settings.s, { msRegion: 'koreacentral', awsRegion: '', libreInstance: 'http://127.0.0.1:5000' });
    await t.tr.translateLines(['a'], 'microsoft', '');
    await t.tr.translateLines(['b'], 'amazon', '');
    await t.tr.translateLines(['c'], 'google', '');
    expect(t.translateCalls).toEqual([
      ['a', 'microsoft', 'koreacentral', 'http://127.0.0.1:5000'],
      ['b', 'amazon', null, 'http://127.0.0.1:5000'],
      ['c', 'google', null, 'http://127.0.0.1:5000'],
    ]);
    await expect(t.tr.translateLines(['d'], 'babelfish', '')).rejects.toThrow('알 수 없는 서비스: babelfish');
  });
});

describe('numbered lines', () => {
  it('build the prompt byte for byte, with and without context', () => {
    const instruction =
      'Translate the following numbered lines into natural Korean. Each input line is prefixed with "N| ". Output one line per input line as "N| <Korean>", keeping the SAME numbers and order. Translate only — no notes, romanization or original text. Keep empty lines empty.';
    expect(numberedPrompt(['Hello', '', 'World'], '')).toBe(`${instruction}\n\n1| Hello\n2| \n3| World`);
    expect(numberedPrompt(['Hi'], 'Harborline - Paper Comet (노래 가사)')).toBe(
      `참고 정보: Harborline - Paper Comet (노래 가사)\n\n${instruction}\n\n1| Hi`,
    );
  });

  it.each([
    ['1| 가\n2| 나', 3, ['가', '나', '']],
    ['**1**| 가\n**2.** 나', 2, ['가', '나']],
    ['** 1 ** | 가', 1, ['가']],
    ['1) 가\n계속', 1, ['가 계속']],
    ['1. 가\n2: 나\n3] 다\n4 - 라\n5– 마\n6— 바', 6, ['가', '나', '다', '라', '마', '바']],
    ['1|  두 칸', 1, [' 두 칸']],
    ['머리말\n\n1| 가\n\n  뒤  ', 2, ['가 뒤', '']],
    ['1| 가\n5| 마\n계속', 3, ['가 계속', '', '']],
    ['1| 첫\n1| 나중', 1, ['나중']],
    ['0| 영\n2| 나', 2, ['', '나']],
    ['그냥 줄', 2, ['', '']],
  ])('%j of %i lines', (text, count, want) => {
    expect(parseNumberedLines(text, count)).toEqual(want);
  });

  // A model's line ends may be any of the three forms; each reads the same, and no "\r" is shown.
  it.each([['\n'], ['\r\n'], ['\r']])('read lines ended by %j', (eol) => {
    const lines = ['one', 'two', '', 'four'];
    const numbered = ['1| 하나', '2| 둘', 'continued', '3| ', '4| 넷', ''].join(eol);
    expect(numberedAnswer(lines, numbered)).toEqual(['하나', '둘 continued', '', '넷']);
    expect(numberedAnswer(lines, ['가', '나', '', '라'].join(eol))).toEqual(['가', '나', '', '라']);
  });

  it('fall back to the plain lines when nothing is numbered, and keep blank source lines blank', () => {
    expect(numberedAnswer(['a', 'b', 'c'], '가\n나\n다\n라')).toEqual(['가', '나', '다']);
    expect(numberedAnswer(['a', ' ', 'c'], '1| 가\n2| 헛것\n3| 다')).toEqual(['가', '', '다']);
    expect(numberedAnswer(['a', '', 'c'], '가\n헛것')).toEqual(['가', '', '']);
  });
});

describe('AI services', () => {
  it('stream complete lines at most every 120 ms, then answer by number', async () => {
    const t = setup();
    const partials: string[][] = [];
    const done = t.tr.translateLines(['one', '', 'three'], 'prov:fa:m', 'ctx', (p) => partials.push(p));
    await vi.advanceTimersByTimeAsync(0);
    const chat = t.chats[0]!;
    expect(chat.prompt.startsWith('참고 정보: ctx\n\n')).toBe(true);
    chat.onEvent({ kind: 'delta', text: '1| 하' });
    expect(partials).toEqual([]);
    chat.onEvent({ kind: 'reasoning', text: '3| 생각\n' });
    chat.onEvent({ kind: 'delta', text: '나\n2| 헛' });
    expect(partials).toEqual([['하나', '', '']]);
    t.tick(120);
    chat.onEvent({ kind: 'delta', text: '것\n3| 셋' });
    expect(partials).toHaveLength(1);
    t.tick(1);
    chat.onEvent({ kind: 'delta', text: '\n' });
    expect(partials.at(-1)).toEqual(['하나', '', '셋']);
    chat.resolve('1| 하나\n2| 헛것\n3| 셋');
    expect(await done).toEqual(['하나', '', '셋']);
  });

  it.each([['\r\n'], ['\r']])('stream complete lines ended by %j', async (eol) => {
    const t = setup();
    const partials: string[][] = [];
    const done = t.tr.translateLines(['one', 'two'], 'prov:fa:m', '', (p) => partials.push(p));
    await vi.advanceTimersByTimeAsync(0);
    t.chats[0]!.onEvent({ kind: 'delta', text: `1| 하나${eol}2| 둘` });
    expect(partials).toEqual([['하나', '']]);
    t.chats[0]!.resolve(`1| 하나${eol}2| 둘${eol}`);
    expect(await done).toEqual(['하나', '둘']);
  });

  it('repeat once on the second address after a network failure, and reject unknown services', async () => {
    settings.s.aiProviders.at(-1)!.altUrl = 'http://127.0.0.1:10/v1';
    const t = setup();
    const done = t.tr.translateLines(['one'], 'prov:fa:m', '');
    await vi.advanceTimersByTimeAsync(0);
    t.chats[0]!.reject('network: error sending request');
    await vi.advanceTimersByTimeAsync(0);
    expect(t.chats.map((c) => c.baseUrl)).toEqual(['http://127.0.0.1:9/v1', 'http://127.0.0.1:10/v1']);
    t.chats[1]!.reject('network: error sending request');
    await expect(done).rejects.toBe('network: error sending request');
    await expect(t.tr.translateLines(['x'], 'prov:nobody:m', '')).rejects.toThrow('알 수 없는 서비스: prov:nobody:m');
  });
});

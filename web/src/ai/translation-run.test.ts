import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatEvent } from '../shell/bridge-types';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { Translator } from './translate';
import { TranslationRun, translationStatus } from './translation-run.svelte';

interface Pending<T> {
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
interface Chat extends Pending<string> {
  model: string;
  onEvent: (e: ChatEvent) => void;
}

function setup() {
  const api: (Pending<string> & { provider: string; text: string })[] = [];
  const chats: Chat[] = [];
  const tr = new Translator({
    bridge: {
      translate: (text, provider) =>
        new Promise<string>((resolve, reject) => api.push({ provider, text, resolve, reject })),
      aiChatStream: (_b, _k, model, _p, onEvent) => {
        let p!: Pending<string>;
        const done = new Promise<string>((resolve, reject) => (p = { resolve, reject }));
        chats.push({ model, onEvent, ...p });
        return { id: chats.length, done };
      },
      storeRead: async () => null,
      storeWrite: async () => null,
    },
  });
  return { run: new TranslationRun(tr), api, chats };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const A1 = 'prov:fa:a1';
const A2 = 'prov:fa:a2';
const A3 = 'prov:fa:a3';

beforeEach(() => {
  vi.useFakeTimers();
  settings.s = freshDefaults();
  settings.s.aiProviders.push({ id: 'fa', name: 'Fake', baseUrl: 'http://127.0.0.1:9/v1', models: ['a1', 'a2', 'a3'], free: true });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('TranslationRun', () => {
  it('never shows the answers of an earlier run in a later one', async () => {
    const t = setup();
    void t.run.run(['old line'], ['google', A1], '');
    await settle();
    void t.run.run(['new line'], ['google', A1], '');
    await settle();
    expect(t.api.map((c) => c.text)).toEqual(['old line', 'new line']);
    t.chats[0]!.onEvent({ kind: 'delta', text: '1| 옛 줄\n' });
    t.api[0]!.resolve('옛 줄');
    t.chats[0]!.resolve('1| 옛 줄');
    await settle();
    expect(t.run.results).toEqual({});
    expect(t.run.status).toEqual({ google: 'loading', [A1]: 'loading' });
    t.api[1]!.resolve('새 줄');
    t.chats[1]!.reject('LLM HTTP 500 Internal Server Error: x');
    await settle();
    expect(t.run.results).toEqual({ google: ['새 줄'] });
    expect(t.run.errors).toEqual({ [A1]: 'Fake: LLM HTTP 500 Internal Server Error: x' });
    expect([t.run.phase, t.run.failed, t.run.pending]).toEqual(['ok', [A1], false]);
    t.run.clear();
    expect([t.run.phase, t.run.results]).toEqual(['idle', {}]);
  });

  it('in single mode runs the API services side by side and the AI ones until one answers', async () => {
    const t = setup();
    void t.run.run(['line'], [A1, 'google', A2, A3], '');
    await settle();
    expect([t.api.length, t.chats.map((c) => c.model)]).toEqual([1, ['a1']]);
    expect(t.run.busy).toBe(2);
    t.chats[0]!.reject('network: Connection refused');
    await settle();
    expect(t.chats.map((c) => c.model)).toEqual(['a1', 'a2']);
    t.chats[1]!.resolve('1| 줄');
    await settle();
    t.api[0]!.resolve('줄!');
    await settle();
    expect(t.chats).toHaveLength(2);
    expect(t.run.status).toEqual({ [A1]: 'err', google: 'ok', [A2]: 'ok' });
    expect(t.run.visible([A2, 'google'], false)).toEqual([A2, 'google']);
    expect(t.run.visible([], true)).toEqual(['google']);
  });

  it('with single mode off asks every service at once', async () => {
    settings.s.transSingle = false;
    const t = setup();
    void t.run.run(['line'], [A1, A2, 'google'], '');
    await settle();
    expect([t.chats.length, t.api.length]).toEqual([2, 1]);
  });

  it('starts nothing for blank text and shows only lines worth showing', async () => {
    const t = setup();
    await t.run.run(['  ', ''], ['google'], '');
    expect([t.run.started, t.run.phase, t.api.length]).toEqual([true, 'idle', 0]);
    void t.run.run(['Hello', 'Same', 'x'], ['google', 'mymemory'], '');
    await settle();
    t.api[0]!.resolve('안녕\nSame \n ');
    t.api[1]!.resolve('반가워\n같음\n엑스');
    await settle();
    expect(t.run.lineAt(['mymemory'], false, 0, 'Hello')).toEqual([
      { s: 'mymemory', tl: '반가워' },
      { s: 'google', tl: '안녕' },
    ]);
    expect(t.run.lineAt([], false, 1, ' Same')).toEqual([{ s: 'mymemory', tl: '같음' }]);
    expect(t.run.lineAt([], true, 2, 'x')).toEqual([{ s: 'mymemory', tl: '엑스' }]);
  });

  it('merges the phases of several runs', () => {
    expect(translationStatus(['idle', 'fail', 'ok'])).toBe('ok');
    expect(translationStatus(['ok', 'run'])).toBe('run');
    expect(translationStatus(['fail', 'idle'])).toBe('fail');
    expect(translationStatus([])).toBe('idle');
  });
});

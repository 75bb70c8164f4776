import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { freeGatewayServices, type PromptPreset } from '../shell/ai-defaults';
import type { ChatEvent, ChatTurn as BridgeTurn } from '../shell/bridge-types';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { AiChatStore, type ChatContext } from './chat.svelte';
import { SAVED_SONGS_MAX, historyFor, newCard, questionLabel, type AnswerCard, type ChatTurn } from './chat-model';
import { hash36 } from './hash36';
import { keyStatus } from './key-status.svelte';
import { resetAltBases } from './registry';

const [k1, k2] = freeGatewayServices();
const S1 = 'prov:fa:m1';
const S2 = 'prov:fa:m2';
const S3 = 'prov:fa:m3';
const PRESET: PromptPreset = { id: 'pp', label: '곡 해설', prompt: '{artist} - {title} 설명' };

interface Stream {
  id: number;
  baseUrl: string;
  model: string;
  prompt: string;
  history: BridgeTurn[];
  onEvent: (e: ChatEvent) => void;
  resolve: (text: string) => void;
  reject: (err: unknown) => void;
}

function setup(store = new Map<string, string>(), failWrite = new Set<string>()) {
  const streams: Stream[] = [];
  const cancels: number[] = [];
  const writes: string[] = [];
  let nextId = 500;
  let clock = 0;
  const context: { -readonly [K in keyof ChatContext]: ChatContext[K] } = {
    songKey: 'harborline|paper comet',
    trackId: 'vvvvvvvvvvv#',
    artist: 'Harborline',
    title: 'Paper Comet',
    video: 'Harborline - Paper Comet (Official)',
    channel: 'Harborline',
    lyrics: 'line one\nline two',
    wantPlay: false,
  };
  const chat = new AiChatStore({
    context,
    clock: () => clock,
    bridge: {
      aiChatStream(baseUrl, _keyAccount, model, prompt, onEvent, history = []) {
        const id = ++nextId;
        let resolve!: (t: string) => void;
        let reject!: (e: unknown) => void;
        const done = new Promise<string>((ok, fail) => {
          resolve = ok;
          reject = fail;
        });
        streams.push({ id, baseUrl, model, prompt, history, onEvent, resolve, reject });
        return { id, done };
      },
      aiCancel: async (id) => {
        cancels.push(id);
        return null;
      },
      storeRead: async (name) => store.get(name) ?? null,
      storeWrite: async (name, text) => {
        writes.push(name);
        if (failWrite.has(name)) throw 'No space left on device (os error 28)';
        store.set(name, text);
        return null;
      },
      storeKeepAside: async () => null,
    },
  });
  const byModel = (m: string) => streams.filter((s) => s.model === m);
  const tick = (ms: number) => {
    clock += ms;
  };
  return { chat, context, streams, cancels, writes, store, byModel, tick };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

/** Follows the song and opens it, as the watcher does at a song switch. */
async function onSong(t: ReturnType<typeof setup>) {
  t.chat.follow(t.context.songKey, t.context.trackId);
  await settle();
}

/** A session on the song that has asked the preset of its services. */
async function askedPreset() {
  const t = setup();
  await onSong(t);
  t.chat.askPrompt(PRESET);
  await settle();
  return t;
}

beforeEach(() => {
  vi.useFakeTimers();
  settings.s = freshDefaults();
  settings.s.aiProviders.push({ id: 'fa', name: 'Fake', baseUrl: 'http://127.0.0.1:9/v1', models: ['m1', 'm2', 'm3'], free: true });
  settings.s.aiServices = [S1, S2, S3];
  settings.s.aiAutoPromptId = '';
  keyStatus.has = {};
  resetAltBases();
});
afterEach(() => {
  vi.useRealTimers();
});

const states = (t: ReturnType<typeof setup>) => t.chat.last!.cards.map((c) => `${c.tag.slice(-2)}:${c.state}`);
const visible = (t: ReturnType<typeof setup>) => t.chat.visibleCards(t.chat.last!).map((c) => c.tag);

describe('asking the services of a turn', () => {
  it('in mode "single" asks all at once and shows the highest-priority finished answer', async () => {
    const t = await askedPreset();
    expect(t.streams.map((s) => s.model)).toEqual(['m1', 'm2', 'm3']);
    expect(t.streams[0]!.prompt).toBe('Harborline - Paper Comet 설명');
    expect(t.chat.busy).toBe(true);
    expect(visible(t)).toEqual([S1]);

    t.byModel('m2')[0]!.onEvent({ kind: 'delta', text: '둘' });
    t.tick(1500);
    t.byModel('m2')[0]!.resolve('둘째 답');
    await settle();
    expect(visible(t)).toEqual([S2]);
    expect(t.chat.last!.cards[1]).toMatchObject({ state: 'done', text: '둘째 답', ms: 1500, open: true });

    t.byModel('m1')[0]!.resolve('첫째 답');
    await settle();
    expect(visible(t)).toEqual([S1]);
    expect(t.chat.hiddenAnswerCount(t.chat.last!)).toBe(2);

    t.byModel('m3')[0]!.reject('LLM HTTP 429 Too Many Requests: quota');
    await settle();
    expect(states(t)).toEqual(['m1:done', 'm2:done', 'm3:err']);
    expect(t.chat.errorCards(t.chat.last!).map((c) => c.error)).toEqual(['LLM HTTP 429 Too Many Requests: quota']);
    expect(t.chat.busy).toBe(false);
    // Side by side, a failed service is told in the error summary, never as an empty card.
    settings.s.aiMode = 'all';
    expect(visible(t)).toEqual([S1, S2]);
  });

  it('asks a service listed twice once, on one card in its first place', async () => {
    settings.s.aiMode = 'all';
    settings.s.aiServices = [S2, S1, S2, S1];
    const t = await askedPreset();
    expect(t.streams.map((s) => s.model)).toEqual(['m2', 'm1']);
    for (const s of t.streams) s.resolve(`${s.model} 답`);
    await settle();
    expect(visible(t)).toEqual([S2, S1]);
  });

  it('in mode "fallback" asks one after another and skips the rest after an answer', async () => {
    settings.s.aiMode = 'fallback';
    const t = await askedPreset();
    expect(t.streams.map((s) => s.model)).toEqual(['m1']);
    t.streams[0]!.reject('network: Connection refused');
    await settle();
    expect(t.streams.map((s) => s.model)).toEqual(['m1', 'm2']);
    t.streams[1]!.resolve('답');
    await settle();
    expect(states(t)).toEqual(['m1:err', 'm2:done', 'm3:skip']);
    expect(t.streams).toHaveLength(2);
  });

  it('when nothing answered walks the default services, skipping those switched off', async () => {
    settings.s.aiKilled = [{ tag: k1, index: 0 }] as unknown as string[];
    const t = await askedPreset();
    for (const s of t.streams) s.reject('LLM HTTP 500 Internal Server Error: down');
    await settle();
    // The switched-off gateway model is never asked; the next default is, on an open card.
    expect(t.streams.map((s) => s.model)).toEqual(['m1', 'm2', 'm3', k2!.slice('prov:kilo:'.length)]);
    expect(t.chat.last!.cards.at(-1)).toMatchObject({ tag: k2, state: 'stream', open: true });
    t.streams[3]!.reject('network: Connection refused');
    await settle();
    expect(t.streams.at(-1)!.model).toBe('fast');
    t.streams.at(-1)!.resolve('llm7 답');
    await settle();
    expect(t.streams).toHaveLength(5);
    expect(t.chat.last!.cards.map((c) => c.tag)).toEqual([S1, S2, S3, k2, 'prov:llm7:fast']);
  });

  it('a turn without an answer is asked of the services that became usable since, and only once', async () => {
    const t = await askedPreset();
    // Every service of the list and every default fails.
    while (t.chat.turnRunning(t.chat.last!)) {
      for (const s of t.streams) s.reject('network: Connection refused');
      await settle();
    }
    const asked = t.streams.length;
    t.chat.askNewServices();
    await settle();
    expect(t.streams).toHaveLength(asked);

    // A keyed model switched on: it alone is asked, on a new card of the same turn.
    settings.s.aiProviders.push({ id: 'fk', name: 'Keyed', baseUrl: 'http://127.0.0.1:11/v1', models: ['k'] });
    keyStatus.has = { 'aiprov:fk': true };
    settings.s.aiServices = ['prov:fk:k', S1, S2, S3];
    t.chat.askNewServices();
    await settle();
    expect(t.streams.slice(asked).map((s) => s.model)).toEqual(['k']);
    t.streams.at(-1)!.resolve('키 있는 답');
    await settle();
    expect(t.chat.last!.cards.at(-1)).toMatchObject({ tag: 'prov:fk:k', state: 'done', text: '키 있는 답' });
    expect(visible(t)).toEqual(['prov:fk:k']);

    // Answered now: another change asks nothing.
    settings.s.aiServices = [S3, 'prov:fk:k'];
    settings.s.aiProviders.find((p) => p.id === 'fa')!.models.push('m4');
    settings.s.aiServices = ['prov:fa:m4'];
    t.chat.askNewServices();
    await settle();
    expect(t.streams).toHaveLength(asked + 1);
  });

  it('retries once on the second address after a network failure', async () => {
    settings.s.aiProviders.find((p) => p.id === 'fa')!.altUrl = 'http://127.0.0.1:10/v1';
    settings.s.aiServices = [S1];
    const t = await askedPreset();
    t.streams[0]!.reject('network: error sending request');
    await settle();
    expect(t.streams.map((s) => s.baseUrl)).toEqual(['http://127.0.0.1:9/v1', 'http://127.0.0.1:10/v1']);
    t.streams[1]!.reject('network: error sending request');
    await settle();
    expect(t.chat.last!.cards[0]).toMatchObject({ state: 'err', error: 'network: error sending request' });
  });
});

describe('an answer cut off after its text came', () => {
  const TIMEOUT = 'network: Timeout was reached: Operation timed out after 120000 milliseconds with 48211 bytes received';

  it('keeps its text open on the card, saves it and shows it again after a restart', async () => {
    settings.s.aiServices = [S1, S2];
    const t = await askedPreset();
    t.byModel('m1')[0]!.onEvent({ kind: 'delta', text: '## 해설\n\n이 노래는 바닷가 ' });
    t.byModel('m1')[0]!.onEvent({ kind: 'delta', text: '작은 마을의' });
    await settle();
    expect(t.chat.last!.cards[0]!.open).toBe(true);
    t.byModel('m1')[0]!.reject(TIMEOUT);
    t.byModel('m2')[0]!.reject('network: Connection refused');
    await settle();
    const [cut, none] = t.chat.last!.cards;
    expect(cut).toMatchObject({ state: 'err', error: TIMEOUT, text: '## 해설\n\n이 노래는 바닷가 작은 마을의', open: true });
    expect(visible(t)).toEqual([S1]);
    // Only the service that gave nothing is summed up as no answer.
    expect(t.chat.errorCards(t.chat.last!)).toEqual([none]);
    // A cut answer is not a whole one: the default services are still asked for one, and
    // what came is saved meanwhile.
    expect(t.streams.length).toBeGreaterThan(2);
    expect(t.chat.turnRunning(t.chat.last!)).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    const saved = JSON.parse(t.store.get('ai-threads.json')!);
    expect(saved['harborline|paper comet'].threads[0].turns[0].cards[0]).toEqual({
      tag: S1, label: 'Fake', text: '## 해설\n\n이 노래는 바닷가 작은 마을의', state: 'err', error: TIMEOUT, ms: 0, pinned: false,
    });

    const u = setup(t.store);
    await onSong(u);
    expect(u.chat.visibleCards(u.chat.last!).map((c) => [c.tag, c.state, c.text])).toEqual([[S1, 'err', '## 해설\n\n이 노래는 바닷가 작은 마을의']]);
    expect(u.chat.errorCards(u.chat.last!).map((c) => c.tag)).toEqual([S2]);
  });

  it('cut off while still reasoning keeps the reasoning as its text; a failure with nothing gives way', async () => {
    settings.s.aiServices = [S1, S2, S3];
    const t = await askedPreset();
    t.byModel('m2')[0]!.onEvent({ kind: 'delta', text: '둘째가 먼저' });
    await settle();
    expect(t.chat.last!.cards.map((c) => c.open)).toEqual([false, true, false]);
    t.byModel('m1')[0]!.onEvent({ kind: 'reasoning', text: '가사의 첫 줄을 보면' });
    t.byModel('m1')[0]!.reject(TIMEOUT);
    await settle();
    expect(t.chat.last!.cards[0]).toMatchObject({ state: 'err', text: '가사의 첫 줄을 보면', reasoning: '' });
    // The open card that was cut stays open; one that failed with nothing closes for the next.
    t.byModel('m2')[0]!.reject(TIMEOUT);
    await settle();
    expect(t.chat.last!.cards[1]).toMatchObject({ state: 'err', text: '둘째가 먼저', open: true });
    expect(visible(t)).toEqual([S1]);
    expect(t.chat.hiddenAnswerCount(t.chat.last!)).toBe(2);
    expect(t.chat.expandedCards(t.chat.last!).map((c) => c.tag)).toEqual([S1, S2, S3]);
    t.byModel('m3')[0]!.resolve('셋째 답');
    await settle();
    expect(visible(t)).toEqual([S3]);
    expect(t.chat.hiddenAnswerCount(t.chat.last!)).toBe(2);
  });
});

describe('the rules of a conversation', () => {
  const done = (tag: string, text: string): AnswerCard => ({ ...newCard(tag, tag, true), state: 'done', text });
  const failed = (tag: string): AnswerCard => ({ ...newCard(tag, tag, true), state: 'err', error: 'x' });
  const turn = (n: number, cards: AnswerCard[]): ChatTurn => ({ id: `t${n}`, q: `q${n}`, sent: `질문 ${n}`, cards, run: 0, at: n });

  it('sends as history the answer of the same service, else the first finished one, else nothing', () => {
    const turns = [
      turn(0, [done(S1, '1의 답'), done(S2, '2의 답')]),
      turn(1, [failed(S1), done(S3, '3의 답'), done(S2, '2의 둘째 답')]),
      turn(2, [failed(S1), failed(S2)]),
      turn(3, []),
    ];
    expect(historyFor(turns, 3, S1)).toEqual([
      { role: 'user', content: '질문 0' },
      { role: 'assistant', content: '1의 답' },
      { role: 'user', content: '질문 1' },
      { role: 'assistant', content: '3의 답' },
    ]);
    expect(historyFor(turns, 3, S2).filter((e) => e.role === 'assistant').map((e) => e.content)).toEqual(['2의 답', '2의 둘째 답']);
  });

  it('sends the 8 turns just before, no more', () => {
    const turns = Array.from({ length: 11 }, (_, i) => turn(i, [done(S1, `답 ${i}`)]));
    const history = historyFor(turns, 10, S1);
    expect(history.filter((e) => e.role === 'user').map((e) => e.content)).toEqual([2, 3, 4, 5, 6, 7, 8, 9].map((i) => `질문 ${i}`));
    expect(historyFor(turns, 3, S1)).toHaveLength(6);
  });

  it.each([
    ['열여섯 글자 질문이에요 정말로', '열여섯 글자 질문이에요 정말로'],
    ['  열여섯   글자 질문이에요\t정말로 ', '열여섯 글자 질문이에요 정말로'],
    ['열일곱 글자 질문이에요 정말로요', '열일곱 글자 질문이에요 정말…'],
    ['짧은 질문', '짧은 질문'],
  ])('labels the free question %j as %j', (text, label) => {
    expect(questionLabel(text)).toBe(label);
  });
});

describe('generations', () => {
  it('a restart cancels every running card and the old streams never touch the new turn', async () => {
    const t = await askedPreset();
    const old = [...t.streams];
    old[0]!.resolve('끝난 답');
    await settle();
    t.chat.again();
    await settle();
    // The finished card needs no cancel; the two still streaming do.
    expect(t.cancels).toEqual([old[1]!.id, old[2]!.id]);
    expect(t.streams).toHaveLength(6);
    for (const s of old) s.onEvent({ kind: 'delta', text: '늦은 조각' });
    old[1]!.reject('취소됨');
    old[2]!.resolve('늦은 답');
    await settle();
    expect(states(t)).toEqual(['m1:stream', 'm2:stream', 'm3:stream']);
    expect(t.chat.last!.cards.map((c) => c.text)).toEqual(['', '', '']);
  });

  it('a dropped turn or a removed thread stops its streams and takes no late answer', async () => {
    const t = await askedPreset();
    t.chat.followUp('더 알려줘');
    await settle();
    const second = t.streams.slice(3);
    t.chat.dropLast();
    expect(t.cancels).toEqual(second.map((s) => s.id));
    expect(t.chat.current!.turns).toHaveLength(1);
    second[0]!.reject('취소됨');
    await settle();
    t.chat.remove(`p:${PRESET.id}`);
    expect(t.cancels.slice(3)).toEqual(t.streams.slice(0, 3).map((s) => s.id));
    expect([t.chat.openKey, t.chat.threads.length]).toEqual(['', 0]);
    t.streams[0]!.resolve('늦은 답');
    await settle();
    expect(t.chat.threads).toEqual([]);
  });

  it('retrying a streaming card cancels its own request first, and only the new one fills it', async () => {
    settings.s.aiServices = [S1];
    const t = await askedPreset();
    const first = t.streams[0]!;
    first.onEvent({ kind: 'delta', text: '반쯤' });
    t.chat.retry(0);
    await settle();
    expect(t.cancels).toEqual([first.id]);
    const second = t.streams[1]!;
    first.onEvent({ kind: 'delta', text: ' 늦은' });
    first.reject('취소됨');
    second.onEvent({ kind: 'delta', text: '새 답' });
    await settle();
    expect(t.chat.last!.cards[0]).toMatchObject({ state: 'stream', text: '새 답' });
    second.resolve('새 답 전부');
    await settle();
    expect(t.chat.last!.cards[0]).toMatchObject({ state: 'done', text: '새 답 전부' });
  });
});

describe('the answer cache', () => {
  it('answers the same prompt at once, but not a forced ask or a follow-up', async () => {
    settings.s.aiServices = [S1];
    const t = await askedPreset();
    t.streams[0]!.resolve('저장될 답');
    await settle();
    const key = `${S1}|${hash36('Harborline - Paper Comet 설명')}`;
    expect(JSON.parse(t.store.get('ai-cache.json')!)).toEqual([[key, '저장될 답']]);

    t.chat.remove(`p:${PRESET.id}`);
    t.chat.askPrompt(PRESET);
    await settle();
    expect(t.streams).toHaveLength(1);
    expect(t.chat.last!.cards[0]).toMatchObject({ state: 'done', text: '저장될 답', ms: 0, cached: true });

    t.chat.again();
    await settle();
    expect(t.streams).toHaveLength(2);
    t.streams[1]!.resolve('다시 받은 답');
    await settle();

    t.chat.followUp('Harborline - Paper Comet 설명');
    await settle();
    expect(t.streams).toHaveLength(3);
    expect(t.streams[2]!.history).toEqual([
      { role: 'user', content: 'Harborline - Paper Comet 설명' },
      { role: 'assistant', content: '다시 받은 답' },
    ]);
    t.streams[2]!.resolve('이어진 답');
    await settle();
    expect(JSON.parse(t.store.get('ai-cache.json')!)).toEqual([[key, '다시 받은 답']]);
  });
});

describe('the threads file', () => {
  it('a long play keeps in memory what the file keeps, and the song playing', async () => {
    const t = setup();
    // Conversations about more songs than the file keeps, and as many songs only played.
    const songs = 2 * (SAVED_SONGS_MAX + 5) + 1;
    for (let i = 0; i < songs; i++) {
      t.context.songKey = `artist|song ${i}`;
      await onSong(t);
      if (i % 2 === 1) {
        t.chat.askFree(`question ${i}`);
        await settle();
        for (const s of t.streams.splice(0)) s.resolve(`answer ${i}`);
      }
      await settle();
      vi.setSystemTime(Date.now() + 1000);
    }
    const keys = Object.keys(t.chat.songs);
    expect(keys).toHaveLength(SAVED_SONGS_MAX + 1);
    // The newest conversations, the song playing (without one), nothing only played before.
    expect(keys.filter((k) => t.chat.songs[k]!.threads.length === 0)).toEqual([`artist|song ${songs - 1}`]);
    for (const i of [11, songs - 2]) expect(keys).toContain(`artist|song ${i}`);
    for (const i of [0, 1, 9]) expect(keys).not.toContain(`artist|song ${i}`);
  });

  it('tells a failed write of the threads, keeps them and tries again until one works', async () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    onTestFinished(() => quiet.mockRestore());
    const failWrite = new Set(['ai-threads.json']);
    const t = setup(new Map(), failWrite);
    const tries = () => t.writes.filter((n) => n === 'ai-threads.json').length;
    await onSong(t);
    t.chat.askPrompt(PRESET);
    await settle();
    t.streams[0]!.resolve('첫 답');
    await settle();
    await vi.advanceTimersByTimeAsync(600);
    expect(t.chat.saveError).toBe('No space left on device (os error 28)');
    const first = tries();
    expect(first).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(tries()).toBeGreaterThan(first);
    expect(t.store.has('ai-threads.json')).toBe(false);

    failWrite.clear();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(t.chat.saveError).toBe('');
    expect(t.store.get('ai-threads.json')).toContain('첫 답');
    const after = tries();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tries()).toBe(after);
  });

  it('keeps finished cards of songs with turns, newest first, and reads back as cached', async () => {
    const t = await askedPreset();
    t.streams[0]!.onEvent({ kind: 'reasoning', text: '생각' });
    t.streams[0]!.resolve('첫 답');
    t.streams[1]!.reject('network: Connection refused');
    await settle();
    // A second song, asked later, with a free question.
    t.context.songKey = 'mirelle|lantern';
    t.context.title = 'Lantern';
    await onSong(t);
    vi.setSystemTime(Date.now() + 5000);
    t.chat.askFree('  이  곡은   언제   나왔어요?  알려줘요 ');
    await settle();
    t.streams[3]!.resolve('2011년');
    await settle();
    await vi.advanceTimersByTimeAsync(600);
    const saved = JSON.parse(t.store.get('ai-threads.json')!);
    expect(Object.keys(saved)).toEqual(['mirelle|lantern', 'harborline|paper comet']);
    const [thread] = saved['harborline|paper comet'].threads;
    expect(Object.keys(thread)).toEqual(['key', 'label', 'promptId', 'turns', 'at']);
    expect(thread).toMatchObject({ key: 'p:pp', label: '곡 해설', promptId: 'pp' });
    expect(Object.keys(thread.turns[0])).toEqual(['id', 'q', 'sent', 'run', 'at', 'cards']);
    expect(thread.turns[0].cards).toEqual([
      { tag: S1, label: 'Fake', text: '첫 답', state: 'done', error: '', ms: 0, pinned: false },
      { tag: S2, label: 'Fake', text: '', state: 'err', error: 'network: Connection refused', ms: 0, pinned: false },
    ]);
    const free = saved['mirelle|lantern'].threads[0];
    expect(free.label).toBe('이 곡은 언제 나왔어요? 알…');
    expect(free.turns[0].q).toBe('이  곡은   언제   나왔어요?  알려줘요');
    expect(free.turns[0].sent).toMatch(/^\[지금 듣고 있는 곡\]\n곡: Harborline - Lantern\n/);

    const u = setup(t.store);
    u.context.songKey = 'harborline|paper comet';
    await onSong(u);
    expect(u.chat.threads).toHaveLength(1);
    expect(u.chat.openKey).toBe('p:pp');
    const turn = u.chat.threads[0]!.turns[0]!;
    expect(turn.run).toBe(0);
    expect(turn.cards.map((c) => [c.state, c.cached, c.open, c.chatId, c.reasoning])).toEqual([
      ['done', true, true, 0, ''],
      ['err', false, true, 0, ''],
    ]);
  });

  it('a broken file leaves the store empty and working', async () => {
    const t = setup(new Map([['ai-threads.json', '{not json'], ['ai-cache.json', '[["x"']]));
    await onSong(t);
    expect(t.chat.threads).toEqual([]);
    t.chat.askPrompt(PRESET);
    await settle();
    expect(t.streams).toHaveLength(3);
  });
});

describe('following the song', () => {
  it('asks the automatic prompt 1200 ms after a new song while playing, unless the song moved on', async () => {
    settings.s.prompts.push(PRESET);
    settings.s.aiAutoPromptId = PRESET.id;
    const t = setup();
    t.context.wantPlay = true;
    await onSong(t);
    expect([t.chat.pending, t.chat.forTrack]).toEqual(['곡 해설', 'vvvvvvvvvvv#']);
    await vi.advanceTimersByTimeAsync(1199);
    expect(t.streams).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.streams).toHaveLength(3);
    expect(t.chat.pending).toBe('');

    // Another song, left before the delay is over: nothing is asked for it.
    t.context.songKey = 'other|song';
    await onSong(t);
    t.context.songKey = 'third|song';
    await onSong(t);
    await vi.advanceTimersByTimeAsync(1200);
    expect(t.streams).toHaveLength(6);
    expect(t.chat.songKey).toBe('third|song');

    // Back to the first song: its prompt thread has turns, so it is opened, not asked again.
    t.context.songKey = 'harborline|paper comet';
    await onSong(t);
    await vi.advanceTimersByTimeAsync(1200);
    expect(t.chat.openKey).toBe('p:pp');
    expect(t.streams).toHaveLength(6);
  });
});

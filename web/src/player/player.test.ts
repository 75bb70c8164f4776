import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { PlaylistItemsPage, VideoItem } from '../shell/bridge-types';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { PAUSE_LOG, TRACK_LOG } from './player-logs';
import { NOTHING_TO_PLAY, NO_PLAYLIST_VIDEOS, PlayerStore, QUEUE_STORE, type PlayerBridge, type PlayRow } from './player.svelte';
import { ACCEPT_PAUSE_MS, pauseAction, type PauseFacts } from './playback';
import { makeTrack, type QueueTrack } from './queue';
import type { LibraryNode } from '../library/tree';

const s = () => settings.s;

/** An 11-character video id from a short name. */
const vid = (name: string) => name.padEnd(11, '_').slice(0, 11);
const tr = (name: string, src: QueueTrack['src'] = { kind: 'clip', name: 'clips' }): QueueTrack =>
  makeTrack({ videoId: vid(name), title: name, channel: `ch ${name}`, thumb: '' }, src);
const row = (id: string): VideoItem => ({
  videoId: vid(id),
  title: id,
  channel: 'c',
  channelThumb: '',
  thumb: '',
  published: '',
  views: '',
  length: '',
});

type Posted = Record<string, unknown>;

interface FakeDoc {
  visibilityState: 'visible' | 'hidden';
  hasFocus(): boolean;
}

function setup(files: Record<string, string> = {}) {
  const store = new Map(Object.entries(files));
  const writes: { name: string; text: string }[] = [];
  /** Files whose writes the native side refuses, as a read-only data folder does. */
  const failWrite = new Set<string>();
  const tried: string[] = [];
  const pages = new Map<string, (token: string) => PlaylistItemsPage | Promise<PlaylistItemsPage>>();
  const asked: string[] = [];
  const bridge: PlayerBridge = {
    ytPlaylistItems: async (listId: string, pageToken = '') => {
      asked.push(`${listId}@${pageToken}`);
      const f = pages.get(listId);
      if (!f) throw 'network: down';
      return f(pageToken);
    },
    playerPort: async () => 4711,
    storeRead: async (name: string) => store.get(name) ?? null,
    storeWrite: async (name: string, text: string) => {
      tried.push(name);
      if (failWrite.has(name)) throw 'Read-only file system (os error 30)';
      store.set(name, text);
      writes.push({ name, text });
      return null;
    },
    storeKeepAside: async () => null,
  };
  const ui = { videoOnce: true, hideVideo: false, videoSlot: {} as Element | null };
  let seed = 1;
  const random = () => {
    seed = (seed * 16807) % 2147483647;
    return (seed - 1) / 2147483646;
  };
  const p = new PlayerStore({ bridge, hostPresent: true, ui, random });
  const posted: Posted[] = [];
  p.attach({ postMessage: (m: unknown) => void posted.push(m as Posted) } as Window);
  const sent = (tt: string) => posted.filter((m) => m.tt === tt);
  const cur = () => p.current?.title;
  const orderNames = () => p.order.map((i) => p.tracks[i]!.title).join('');
  const state = (st: number, v = p.current?.videoId) => p.onMessage({ tt: 'state', v, s: st, buf: 1 });
  const log = (name: string) => JSON.parse(store.get(name) ?? '[]') as Record<string, unknown>[];
  return { p, bridge, store, writes, failWrite, tried, pages, asked, ui, posted, sent, cur, orderNames, state, log };
}

let docState: FakeDoc;
function showDoc(visible: boolean) {
  docState.visibilityState = visible ? 'visible' : 'hidden';
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 5, 1, 12, 0, 0));
  settings.s = freshDefaults();
  docState = { visibilityState: 'visible', hasFocus: () => true };
  vi.stubGlobal('document', docState);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** A queue of the named entries, ready and playing the first. */
function playing(names: string, start = 0) {
  const t = setup();
  t.p.onMessage({ tt: 'ready' });
  t.p.load([...names].map((n) => tr(n)), start);
  t.state(1);
  return t;
}

describe('the queue', () => {
  it('plays next in the order added, and next takes from the block', () => {
    const t = playing('ABCD');
    t.p.playNext(tr('X'));
    t.p.playNext(tr('Y'));
    expect([t.orderNames(), t.p.queued]).toEqual(['AXYBCD', 2]);
    t.p.next();
    expect([t.cur(), t.p.queued]).toEqual(['X', 1]);
  });

  it('queues a copy with a fresh key; with nothing loaded it plays the track alone', () => {
    const t = setup();
    const x = tr('X');
    t.p.playNext(x);
    expect(t.cur()).toBe('X');
    expect(t.p.current!.key).not.toBe(x.key);
    expect(t.p.title).toBe('');
  });

  it.each<[string, string, string, string]>([
    // repeat, shuffle, queue position, what next (manual) and next (auto) give
    ['off', 'last', 'D|D', 'D stays, auto stops'],
    ['all', 'last', 'A|A', 'wraps to the start'],
    ['one', 'middle', 'C|B', 'manual moves on, auto repeats'],
  ])('repeat %s at the %s entry: %s', (repeat, where, want) => {
    s().repeat = repeat;
    const t = playing('ABCD', where === 'last' ? 3 : 1);
    const loads = t.sent('load').length;
    t.p.next();
    const manual = t.cur();
    t.p.jump(where === 'last' ? 3 : 1);
    t.state(1);
    t.p.next(true);
    expect(`${manual}|${t.cur()}`).toBe(want);
    if (repeat === 'off') {
      expect(t.sent('load').length).toBe(loads + 1); // only the jump
      expect(t.p.playing).toBe(false);
    }
    if (repeat === 'one') expect(t.sent('load').at(-1)).toMatchObject({ v: vid('B'), start: 0, autoplay: true });
  });

  it('repeat all wraps to position 0 even when its source is skipped', () => {
    s().repeat = 'all';
    const t = setup();
    t.p.load([tr('A', { kind: 'playlist', name: 'P', listId: 'PL1' }), tr('B'), tr('C')], 2);
    t.p.toggleExclude('PL1');
    t.p.next();
    expect(t.cur()).toBe('A');
    // Not at the end: the skipped source is passed over.
    t.p.jump(2);
    t.p.toggleExclude('clips');
    t.p.toggleExclude('PL1');
    t.p.jump(0);
    t.p.next();
    expect(t.cur()).toBe('A');
  });

  it('repeat all with shuffle starts a new order with the current entry first', () => {
    s().repeat = 'all';
    const t = setup();
    t.p.load([...'ABCDE'].map((n) => tr(n)), 0, { shuffle: true });
    t.p.jump(4);
    const last = t.cur();
    t.p.next();
    expect(t.p.pos).toBe(1);
    expect(t.p.tracks[t.p.order[0]!]!.title).toBe(last);
    expect([...t.orderNames()].sort().join('')).toBe('ABCDE');
  });

  it.each<[number, number, string]>([
    [3.5, 2, 'C'],
    [2.5, 2, 'B'],
    [2.5, 0, 'A'],
  ])('prev at %s s from position %i plays %s', (time, pos, want) => {
    const t = playing('ABCD', pos);
    t.p.onMessage({ tt: 'time', v: t.p.current!.videoId, t: time, d: 100 });
    const loads = t.sent('load').length;
    t.p.prev();
    expect(t.cur()).toBe(want);
    if (want === 'ABCD'[pos]) {
      expect(t.sent('seek').at(-1)).toEqual({ tt: 'seek', t: 0 });
      expect(t.sent('load').length).toBe(loads);
    }
  });

  it('prev passes over skipped sources above position 0', () => {
    const t = setup();
    const P = { kind: 'playlist', name: 'P', listId: 'PL1' } as const;
    t.p.load([tr('A', P), tr('B', P), tr('C', P), tr('D')], 3);
    t.p.toggleExclude('PL1');
    t.p.prev();
    expect(t.cur()).toBe('A');
  });

  it('shuffle on mixes only what follows the play-next block; off puts it back in queue order', () => {
    const t = playing('ABCDEFGH', 2);
    t.p.playNext(tr('X'));
    t.p.toggleShuffle();
    expect(s().shuffle).toBe(true);
    expect(t.orderNames().slice(0, 4)).toBe('ABCX');
    expect([...t.orderNames().slice(4)].sort().join('')).toBe('DEFGH');
    t.p.toggleShuffle();
    expect(t.orderNames()).toBe('ABCXDEFGH');
    t.p.reshuffle();
    expect(s().shuffle).toBe(true);
  });

  it('a load with the shuffle option writes the setting; without one the setting decides', () => {
    const t = setup();
    t.p.load([tr('A'), tr('B'), tr('C')], 2, { shuffle: true });
    expect([s().shuffle, t.p.pos, t.cur()]).toEqual([true, 0, 'C']);
    t.p.load([tr('A'), tr('B'), tr('C')], 1);
    expect([s().shuffle, t.p.pos, t.cur()]).toEqual([true, 0, 'B']);
  });

  it('appending with shuffle mixes new entries into the unplayed rest', () => {
    s().shuffle = true;
    const t = playing('ABC');
    t.p.append([tr('D'), tr('E')]);
    expect(t.orderNames()[0]).toBe(t.cur());
    expect([...t.orderNames()].sort().join('')).toBe('ABCDE');
  });
});

describe('playlists and folders', () => {
  const pagesOf = (listId: string, count: number, perPage = 2) => (token: string): PlaylistItemsPage => {
    const n = token ? Number(token) : 0;
    return {
      items: Array.from({ length: perPage }, (_, i) => row(`${listId}${n}${i}`)),
      nextPageToken: n + 1 < count ? String(n + 1) : '',
      title: n === 0 ? `title ${listId}` : '',
    };
  };

  it('plays a playlist of 45 pages to its 41st page only', async () => {
    const t = setup();
    t.pages.set('PL1', pagesOf('PL1', 45, 1));
    await t.p.playPlaylist('PL1', '');
    expect(t.asked).toHaveLength(41);
    expect(t.p.tracks).toHaveLength(41);
    expect(t.p.title).toBe('title PL1');
    expect(t.p.current?.src).toMatchObject({ kind: 'playlist', listId: 'PL1' });
  });

  it('stops fetching when a newer load replaces it, leaving the new queue alone', async () => {
    const t = setup();
    let release: () => void = () => {};
    t.pages.set('PL1', (token) => {
      if (token === '2') return new Promise((r) => (release = () => r(pagesOf('PL1', 9)(token))));
      return pagesOf('PL1', 9)(token);
    });
    const done = t.p.playPlaylist('PL1', 'P');
    await vi.advanceTimersByTimeAsync(0);
    t.p.load([tr('Z')]);
    release();
    await done;
    expect(t.p.tracks.map((x) => x.title)).toEqual(['Z']);
    expect(t.asked.at(-1)).toBe('PL1@2');
  });

  it('fails without videos and passes a failing first page through', async () => {
    const t = setup();
    t.pages.set('PL0', () => ({ items: [], nextPageToken: '', title: '' }));
    await expect(t.p.playPlaylist('PL0', 'x')).rejects.toThrow(NO_PLAYLIST_VIDEOS);
    await expect(t.p.playPlaylist('PLnone', 'x')).rejects.toBe('network: down');
  });

  it('takes the source path from the library and records the playlist as recently played', async () => {
    const t = setup();
    const node: LibraryNode = { kind: 'playlist', id: 'n1', name: 'Mix', url: '', listId: 'PL1', thumb: 'th' };
    const touched: unknown[] = [];
    t.p.useLibrary({
      find: (id) => (id === 'n1' ? node : undefined),
      locate: () => ['Rock', '90s'],
      touchRecent: (e, max) => void touched.push([e, max]),
    });
    t.pages.set('PL1', pagesOf('PL1', 1));
    await t.p.playPlaylist('PL1', 'Mix', { libId: 'n1', start: 1 });
    expect(t.p.current?.src).toEqual({ kind: 'playlist', name: 'Mix', listId: 'PL1', libId: 'n1', path: ['Rock', '90s'] });
    expect(t.p.pos).toBe(1);
    expect(touched).toEqual([[{ kind: 'playlist', key: 'PL1', name: 'Mix', thumb: 'th' }, 30]]);
    expect(t.ui.videoOnce).toBe(false);
  });

  const clip = (id: string, videoId: string): PlayRow => ({
    node: { kind: 'clip', id, name: `clip ${id}`, url: '', videoId: vid(videoId) },
    path: ['F'],
  });
  const list = (id: string): PlayRow => ({ node: { kind: 'playlist', id, name: `list ${id}`, url: '', listId: id }, path: ['F'] });

  it('plays a folder: clips first, each video once, playlists six at a time with progress', async () => {
    const t = setup();
    for (let i = 0; i < 8; i++) t.pages.set(`L${i}`, pagesOf(`L${i}`, 20, 1));
    // The clip's video is also the first video of L0: it is queued once, as the clip.
    const rows = [clip('c1', 'L000'), ...Array.from({ length: 8 }, (_, i) => list(`L${i}`))];
    const seen: unknown[] = [];
    const done = t.p.playItems(rows, 'Folder', false);
    expect(t.cur()).toBe('clip c1');
    seen.push(t.p.progress);
    await done;
    expect(seen[0]).toEqual({ done: 0, total: 8, tracks: 1 });
    expect(t.p.progress).toBeNull();
    // 11 pages of one video each, per playlist, less the repeated video.
    expect(t.p.tracks).toHaveLength(1 + 8 * 11 - 1);
    expect(t.p.tracks.filter((x) => x.videoId === vid('L000'))).toHaveLength(1);
    expect(t.p.title).toBe('Folder');
  });

  it('a playlist that fails part way keeps the pages that came, and the call then names it with the reason', async () => {
    const t = setup();
    // L0's fifth page fails; L1 fails at once; L2 and the second batch's L6 arrive whole.
    const fifthFails = pagesOf('L0', 20, 1);
    t.pages.set('L0', (token) => (token === '4' ? Promise.reject('network: reset') : fifthFails(token)));
    for (const id of ['L2', 'L3', 'L4', 'L5', 'L6']) t.pages.set(id, pagesOf(id, 1, 1));
    const failed = await t.p.playItems(Array.from({ length: 7 }, (_, i) => list(`L${i}`)), 'F', false).then(
      () => null,
      (e: Error) => e.message,
    );
    const from = (id: string) => t.p.tracks.filter((x) => x.src.listId === id).map((x) => x.title);
    expect(from('L0')).toEqual(['L000', 'L010', 'L020', 'L030']);
    expect(from('L1')).toEqual([]);
    expect(t.p.tracks.map((x) => x.src.listId)).toEqual(['L0', 'L0', 'L0', 'L0', 'L2', 'L3', 'L4', 'L5', 'L6']);
    expect(t.cur()).toBe('L000');
    expect(t.p.progress).toBeNull();
    expect(failed).toBe('끝까지 받지 못한 재생목록 ‘list L0’, ‘list L1’ (받은 곡만 대기열에 넣었습니다) — network: reset');
  });

  it('names at most three short playlists, and says why nothing could play', async () => {
    const t = setup();
    t.pages.set('ok', pagesOf('ok', 1, 1));
    const rows = [...['a', 'b', 'c', 'd', 'e'].map(list), list('ok')];
    await expect(t.p.playItems(rows, 'F', false)).rejects.toThrow("재생목록 ‘list a’, ‘list b’, ‘list c’ 외 2개 (");
    await expect(t.p.playItems([list('bad')], 'F', false)).rejects.toThrow(`${NOTHING_TO_PLAY} — network: down`);
  });

  it('with shuffle, holds the clips back to mix them into the first batch', async () => {
    const t = setup();
    t.pages.set('L0', pagesOf('L0', 1, 3));
    const done = t.p.playItems([clip('c1', 'solo'), list('L0')], 'F', true);
    expect(t.p.current).toBeNull();
    await done;
    expect(t.p.tracks).toHaveLength(4);
    expect(s().shuffle).toBe(true);
  });

  it('cancelLoading stops a folder between batches', async () => {
    const t = setup();
    for (let i = 0; i < 7; i++) t.pages.set(`L${i}`, pagesOf(`L${i}`, 1, 1));
    const done = t.p.playItems(Array.from({ length: 7 }, (_, i) => list(`L${i}`)), 'F', false);
    t.p.cancelLoading();
    await done;
    expect(t.p.progress).toBeNull();
    expect(t.p.tracks).toHaveLength(0);
  });
});

describe('saving and restoring', () => {
  it('writes one queue file for a burst of changes within 300 ms', async () => {
    const t = setup();
    t.p.load([tr('A'), tr('B'), tr('C')]);
    t.p.playNext(tr('X'));
    t.p.removeAt(2);
    await vi.advanceTimersByTimeAsync(300);
    const q = t.writes.filter((w) => w.name === QUEUE_STORE);
    expect(q).toHaveLength(1);
    expect(JSON.parse(q[0]!.text).order).toHaveLength(3);
  });

  it('a pending write can be done at once, and only once', async () => {
    const t = setup();
    t.p.load([tr('A')]);
    await t.p.flushSave();
    await t.p.flushSave();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.writes.filter((w) => w.name === QUEUE_STORE)).toHaveLength(1);
  });

  it('tells a failed queue write, keeps the queue and tries again, sooner at the next change, until one works', async () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    onTestFinished(() => quiet.mockRestore());
    const t = setup();
    t.failWrite.add(QUEUE_STORE);
    const tries = () => t.tried.filter((n) => n === QUEUE_STORE).length;
    t.p.load([tr('A'), tr('B')]);
    await vi.advanceTimersByTimeAsync(300);
    expect(tries()).toBe(1);
    expect(t.p.saveError).toBe('Read-only file system (os error 30)');
    await vi.advanceTimersByTimeAsync(2000);
    expect(tries()).toBe(2);
    t.p.playNext(tr('X'));
    await vi.advanceTimersByTimeAsync(300);
    expect(tries()).toBe(3);
    expect(t.store.has(QUEUE_STORE)).toBe(false);

    t.failWrite.clear();
    await vi.advanceTimersByTimeAsync(8000);
    expect(t.p.saveError).toBe('');
    expect(JSON.parse(t.store.get(QUEUE_STORE)!).tracks.map((x: { title: string }) => x.title)).toEqual(['A', 'B', 'X']);
    const after = tries();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tries()).toBe(after);
  });

  // The player reports the time every quarter second; reports closer together than the save's
  // wait must not put the write off for ever.
  it.each([
    [1000, [0, 12, 23]],
    [250, [0, 10.75, 21.25]],
  ])('saves the position from time reports every %i ms about every 10 s', async (every, expected) => {
    const t = playing('AB');
    await vi.advanceTimersByTimeAsync(300);
    const v = t.p.current!.videoId;
    for (let ms = every; ms <= 25_000; ms += every) {
      t.p.onMessage({ tt: 'time', v, t: ms / 1000, d: 200 });
      await vi.advanceTimersByTimeAsync(every);
    }
    const times = t.writes.filter((w) => w.name === QUEUE_STORE).map((w) => JSON.parse(w.text).time);
    // The first report more than 10 s after each write schedules the next one.
    expect(times).toEqual(expected);
  });

  it('restores the saved queue cued at the resume position, with the saved duration', async () => {
    const saved = {
      tracks: [tr('A'), tr('B')],
      order: [1, 0],
      pos: 1,
      queued: 0,
      title: 'Q',
      time: 50.7,
      duration: 2000,
    };
    const t = setup({ [QUEUE_STORE]: JSON.stringify(saved) });
    await t.p.restore();
    expect([t.cur(), t.p.title, t.p.time, t.p.duration]).toEqual(['A', 'Q', 50, 2000]);
    expect(t.sent('load')).toEqual([]);
    t.p.onMessage({ tt: 'ready' });
    expect(t.sent('load')).toEqual([{ tt: 'load', v: vid('A'), start: 50, autoplay: false }]);
    s().resume = false;
    await t.p.restore();
    expect(t.p.time).toBe(0);
  });

  it.each([['{broken'], ['{"tracks":[{"videoId":"nope"}]}'], ['[]']])('a damaged queue file (%s) leaves an empty queue', async (text) => {
    const t = setup({ [QUEUE_STORE]: text });
    await expect(t.p.restore()).resolves.toBeUndefined();
    expect(t.p.current).toBeNull();
  });
});

describe('unexpected pauses', () => {
  it.each<[string, Partial<PauseFacts>, string]>([
    ['just hidden', { keepPlaying: true, hiddenAgoMs: 3000, offscreen: true, docHidden: true }, 'nudge'],
    ['hidden a while, start watched', { keepPlaying: true, hiddenAgoMs: 5000, offscreen: true, watching: true, docHidden: true }, 'nudge'],
    ['hidden a while', { keepPlaying: true, hiddenAgoMs: 5000, offscreen: true, docHidden: true }, 'giveup'],
    ['screen off, document visible', { keepPlaying: true, offscreen: true }, 'giveup'],
    ['screen off, not meant to play', { keepPlaying: false, offscreen: true }, 'accept'],
    ['on screen', { keepPlaying: true }, 'accept'],
    ['hidden, not meant to play', { keepPlaying: false, hiddenAgoMs: 1000, offscreen: true, docHidden: true }, 'none'],
  ])('%s: %s', (_name, facts, want) => {
    expect(pauseAction({ keepPlaying: false, hiddenAgoMs: null, offscreen: false, watching: false, docHidden: false, ...facts })).toBe(want);
  });

  it("a pause after the engine's own pause writes nothing and changes nothing", async () => {
    const t = playing('AB');
    t.p.pause();
    t.state(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.store.has(PAUSE_LOG)).toBe(false);
    expect(t.p.keepPlaying).toBe(false);
  });

  it('on screen, a pause that lasts 2.5 s is the user’s; playing again within it keeps playback wanted', async () => {
    const t = playing('AB');
    t.state(2);
    await vi.advanceTimersByTimeAsync(ACCEPT_PAUSE_MS - 1);
    expect(t.p.keepPlaying).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.p.keepPlaying).toBe(false);
    const log = t.log(PAUSE_LOG);
    expect(log).toHaveLength(1);
    expect(Object.keys(log[0]!)).toEqual(['at', 'v', 'title', 't', 'd', 'visible', 'focused', 'parked', 'off']);
    expect(log[0]).toMatchObject({ v: vid('A'), title: 'A', visible: 'visible', focused: true, parked: false, off: false });

    const u = playing('AB');
    u.state(2);
    await vi.advanceTimersByTimeAsync(1000);
    u.state(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(u.p.keepPlaying).toBe(true);
  });

  it('hidden 1 s after a pause: nudges at 0, 300, 1000 and 2500 ms until the player plays or buffers', async () => {
    const t = playing('AB');
    t.state(2);
    await vi.advanceTimersByTimeAsync(1000);
    showDoc(false);
    t.p.onVisibility();
    const at = (ms: number) => vi.advanceTimersByTimeAsync(ms);
    await at(0);
    expect(t.sent('play')).toHaveLength(1);
    await at(300);
    expect(t.sent('play')).toHaveLength(2);
    t.state(3);
    await at(700);
    await at(1500);
    expect(t.sent('play')).toHaveLength(2);
  });

  it('a pause 3 s after hiding is nudged; one 5 s after is given up after 60 s', async () => {
    const t = playing('AB');
    showDoc(false);
    t.p.onVisibility();
    await vi.advanceTimersByTimeAsync(3000);
    t.state(2);
    await vi.advanceTimersByTimeAsync(2500);
    expect(t.sent('play')).toHaveLength(4);

    t.state(1);
    await vi.advanceTimersByTimeAsync(2000);
    t.state(2);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(t.p.keepPlaying).toBe(true);
    expect(t.sent('play')).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.p.keepPlaying).toBe(false);
    const giveUp = t.log(TRACK_LOG).filter((e) => e.kind === 'off-pause-giveup');
    expect(giveUp).toEqual([{ at: expect.any(String), kind: 'off-pause-giveup', v: vid('A'), t: 0 }]);
  });

  it('a give-up armed for one entry does nothing once another is current', async () => {
    const t = playing('AB');
    showDoc(false);
    t.p.onVisibility();
    await vi.advanceTimersByTimeAsync(5000);
    t.state(2);
    t.p.next();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.log(TRACK_LOG).some((e) => e.kind === 'off-pause-giveup')).toBe(false);
    expect(t.p.keepPlaying).toBe(true);
  });
});

describe('the start watchdog', () => {
  it('an automatic next off-screen reloads once at the present position, then logs it stuck', async () => {
    const t = playing('ABC');
    showDoc(false);
    t.p.onVisibility();
    t.p.next(true);
    expect(t.cur()).toBe('B');
    const v = vid('B');
    t.state(3);
    t.p.onMessage({ tt: 'time', v, t: 7.8, d: 100 });
    t.state(2); // the system paused it while starting
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.sent('load').at(-1)).toEqual({ tt: 'load', v, start: 7, autoplay: true });
    await vi.advanceTimersByTimeAsync(20_000);
    await t.p.logs.idle();
    const kinds = t.log(TRACK_LOG).map((e) => `${e.kind}${e.after ?? ''}`);
    expect(kinds).toEqual(['auto-next', 'nudge2500', 'nudge6000', 'nudge12000', 'reload', 'nudge2500', 'nudge6000', 'nudge12000', 'stuck']);
    const reload = t.log(TRACK_LOG).find((e) => e.kind === 'reload')!;
    expect(Object.keys(reload)).toEqual(['at', 'kind', 'v', 'why', 'ms', 'off', 'buffering', 'error']);
    expect(reload).toMatchObject({ v, why: 'auto-next', ms: 20_000, off: true, buffering: false, error: null });
    expect(t.log(TRACK_LOG)[0]).toMatchObject({ kind: 'auto-next', from: vid('A'), to: v, off: true });
    // Left alone afterwards.
    const loads = t.sent('load').length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.sent('load')).toHaveLength(loads);
  });

  it('logs how a watched start reached playing and stops watching', async () => {
    const t = playing('AB');
    t.p.next(true);
    await vi.advanceTimersByTimeAsync(1234);
    t.state(1);
    await vi.advanceTimersByTimeAsync(60_000);
    const log = t.log(TRACK_LOG);
    expect(log.map((e) => e.kind)).toEqual(['auto-next', 'started']);
    expect(log[1]).toMatchObject({ v: vid('B'), why: 'auto-next', ms: 1234, reloaded: false });
  });

  it('watches repeat-one restarts and off-screen starts, not manual ones on screen', async () => {
    s().repeat = 'one';
    const t = playing('AB');
    t.p.next(true);
    t.state(1);
    t.p.next();
    t.state(1);
    showDoc(false);
    t.p.jump(0);
    t.state(1);
    await t.p.logs.idle();
    expect(t.log(TRACK_LOG).filter((e) => e.kind === 'started').map((e) => e.why)).toEqual(['repeat-one', 'offscreen']);
  });
});

describe('player errors', () => {
  it('shows the error, then skips to the next entry 2.5 s later', async () => {
    const t = playing('ABC');
    t.p.onMessage({ tt: 'err', v: vid('A'), code: 150 });
    expect([t.p.error, t.p.playing]).toEqual([150, false]);
    await vi.advanceTimersByTimeAsync(2499);
    expect(t.cur()).toBe('A');
    await vi.advanceTimersByTimeAsync(1);
    expect([t.cur(), t.p.error]).toEqual(['B', null]);
  });

  it('under repeat "one" a blocked video moves on once instead of reloading forever', async () => {
    s().repeat = 'one';
    const t = playing('ABC');
    t.p.onMessage({ tt: 'err', v: vid('A'), code: 150 });
    await vi.advanceTimersByTimeAsync(2500);
    expect(t.cur()).toBe('B');
    t.p.onMessage({ tt: 'err', v: vid('B'), code: 150 });
    await vi.advanceTimersByTimeAsync(2500);
    expect(t.cur()).toBe('C');
  });

  it('without skipping, or at the end, playback stays stopped until toggle loads the entry again', async () => {
    s().skipBlocked = false;
    const t = playing('AB');
    t.p.onMessage({ tt: 'err', v: vid('A') });
    expect(t.p.error).toBe(-1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect([t.cur(), t.p.keepPlaying]).toEqual(['A', false]);
    const loads = t.sent('load').length;
    t.p.toggle();
    expect(t.sent('load')).toHaveLength(loads + 1);
    expect(t.p.error).toBeNull();
  });

  it('a skip armed for one entry does nothing when the user moved on', async () => {
    const t = playing('ABC');
    t.p.onMessage({ tt: 'err', v: vid('A'), code: 100 });
    t.p.jump(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.cur()).toBe('C');
  });

  it('drops reports about a video that is no longer current', () => {
    const t = playing('AB');
    t.p.next();
    t.p.onMessage({ tt: 'err', v: vid('A'), code: 150 });
    t.p.onMessage({ tt: 'time', v: vid('A'), t: 99, d: 100 });
    t.state(3, vid('A'));
    expect([t.p.error, t.p.time, t.p.buffering]).toEqual([null, 0, false]);
  });
});

describe('a player page that could not load the player', () => {
  it('is shown at once, but only a play that found no player counts as failed', () => {
    const t = setup();
    t.p.onMessage({ tt: 'diag', k: 'api' });
    expect([t.p.unavailable, t.p.failedStarts]).toEqual([true, 0]);
    t.p.load([tr('A')]);
    // The load asked for playing: the frame is loaded again rather than left dead.
    expect([t.p.unavailable, t.p.frameGen]).toEqual([false, 1]);
    t.p.onMessage({ tt: 'diag', k: 'api' });
    expect([t.p.unavailable, t.p.failedStarts]).toEqual([true, 1]);
  });

  it('▶ on a queue restored offline reloads the player page, and the held load then plays', async () => {
    const t = setup({ 'queue.json': JSON.stringify({ tracks: [tr('A'), tr('B')], order: [0, 1], pos: 1, queued: 0, title: '', time: 0, duration: 0 }) });
    await t.p.restore();
    t.p.onMessage({ tt: 'diag', k: 'api' });
    expect([t.cur(), t.p.unavailable, t.p.failedStarts]).toEqual(['B', true, 0]);
    t.p.toggle();
    expect([t.p.unavailable, t.p.frameGen, t.sent('play')]).toEqual([false, 1, []]);
    t.p.onMessage({ tt: 'ready' });
    expect(t.sent('load')).toEqual([{ tt: 'load', v: vid('B'), start: 0, autoplay: true }]);
  });

  it('a play while the player is still loading becomes the held load\'s autoplay', () => {
    const t = setup();
    t.p.load([tr('A'), tr('B')]);
    t.p.jump(1, false);
    t.p.play();
    t.p.onMessage({ tt: 'ready' });
    expect(t.sent('load')).toEqual([{ tt: 'load', v: vid('B'), start: 0, autoplay: true }]);
    expect(t.p.frameGen).toBe(0);
  });

  it('a failure report once the player runs changes nothing', () => {
    const t = playing('A');
    t.p.onMessage({ tt: 'diag', k: 'api' });
    expect([t.p.unavailable, t.p.frameGen, t.p.failedStarts]).toEqual([false, 0, 0]);
  });
});

describe('transport', () => {
  it.each<[number, number, number]>([
    [500, 300, 299.5],
    [-3, 300, 0],
    [1e6, 0, 1e6],
    [42, 0, 42],
  ])('seek to %s on a video of %s s sends %s', (to, duration, want) => {
    const t = playing('A');
    if (duration) t.p.onMessage({ tt: 'time', v: t.p.current!.videoId, t: 1, d: duration });
    t.p.seek(to);
    expect(t.sent('seek').at(-1)).toEqual({ tt: 'seek', t: want });
    expect(t.p.time).toBe(want);
  });

  it.each<[number, number]>([
    [104.6, 100],
    [-2, 0],
    [33.4, 33],
  ])('volume %s stores and sends %s', (v, want) => {
    const t = playing('A');
    t.p.setVolume(v);
    expect(s().volume).toBe(want);
    expect(t.sent('vol').at(-1)).toEqual({ tt: 'vol', v: want });
  });

  it('media buttons: a seek with a text argument does nothing', () => {
    const t = playing('AB');
    t.p.media('seek', '30');
    t.p.media('seek', 30);
    t.p.media('rewind');
    expect(t.sent('seek')).toEqual([{ tt: 'seek', t: 30 }]);
    t.p.media('next');
    expect(t.cur()).toBe('B');
  });

  it('stop sends stop and goes back to 0; ready sends the volume and a held load', () => {
    const t = setup();
    t.p.load([tr('A')]);
    expect(t.posted).toEqual([]);
    t.p.onMessage({ tt: 'ready' });
    expect(t.posted).toEqual([
      { tt: 'vol', v: 80 },
      { tt: 'load', v: vid('A'), start: 0, autoplay: true },
    ]);
    t.state(1);
    t.p.onMessage({ tt: 'time', v: vid('A'), t: 12, d: 100 });
    t.p.stop();
    expect([t.sent('stop').length, t.p.playing, t.p.time]).toEqual([1, false, 0]);
  });

  it('a seek before the player is ready moves the start of the load it holds', () => {
    const t = setup();
    t.p.load([tr('A')]);
    t.p.duration = 200;
    t.p.seek(42);
    t.p.onMessage({ tt: 'ready' });
    expect(t.sent('load')).toEqual([{ tt: 'load', v: vid('A'), start: 42, autoplay: true }]);
  });

  it('the player page address comes from the port', async () => {
    await expect(setup().p.playerUrl()).resolves.toBe('http://localhost:4711/player');
  });

  it('tells the media session about the track and answers its buttons', () => {
    const handlers = new Map<string, (d: object) => void>();
    const session = {
      metadata: null as unknown,
      playbackState: 'none',
      setActionHandler: (a: string, fn: (d: object) => void) => void handlers.set(a, fn),
    };
    vi.stubGlobal('navigator', { mediaSession: session });
    vi.stubGlobal(
      'MediaMetadata',
      class {
        constructor(readonly init: object) {}
      },
    );
    const t = setup();
    t.p.onMessage({ tt: 'ready' });
    t.p.load([makeTrack({ videoId: vid('A'), title: 'A', channel: 'ch', thumb: 'https://i/vi/x/mqdefault.jpg' }, { kind: 'clip', name: '' })], 0, {
      title: 'Q',
    });
    t.state(1);
    expect(session.playbackState).toBe('playing');
    expect((session.metadata as { init: object }).init).toEqual({
      title: 'A',
      artist: 'ch',
      album: 'Q',
      artwork: [{ src: 'https://i/vi/x/hqdefault.jpg', sizes: '480x360', type: 'image/jpeg' }],
    });
    handlers.get('seekforward')!({});
    expect(t.sent('seek').at(-1)).toEqual({ tt: 'seek', t: 10 });
    handlers.get('pause')!({});
    expect(t.sent('pause')).toHaveLength(1);
    t.state(2);
    expect(session.playbackState).toBe('paused');
  });
});

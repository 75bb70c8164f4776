import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaylistMeta, VideoMeta } from '../shell/bridge-types';
import { FRESH_MS, MetaCache, type MetaSource } from './meta-cache.svelte';

const DAY = 24 * 60 * 60 * 1000;
const T0 = Date.parse('2026-12-14T12:00:00Z');

/** A bridge that answers after 100 ms and counts what it was asked. The cache's file is
 * "meta-cache.json" on every machine that ran the program: only that name holds `stored`, and
 * only writes to it are kept. */
function countingBridge(stored: string | null = null) {
  const calls: string[] = [];
  const writes: string[] = [];
  const failing = new Set<string>();
  // Ids answered as a page without the facts (a sign-in wall, a page of another layout).
  const blank = new Set<string>();
  let inFlight = 0;
  let maxInFlight = 0;
  let reads = 0;
  const answer = <T>(tag: string, value: T) => {
    calls.push(tag);
    inFlight++;
    maxInFlight = Math.max(maxInFlight, inFlight);
    return new Promise<T>((resolve, reject) =>
      setTimeout(() => {
        inFlight--;
        if (failing.has(tag)) reject('network: down');
        else if (blank.has(tag)) resolve(Object.fromEntries(Object.entries(value as object).map(([k, v]) => [k, typeof v === 'number' ? 0 : ''])) as T);
        else resolve(value);
      }, 100),
    );
  };
  const source: MetaSource = {
    storeRead: async (name: string) => {
      reads++;
      await new Promise((r) => setTimeout(r, 50));
      return name === 'meta-cache.json' ? stored : null;
    },
    storeWrite: async (name: string, text: string) => {
      writes.push(name === 'meta-cache.json' ? text : `written to ${name}`);
      return null;
    },
    ytPlaylistMeta: (listId: string) =>
      answer<PlaylistMeta>(`L${listId}`, {
        channel: 'c',
        channelAvatar: '',
        videoCount: `${listId.length} videos`,
        viewCount: '1,234 views',
        updated: 'Updated today',
      }),
    ytVideoMeta: (videoId: string) =>
      answer<VideoMeta>(`V${videoId}`, {
        published: '2024. 08. 14',
        views: '1,000',
        description: 'd',
        title: 't',
        channel: 'c',
        thumb: '',
        likes: '10',
        length: 213,
      }),
  };
  return {
    source,
    calls,
    writes,
    failing,
    blank,
    get maxInFlight() {
      return maxInFlight;
    },
    get reads() {
      return reads;
    },
  };
}

const ids = (prefix: string, n: number, from = 0) => Array.from({ length: n }, (_, i) => `${prefix}${from + i}`);

/** Runs a call to its end under fake timers. */
async function settle<T>(p: Promise<T>): Promise<T> {
  let done = false;
  const out = p.finally(() => (done = true));
  while (!done) await vi.advanceTimersByTimeAsync(50);
  return out;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('MetaCache.ensure', () => {
  it('asks for at most 60 ids of each kind, 6 at a time, playlists first', async () => {
    const b = countingBridge();
    const cache = new MetaCache(b.source);
    await settle(cache.ensure(ids('l', 130), ids('v', 130)));
    expect(b.calls).toEqual([...ids('Ll', 60), ...ids('Vv', 60)]);
    expect(b.maxInFlight).toBe(6);
    expect(Object.keys(cache.lists)).toHaveLength(60);
    expect(cache.clips.v0).toEqual({ views: '1,000', likes: '10', published: '2024. 08. 14', length: 213, at: T0 + 50 + 11 * 100 });
    expect(cache.lists.l0).toEqual({ videoCount: '2 videos', viewCount: '1,234 views', updated: 'Updated today', at: expect.any(Number) });

    b.calls.length = 0;
    await settle(cache.ensure(ids('l', 130), ids('v', 130)));
    expect(b.calls).toEqual([...ids('Ll', 60, 60), ...ids('Vv', 60, 60)]);
    b.calls.length = 0;
    await settle(cache.ensure(ids('l', 130), ids('v', 130)));
    expect(b.calls).toEqual([...ids('Ll', 10, 120), ...ids('Vv', 10, 120)]);
  });

  it('starts a group only when the one before it has ended', async () => {
    const b = countingBridge();
    const cache = new MetaCache(b.source);
    const done = cache.ensure([], ids('v', 13));
    await vi.advanceTimersByTimeAsync(60); // the store read
    expect(b.calls).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(100);
    expect(b.calls).toHaveLength(12);
    await vi.advanceTimersByTimeAsync(100);
    expect(b.calls).toHaveLength(13);
    await settle(done);
  });

  it('asks once for an id given twice and never for one already in flight', async () => {
    const b = countingBridge();
    const cache = new MetaCache(b.source);
    const first = cache.ensure(['a', 'a'], ids('v', 12));
    await vi.advanceTimersByTimeAsync(60);
    // The second call comes while the first still has v6..v11 waiting for their group.
    const second = cache.ensure(['a'], [...ids('v', 12), 'w']);
    await settle(Promise.all([first, second]));
    expect(b.calls.filter((c) => c === 'La')).toHaveLength(1);
    expect(b.calls.filter((c) => c === 'Vv7')).toHaveLength(1);
    expect(b.calls).toContain('Vw');
    expect(b.calls).toHaveLength(14);
  });

  it('keeps fresh answers and asks again for stale ones, showing the old facts meanwhile', async () => {
    const now = Date.now();
    const old = { views: 'old', likes: '', published: '', length: 1 };
    const stored = JSON.stringify({
      lists: { fresh: { videoCount: '1 video', viewCount: '', updated: '', at: now - 6 * DAY } },
      clips: { stale: { ...old, at: now - 8 * DAY }, fresh: { ...old, at: now - FRESH_MS + 10_000 } },
    });
    const b = countingBridge(stored);
    const cache = new MetaCache(b.source);
    const done = cache.ensure(['fresh'], ['stale', 'fresh']);
    await vi.advanceTimersByTimeAsync(60);
    expect(b.calls).toEqual(['Vstale']);
    expect(cache.clips.stale.views).toBe('old');
    await settle(done);
    expect(cache.clips.stale.views).toBe('1,000');
    expect(cache.lists.fresh.videoCount).toBe('1 video');
  });

  it('starts nothing and writes nothing when every id is fresh or in flight', async () => {
    const stored = JSON.stringify({ lists: {}, clips: { a: { views: '', likes: '', published: '', length: 0, at: Date.now() } } });
    const b = countingBridge(stored);
    const cache = new MetaCache(b.source);
    await settle(cache.ensure([], ['a', 'a']));
    await vi.advanceTimersByTimeAsync(5000);
    expect(b.calls).toEqual([]);
    expect(b.writes).toEqual([]);
  });

  it('ignores failures and asks again for a failing id on the next call', async () => {
    const b = countingBridge();
    b.failing.add('Vbad');
    b.failing.add('Lbad');
    const cache = new MetaCache(b.source);
    await expect(settle(cache.ensure(['bad'], ['bad', 'good']))).resolves.toBeUndefined();
    expect(Object.keys(cache.clips)).toEqual(['good']);
    expect(cache.lists).toEqual({});
    b.calls.length = 0;
    await settle(cache.ensure(['bad'], ['bad', 'good']));
    expect(b.calls).toEqual(['Lbad', 'Vbad']);
  });

  it('keeps the facts it has when an answer holds none of them, and asks again next time', async () => {
    const old = { views: '9,999', likes: '5', published: '2020. 01. 02', length: 300, at: T0 - 8 * DAY };
    const list = { videoCount: '45 videos', viewCount: '1 view', updated: 'Updated today', at: T0 - 8 * DAY };
    const b = countingBridge(JSON.stringify({ lists: { had: list }, clips: { had: old } }));
    for (const tag of ['Lhad', 'Vhad', 'Lnew', 'Vnew']) b.blank.add(tag);
    const cache = new MetaCache(b.source);
    await settle(cache.ensure(['had', 'new'], ['had', 'new']));
    expect(cache.lists.had).toEqual(list);
    expect(cache.clips.had).toEqual(old);
    // Nothing was known of these: the empty answer is what there is.
    expect(cache.clips.new).toMatchObject({ views: '', likes: '', published: '', length: 0 });
    expect(cache.lists.new?.videoCount).toBe('');
    b.calls.length = 0;
    await settle(cache.ensure(['had', 'new'], ['had', 'new']));
    expect(b.calls).toEqual(['Lhad', 'Vhad']);
  });

  it('reads the file once, lazily, with later calls waiting for it', async () => {
    const stored = JSON.stringify({ lists: {}, clips: { a: { views: '5', likes: '', published: '', length: 0, at: Date.now() } } });
    const b = countingBridge(stored);
    const cache = new MetaCache(b.source);
    expect(b.reads).toBe(0);
    await settle(Promise.all([cache.ensure([], ['a']), cache.ensure([], ['a', 'b'])]));
    expect(b.reads).toBe(1);
    expect(b.calls).toEqual(['Vb']);
  });

  it.each([
    ['text that is not JSON', '{"lists":'],
    ['a JSON array', '[]'],
    ['maps of the wrong type', '{"lists":[1],"clips":"x"}'],
    ['an empty file', ''],
  ])('starts empty from %s', async (_what, stored) => {
    const b = countingBridge(stored);
    const cache = new MetaCache(b.source);
    await settle(cache.ensure(['l'], ['v']));
    expect(b.calls).toEqual(['Ll', 'Vv']);
    expect(Object.keys(cache.lists)).toEqual(['l']);
  });

  it('survives a failing store read', async () => {
    const b = countingBridge();
    b.source.storeRead = () => Promise.reject('data dir not initialised');
    const cache = new MetaCache(b.source);
    await settle(cache.ensure([], ['v']));
    expect(b.calls).toEqual(['Vv']);
  });

  it('writes once, 1500 ms after the last call of a burst, lists before clips', async () => {
    const b = countingBridge();
    const cache = new MetaCache(b.source);
    await settle(cache.ensure(['l1'], []));
    await vi.advanceTimersByTimeAsync(1000);
    await settle(cache.ensure([], ['v1']));
    await vi.advanceTimersByTimeAsync(1400);
    expect(b.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(b.writes).toHaveLength(1);
    expect(b.writes[0]).toBe(JSON.stringify({ lists: cache.lists, clips: cache.clips }));
    expect(b.writes[0].startsWith('{"lists":{"l1":{"videoCount"')).toBe(true);
    expect(JSON.parse(b.writes[0]).clips.v1.length).toBe(213);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(b.writes).toHaveLength(1);
  });

  it('writes after a call whose every request failed, and ignores a failing write', async () => {
    const b = countingBridge();
    b.failing.add('Vbad');
    b.source.storeWrite = vi.fn(() => Promise.reject('disk full'));
    const cache = new MetaCache(b.source);
    await settle(cache.ensure([], ['bad']));
    await vi.advanceTimersByTimeAsync(1500);
    expect(b.source.storeWrite).toHaveBeenCalledTimes(1);
  });
});

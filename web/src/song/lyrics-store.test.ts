import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LyricsResult } from '../shell/bridge-types';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { CACHE_STORE, LyricsStore } from './lyrics.svelte';
import { FakeEngine, FakeSong } from './test-kit.svelte';

type Answer = LyricsResult | Error | string;

/** A bridge whose lyrics answers are scripted per site; calls are recorded in order. */
function bridgeDouble() {
  const files = new Map<string, string>();
  const calls: string[] = [];
  const synced: string[] = [];
  let lyricsFor: (artist: string, title: string, site: string) => Answer | Promise<Answer> = () => 'Not found: x: Not found: lyrics not found';
  let syncedFor: (artist: string, title: string) => Answer | Promise<Answer> = () => 'Not found: lrclib: no synced';
  const settle = async (a: Answer | Promise<Answer>) => {
    const v = await a;
    if (typeof v === 'string' || v instanceof Error) throw v;
    return v;
  };
  return {
    files,
    calls,
    synced,
    writes: 0,
    onLyrics(fn: typeof lyricsFor) {
      lyricsFor = fn;
    },
    onSynced(fn: typeof syncedFor) {
      syncedFor = fn;
    },
    bridge: {
      fetchLyrics(artist: string, title: string, site: string) {
        calls.push(`${site}: ${artist} | ${title}`);
        return settle(lyricsFor(artist, title, site));
      },
      fetchSyncedLyrics(artist: string, title: string) {
        synced.push(`${artist} | ${title}`);
        return settle(syncedFor(artist, title));
      },
      storeRead: async (name: string) => files.get(name) ?? null,
      storeWrite: async (name: string, text: string) => {
        files.set(name, text);
        return null;
      },
    },
  };
}

const res = (site: string, plain: string, synced = ''): LyricsResult => ({ plain, synced, source: site, sourceUrl: `https://lyrics.example/${site}` });

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((ok) => (resolve = ok));
  return { promise, resolve };
}

function setup(now?: () => number) {
  const double = bridgeDouble();
  const song = new FakeSong();
  const engine = new FakeEngine();
  const store = new LyricsStore({ bridge: double.bridge, song, engine, now });
  const play = (artist: string, title: string, videoId = 'vidAAAAAAAA') => {
    engine.current = { videoId };
    song.query = { artist, title };
  };
  return { double, song, engine, store, play };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const cacheKeys = (files: Map<string, string>) => (JSON.parse(files.get(CACHE_STORE) ?? '[]') as [string, unknown][]).map((p) => p[0]);

beforeEach(() => {
  vi.useFakeTimers();
  settings.s = freshDefaults();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('LyricsStore load', () => {
  it('stops at the first pair with a hit and keeps per-site states', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib', 'freelyrics'];
    const answers = { lrclib: deferred<Answer>(), freelyrics: deferred<Answer>() };
    double.onLyrics((_a, _t, site) => answers[site as 'lrclib'].promise);
    play('Mirelle', 'Lantern');
    const done = store.load();
    await flush();
    expect(store.sites).toEqual({ lrclib: 'loading', freelyrics: 'loading' });
    expect(store.loading).toBe(true);
    answers.freelyrics.resolve(res('freelyrics', 'line one\nline two  '));
    await flush();
    expect(store.sites).toEqual({ lrclib: 'loading', freelyrics: 'ok' });
    answers.lrclib.resolve('Not found: lrclib: Not found: lyrics not found');
    await done;
    expect(double.calls).toEqual(['lrclib: Mirelle | Lantern', 'freelyrics: Mirelle | Lantern']);
    expect(store.sites).toEqual({ lrclib: 'none', freelyrics: 'ok' });
    expect(store.loading).toBe(false);
    expect(store.shown?.site).toBe('freelyrics');
    expect(store.lines).toEqual(['line one', 'line two']);
    expect(store.synced).toBe(false);
    // No synced text among the hits: LRCLIB is asked for it with the pair that found them.
    await flush();
    expect(double.synced).toEqual(['Mirelle | Lantern']);
    expect(store.syncMiss).toBe('none');
    expect(cacheKeys(double.files)).toEqual(['mirelle|lantern']);
  });

  it('goes on to the next pair when no site has the song', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib'];
    double.onLyrics((a, t) => (a === 'Artist' && t === 'Song' ? res('lrclib', 'x', '[00:01.00]x') : 'Not found: lrclib: Not found: lyrics not found'));
    play('Channel', 'Artist - Song (Official Video)');
    await store.load();
    expect(double.calls).toEqual([
      'lrclib: Channel | Artist - Song (Official Video)',
      'lrclib: Channel | Artist - Song',
      'lrclib: Channel | Song',
      'lrclib: Channel | Artist',
      'lrclib: Artist | Song',
    ]);
    expect(store.synced).toBe(true);
    expect(double.synced).toEqual([]);
  });

  it('retries the whole load only after failures without the no-lyrics words', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib', 'freelyrics'];
    double.onLyrics(() => 'http client: cannot build');
    play('Mirelle', 'Lantern');
    void store.load();
    await flush();
    const perRound = double.calls.length;
    expect(perRound).toBeGreaterThan(0);
    expect(store.sites).toEqual({ lrclib: 'loading', freelyrics: 'loading' });
    await vi.advanceTimersByTimeAsync(2499);
    expect(double.calls.length).toBe(perRound);
    await vi.advanceTimersByTimeAsync(1);
    expect(double.calls.length).toBe(2 * perRound);
    await vi.advanceTimersByTimeAsync(4999);
    expect(double.calls.length).toBe(2 * perRound);
    await vi.advanceTimersByTimeAsync(1);
    expect(double.calls.length).toBe(3 * perRound);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(double.calls.length).toBe(3 * perRound);
    expect(store.hits).toEqual([]);
    expect(store.sites).toEqual({ lrclib: 'none', freelyrics: 'none' });

    // A provider's own transport failure arrives as a miss and is not retried.
    const other = setup();
    other.double.onLyrics((_a, _t, site) => `Not found: ${site}: network: connection refused`);
    other.play('Mirelle', 'Lantern');
    await other.store.load();
    const once = other.double.calls.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(other.double.calls.length).toBe(once);
  });

  it.each<[string, (site: string) => Answer, boolean]>([
    ['every site unreachable', (site) => `Not found: ${site}: network: connection refused`, true],
    ['every site answering 5xx or 429', (site) => (site === 'lrclib' ? 'Not found: lrclib: lrclib HTTP 503' : `Not found: ${site}: ${site} HTTP 429`), true],
    ['every site timing out or failing its client', (site) => (site === 'lrclib' ? 'Not found: lrclib: network: timed out' : 'http client: cannot build'), true],
    ['one site down, the other without the song', (site) => (site === 'lrclib' ? 'Not found: lrclib: network: connection refused' : 'Not found: freelyrics: lyrics not found'), false],
    ['one site down, the other answering empty', (site) => (site === 'lrclib' ? 'Not found: lrclib: lrclib HTTP 502' : res(site, '  ')), false],
    ['every site without the song', (site) => `Not found: ${site}: Not found: lyrics not found`, false],
  ])('tells an outage from a miss: %s', async (_why, answer, down) => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib', 'freelyrics'];
    double.onLyrics((_a, _t, site) => answer(site));
    play('Mirelle', 'Lantern');
    void store.load();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.hits).toEqual([]);
    expect(store.loading).toBe(false);
    expect(store.down).toBe(down);
    // A search again starts with no verdict until its sites have answered.
    double.onLyrics((_a, _t, site) => (site === 'lrclib' ? deferred<Answer>().promise : res(site, 'words')));
    const again = store.load(true);
    expect(store.down).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.down).toBe(false);
    void again;
  });

  it('drops the answers of a song that is no longer current', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib'];
    const late = deferred<Answer>();
    double.onLyrics((a) => (a === 'Old' ? late.promise : res('lrclib', 'new words')));
    play('Old', 'Song');
    const first = store.load();
    await flush();
    play('New', 'Song', 'vidBBBBBBBB');
    await store.load();
    late.resolve(res('lrclib', 'old words'));
    await first;
    expect(store.key).toBe('new|song');
    expect(store.hits.map((h) => h.plain)).toEqual(['new words']);
    expect(cacheKeys(double.files)).toEqual(['new|song']);
  });

  it('drops the answers of an earlier load of the same song after a forced reload', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib', 'freelyrics'];
    const slow = deferred<Answer>();
    let round = 0;
    double.onLyrics((_a, _t, site) => {
      if (site === 'lrclib' && round === 0) return slow.promise;
      return res(site, `${site} round ${round}`);
    });
    play('Mirelle', 'Lantern');
    const first = store.load();
    await flush();
    round = 1;
    await store.load(true);
    expect(store.hits.map((h) => h.plain).sort()).toEqual(['freelyrics round 1', 'lrclib round 1']);
    // The first load's slow answer arrives last: it must not join the newer hits or states.
    slow.resolve(res('lrclib', 'lrclib round 0', '[00:01.00]stale'));
    await first;
    expect(store.hits.map((h) => h.plain).sort()).toEqual(['freelyrics round 1', 'lrclib round 1']);
    expect(store.synced).toBe(false);
    expect(store.sites).toEqual({ lrclib: 'ok', freelyrics: 'ok' });
  });

  it('empties everything when there is no song', async () => {
    const { double, store, play } = setup();
    double.onLyrics((_a, _t, site) => res(site, 'words'));
    play('Mirelle', 'Lantern');
    await store.load();
    play('', '');
    await store.load();
    expect([store.key, store.hits, store.sites, store.text]).toEqual(['', [], {}, '']);
  });
});

describe('LyricsStore synced fetch', () => {
  it.each<[string, string, number, string[], string]>([
    ['a service that is down is asked again with growing waits', 'Not found: lrclib: lrclib HTTP 503', 2, ['0', '2000', '6000'], 'down'],
    ['network trouble follows the retry setting', 'Not found: lrclib: network: timed out', 0, ['0'], 'down'],
    ['a song without synced lyrics is asked once', 'Not found: lrclib: no synced', 5, ['0'], 'none'],
    ['a plain miss is asked once', 'Not found: lrclib: Not found: lyrics not found', 2, ['0'], 'none'],
  ])('%s', async (_why, failure, retries, at, miss) => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['freelyrics'];
    settings.s.syncRetries = retries;
    double.onLyrics(() => res('freelyrics', 'plain words'));
    const times: string[] = [];
    const start = Date.now();
    double.onSynced(() => {
      times.push(String(Date.now() - start));
      return failure;
    });
    play('Mirelle', 'Lantern');
    await store.load();
    expect(store.syncBusy).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(times).toEqual(at);
    expect(store.syncMiss).toBe(miss);
    expect(store.syncBusy).toBe(false);
    expect(store.shown?.site).toBe('freelyrics');
  });

  it('replaces the same site\'s hit with the synced answer and saves it', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib', 'freelyrics'];
    double.onLyrics((_a, _t, site) => res(site, 'plain words of the song'));
    let first = true;
    double.onSynced(() => {
      if (first) {
        first = false;
        return 'Not found: lrclib: network: connection refused';
      }
      return res('lrclib', 'plain words of the song', '[00:01.00]plain words\n[00:02.00]of the song');
    });
    play('Mirelle', 'Lantern');
    await store.load();
    await vi.advanceTimersByTimeAsync(1999);
    expect(store.syncMiss).toBe('down');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.syncMiss).toBe('');
    expect(store.hits.map((h) => h.site)).toEqual(['freelyrics', 'lrclib']);
    expect(store.shown?.site).toBe('lrclib');
    expect(store.lines).toEqual(['plain words', 'of the song']);
    const cached = JSON.parse(double.files.get(CACHE_STORE)!) as [string, { site: string; synced: string }[]][];
    expect(cached[0]![1].find((h) => h.site === 'lrclib')?.synced).toContain('[00:01.00]');
  });

  it('drops a synced answer that arrives after the song changed', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['freelyrics'];
    double.onLyrics(() => res('freelyrics', 'words'));
    const late = deferred<Answer>();
    double.onSynced((a) => (a === 'Old' ? late.promise : 'Not found: lrclib: no synced'));
    play('Old', 'Song');
    await store.load();
    play('New', 'Song', 'vidBBBBBBBB');
    await store.load();
    late.resolve(res('lrclib', 'old', '[00:01.00]old'));
    await flush();
    expect(store.hits.map((h) => h.plain)).toEqual(['words']);
    expect(store.synced).toBe(false);
  });
});

describe('LyricsStore cache', () => {
  it('keeps the 30 newest songs and moves a song only when it is saved again', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib'];
    double.onLyrics((a) => res('lrclib', `words of ${a}`, '[00:01.00]x'));
    for (let i = 0; i < 31; i++) {
      play(`Artist ${i}`, 'Song');
      await store.load();
    }
    const keys = cacheKeys(double.files);
    expect(keys).toHaveLength(30);
    expect(keys[0]).toBe('artist 1|song');
    expect(keys[29]).toBe('artist 30|song');

    // Opening a cached song asks nobody and leaves the order alone.
    const asked = double.calls.length;
    play('Artist 5', 'Song');
    await store.load();
    expect(double.calls.length).toBe(asked);
    expect(store.hits[0]!.plain).toBe('words of Artist 5');
    expect(store.sites).toEqual({ lrclib: 'ok' });
    expect(cacheKeys(double.files)).toEqual(keys);
    // A forced load asks again and saves the song at the newest end.
    await store.load(true);
    expect(double.calls.length).toBe(asked + 1);
    expect(cacheKeys(double.files).at(-1)).toBe('artist 5|song');
  });

  it('reads the file once, ignores what it cannot read, and asks for synced lyrics once per cached song', async () => {
    const { double, store, play } = setup();
    settings.s.lyricsSites = ['lrclib', 'freelyrics'];
    double.files.set(
      CACHE_STORE,
      JSON.stringify([['bad'], ['mirelle|lantern', [{ site: 'freelyrics', plain: 'cached words', synced: '', url: '' }, { site: 3 }]]]),
    );
    play('Mirelle', 'Lantern');
    await store.load();
    expect(double.calls).toEqual([]);
    expect(store.hits.map((h) => h.plain)).toEqual(['cached words']);
    expect(store.sites).toEqual({ lrclib: 'none', freelyrics: 'ok' });
    await flush();
    expect(double.synced).toEqual(['Mirelle | Lantern']);
    await store.load();
    await flush();
    expect(double.synced).toHaveLength(1);

    const broken = setup();
    broken.double.files.set(CACHE_STORE, '{not json');
    broken.double.onLyrics((_a, _t, site) => res(site, 'fresh'));
    broken.play('Mirelle', 'Lantern');
    await broken.store.load();
    expect(broken.store.hits.map((h) => h.plain)).toEqual(['fresh', 'fresh']);
  });
});

describe('LyricsStore clock and timing', () => {
  const LRC = '[00:10.00]one <00:10.00>two\n[00:20.00]<00:20.00>three <00:21.00>four\n[00:30.00]five';

  async function syncedSong(now?: () => number) {
    const t = setup(now);
    settings.s.lyricsSites = ['lrclib'];
    t.double.onLyrics(() => res('lrclib', '', LRC));
    t.play('Mirelle', 'Lantern', 'vidAAAAAAAA');
    await t.store.load();
    return t;
  }

  it('follows the player with the chapter start, the lead and the offset', async () => {
    const { store, engine, song } = await syncedSong();
    engine.time = 20.9;
    expect([store.cur, store.word]).toEqual([1, 0]);
    engine.time = 21;
    expect([store.cur, store.word]).toEqual([1, 1]);
    song.chapter = { start: 100, title: 'Lantern' };
    engine.time = 109.9;
    expect(store.cur).toBe(-1);
    engine.time = 110;
    expect([store.cur, store.word]).toEqual([0, 0]);
    song.chapter = null;
    engine.time = 5;
    expect(store.cur).toBe(-1);
  });

  it('moves the word on with the frames between the player reports, and holds it on a pause', async () => {
    let now = 5000;
    const { store, engine } = await syncedSong(() => now);
    engine.playing = true;
    // Reported at 20.5 s; «four» is stamped 21.0, lit from 20.95 with the lead.
    engine.time = 20.5;
    expect([store.cur, store.word]).toEqual([1, 0]);
    const frames: number[][] = [];
    for (let ms = 16; ms <= 240; ms += 16) {
      now = 5000 + ms;
      store.tick();
      frames.push([ms, store.word]);
    }
    // The frame past 450 ms is the first with «four»; the next report is not needed.
    expect(frames.find(([, w]) => w === 1)).toBeUndefined();
    now = 5440;
    store.tick();
    expect(store.word).toBe(0);
    now = 5456;
    store.tick();
    expect(store.word).toBe(1);
    // A pause shows where the player stopped, and frames do not move it.
    engine.playing = false;
    engine.time = 20.6;
    now = 6000;
    store.tick();
    expect(store.word).toBe(0);
    // A seek starts from its target.
    engine.playing = true;
    store.seekTo(0);
    expect(store.cur).toBe(0);
    now = 6100;
    store.tick();
    expect(store.cur).toBe(0);
  });

  it('nudges, syncs to a line and seeks, per video', async () => {
    const { store, engine } = await syncedSong();
    engine.time = 12;
    store.nudge(0.2);
    store.nudge(0.2);
    expect(settings.s.lyricsOffsets).toEqual({ vidAAAAAAAA: 0.4 });
    store.nudge(-0.4);
    expect(settings.s.lyricsOffsets).toEqual({});
    store.syncTo(2);
    expect(settings.s.lyricsOffsets.vidAAAAAAAA).toBe(17.95);
    expect(store.cur).toBe(2);
    store.seekTo(1);
    expect(engine.seeks).toEqual([20 - 17.95]);
    store.seekTo(9);
    expect(engine.seeks).toHaveLength(1);
    engine.current = null;
    store.nudge(1);
    expect(Object.keys(settings.s.lyricsOffsets)).toEqual(['vidAAAAAAAA']);
  });

  it('pins a site per video, unpins it, and cycles to the next-ranked site', async () => {
    const t = setup();
    settings.s.lyricsSites = ['lrclib', 'freelyrics'];
    t.double.onLyrics((_a, _t, site) => (site === 'lrclib' ? res('lrclib', 'plain a b c') : res('freelyrics', 'other', '[00:01.00]other')));
    t.play('Mirelle', 'Lantern');
    await t.store.load();
    expect(t.store.shown?.site).toBe('freelyrics');
    t.store.cycle();
    expect(settings.s.lyricsPick).toEqual({ vidAAAAAAAA: 'lrclib' });
    expect(t.store.shown?.site).toBe('lrclib');
    expect(t.store.synced).toBe(false);
    expect(t.store.cur).toBe(-1);
    t.store.pick('lrclib');
    expect(settings.s.lyricsPick).toEqual({});
    expect(t.store.shown?.site).toBe('freelyrics');
  });
});

describe('LyricsStore watcher', () => {
  it('loads when the song key changes and not otherwise', async () => {
    const { double, store, play, song } = setup();
    settings.s.lyricsSites = ['lrclib'];
    double.onLyrics(() => res('lrclib', 'words'));
    play('Mirelle', 'Lantern');
    store.syncSong();
    await flush();
    expect(store.key).toBe('mirelle|lantern');
    const asked = double.calls.length;
    song.query = { artist: 'MIRELLE', title: 'lantern' };
    store.syncSong();
    await flush();
    expect(double.calls.length).toBe(asked);
  });
});

// The lyrics of the playing song: every enabled site asked at once for one artist and title
// pair after another, the answers ranked, synced lyrics asked for apart when no site had
// them, the last songs' answers kept on disk, and the current line and word worked out of
// the player's clock. An answer that arrives for an older load must never land in a newer
// one: each load has a generation of its own, and every wait is followed by a check of it.

import { errorText } from '../shell/format';
import { untrack } from 'svelte';
import { bridge as shellBridge, type CommandBridge } from '../shell/bridge';
import { keepRecent } from '../shell/recent';
import { settings } from '../shell/settings.svelte';
import { player } from '../player/player.svelte';
import type { Chapter, SongIdentity } from './song-id';
import { nowPlaying } from './nowplaying.svelte';
import { ReportClock } from './lyrics-clock';
import {
  candidatePairs,
  lineAt,
  NO_LYRICS,
  parseLrc,
  rankHits,
  SYNC_DOWN,
  wordAt,
  type LrcLine,
  type QueryPair,
  type SiteLyrics,
} from './lyrics';

export const CACHE_STORE = 'lyrics-cache.json';
export const CACHE_MAX = 30;
/** Waits before the whole load is tried again after network trouble (ms). */
export const LOAD_RETRY_MS = 2500;
/** Waits between synced attempts grow by this step (ms). */
export const SYNC_RETRY_MS = 2000;
const DEFAULT_SYNC_RETRIES = 2;
const MAX_LOAD_RETRIES = 2;
// The player reports a little late; lines light up on the beat rather than after it.
const CLOCK_LEAD_S = 0.05;

export type SiteState = 'loading' | 'ok' | 'none';
export type SyncMiss = '' | 'none' | 'down';

export interface LyricsDeps {
  bridge: Pick<CommandBridge, 'fetchLyrics' | 'fetchSyncedLyrics' | 'storeRead' | 'storeWrite'>;
  song: { readonly songKey: string; readonly query: SongIdentity; readonly chapter: Chapter | null };
  engine: { readonly current: { videoId: string } | null; readonly time: number; readonly playing: boolean; seek(seconds: number): void };
  wait?: (ms: number) => Promise<void>;
  /** The page's monotonic clock (ms). */
  now?: () => number;
}

const blank = (s: string | undefined) => !s || s.trim() === '';
const round2 = (n: number) => Math.round(n * 100) / 100;

function isSiteLyrics(v: unknown): v is SiteLyrics {
  if (!v || typeof v !== 'object') return false;
  const h = v as Record<string, unknown>;
  return typeof h.site === 'string' && typeof h.plain === 'string' && typeof h.synced === 'string' && typeof h.url === 'string';
}

/** The cache file's pairs; anything malformed is left out. */
export function readCache(text: string | null): Map<string, SiteLyrics[]> {
  const out = new Map<string, SiteLyrics[]>();
  if (!text) return out;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return out;
  }
  if (!Array.isArray(raw)) return out;
  for (const pair of raw) {
    if (!Array.isArray(pair) || typeof pair[0] !== 'string' || !Array.isArray(pair[1])) continue;
    out.set(pair[0], (pair[1] as unknown[]).filter(isSiteLyrics));
  }
  return out;
}

export class LyricsStore {
  key = $state('');
  hits = $state.raw<SiteLyrics[]>([]);
  sites = $state.raw<Record<string, SiteState>>({});
  syncMiss = $state<SyncMiss>('');
  syncBusy = $state(false);
  /** The last load found nothing because every site it asked failed by an outage. */
  down = $state(false);

  #deps: LyricsDeps;
  #wait: (ms: number) => Promise<void>;
  #cache = new Map<string, SiteLyrics[]>();
  #cacheRead: Promise<void> | null = null;
  #syncedFromCache = new Set<string>();
  #gen = 0;
  #stop: (() => void) | null = null;
  #now: () => number;
  #report = new ReportClock();
  #frame = $state(0);

  constructor(deps: LyricsDeps) {
    this.#deps = deps;
    this.#wait = deps.wait ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.#now = deps.now ?? (() => performance.now());
  }

  #videoId = $derived.by(() => this.#deps.engine.current?.videoId ?? '');

  pinned = $derived.by(() => (this.#videoId ? (settings.s.lyricsPick?.[this.#videoId] ?? '') : ''));
  ranked = $derived.by(() => rankHits(this.hits, settings.s.lyricsSites ?? [], this.pinned));
  shown = $derived.by((): SiteLyrics | null => this.ranked[0] ?? null);
  lrc = $derived.by((): LrcLine[] => (this.shown && !blank(this.shown.synced) ? parseLrc(this.shown.synced) : []));
  synced = $derived(this.lrc.length > 0);
  lines = $derived.by((): string[] => {
    if (this.synced) return this.lrc.map((l) => l.text);
    const plain = this.shown?.plain ?? '';
    return plain ? plain.split('\n').map((l) => l.trimEnd()) : [];
  });
  text = $derived(this.lines.join('\n'));
  offset = $derived.by(() => {
    const v = this.#videoId ? settings.s.lyricsOffsets?.[this.#videoId] : undefined;
    return typeof v === 'number' && Number.isFinite(v) ? v : 0;
  });
  #chapterStart = $derived.by(() => this.#deps.song.chapter?.start ?? 0);
  #position = $derived.by(() => {
    void this.#frame;
    return this.#report.read(this.#deps.engine.time, this.#deps.engine.playing, this.#now());
  });
  clock = $derived.by(() => this.#position - this.#chapterStart + CLOCK_LEAD_S + this.offset);
  cur = $derived(this.synced ? lineAt(this.lrc, this.clock) : -1);
  word = $derived(this.synced ? wordAt(this.lrc[this.cur], this.clock) : -1);
  loading = $derived(Object.values(this.sites).includes('loading'));

  /** A frame of the page: the clock moves on from the player's last report. */
  tick(): void {
    this.#frame++;
  }

  /** Loads the lyrics whenever the song changes; once, at boot. */
  init(): void {
    if (this.#stop) return;
    this.#stop = $effect.root(() => {
      $effect(() => this.syncSong());
    });
  }

  /** Song watcher: a load when the now-playing song is not the one whose lyrics are held. */
  syncSong(): void {
    if (this.#deps.song.songKey !== this.key) untrack(() => void this.load());
  }

  #siteList(): string[] {
    return Array.isArray(settings.s.lyricsSites) ? [...settings.s.lyricsSites] : [];
  }

  #allSites(state: SiteState): void {
    this.sites = Object.fromEntries(this.#siteList().map((s) => [s, state]));
  }

  #setSite(site: string, state: SiteState): void {
    this.sites = { ...this.sites, [site]: state };
  }

  #readCache(): Promise<void> {
    this.#cacheRead ??= this.#deps.bridge.storeRead(CACHE_STORE).then(
      (text) => {
        // Songs saved before the file was read are newer than what it holds.
        const merged = readCache(text);
        for (const [k, v] of this.#cache) {
          merged.delete(k);
          merged.set(k, v);
        }
        this.#cache = merged;
      },
      () => {},
    );
    return this.#cacheRead;
  }

  /** Fetches, or takes from the cache, the lyrics of the current song. */
  async load(force = false, attempt = 0): Promise<void> {
    const gen = ++this.#gen;
    const songKey = this.#deps.song.songKey;
    const query = { ...this.#deps.song.query };
    if (!songKey) {
      this.key = '';
      this.hits = [];
      this.sites = {};
      this.syncMiss = '';
      this.syncBusy = false;
      this.down = false;
      return;
    }
    this.key = songKey;
    this.syncMiss = '';
    this.syncBusy = false;
    this.down = false;
    await this.#readCache();
    if (gen !== this.#gen) return;

    const cached = force ? undefined : this.#cache.get(songKey);
    if (cached) {
      this.hits = cached;
      const have = new Set(cached.map((h) => h.site));
      this.sites = Object.fromEntries(this.#siteList().map((s) => [s, have.has(s) ? 'ok' : 'none']));
      if (!cached.some((h) => !blank(h.synced)) && !this.#syncedFromCache.has(songKey)) {
        this.#syncedFromCache.add(songKey);
        void this.#fetchSynced(gen, songKey, query.artist, query.title);
      }
      return;
    }

    this.hits = [];
    let trouble = false;
    // Sites send their network failures and 5xx answers as misses; whether any site said
    // anything but "unreachable" is what tells an outage from a song without lyrics.
    let asked = 0;
    let answered = false;
    let found: QueryPair | null = null;
    for (const pair of candidatePairs(query.artist, query.title)) {
      const sites = this.#siteList();
      asked += sites.length;
      this.#allSites('loading');
      await Promise.all(
        sites.map((site) =>
          this.#deps.bridge.fetchLyrics(pair.artist, pair.title, site).then(
            (r) => {
              answered = true;
              if (gen !== this.#gen) return;
              if (!blank(r.plain) || !blank(r.synced)) {
                this.hits = [...this.hits, { site, plain: r.plain, synced: r.synced, url: r.sourceUrl }];
                this.#setSite(site, 'ok');
              } else this.#setSite(site, 'none');
            },
            (e) => {
              const text = errorText(e);
              if (!NO_LYRICS.test(text)) trouble = true;
              else if (!SYNC_DOWN.test(text)) answered = true;
              if (gen === this.#gen) this.#setSite(site, 'none');
            },
          ),
        ),
      );
      if (gen !== this.#gen) return;
      if (this.hits.length > 0) {
        found = pair;
        break;
      }
    }

    if (this.hits.length === 0 && trouble && attempt < MAX_LOAD_RETRIES) {
      this.#allSites('loading');
      await this.#wait(LOAD_RETRY_MS * (attempt + 1));
      if (gen === this.#gen) await this.load(true, attempt + 1);
      return;
    }
    if (this.hits.length === 0 && asked > 0 && !answered) this.down = true;
    if (this.hits.length > 0 && !this.hits.some((h) => !blank(h.synced))) {
      const p = found ?? query;
      void this.#fetchSynced(gen, songKey, p.artist, p.title);
    }
    if (this.hits.length > 0) this.#save(songKey, this.hits);
  }

  /** Asks for the synced lyrics of the current song again. */
  retrySync(): void {
    if (!this.key) return;
    const q = this.#deps.song.query;
    void this.#fetchSynced(this.#gen, this.key, q.artist, q.title);
  }

  async #fetchSynced(gen: number, songKey: string, artist: string, title: string): Promise<void> {
    this.syncBusy = true;
    const extra = settings.s.syncRetries;
    const attempts = 1 + Math.max(0, typeof extra === 'number' ? extra : DEFAULT_SYNC_RETRIES);
    for (let i = 0; i < attempts; i++) {
      if (i > 0) {
        await this.#wait(SYNC_RETRY_MS * i);
        if (gen !== this.#gen) return;
      }
      let r;
      try {
        r = await this.#deps.bridge.fetchSyncedLyrics(artist, title);
      } catch (e) {
        if (gen !== this.#gen) return;
        this.syncMiss = SYNC_DOWN.test(errorText(e)) ? 'down' : 'none';
        if (this.syncMiss === 'none') break;
        continue;
      }
      if (gen !== this.#gen) return;
      if (!blank(r.synced)) {
        const site = r.source;
        this.hits = [...this.hits.filter((h) => h.site !== site), { site, plain: r.plain, synced: r.synced, url: r.sourceUrl }];
        this.syncMiss = '';
        this.#save(songKey, this.hits);
      } else this.syncMiss = 'none';
      break;
    }
    if (gen === this.#gen) this.syncBusy = false;
  }

  #save(songKey: string, hits: SiteLyrics[]): void {
    keepRecent(this.#cache, songKey, hits, CACHE_MAX, (old) => this.#syncedFromCache.delete(old));
    const text = JSON.stringify([...this.#cache]);
    this.#deps.bridge.storeWrite(CACHE_STORE, text).catch(() => {});
  }

  /** Pins a site for the current video, or unpins it. */
  pick(site: string): void {
    const id = this.#videoId;
    if (!id) return;
    const picks = { ...(settings.s.lyricsPick ?? {}) };
    if (picks[id] === site) delete picks[id];
    else picks[id] = site;
    settings.s.lyricsPick = picks;
  }

  /** Shows the next-ranked site's lyrics. */
  cycle(): void {
    if (this.ranked.length >= 2) this.pick(this.ranked[1]!.site);
  }

  #setOffset(v: number): void {
    const id = this.#videoId;
    if (!id) return;
    const offsets = { ...(settings.s.lyricsOffsets ?? {}) };
    if (Math.abs(v) < 0.001) delete offsets[id];
    else offsets[id] = v;
    settings.s.lyricsOffsets = offsets;
  }

  /** Moves the lyrics' timing for the current video by some seconds. */
  nudge(delta: number): void {
    this.#setOffset(round2(this.offset + delta));
  }

  /** Times the lyrics so that line `i` is the one sung now. */
  syncTo(i: number): void {
    const line = this.lrc[i];
    if (!line || !this.#videoId) return;
    this.#setOffset(round2(line.t - (this.#position - this.#chapterStart) - CLOCK_LEAD_S));
  }

  /** Seeks the player to where line `i` is sung. */
  seekTo(i: number): void {
    const line = this.lrc[i];
    if (line) this.#deps.engine.seek(line.t + this.#chapterStart - this.offset);
  }
}

export const lyrics = new LyricsStore({ bridge: shellBridge, song: nowPlaying, engine: player });

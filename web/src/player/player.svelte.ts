// The page's one player engine: the play queue, what plays next, the link to the player page
// and the rules that keep a queue playing while nobody watches (nudges, a start watchdog with
// one reload, pauses nobody asked for, skipping videos that cannot play).
//
// Every timer remembers the entry `key` it was armed for and does nothing once another entry
// is current, so a timer of a replaced track never acts on the new one.

import { bridge as shellBridge, hostPresent as shellHostPresent, type CommandBridge } from '../shell/bridge';
import { newId } from '../shell/format';
import { settings } from '../shell/settings.svelte';
import { ui as shellUi } from '../shell/ui.svelte';
import { thumbUrl } from '../library/link';
import { resolvePlayerUrl } from './player-frame';
import {
  DiagIntake,
  LogWriter,
  PAUSE_LOG,
  PAUSE_LOG_MAX,
  TRACK_LOG,
  TRACK_LOG_MAX,
  compact,
  type DiagEvent,
  type LogEntry,
  type LogStore,
  type NetInfo,
} from './player-logs';
import { sendToPlayer, type PlayerCommand } from './player-protocol';
import {
  ACCEPT_PAUSE_MS,
  AUTO_SKIP_MS,
  DEFAULT_NUDGES,
  OFF_PAUSE_GIVEUP_MS,
  PAUSE_THEN_HIDDEN_MS,
  PREV_RESTART_S,
  SAVE_DELAY_MS,
  START_WATCH_MS,
  TIME_SAVE_MS,
  WATCH_NUDGES,
  clampVolume,
  highThumb,
  pauseAction,
  seekTarget,
} from './playback';
import {
  appendIndexes,
  freshOrder,
  insertNext,
  jumpTo,
  makeTrack,
  moveTo,
  nextCandidate,
  prevCandidate,
  queueFileText,
  readSavedQueue,
  removeAt,
  reorderRest,
  resumePosition,
  shuffled,
  sourceKey,
  type QueueOrder,
  type QueueTrack,
  type TrackSource,
} from './queue';
import type { LibraryNode } from '../library/tree';

export const QUEUE_STORE = 'queue.json';
export const NO_PLAYLIST_VIDEOS = '재생목록에 재생할 영상이 없습니다';
export const NOTHING_TO_PLAY = '재생할 영상을 찾지 못했습니다';
/** Pages of one playlist played on its own: the first and 40 more. */
const PLAYLIST_PAGES = 41;
/** Pages of each playlist of a folder: the first and 10 more. */
const FOLDER_PLAYLIST_PAGES = 11;
const FOLDER_BATCH = 6;

export type StartReason = 'auto-next' | 'repeat-one' | 'offscreen';

export interface LoadProgress {
  done: number;
  total: number;
  tracks: number;
}

/** A row of library items to play: the node and the names of the folders above it. */
export interface PlayRow {
  node: LibraryNode;
  path: string[];
}

export interface RecentItem {
  kind: 'playlist' | 'clip';
  key: string;
  name: string;
  thumb?: string;
}

/** What the engine needs of the library store. */
export interface PlayerLibrary {
  find(id: string): LibraryNode | null | undefined;
  touchRecent(entry: RecentItem, max: number): void;
  /** Names of the folders that hold the node. */
  locate(id: string): string[];
}

export type PlayerBridge = Pick<CommandBridge, 'ytPlaylistItems' | 'playerPort'> & LogStore;

export interface PlayerUi {
  videoOnce: boolean;
  readonly hideVideo: boolean;
  readonly videoSlot: Element | null;
}

export interface PlayerDeps {
  bridge: PlayerBridge;
  hostPresent: boolean;
  ui: PlayerUi;
  /** Where the three logs go; the bridge's named stores by default. */
  logStore?: LogStore;
  random?: () => number;
}

interface StartWatch {
  key: string;
  v: string;
  why: StartReason;
  t0: number;
  reloaded: boolean;
}

interface MediaSessionLike {
  metadata: unknown;
  playbackState: string;
  setActionHandler(action: string, handler: ((d: { seekOffset?: number }) => void) | null): void;
}

type MediaMetadataCtor = new (init: Record<string, unknown>) => unknown;

interface HostWindow {
  __qlrOff?: boolean;
  __media?: (action: string, arg?: unknown) => void;
  QlrNative?: { nowPlaying?: (json: string) => void };
}

const doc = (): Document | undefined => (typeof document === 'undefined' ? undefined : document);
const win = (): HostWindow | undefined => (typeof window === 'undefined' ? undefined : (window as unknown as HostWindow));
const nav = (): { mediaSession?: MediaSessionLike; connection?: Record<string, unknown> } | undefined =>
  typeof navigator === 'undefined' ? undefined : (navigator as unknown as { mediaSession?: MediaSessionLike });

/** The document is hidden or the host reports the screen off; false without a document. */
export function isOffscreen(): boolean {
  const d = doc();
  if (!d) return false;
  return d.visibilityState === 'hidden' || win()?.__qlrOff === true;
}

function netInfo(): NetInfo | undefined {
  const c = nav()?.connection;
  if (!c) return undefined;
  return compact({
    type: typeof c.type === 'string' ? c.type : undefined,
    eff: typeof c.effectiveType === 'string' ? c.effectiveType : undefined,
    dl: typeof c.downlink === 'number' ? c.downlink : undefined,
    rtt: typeof c.rtt === 'number' ? c.rtt : undefined,
  });
}

const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

export class PlayerStore {
  tracks = $state.raw<QueueTrack[]>([]);
  order = $state.raw<number[]>([]);
  pos = $state(-1);
  queued = $state(0);
  title = $state('');
  excluded = $state.raw<string[]>([]);
  progress = $state.raw<LoadProgress | null>(null);
  ready = $state(false);
  playing = $state(false);
  buffering = $state(false);
  time = $state(0);
  duration = $state(0);
  error = $state<number | null>(null);
  /** The user asked for playback (plain: nothing redraws on it). */
  wantPlay = false;

  current = $derived.by((): QueueTrack | null => {
    if (this.pos < 0 || this.pos >= this.order.length) return null;
    return this.tracks[this.order[this.pos]!] ?? null;
  });
  hasNext = $derived(this.pos + 1 < this.order.length || settings.s.repeat === 'all');
  hasPrev = $derived(this.pos > 0);

  readonly logs: LogWriter;
  readonly diag: DiagIntake;

  #deps: PlayerDeps;
  #random: () => number;
  #library: PlayerLibrary | null = null;
  #win: Pick<Window, 'postMessage'> | null = null;
  #pendingLoad: PlayerCommand | null = null;
  #loadGeneration = 0;
  #saveTimer: ReturnType<typeof setTimeout> | null = null;
  #savedAt = 0;

  #keepPlaying = false;
  #pauseExpected = false;
  #hiddenAt = 0;
  #pausedAt = 0;
  #nudges: ReturnType<typeof setTimeout>[] = [];
  #startWatch: StartWatch | null = null;
  #watchTimer: ReturnType<typeof setTimeout> | null = null;
  #giveUpTimer: ReturnType<typeof setTimeout> | null = null;
  #acceptTimer: ReturnType<typeof setTimeout> | null = null;
  #skipTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: PlayerDeps) {
    this.#deps = deps;
    this.#random = deps.random ?? Math.random;
    this.logs = new LogWriter(deps.logStore ?? deps.bridge);
    this.diag = new DiagIntake(this.logs, {
      offscreen: isOffscreen,
      videoId: () => this.current?.videoId ?? '',
      net: netInfo,
      now: () => new Date(),
    });
  }

  /** Hands the engine the library store once it exists. */
  useLibrary(lib: PlayerLibrary | null): void {
    this.#library = lib;
  }

  /** Playback is meant to go on (read by tests and the host report). */
  get keepPlaying(): boolean {
    return this.#keepPlaying;
  }

  // ---- queue ---------------------------------------------------------------------------

  get #q(): QueueOrder {
    return { order: this.order, pos: this.pos, queued: this.queued };
  }

  #setOrder(q: QueueOrder): void {
    this.order = q.order;
    this.pos = q.pos;
    this.queued = q.queued;
  }

  #isExcluded = (index: number): boolean => {
    const t = this.tracks[index];
    return t !== undefined && this.excluded.length > 0 && this.excluded.includes(sourceKey(t));
  };

  /** Replaces the queue with `tracks` and plays the start entry. */
  load(tracks: QueueTrack[], start = 0, opts?: { title?: string; shuffle?: boolean }): void {
    this.#loadGeneration++;
    this.progress = null;
    this.#setQueue(tracks, start, opts);
  }

  #setQueue(tracks: QueueTrack[], start: number, opts?: { title?: string; shuffle?: boolean }): void {
    this.tracks = tracks.slice();
    let shuffle = settings.s.shuffle;
    if (opts?.shuffle !== undefined) {
      shuffle = opts.shuffle;
      settings.s.shuffle = shuffle;
    }
    this.#setOrder(freshOrder(tracks.length, start, shuffle, this.#random));
    this.excluded = [];
    this.title = opts?.title ?? '';
    this.#loadCurrent(true);
  }

  append(tracks: QueueTrack[]): void {
    if (tracks.length === 0) return;
    if (this.tracks.length === 0) {
      this.#setQueue(tracks, 0, { title: this.title });
      return;
    }
    const first = this.tracks.length;
    this.tracks = [...this.tracks, ...tracks];
    const indexes = tracks.map((_, i) => first + i);
    this.#setOrder(appendIndexes(this.#q, indexes, settings.s.shuffle, this.#random));
    this.#scheduleSave();
  }

  playNext(track: QueueTrack): void {
    const copy: QueueTrack = { ...track, key: newId() };
    if (this.pos < 0) {
      this.load([copy]);
      return;
    }
    this.tracks = [...this.tracks, copy];
    this.#setOrder(insertNext(this.#q, this.tracks.length - 1));
    this.#scheduleSave();
  }

  jump(i: number, autoplay = true): void {
    const q = jumpTo(this.#q, i);
    if (!q) return;
    this.#setOrder(q);
    this.#loadCurrent(autoplay);
  }

  removeAt(i: number): void {
    const q = removeAt(this.#q, i);
    if (!q) return;
    this.#setOrder(q);
    this.#scheduleSave();
  }

  moveTo(from: number, to: number): void {
    const q = moveTo(this.#q, from, to);
    if (!q) return;
    this.#setOrder(q);
    this.#scheduleSave();
  }

  next(auto = false): void {
    this.#advance(auto, auto);
  }

  /**
   * Moves on. `repeatOne` lets an ended track start again under repeat "one"; an automatic
   * skip of a video that cannot play passes false so it does not retry the same video forever.
   */
  #advance(auto: boolean, repeatOne: boolean): void {
    if (this.order.length === 0) return;
    const repeat = settings.s.repeat;
    if (repeatOne && repeat === 'one') {
      this.#loadCurrent(true, 0, 'repeat-one');
      return;
    }
    let c = nextCandidate(this.order, this.pos, this.#isExcluded);
    if (c >= this.order.length) {
      if (repeat !== 'all') {
        if (auto) {
          this.playing = false;
          this.#keepPlaying = false;
          this.#updateMedia();
        }
        return;
      }
      if (settings.s.shuffle) {
        const cur = this.order[this.pos];
        const others = this.order.filter((_, p) => p !== this.pos);
        this.order = cur === undefined ? shuffled(this.order, this.#random) : [cur, ...shuffled(others, this.#random)];
        this.pos = 0;
        c = this.order.length > 1 ? 1 : 0;
      } else {
        c = 0;
      }
    }
    if (this.queued > 0) this.queued -= 1;
    const from = this.current?.videoId ?? '';
    this.pos = c;
    if (auto) this.#trackLog('auto-next', { from, to: this.current?.videoId ?? '', off: isOffscreen() });
    this.#loadCurrent(true, 0, auto ? 'auto-next' : undefined);
  }

  prev(): void {
    if (this.time > PREV_RESTART_S || this.pos <= 0) {
      this.seek(0);
      return;
    }
    this.pos = prevCandidate(this.order, this.pos, this.#isExcluded);
    this.#loadCurrent(true, 0);
  }

  toggleShuffle(): void {
    const on = !settings.s.shuffle;
    settings.s.shuffle = on;
    this.#setOrder(reorderRest(this.#q, on, this.#random));
    this.#scheduleSave();
  }

  reshuffle(): void {
    settings.s.shuffle = false;
    this.toggleShuffle();
  }

  cycleRepeat(): void {
    const r = settings.s.repeat;
    settings.s.repeat = r === 'off' ? 'all' : r === 'all' ? 'one' : 'off';
  }

  toggleExclude(key: string): void {
    this.excluded = this.excluded.includes(key) ? this.excluded.filter((k) => k !== key) : [...this.excluded, key];
  }

  cancelLoading(): void {
    this.#loadGeneration++;
    this.progress = null;
  }

  async playPlaylist(listId: string, name: string, opts: { libId?: string; start?: number; shuffle?: boolean } = {}): Promise<void> {
    const gen = ++this.#loadGeneration;
    const src: TrackSource = { kind: 'playlist', name, listId };
    if (opts.libId !== undefined) {
      src.libId = opts.libId;
      src.path = this.#library?.locate(opts.libId) ?? [];
    }
    let page = await this.#deps.bridge.ytPlaylistItems(listId);
    if (gen !== this.#loadGeneration) return;
    if (page.items.length === 0) throw new Error(NO_PLAYLIST_VIDEOS);
    this.progress = null;
    this.#setQueue(
      page.items.map((v) => makeTrack(v, src)),
      opts.start ?? 0,
      { title: name || page.title, shuffle: opts.shuffle },
    );
    for (let more = 1; more < PLAYLIST_PAGES && page.nextPageToken; more++) {
      page = await this.#deps.bridge.ytPlaylistItems(listId, page.nextPageToken);
      if (gen !== this.#loadGeneration) return;
      this.append(page.items.map((v) => makeTrack(v, src)));
    }
  }

  /** Up to `pages` pages of a playlist; a failure anywhere gives nothing. */
  async #fetchList(listId: string, pages: number): Promise<{ videoId: string; title: string; channel: string; thumb: string }[]> {
    try {
      let page = await this.#deps.bridge.ytPlaylistItems(listId);
      const out = [...page.items];
      for (let more = 1; more < pages && page.nextPageToken; more++) {
        page = await this.#deps.bridge.ytPlaylistItems(listId, page.nextPageToken);
        out.push(...page.items);
      }
      return out;
    } catch {
      return [];
    }
  }

  async playItems(rows: readonly PlayRow[], title: string, shuffle: boolean): Promise<void> {
    const gen = ++this.#loadGeneration;
    const live = () => gen === this.#loadGeneration;
    const seen = new Set<string>();
    const fresh = (id: string) => {
      if (seen.has(id)) return false;
      seen.add(id);
      return true;
    };
    let clips: QueueTrack[] = [];
    for (const { node, path } of rows) {
      if (node.kind !== 'clip' || !fresh(node.videoId)) continue;
      clips.push({
        key: newId(),
        videoId: node.videoId,
        title: node.name,
        channel: node.author ?? '',
        thumb: node.thumb || thumbUrl(node.videoId),
        src: { kind: 'clip', name: node.name, libId: node.id, path },
      });
    }
    let lists = rows.filter((r) => r.node.kind === 'playlist');
    if (shuffle) lists = shuffled(lists, this.#random);
    let held = shuffle && lists.length > 0;
    let started = false;
    const start = (list: QueueTrack[]) => {
      if (!live() || list.length === 0) return;
      if (!started) {
        started = true;
        const first = shuffle ? Math.floor(this.#random() * list.length) : 0;
        this.#setQueue(list, first, { title, shuffle });
      } else {
        this.append(list);
      }
    };
    if (!held) start(clips);
    const total = lists.length;
    this.progress = { done: 0, total, tracks: clips.length };
    for (let b = 0; b < total; b += FOLDER_BATCH) {
      const batch = lists.slice(b, b + FOLDER_BATCH);
      const fetched = await Promise.all(
        batch.map(({ node }) => (node.kind === 'playlist' ? this.#fetchList(node.listId, FOLDER_PLAYLIST_PAGES) : [])),
      );
      if (!live()) return;
      let entries: QueueTrack[] = [];
      batch.forEach(({ node, path }, i) => {
        if (node.kind !== 'playlist') return;
        const src: TrackSource = { kind: 'playlist', name: node.name, listId: node.listId, libId: node.id, path };
        for (const v of fetched[i]!) if (fresh(v.videoId)) entries.push(makeTrack(v, src));
      });
      if (held) {
        entries = [...clips, ...entries];
        clips = [];
        held = false;
      }
      start(shuffle ? shuffled(entries, this.#random) : entries);
      this.progress = { done: Math.min(total, b + FOLDER_BATCH), total, tracks: this.tracks.length };
    }
    if (!live()) return;
    this.progress = null;
    if (!started) throw new Error(NOTHING_TO_PLAY);
  }

  // ---- loading and saving --------------------------------------------------------------

  #loadCurrent(autoplay: boolean, start = 0, reason?: StartReason): void {
    const cur = this.current;
    if (!cur) return;
    this.#clear('skip');
    this.#deps.ui.videoOnce = false;
    this.error = null;
    this.time = start;
    this.duration = 0;
    this.wantPlay = autoplay;
    this.#keepPlaying = autoplay;
    this.#stopWatch();
    if (autoplay && (reason || isOffscreen())) this.#startWatchdog(reason ?? 'offscreen');
    this.#pauseExpected = true;
    const msg: PlayerCommand = { tt: 'load', v: cur.videoId, start, autoplay };
    if (this.ready) this.#send(msg);
    else this.#pendingLoad = msg;
    this.#touchRecent(cur);
    this.#updateMedia();
    this.#scheduleSave();
  }

  #touchRecent(t: QueueTrack): void {
    const libId = t.src?.libId;
    const lib = this.#library;
    if (!libId || !lib) return;
    try {
      const node = lib.find(libId);
      if (!node || node.kind === 'folder') return;
      const entry: RecentItem = {
        kind: node.kind,
        key: node.kind === 'playlist' ? node.listId : node.videoId,
        name: node.name,
      };
      if (node.thumb !== undefined) entry.thumb = node.thumb;
      lib.touchRecent(entry, settings.s.recentMax);
    } catch (e) {
      console.warn('recent failed', e);
    }
  }

  #scheduleSave(): void {
    if (this.#saveTimer) return;
    this.#saveTimer = setTimeout(() => {
      this.#saveTimer = null;
      void this.#write();
    }, SAVE_DELAY_MS);
  }

  #write(): Promise<void> {
    this.#savedAt = Date.now();
    const text = queueFileText({
      tracks: this.tracks,
      order: this.order,
      pos: this.pos,
      queued: this.queued,
      title: this.title,
      time: this.time,
      duration: this.duration,
    });
    return this.#deps.bridge.storeWrite(QUEUE_STORE, text).then(
      () => {},
      () => {},
    );
  }

  /** A pending queue write, done now (before the window closes); nothing when none is pending. */
  flushSave(): Promise<void> {
    if (!this.#saveTimer) return Promise.resolve();
    clearTimeout(this.#saveTimer);
    this.#saveTimer = null;
    return this.#write();
  }

  /** Loads "queue.json" without playing; never rejects. */
  async restore(): Promise<void> {
    try {
      const raw = await this.#deps.bridge.storeRead(QUEUE_STORE);
      if (!raw) return;
      const saved = readSavedQueue(JSON.parse(raw));
      if (!saved) return;
      this.tracks = saved.tracks;
      this.#setOrder(saved);
      this.title = saved.title;
      this.#loadCurrent(false, settings.s.resume ? resumePosition(saved.time, saved.duration) : 0);
      this.duration = saved.duration;
    } catch (e) {
      console.warn('queue restore failed', e);
    }
  }

  // ---- player page link ----------------------------------------------------------------

  playerUrl(): Promise<string> {
    return resolvePlayerUrl(this.#deps.hostPresent, () => this.#deps.bridge.playerPort());
  }

  attach(w: Pick<Window, 'postMessage'> | null): void {
    this.#win = w;
  }

  #send(cmd: PlayerCommand): void {
    sendToPlayer(this.#win, cmd);
  }

  /** True when the report names a video other than the current entry's. */
  #stale(m: Record<string, unknown>): boolean {
    return typeof m.v === 'string' && m.v !== '' && m.v !== this.current?.videoId;
  }

  onMessage(m: Record<string, unknown>): void {
    switch (m.tt) {
      case 'ready':
        this.ready = true;
        this.#send({ tt: 'vol', v: settings.s.volume });
        if (this.#pendingLoad) {
          this.#send(this.#pendingLoad);
          this.#pendingLoad = null;
        }
        return;
      case 'diag':
        if (typeof m.k !== 'string') return;
        this.diag.take({ k: m.k, ms: num(m.ms), t: num(m.t), buf: num(m.buf), q: typeof m.q === 'string' ? m.q : undefined });
        return;
      case 'state':
        if (this.#stale(m) || typeof m.s !== 'number') return;
        this.#onState(m.s, num(m.buf));
        return;
      case 'time':
        if (this.#stale(m)) return;
        this.time = num(m.t) ?? 0;
        if (num(m.d)) this.duration = m.d as number;
        if (Date.now() - this.#savedAt > TIME_SAVE_MS) this.#scheduleSave();
        return;
      case 'err':
        if (this.#stale(m)) return;
        this.#onError(typeof m.code === 'number' ? m.code : -1);
        return;
      default:
    }
  }

  #onState(s: number, buf: number | undefined): void {
    if (s === 3 || (s === 2 && !this.#pauseExpected)) {
      this.diag.take({ k: s === 3 ? 'buffering' : 'pause', t: this.time, buf });
    }
    if (s === 2 && this.playing && !this.#pauseExpected) this.#unexpectedPause();
    if (s === 1) {
      this.#pauseExpected = false;
      this.#keepPlaying = true;
      this.#clear('nudges');
      this.#clear('giveUp');
      const w = this.#startWatch;
      if (w && w.key === this.current?.key) {
        this.#trackLog('started', { v: w.v, why: w.why, ms: Date.now() - w.t0, reloaded: w.reloaded });
        this.#stopWatch();
      }
    }
    this.playing = s === 1;
    this.buffering = s === 3;
    if (s === 1) this.error = null;
    if (s === 0) {
      this.playing = false;
      this.next(true);
    }
    this.#updateMedia();
  }

  #onError(code: number): void {
    this.error = code;
    this.playing = false;
    const key = this.current?.key;
    if (settings.s.skipBlocked && this.hasNext) {
      this.#clear('skip');
      this.#skipTimer = setTimeout(() => {
        this.#skipTimer = null;
        if (this.current?.key === key) this.#advance(true, false);
      }, AUTO_SKIP_MS);
    } else {
      this.#keepPlaying = false;
    }
    this.#updateMedia();
  }

  #unexpectedPause(): void {
    const cur = this.current;
    const d = doc();
    this.#pauseLog();
    this.#pausedAt = Date.now();
    const action = pauseAction({
      keepPlaying: this.#keepPlaying,
      hiddenAgoMs: this.#hiddenAt > 0 ? Date.now() - this.#hiddenAt : null,
      offscreen: isOffscreen(),
      watching: !!this.#startWatch && this.#startWatch.key === cur?.key,
      docHidden: d?.visibilityState === 'hidden',
    });
    const key = cur?.key;
    if (action === 'nudge') {
      this.#nudge();
    } else if (action === 'giveup') {
      this.#clear('giveUp');
      this.#giveUpTimer = setTimeout(() => {
        this.#giveUpTimer = null;
        if (this.playing || this.current?.key !== key || !isOffscreen()) return;
        this.#trackLog('off-pause-giveup', { v: this.current?.videoId ?? '', t: Math.floor(this.time) });
        this.#keepPlaying = false;
        this.#updateMedia();
      }, OFF_PAUSE_GIVEUP_MS);
    } else if (action === 'accept') {
      this.#clear('accept');
      this.#acceptTimer = setTimeout(() => {
        this.#acceptTimer = null;
        if (this.playing || this.current?.key !== key || isOffscreen()) return;
        this.#keepPlaying = false;
        this.#updateMedia();
      }, ACCEPT_PAUSE_MS);
    }
  }

  #nudge(delays: readonly number[] = DEFAULT_NUDGES): void {
    this.#clear('nudges');
    const key = this.current?.key;
    if (key === undefined) return;
    this.#nudges = delays.map((after) =>
      setTimeout(() => {
        if (!this.#keepPlaying || this.playing || this.buffering || this.current?.key !== key) return;
        const w = this.#startWatch;
        if (w && w.key === key) this.#trackLog('nudge', { v: w.v, after, off: isOffscreen() });
        this.#send({ tt: 'play' });
      }, after),
    );
  }

  #startWatchdog(why: StartReason): void {
    const cur = this.current;
    if (!cur) return;
    this.#startWatch = { key: cur.key, v: cur.videoId, why, t0: Date.now(), reloaded: false };
    this.#nudge(WATCH_NUDGES);
    this.#armWatch();
  }

  #armWatch(): void {
    if (this.#watchTimer) clearTimeout(this.#watchTimer);
    this.#watchTimer = setTimeout(() => {
      this.#watchTimer = null;
      const w = this.#startWatch;
      if (!w || w.key !== this.current?.key || !this.#keepPlaying || this.playing) return;
      const fields = {
        v: w.v,
        why: w.why,
        ms: Date.now() - w.t0,
        off: isOffscreen(),
        buffering: this.buffering,
        error: this.error,
      };
      if (w.reloaded) {
        this.#trackLog('stuck', fields);
        this.#stopWatch();
        return;
      }
      w.reloaded = true;
      this.#trackLog('reload', fields);
      this.#pauseExpected = true;
      this.#send({ tt: 'load', v: w.v, start: Math.max(0, Math.floor(this.time)), autoplay: true });
      this.#nudge(WATCH_NUDGES);
      this.#armWatch();
    }, START_WATCH_MS);
  }

  #stopWatch(): void {
    this.#startWatch = null;
    if (this.#watchTimer) clearTimeout(this.#watchTimer);
    this.#watchTimer = null;
  }

  #clear(which: 'nudges' | 'giveUp' | 'accept' | 'skip'): void {
    if (which === 'nudges') {
      for (const t of this.#nudges) clearTimeout(t);
      this.#nudges = [];
      return;
    }
    const field = which === 'giveUp' ? this.#giveUpTimer : which === 'accept' ? this.#acceptTimer : this.#skipTimer;
    if (field) clearTimeout(field);
    if (which === 'giveUp') this.#giveUpTimer = null;
    else if (which === 'accept') this.#acceptTimer = null;
    else this.#skipTimer = null;
  }

  /** The document's visibility changed. Nothing resumes by itself on becoming visible. */
  onVisibility(): void {
    const d = doc();
    if (d?.visibilityState === 'hidden') {
      this.#hiddenAt = Date.now();
      if (this.#keepPlaying && !this.playing && this.#pausedAt > 0 && Date.now() - this.#pausedAt < PAUSE_THEN_HIDDEN_MS) {
        this.#nudge();
      }
    } else {
      this.#hiddenAt = 0;
    }
  }

  // ---- transport -----------------------------------------------------------------------

  play(): void {
    if (!this.current) return;
    this.wantPlay = true;
    this.#keepPlaying = true;
    this.#send({ tt: 'play' });
    this.#updateMedia();
  }

  pause(): void {
    this.#pauseExpected = true;
    this.#keepPlaying = false;
    this.#clear('nudges');
    this.#stopWatch();
    this.#send({ tt: 'pause' });
    this.#updateMedia();
  }

  toggle(): void {
    if (this.playing) this.pause();
    else if (this.error === null) this.play();
    else this.#loadCurrent(true, 0);
  }

  stop(): void {
    this.#pauseExpected = true;
    this.#keepPlaying = false;
    this.#clear('nudges');
    this.#stopWatch();
    this.#send({ tt: 'stop' });
    this.playing = false;
    this.time = 0;
    this.#updateMedia();
  }

  seek(seconds: number): void {
    if (typeof seconds !== 'number' || Number.isNaN(seconds)) return;
    const target = seekTarget(seconds, this.duration);
    this.time = target;
    this.#send({ tt: 'seek', t: target });
    this.#updateMedia();
  }

  seekBy(delta: number): void {
    this.seek(this.time + delta);
  }

  setVolume(v: number): void {
    if (typeof v !== 'number' || Number.isNaN(v)) return;
    const vol = clampVolume(v);
    settings.s.volume = vol;
    this.#send({ tt: 'vol', v: vol });
  }

  /** The host's media buttons. */
  media(action: string, arg?: unknown): void {
    switch (action) {
      case 'play':
        return this.play();
      case 'pause':
        return this.pause();
      case 'toggle':
        return this.toggle();
      case 'next':
        return this.next();
      case 'prev':
        return this.prev();
      case 'seek':
        if (typeof arg === 'number') this.seek(arg);
        return;
      default:
    }
  }

  // ---- logs and media controls ---------------------------------------------------------

  #trackLog(kind: string, fields: LogEntry): void {
    void this.logs.appendLog(TRACK_LOG, { at: new Date().toISOString(), kind, ...fields }, TRACK_LOG_MAX);
  }

  #pauseLog(): void {
    const cur = this.current;
    const d = doc();
    const ui = this.#deps.ui;
    const entry = {
      at: new Date().toISOString(),
      v: cur?.videoId ?? '',
      title: cur?.title ?? '',
      t: Math.round(this.time),
      d: Math.round(this.duration),
      visible: d ? d.visibilityState : '',
      focused: d && typeof d.hasFocus === 'function' ? d.hasFocus() : null,
      parked: ui.hideVideo || !ui.videoSlot,
      off: isOffscreen(),
    };
    console.warn('unexpected pause', entry);
    void this.logs.appendLog(PAUSE_LOG, entry, PAUSE_LOG_MAX);
  }

  #mediaHandlers: Record<string, (d: { seekOffset?: number }) => void> = {
    play: () => this.play(),
    pause: () => this.pause(),
    previoustrack: () => this.prev(),
    nexttrack: () => this.next(),
    seekbackward: () => this.seekBy(-settings.s.seekStep),
    seekforward: () => this.seekBy(settings.s.seekStep),
  };

  #updateMedia(): void {
    const ms = nav()?.mediaSession;
    if (ms) {
      try {
        const cur = this.current;
        const Meta = (globalThis as { MediaMetadata?: MediaMetadataCtor }).MediaMetadata;
        ms.metadata =
          cur && Meta
            ? new Meta({
                title: cur.title,
                artist: cur.channel,
                album: this.title,
                artwork: [{ src: highThumb(cur.thumb), sizes: '480x360', type: 'image/jpeg' }],
              })
            : null;
        ms.playbackState = this.playing ? 'playing' : 'paused';
        for (const [action, fn] of Object.entries(this.#mediaHandlers)) {
          try {
            ms.setActionHandler(action, fn);
          } catch {
            /* an action this web view does not know */
          }
        }
      } catch {
        /* media controls are a courtesy */
      }
    }
    this.#reportNowPlaying();
  }

  #reportNowPlaying(): void {
    const hostObj = win()?.QlrNative;
    if (!hostObj || typeof hostObj.nowPlaying !== 'function') return;
    const cur = this.current;
    try {
      hostObj.nowPlaying(
        JSON.stringify({
          active: !!cur && (this.#keepPlaying || this.playing),
          playing: this.playing,
          title: cur?.title ?? '',
          artist: cur?.channel ?? '',
          album: this.title,
          art: cur ? highThumb(cur.thumb) : '',
          pos: this.time,
          dur: this.duration,
          hasNext: this.hasNext,
        }),
      );
    } catch {
      /* the host hook failed: nothing to do */
    }
  }
}

export const player = new PlayerStore({ bridge: shellBridge, hostPresent: shellHostPresent, ui: shellUi });

if (typeof window !== 'undefined' && typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
  (window as unknown as HostWindow).__media = (action, arg) => player.media(action, arg);
  document.addEventListener('visibilitychange', () => player.onVisibility());
}

export { makeTrack, sourceKey, resumePosition };
export type { QueueTrack, TrackSource };

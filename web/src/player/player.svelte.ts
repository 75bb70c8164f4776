// The page's one player engine: the play queue, what plays next, the transport and the link
// to the player page. Keeping a queue playing while nobody watches is player-recovery's part;
// building a queue from playlists and folders is player-loading's.

import { bridge as shellBridge, hostPresent as shellHostPresent, type CommandBridge } from '../shell/bridge';
import { newId } from '../shell/format';
import { KeptAside } from '../shell/kept-aside.svelte';
import { Saver } from '../shell/saver.svelte';
import { settings } from '../shell/settings.svelte';
import { ui as shellUi } from '../shell/ui.svelte';
import { resolvePlayerUrl } from './player-frame';
import { loadPlaylist, loadRows, type LoadProgress, type PlayRow, type QueueSink } from './player-loading';
import { DiagIntake, LogWriter, type LogStore } from './player-logs';
import { isOffscreen, netInfo, publishNowPlaying, type HostWindow, type MediaHandlers } from './player-media';
import { sendToPlayer, type PlayerCommand } from './player-protocol';
import { PlaybackRecovery, type PlayerUi, type StartReason } from './player-recovery';
import { PREV_RESTART_S, SAVE_DELAY_MS, TIME_SAVE_MS, clampVolume, seekTarget } from './playback';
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
export { NO_PLAYLIST_VIDEOS, NOTHING_TO_PLAY } from './player-loading';
export type { LoadProgress, PlayRow } from './player-loading';
export type { PlayerUi, StartReason } from './player-recovery';
export { isOffscreen } from './player-media';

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

export type PlayerBridge = Pick<CommandBridge, 'ytPlaylistItems' | 'playerPort' | 'storeKeepAside'> & LogStore;

export interface PlayerDeps {
  bridge: PlayerBridge;
  hostPresent: boolean;
  ui: PlayerUi;
  /** Where the three logs go; the bridge's named stores by default. */
  logStore?: LogStore;
  random?: () => number;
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
  /** The player page could not load the video site's player (no connection, as a rule). */
  unavailable = $state(false);
  /** Counts plays that found the player unavailable, so each can be told once. */
  failedStarts = $state(0);
  /** A new value asks the frame for a fresh player page. */
  frameGen = $state(0);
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
  // A queue write that fails is told in the queue's view and tried again; the queue stays here.
  #saver = new Saver({
    write: () => this.#write(),
    delayMs: SAVE_DELAY_MS,
    label: 'queue save failed',
    // Time reports come every quarter second while playing: each must not put the write off.
    keepWaiting: true,
  });
  // A queue file that could not be read is kept aside before this run's queue replaces it.
  #queueFile: KeptAside;
  #savedAt = 0;
  readonly #recovery: PlaybackRecovery;

  constructor(deps: PlayerDeps) {
    this.#deps = deps;
    this.#queueFile = new KeptAside(deps.bridge, QUEUE_STORE, '대기열 파일');
    this.#random = deps.random ?? Math.random;
    this.logs = new LogWriter(deps.logStore ?? deps.bridge);
    this.diag = new DiagIntake(this.logs, {
      offscreen: isOffscreen,
      videoId: () => this.current?.videoId ?? '',
      net: netInfo,
      now: () => new Date(),
    });
    this.#recovery = new PlaybackRecovery(
      this,
      { send: (cmd) => this.#send(cmd), skip: () => this.#advance(true, false), changed: () => this.#updateMedia() },
      this.logs,
      deps.ui,
    );
  }

  /** Hands the engine the library store once it exists. */
  useLibrary(lib: PlayerLibrary | null): void {
    this.#library = lib;
  }

  /** Playback is meant to go on (read by tests and the host report). */
  get keepPlaying(): boolean {
    return this.#recovery.keepPlaying;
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
          this.#recovery.keepPlaying = false;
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
    if (auto) this.#recovery.trackLog('auto-next', { from, to: this.current?.videoId ?? '', off: isOffscreen() });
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

  /** Where a load started now puts its tracks; dead once another load starts. */
  #sink(): QueueSink {
    const gen = ++this.#loadGeneration;
    const self = this;
    return {
      live: () => gen === this.#loadGeneration,
      replace: (tracks, start, opts) => this.#setQueue(tracks, start, opts),
      append: (tracks) => this.append(tracks),
      progress: (p) => {
        this.progress = p;
      },
      get trackCount() {
        return self.tracks.length;
      },
      random: this.#random,
    };
  }

  #fetch = (listId: string, pageToken?: string) => this.#deps.bridge.ytPlaylistItems(listId, pageToken);

  async playPlaylist(listId: string, name: string, opts: { libId?: string; start?: number; shuffle?: boolean } = {}): Promise<void> {
    const sink = this.#sink();
    const src: TrackSource & { listId: string } = { kind: 'playlist', name, listId };
    if (opts.libId !== undefined) {
      src.libId = opts.libId;
      src.path = this.#library?.locate(opts.libId) ?? [];
    }
    await loadPlaylist(this.#fetch, src, opts, sink);
  }

  playItems(rows: readonly PlayRow[], title: string, shuffle: boolean): Promise<void> {
    return loadRows(this.#fetch, rows, title, shuffle, this.#sink());
  }

  // ---- the current entry and saving --------------------------------------------------------------

  #loadCurrent(autoplay: boolean, start = 0, reason?: StartReason): void {
    const cur = this.current;
    if (!cur) return;
    this.#deps.ui.videoOnce = false;
    this.error = null;
    this.time = start;
    this.duration = 0;
    this.wantPlay = autoplay;
    this.#recovery.loading(autoplay, reason);
    const msg: PlayerCommand = { tt: 'load', v: cur.videoId, start, autoplay };
    if (this.ready) this.#send(msg);
    else this.#pendingLoad = msg;
    if (autoplay && this.unavailable) this.retryPlayer();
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

  /** Why the last write of the queue failed (the system's text); empty once one succeeds. */
  get saveError(): string {
    return this.#saver.error;
  }

  /** That the queue file could not be read, and where it was kept; empty while it could. */
  get readProblem(): string {
    return this.#queueFile.problem;
  }

  #scheduleSave(): void {
    this.#saver.changed();
  }

  async #write(): Promise<void> {
    await this.#queueFile.beforeWrite();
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
    await this.#deps.bridge.storeWrite(QUEUE_STORE, text);
  }

  /** A pending queue write (or retry), done now (before the window closes); else the one under way. */
  async flushSave(): Promise<void> {
    await this.#saver.flush();
  }

  /** Loads "queue.json" without playing; never rejects. */
  async restore(): Promise<void> {
    try {
      const raw = await this.#queueFile.read((v) => typeof v === 'object' && v !== null && Array.isArray((v as { tracks?: unknown }).tracks));
      if (!raw) return;
      const saved = readSavedQueue(raw);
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
        this.unavailable = false;
        this.#send({ tt: 'vol', v: settings.s.volume });
        if (this.#pendingLoad) {
          this.#send(this.#pendingLoad);
          this.#pendingLoad = null;
        }
        return;
      case 'diag':
        if (typeof m.k !== 'string') return;
        if (m.k === 'api' && !this.ready) this.#playerFailed();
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
    const rec = this.#recovery;
    if (s === 3 || (s === 2 && !rec.pauseExpected)) {
      this.diag.take({ k: s === 3 ? 'buffering' : 'pause', t: this.time, buf });
    }
    if (s === 2 && this.playing && !rec.pauseExpected) rec.unexpectedPause();
    if (s === 1) rec.started();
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
    this.#recovery.failed();
    this.#updateMedia();
  }

  /** The document's visibility changed. */
  onVisibility(): void {
    this.#recovery.onVisibility();
  }

  // ---- transport -----------------------------------------------------------------------

  play(): void {
    if (!this.current) return;
    this.wantPlay = true;
    this.#recovery.keepPlaying = true;
    // Before the player is ready a "play" is dropped: the held load starts playing instead.
    if (!this.ready && this.#pendingLoad?.tt === 'load') this.#pendingLoad = { ...this.#pendingLoad, autoplay: true };
    if (this.unavailable) this.retryPlayer();
    else this.#send({ tt: 'play' });
    this.#updateMedia();
  }

  #playerFailed(): void {
    this.unavailable = true;
    if (this.wantPlay && this.current) this.failedStarts++;
  }

  /** Loads the player page again after it could not load the player; the held load follows. */
  retryPlayer(): void {
    if (!this.unavailable) return;
    this.unavailable = false;
    this.frameGen++;
  }

  pause(): void {
    this.#recovery.halted();
    this.#send({ tt: 'pause' });
    this.#updateMedia();
  }

  toggle(): void {
    if (this.playing) this.pause();
    else if (this.error === null) this.play();
    else this.#loadCurrent(true, 0);
  }

  stop(): void {
    this.#recovery.halted();
    this.#send({ tt: 'stop' });
    this.playing = false;
    this.time = 0;
    this.#updateMedia();
  }

  seek(seconds: number): void {
    if (typeof seconds !== 'number' || Number.isNaN(seconds)) return;
    const target = seekTarget(seconds, this.duration);
    this.time = target;
    // Before the player is ready the seek would be lost: the load it holds starts there.
    if (!this.ready && this.#pendingLoad?.tt === 'load') this.#pendingLoad = { ...this.#pendingLoad, start: target };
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

  // ---- media controls ------------------------------------------------------------------

  #mediaHandlers: MediaHandlers = {
    play: () => this.play(),
    pause: () => this.pause(),
    previoustrack: () => this.prev(),
    nexttrack: () => this.next(),
    seekbackward: () => this.seekBy(-settings.s.seekStep),
    seekforward: () => this.seekBy(settings.s.seekStep),
  };

  #updateMedia(): void {
    publishNowPlaying(
      {
        current: this.current,
        album: this.title,
        playing: this.playing,
        keepPlaying: this.#recovery.keepPlaying,
        time: this.time,
        duration: this.duration,
        hasNext: this.hasNext,
      },
      this.#mediaHandlers,
    );
  }
}

export const player = new PlayerStore({ bridge: shellBridge, hostPresent: shellHostPresent, ui: shellUi });

if (typeof window !== 'undefined' && typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
  (window as unknown as HostWindow).__media = (action, arg) => player.media(action, arg);
  document.addEventListener('visibilitychange', () => player.onVisibility());
}

export { makeTrack, sourceKey, resumePosition };
export type { QueueTrack, TrackSource };
// The rules that keep a queue playing while nobody watches: nudges after a pause nobody asked
// for, a start watchdog with one reload, giving up on pauses while the screen is off, and
// skipping a video that cannot play.
//
// Every timer remembers the entry `key` it was armed for and does nothing once another entry
// is current, so a timer of a replaced track never acts on the new one.

import { settings } from '../shell/settings.svelte';
import { PAUSE_LOG, PAUSE_LOG_MAX, TRACK_LOG, TRACK_LOG_MAX, type LogEntry, type LogWriter } from './player-logs';
import { doc, isOffscreen } from './player-media';
import type { PlayerCommand } from './player-protocol';
import {
  ACCEPT_PAUSE_MS,
  AUTO_SKIP_MS,
  DEFAULT_NUDGES,
  OFF_PAUSE_GIVEUP_MS,
  PAUSE_THEN_HIDDEN_MS,
  START_WATCH_MS,
  WATCH_NUDGES,
  pauseAction,
} from './playback';
import type { QueueTrack } from './queue';

export type StartReason = 'auto-next' | 'repeat-one' | 'offscreen';

export interface PlayerUi {
  videoOnce: boolean;
  readonly hideVideo: boolean;
  readonly videoSlot: Element | null;
}

/** What recovery reads of the engine. */
export interface RecoveryView {
  readonly current: QueueTrack | null;
  readonly playing: boolean;
  readonly buffering: boolean;
  readonly time: number;
  readonly duration: number;
  readonly error: number | null;
  readonly hasNext: boolean;
}

/** What recovery asks of the engine. */
export interface RecoveryActions {
  send(cmd: PlayerCommand): void;
  /** Moves past a video that cannot play (never repeats it). */
  skip(): void;
  /** The media controls should show the new state. */
  changed(): void;
}

interface StartWatch {
  key: string;
  v: string;
  why: StartReason;
  t0: number;
  reloaded: boolean;
}

type Timer = ReturnType<typeof setTimeout>;

export class PlaybackRecovery {
  /** Playback is meant to go on. */
  keepPlaying = false;
  /** The next pause is ours (a load, a reload or the user's pause), not the player's. */
  pauseExpected = false;

  #host: RecoveryView;
  #act: RecoveryActions;
  #logs: LogWriter;
  #ui: PlayerUi;
  #hiddenAt = 0;
  #pausedAt = 0;
  #nudges: Timer[] = [];
  #startWatch: StartWatch | null = null;
  #watchTimer: Timer | null = null;
  #giveUpTimer: Timer | null = null;
  #acceptTimer: Timer | null = null;
  #skipTimer: Timer | null = null;

  constructor(host: RecoveryView, act: RecoveryActions, logs: LogWriter, ui: PlayerUi) {
    this.#host = host;
    this.#act = act;
    this.#logs = logs;
    this.#ui = ui;
  }

  trackLog(kind: string, fields: LogEntry): void {
    void this.#logs.appendLog(TRACK_LOG, { at: new Date().toISOString(), kind, ...fields }, TRACK_LOG_MAX);
  }

  /** A new entry is being loaded; a start that may go unwatched gets the watchdog. */
  loading(autoplay: boolean, reason: StartReason | undefined): void {
    this.#clear('skip');
    this.keepPlaying = autoplay;
    this.#stopWatch();
    if (autoplay && (reason || isOffscreen())) this.#startWatchdog(reason ?? 'offscreen');
    this.pauseExpected = true;
  }

  /** The player reports playing. */
  started(): void {
    this.pauseExpected = false;
    this.keepPlaying = true;
    this.#clear('nudges');
    this.#clear('giveUp');
    const w = this.#startWatch;
    if (w && w.key === this.#host.current?.key) {
      this.trackLog('started', { v: w.v, why: w.why, ms: Date.now() - w.t0, reloaded: w.reloaded });
      this.#stopWatch();
    }
  }

  /** The user (or the host's buttons) paused or stopped. */
  halted(): void {
    this.pauseExpected = true;
    this.keepPlaying = false;
    this.#clear('nudges');
    this.#stopWatch();
  }

  /** The player reported an error; under "skip blocked" the next entry plays after a moment. */
  failed(): void {
    const key = this.#host.current?.key;
    if (settings.s.skipBlocked && this.#host.hasNext) {
      this.#clear('skip');
      this.#skipTimer = setTimeout(() => {
        this.#skipTimer = null;
        if (this.#host.current?.key === key) this.#act.skip();
      }, AUTO_SKIP_MS);
    } else {
      this.keepPlaying = false;
    }
  }

  unexpectedPause(): void {
    const host = this.#host;
    const cur = host.current;
    const d = doc();
    this.#pauseLog();
    this.#pausedAt = Date.now();
    const action = pauseAction({
      keepPlaying: this.keepPlaying,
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
        if (host.playing || host.current?.key !== key || !isOffscreen()) return;
        this.trackLog('off-pause-giveup', { v: host.current?.videoId ?? '', t: Math.floor(host.time) });
        this.keepPlaying = false;
        this.#act.changed();
      }, OFF_PAUSE_GIVEUP_MS);
    } else if (action === 'accept') {
      this.#clear('accept');
      this.#acceptTimer = setTimeout(() => {
        this.#acceptTimer = null;
        if (host.playing || host.current?.key !== key || isOffscreen()) return;
        this.keepPlaying = false;
        this.#act.changed();
      }, ACCEPT_PAUSE_MS);
    }
  }

  /** The document's visibility changed. Nothing resumes by itself on becoming visible. */
  onVisibility(): void {
    const d = doc();
    if (d?.visibilityState === 'hidden') {
      this.#hiddenAt = Date.now();
      if (this.keepPlaying && !this.#host.playing && this.#pausedAt > 0 && Date.now() - this.#pausedAt < PAUSE_THEN_HIDDEN_MS) {
        this.#nudge();
      }
    } else {
      this.#hiddenAt = 0;
    }
  }

  #nudge(delays: readonly number[] = DEFAULT_NUDGES): void {
    this.#clear('nudges');
    const host = this.#host;
    const key = host.current?.key;
    if (key === undefined) return;
    this.#nudges = delays.map((after) =>
      setTimeout(() => {
        if (!this.keepPlaying || host.playing || host.buffering || host.current?.key !== key) return;
        const w = this.#startWatch;
        if (w && w.key === key) this.trackLog('nudge', { v: w.v, after, off: isOffscreen() });
        this.#act.send({ tt: 'play' });
      }, after),
    );
  }

  #startWatchdog(why: StartReason): void {
    const cur = this.#host.current;
    if (!cur) return;
    this.#startWatch = { key: cur.key, v: cur.videoId, why, t0: Date.now(), reloaded: false };
    this.#nudge(WATCH_NUDGES);
    this.#armWatch();
  }

  #armWatch(): void {
    if (this.#watchTimer) clearTimeout(this.#watchTimer);
    const host = this.#host;
    this.#watchTimer = setTimeout(() => {
      this.#watchTimer = null;
      const w = this.#startWatch;
      if (!w || w.key !== host.current?.key || !this.keepPlaying || host.playing) return;
      const fields = {
        v: w.v,
        why: w.why,
        ms: Date.now() - w.t0,
        off: isOffscreen(),
        buffering: host.buffering,
        error: host.error,
      };
      if (w.reloaded) {
        this.trackLog('stuck', fields);
        this.#stopWatch();
        return;
      }
      w.reloaded = true;
      this.trackLog('reload', fields);
      this.pauseExpected = true;
      this.#act.send({ tt: 'load', v: w.v, start: Math.max(0, Math.floor(host.time)), autoplay: true });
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

  #pauseLog(): void {
    const host = this.#host;
    const cur = host.current;
    const d = doc();
    const ui = this.#ui;
    const entry = {
      at: new Date().toISOString(),
      v: cur?.videoId ?? '',
      title: cur?.title ?? '',
      t: Math.round(host.time),
      d: Math.round(host.duration),
      visible: d ? d.visibilityState : '',
      focused: d && typeof d.hasFocus === 'function' ? d.hasFocus() : null,
      parked: ui.hideVideo || !ui.videoSlot,
      off: isOffscreen(),
    };
    console.warn('unexpected pause', entry);
    void this.#logs.appendLog(PAUSE_LOG, entry, PAUSE_LOG_MAX);
  }
}

// The one auto-scroll state that every reading pane, the floating bar and the player bar share.
// Speed, loop and the translation wait are settings; the rest lasts only while the page runs.
// Controllers follow every change of it, so nothing here may change without telling them.

import { settings } from '../shell/settings.svelte';

export const LEVEL_MIN = 0;
export const LEVEL_MAX = 20;
/** Pixels per second for each speed level. */
export const PX_PER_LEVEL = 3.75;

export type ScrollDir = 1 | -1;

/** What the settings keep of auto-scroll. */
export interface AutoScrollSettings {
  autoScrollLevel: number;
  autoScrollLoop: boolean;
  autoScrollWaitTrans: boolean;
}

export class AutoScrollState {
  on = $state(false);
  paused = $state(false);
  /** The user is touching or wheeling a pane. */
  held = $state(false);
  /** The last step could not move the pane. */
  atEnd = $state(false);
  dir = $state<ScrollDir>(1);
  /** Stopped in front of lines whose translation has not arrived. */
  waiting = $state(false);

  #prefs: () => AutoScrollSettings;
  #listeners = new Set<() => void>();

  constructor(prefs: () => AutoScrollSettings = () => settings.s) {
    this.#prefs = prefs;
  }

  get level(): number {
    return this.#prefs().autoScrollLevel;
  }
  get loop(): boolean {
    return this.#prefs().autoScrollLoop;
  }
  get waitTrans(): boolean {
    return this.#prefs().autoScrollWaitTrans;
  }
  get pxPerSec(): number {
    return this.level * PX_PER_LEVEL;
  }

  /** Calls `fn` after every change that can start or stop a loop; answers the unsubscribe. */
  listen(fn: () => void): () => void {
    this.#listeners.add(fn);
    return () => this.#listeners.delete(fn);
  }

  #changed(): void {
    for (const fn of [...this.#listeners]) fn();
  }

  toggle(): void {
    this.on = !this.on;
    this.paused = false;
    this.atEnd = false;
    this.dir = 1;
    this.#changed();
  }

  stop(): void {
    if (!this.on) return;
    this.on = false;
    this.#changed();
  }

  nudge(delta: number): void {
    const p = this.#prefs();
    p.autoScrollLevel = Math.max(LEVEL_MIN, Math.min(LEVEL_MAX, Math.round(p.autoScrollLevel + delta)));
  }

  togglePause(): void {
    this.paused = !this.paused;
    this.#changed();
  }

  toggleLoop(): void {
    const p = this.#prefs();
    p.autoScrollLoop = !p.autoScrollLoop;
  }

  toggleWaitTrans(): void {
    const p = this.#prefs();
    p.autoScrollWaitTrans = !p.autoScrollWaitTrans;
    this.#changed();
  }

  reverse(): void {
    this.dir = this.dir === 1 ? -1 : 1;
    this.atEnd = false;
    this.paused = false;
    this.#changed();
  }

  /** Set by a controller while the user touches or wheels its pane. */
  setHeld(held: boolean): void {
    if (this.held === held) return;
    this.held = held;
    this.#changed();
  }
}

export const AutoScroll = new AutoScrollState();

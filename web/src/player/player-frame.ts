// Where the one player iframe sits: over the current video slot, or parked behind the page
// so that sound goes on while no slot shows the video.

import { playerPageUrl } from './player-protocol';

/** What the player frame needs of the player engine. */
export interface PlayerFrameEngine {
  /** The player page's address; never settles (or rejects) when there is none. */
  playerUrl(): Promise<string>;
  /** The window that receives the engine's commands. */
  attach(win: Window | null): void;
  /** One report of the player page. */
  onMessage(data: Record<string, unknown>): void;
  /** The queue entry that plays, or null. */
  readonly current: unknown;
  /** The player error of the current entry, or null. */
  readonly error: number | null;
  /** A change loads the player page again. */
  readonly frameGen?: number;
}

/**
 * The player page's address as the engine gives it: inside the application the loopback
 * server's (a failing `player_port` rejects, so no frame is shown), else the page's own asset.
 */
export async function resolvePlayerUrl(hostPresent: boolean, playerPort: () => Promise<number>): Promise<string> {
  if (!hostPresent) return playerPageUrl(0);
  return playerPageUrl(await playerPort());
}

export interface FrameRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Placement {
  slot: Pick<Element, 'isConnected' | 'getBoundingClientRect'> | null;
  hideVideo: boolean;
  offscreen: boolean;
  hasTrack: boolean;
  error: number | null;
}

/** The rectangle over the slot, or null to park the frame. */
export function placeFrame(p: Placement): FrameRect | null {
  if (!p.slot || p.hideVideo || p.offscreen || !p.slot.isConnected || !p.hasTrack || p.error !== null) return null;
  const r = p.slot.getBoundingClientRect();
  if (!(r.width > 2 && r.height > 2)) return null;
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** Some slot shows the video now (what the player page draws is seen). */
export function videoShown(p: Pick<Placement, 'slot' | 'hideVideo' | 'offscreen'>): boolean {
  return placeFrame({ ...p, hasTrack: true, error: null }) !== null;
}

export function frameStyle(r: FrameRect | null): string {
  return r ? `left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px` : '';
}

export interface FrameClock {
  now(): number;
  raf(fn: () => void): number;
  caf(handle: number): void;
}

const browserClock: FrameClock = {
  now: () => performance.now(),
  raf: (fn) => requestAnimationFrame(fn),
  caf: (h) => cancelAnimationFrame(h),
};

/**
 * Runs a step now and then at every animation frame for a while, so the frame follows the
 * slot through its animations; a newer burst replaces the running one.
 */
export class FollowBurst {
  #until = 0;
  #handle: number | null = null;

  constructor(
    private readonly step: () => void,
    private readonly spanMs = 700,
    private readonly clock: FrameClock = browserClock,
  ) {}

  start(): void {
    this.step();
    this.#until = this.clock.now() + this.spanMs;
    if (this.#handle === null) this.#next();
  }

  stop(): void {
    if (this.#handle !== null) this.clock.caf(this.#handle);
    this.#handle = null;
  }

  #next(): void {
    this.#handle = this.clock.raf(() => {
      this.#handle = null;
      this.step();
      if (this.clock.now() < this.#until) this.#next();
    });
  }
}

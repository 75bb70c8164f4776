// One store file's writes: a burst of changes makes one write, a write that fails is told
// (`error`) and tried again, sooner when another change comes, and a write never passes for
// saved when it failed. The store keeps its edits in memory; this only decides when to write.

import { errorText } from './format';

/** A failed write is tried again after this, the wait doubling up to `SAVE_RETRY_MAX_MS`. */
export const SAVE_RETRY_MS = 2000;
export const SAVE_RETRY_MAX_MS = 30_000;

export interface SaverOptions {
  /**
   * Writes the store's file from what it holds now. Answers false when there was nothing it
   * may write (the file not read yet, say); throws the system's error when the write failed.
   */
  write: () => Promise<boolean | void>;
  /** The wait after a change, so that a burst makes one write; 0 writes at once. */
  delayMs: number;
  /** What the console is told with a failure ("library save failed"). */
  label: string;
  /**
   * A change does not push back a write already waiting for its delay: for a store whose changes
   * may never pause (the playing position, reported several times a second), which a wait that
   * starts again at every change would never write.
   */
  keepWaiting?: boolean;
}

export class Saver {
  /** Why the last write failed (the system's text); empty once a write succeeds. */
  error = $state('');

  #o: SaverOptions;
  #timer: ReturnType<typeof setTimeout> | null = null;
  // Whether the timer is a change's wait (not a retry's).
  #forChange = false;
  #retries = 0;
  #writing: Promise<boolean> = Promise.resolve(true);
  // A write asked for but not started: a later ask joins it, since it writes what is there then.
  #queued: Promise<boolean> | null = null;

  constructor(options: SaverOptions) {
    this.#o = options;
  }

  /** A change: written after the wait (at once without one); a pending retry gives way to it. */
  changed(): void {
    if (this.#o.delayMs <= 0) {
      void this.now();
      return;
    }
    if (this.#o.keepWaiting && this.#timer && this.#forChange) return;
    this.#clear();
    this.#forChange = true;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.now();
    }, this.#o.delayMs);
  }

  /** Writes now, after any write under way; true when this write reached the file. */
  now(): Promise<boolean> {
    this.#clear();
    if (this.#queued) return this.#queued;
    const next = this.#writing.then(() => {
      this.#queued = null;
      return this.#run();
    });
    this.#queued = next;
    this.#writing = next;
    return next;
  }

  /** A pending write done now (the window is hidden or closing); else the write under way. */
  flush(): Promise<boolean> {
    return this.#timer ? this.now() : this.#writing;
  }

  /** Stops a pending write or retry (the store refuses to write for now). */
  cancel(): void {
    this.#clear();
  }

  async #run(): Promise<boolean> {
    let wrote: boolean | void;
    try {
      wrote = await this.#o.write();
    } catch (e) {
      this.#failed(e);
      return false;
    }
    if (wrote === false) return false;
    this.error = '';
    this.#retries = 0;
    return true;
  }

  #failed(e: unknown): void {
    console.error(this.#o.label, e);
    this.error = errorText(e);
    // A change that came meanwhile writes soon anyway.
    if (this.#timer) return;
    const wait = Math.min(SAVE_RETRY_MS * 2 ** this.#retries, SAVE_RETRY_MAX_MS);
    this.#retries += 1;
    this.#forChange = false;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.now();
    }, wait);
  }

  #clear(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }
}

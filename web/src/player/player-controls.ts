// The arithmetic of the playback controls: seek-bar positions and drags, the seek-step
// stepper, when stop makes sense, the repeat button's label and the mute button.

export const SEEK_STEPS = [5, 10, 15, 20, 30, 45, 60, 90, 120] as const;
/** The volume the mute button gives back at 0, whatever it was before. */
export const UNMUTE_VOLUME = 70;

/** The next seek step up or down; a value off the steps moves to its neighbour, the ends stay. */
export function stepSeek(value: number, dir: 1 | -1): number {
  const steps = SEEK_STEPS as readonly number[];
  let i = steps.findIndex((s) => s >= value);
  if (i < 0) i = steps.length - 1;
  if (dir > 0) return steps[steps[i] === value ? Math.min(i + 1, steps.length - 1) : i]!;
  return steps[Math.max(0, i - 1)]!;
}

/** The time under a pointer at x over a bar. */
export function timeAt(x: number, left: number, width: number, duration: number): number {
  if (!(width > 0) || !(duration > 0)) return 0;
  return Math.min(1, Math.max(0, (x - left) / width)) * duration;
}

export function fillPercent(shown: number, duration: number): number {
  return duration > 0 ? Math.min(100, (shown / duration) * 100) : 0;
}

export function stopEnabled(hasEntry: boolean, playing: boolean, time: number): boolean {
  return hasEntry && (playing || time > 0);
}

/** The repeat button's label for a repeat setting. */
export const repeatLabel = (repeat: string): string => (repeat === 'one' ? '한 곡 반복' : repeat === 'all' ? '전체 반복' : '반복 끔');

export function muteTarget(volume: number): number {
  return volume > 0 ? 0 : UNMUTE_VOLUME;
}

/** Lines a title takes: its height over its line height (18 px when unreadable), at least 1. */
export function lineCount(height: number, lineHeight: number): number {
  const lh = Number.isFinite(lineHeight) && lineHeight > 0 ? lineHeight : 18;
  return Math.max(1, Math.round(height / lh));
}

/**
 * A drag on the seek bar: the pointer is captured, so a release anywhere seeks; a cancelled
 * pointer ends the drag without seeking. While dragging the engine is not touched.
 */
export class SeekDrag {
  dragging = false;
  time = 0;

  constructor(private readonly seek: (t: number) => void) {}

  /** Answers whether a drag started (only with a duration). */
  down(t: number, duration: number): boolean {
    if (!(duration > 0)) return false;
    this.dragging = true;
    this.time = t;
    return true;
  }

  move(t: number): void {
    if (this.dragging) this.time = t;
  }

  up(t: number): void {
    if (!this.dragging) return;
    this.time = t;
    this.dragging = false;
    this.seek(t);
  }

  cancel(): void {
    this.dragging = false;
  }
}

const fold = (t: string) => t.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '');

/**
 * The bar's second line: the artist and the queue's name, each piece once. A queue named after
 * the playing track (a single clip) or after the artist only repeats what the bar already shows.
 */
export function artistLine(artist: string, title: string, queue: string): string {
  const q = fold(queue);
  const repeats = !q || q === fold(artist) || (fold(title).length > 0 && q.includes(fold(title)));
  return [artist, repeats ? '' : queue].filter(Boolean).join(' · ');
}

// Where the lyrics list scrolls to keep the current line in place: at the height the user last
// left it (or 40 % down), or in treadmill mode a set number of sung lines below the top.

/** Scroll events this long after our own smooth scroll are ours, not the user's. */
export const OWN_SCROLL_MS = 700;
export const FLOW_FRACTION = 0.4;
export const TREADMILL_GAP_PX = 6;

export interface FlowInput {
  cur: number;
  lines: readonly string[];
  /** The setting that keeps the current line at one height. */
  flowOn: boolean;
  /** Treadmill mode's lines kept above the current one (−1: the middle); null outside it. */
  treadmillAt: number | null;
  /** The height the user left the current line at; −1 when not set. */
  flowHeight: number;
  boxHeight: number;
  /** Top of row k below the list's top, or null when the row is not there. */
  top(k: number): number | null;
}

/** How far to scroll (added to the scroll position), or null to leave the list alone. */
export function flowTarget(f: FlowInput): number | null {
  if ((!f.flowOn && f.treadmillAt === null) || f.cur < 0) return null;
  let target: number | null;
  if (f.treadmillAt !== null && f.treadmillAt >= 0) {
    // Up over that many sung lines; blank lines do not count.
    let k = f.cur;
    for (let n = f.treadmillAt; n > 0 && k > 0; ) {
      k--;
      if (f.lines[k]?.trim()) n--;
    }
    const t = f.top(k);
    target = t === null ? null : t - TREADMILL_GAP_PX;
  } else {
    const t = f.top(f.cur);
    const height = f.treadmillAt === null && f.flowHeight >= 0 ? f.flowHeight : FLOW_FRACTION * f.boxHeight;
    target = t === null ? null : t - height;
  }
  return target !== null && Math.abs(target) >= 1 ? target : null;
}

/** The height to remember after a scroll event, or null when the event is to be ignored. */
export function rememberedHeight(now: number, ignoreUntil: number, curTop: number | null, boxHeight: number): number | null {
  if (now < ignoreUntil || curTop === null || curTop < 0 || curTop > boxHeight) return null;
  return curTop;
}

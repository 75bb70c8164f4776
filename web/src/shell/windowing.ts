// Long lists draw only the rows near the screen. Rows keep the height they had when last
// drawn (rows not drawn yet count as the average of those that were), and the list is laid
// out as drawn rows with empty gaps standing in for the rest.

/** Heights of drawn rows by key; cleared when the width changes and rows wrap anew. */
export class RowHeights {
  #known = new Map<string, number>();
  #sum = 0;
  readonly #fallback: number;

  constructor(fallback: number) {
    this.#fallback = fallback;
  }

  /** Records a drawn row's height; true when it differs from what was known. */
  set(key: string, height: number): boolean {
    const old = this.#known.get(key);
    if (old !== undefined && Math.abs(old - height) < 0.5) return false;
    this.#sum += height - (old ?? 0);
    this.#known.set(key, height);
    return true;
  }

  clear(): void {
    this.#known.clear();
    this.#sum = 0;
  }

  get estimate(): number {
    return this.#known.size ? this.#sum / this.#known.size : this.#fallback;
  }

  /** Top of every row and, last, the whole list's height. */
  offsets(keys: readonly string[]): Float64Array {
    const out = new Float64Array(keys.length + 1);
    const guess = this.estimate;
    let y = 0;
    for (let i = 0; i < keys.length; i++) {
      out[i] = y;
      y += this.#known.get(keys[i]) ?? guess;
    }
    out[keys.length] = y;
    return out;
  }
}

/** One piece of a windowed list: an empty gap of so many pixels, or rows [start, end). */
export type WindowPart = { gap: number } | { start: number; end: number };

/** First row whose bottom is below `y`. */
function firstBelow(offsets: Float64Array, y: number): number {
  const n = offsets.length - 1;
  let a = 0;
  let b = n;
  while (a < b) {
    const m = (a + b) >> 1;
    if (offsets[m + 1] > y) b = m;
    else a = m + 1;
  }
  return a;
}

/** Rows [start, end) of a list. */
export type RowRange = { start: number; end: number };

/** The rows that reach into [top, bottom) (list coordinates); at least one row of a list that has any. */
export function rowsWithin(offsets: Float64Array, top: number, bottom: number): RowRange {
  const n = offsets.length - 1;
  if (n <= 0) return { start: 0, end: 0 };
  const start = Math.min(firstBelow(offsets, top), n - 1);
  let end = start;
  while (end < n && offsets[end] < bottom) end++;
  return { start, end: Math.max(end, start + 1) };
}

/** Whether the drawn rows `drawn` fill [top, bottom) (list coordinates), or reach the list's end on a side where it does not. */
export function coversScreen(offsets: Float64Array, drawn: RowRange | null, top: number, bottom: number): boolean {
  const n = offsets.length - 1;
  if (!drawn || drawn.start >= drawn.end || drawn.end > n) return false;
  return (drawn.start === 0 || offsets[drawn.start] <= top) && (drawn.end === n || offsets[drawn.end] >= bottom);
}

/**
 * The rows to draw for a screen at [top, bottom): those drawn until now (`drawn`) while they
 * still reach `margin` beyond both edges of it (or to the list's ends), else the rows within
 * `reach` of its edges. Most scroll steps so change nothing, and the page is not laid out
 * anew for every few pixels; the difference of `reach` and `margin` is how far the drawn rows
 * move in a step that does: the farther, the rarer the steps and the more rows each builds.
 */
export function drawnRows(offsets: Float64Array, top: number, bottom: number, margin: number, reach: number, drawn: RowRange | null): RowRange {
  const n = offsets.length - 1;
  if (n <= 0) return { start: 0, end: 0 };
  if (drawn && coversScreen(offsets, drawn, top - margin, bottom + margin)) {
    // Still on screen at all, and not grown far past what the screen needs (a jump, or
    // rows that turned out much shorter than guessed).
    const near = offsets[drawn.end] > top - reach && offsets[drawn.start] < bottom + reach;
    const lean = offsets[drawn.end] - offsets[drawn.start] <= bottom - top + 4 * reach;
    if (near && lean) return drawn;
  }
  return rowsWithin(offsets, top - reach, bottom + reach);
}

/** The drawn rows [start, end) (and `keep`, a row index or -1, wherever it is) with gaps for the others. */
export function windowParts(offsets: Float64Array, rows: RowRange, keep = -1): WindowPart[] {
  const n = offsets.length - 1;
  if (n <= 0) return [];
  const { start, end } = rows;
  const runs: [number, number][] = [[start, end]];
  if (keep >= 0 && keep < n && (keep < start || keep >= end)) {
    if (keep < start) runs.unshift([keep, keep + 1]);
    else runs.push([keep, keep + 1]);
  }
  const parts: WindowPart[] = [];
  let y = 0;
  for (const [a, b] of runs) {
    if (offsets[a] > y) parts.push({ gap: offsets[a] - y });
    parts.push({ start: a, end: b });
    y = offsets[b];
  }
  if (offsets[n] > y) parts.push({ gap: offsets[n] - y });
  return parts;
}

/**
 * The rows of the list that reach into [top, bottom) (list coordinates), with gaps for the
 * others. `keep` (a row index, or -1) is drawn wherever it is, so that a focused row stays.
 */
export function listWindow(offsets: Float64Array, top: number, bottom: number, keep = -1): WindowPart[] {
  return windowParts(offsets, rowsWithin(offsets, top, bottom), keep);
}

export function sameParts(a: readonly WindowPart[], b: readonly WindowPart[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if ('gap' in x ? !('gap' in y) || x.gap !== y.gap : 'gap' in y || x.start !== y.start || x.end !== y.end) return false;
  }
  return true;
}

/** What a windowed list draws: a gap of so many pixels, or row `index` of the list. */
export type WindowItem<T> = { key: string; gap: number } | { key: string; index: number; row: T };

/**
 * The items for `parts`, taking the object from `last` for every row that is drawn still, at
 * the same place and as the same row (and every gap of the same height): the markup of those
 * is left as it is, and only the rows that came in are built when the drawn rows move.
 */
export function windowItems<T>(parts: readonly WindowPart[], rows: readonly T[], keys: readonly string[], last: readonly WindowItem<T>[]): WindowItem<T>[] {
  const before = new Map<string, WindowItem<T>>();
  for (const it of last) before.set(it.key, it);
  const out: WindowItem<T>[] = [];
  for (const p of parts) {
    if ('gap' in p) {
      const key = `gap ${out.length}`;
      const old = before.get(key);
      out.push(old && 'gap' in old && old.gap === p.gap ? old : { key, gap: p.gap });
    } else
      for (let i = p.start; i < p.end; i++) {
        const old = before.get(keys[i]);
        out.push(old && 'row' in old && old.index === i && old.row === rows[i] ? old : { key: keys[i], index: i, row: rows[i] });
      }
  }
  return out;
}

// Widths of the side and now-playing columns: stored widths grow and shrink with the window
// relative to the width at which they were last set.

export const MID_MIN = 380;
export const NP_MIN = 360;
export const SIDE_MIN = 200;
export const SIDE_MAX = 560;

export interface ColumnInputs {
  inner: number;
  layout: string;
  hideMid: boolean;
  hideSide: boolean;
  npCol: boolean;
  sideWidth: number;
  npWidth: number;
  colsW?: number;
}

/** The width the stored widths were set at, when it still holds for both. */
export function referenceWidth(c: Pick<ColumnInputs, 'colsW' | 'sideWidth' | 'npWidth'>): number | null {
  const r = c.colsW;
  return typeof r === 'number' && r > 0 && c.sideWidth <= r && c.npWidth <= r ? r : null;
}

export function shownWidths(c: ColumnInputs): { side: number; np: number } {
  const r = referenceWidth(c);
  const k = r ? c.inner / r : 1;
  let room = c.inner;
  if (!(c.layout === 'expanded' && c.hideMid)) room -= MID_MIN;
  if (c.npCol) room -= NP_MIN;
  const side = Math.max(SIDE_MIN, Math.min(Math.round(c.sideWidth * k), room));
  return { side, np: Math.round(c.npWidth * k) };
}

/** The stored widths made absolute at the current width; null when they already are. */
export function rebase(c: ColumnInputs): { sideWidth: number; npWidth: number; colsW: number } | null {
  const r = referenceWidth(c);
  if (r !== null && r === c.inner) return null;
  const w = shownWidths(c);
  return { sideWidth: w.side, npWidth: w.np, colsW: c.inner };
}

export function dragSide(x: number): number {
  return Math.round(Math.max(SIDE_MIN, Math.min(SIDE_MAX, x)));
}

export function dragNp(x: number, inner: number, sideWidth: number, hideSide: boolean): number {
  const cap = inner - (hideSide ? 0 : sideWidth) - MID_MIN;
  return Math.round(Math.max(NP_MIN, Math.min(inner - x, cap)));
}

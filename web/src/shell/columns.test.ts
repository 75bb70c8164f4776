import { describe, expect, it } from 'vitest';
import { dragNp, dragSide, rebase, shownWidths, type ColumnInputs } from './columns';

const cols = (c: Partial<ColumnInputs>): ColumnInputs => ({
  inner: 1500,
  layout: 'expanded',
  hideMid: false,
  hideSide: false,
  npCol: true,
  sideWidth: 280,
  npWidth: 440,
  ...c,
});

describe('column widths', () => {
  it('scale with the window relative to the width they were set at, within the room left', () => {
    const cases: [Partial<ColumnInputs>, { side: number; np: number }][] = [
      [{ colsW: 1000, sideWidth: 300, npWidth: 400 }, { side: 450, np: 600 }],
      [{ sideWidth: 300, npWidth: 400 }, { side: 300, np: 400 }],
      // A stale reference (a stored width above it) is no reference.
      [{ colsW: 1000, sideWidth: 1200, npWidth: 400 }, { side: 760, np: 400 }],
      [{ sideWidth: 600, inner: 1200 }, { side: 460, np: 440 }],
      [{ sideWidth: 600, inner: 900, layout: 'medium', npCol: false }, { side: 520, np: 440 }],
      [{ sideWidth: 600, inner: 700, npCol: true }, { side: 200, np: 440 }],
      [{ sideWidth: 600, inner: 1200, hideMid: true }, { side: 600, np: 440 }],
    ];
    for (const [c, want] of cases) expect(shownWidths(cols(c)), JSON.stringify(c)).toEqual(want);
  });

  it('rebases the stored widths to the shown ones, once per window width', () => {
    expect(rebase(cols({ colsW: 1000, sideWidth: 300, npWidth: 400 }))).toEqual({ sideWidth: 450, npWidth: 600, colsW: 1500 });
    expect(rebase(cols({ colsW: 1500, sideWidth: 450, npWidth: 600 }))).toBeNull();
    expect(rebase(cols({}))).toEqual({ sideWidth: 280, npWidth: 440, colsW: 1500 });
  });

  it('grip drags clamp', () => {
    expect(dragSide(100)).toBe(200);
    expect(dragSide(900)).toBe(560);
    expect(dragSide(333.4)).toBe(333);
    // Now-playing: the window less the pointer, capped to leave the side and 380 px, at least 360.
    expect(dragNp(1000, 1500, 300, false)).toBe(500);
    expect(dragNp(200, 1500, 300, false)).toBe(820);
    expect(dragNp(200, 1500, 300, true)).toBe(1120);
    expect(dragNp(1400, 1500, 300, false)).toBe(360);
  });
});

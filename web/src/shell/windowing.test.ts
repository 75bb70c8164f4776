import { describe, expect, it } from 'vitest';
import { drawnRows, listWindow, RowHeights, type RowRange, type WindowPart } from './windowing';

const even = (n: number, h = 10) => new RowHeights(h).offsets(Array.from({ length: n }, (_, i) => `k${i}`));

describe('RowHeights', () => {
  it('counts rows not drawn yet as the average of the drawn ones', () => {
    const h = new RowHeights(50);
    expect([...h.offsets(['a', 'b'])]).toEqual([0, 50, 100]);
    expect(h.set('a', 20)).toBe(true);
    expect(h.set('a', 20.2)).toBe(false);
    h.set('b', 40);
    expect([...h.offsets(['a', 'c', 'b'])]).toEqual([0, 20, 50, 90]);
    h.clear();
    expect(h.estimate).toBe(50);
  });
});

describe('listWindow', () => {
  it.each<[string, Float64Array, number, number, number, WindowPart[]]>([
    ['an empty list', even(0), 0, 100, -1, []],
    ['a list that fits', even(5), -50, 500, -1, [{ start: 0, end: 5 }]],
    ['the middle of a long list', even(100), 200, 300, -1, [{ gap: 200 }, { start: 20, end: 30 }, { gap: 700 }]],
    ['a view above the list', even(100), -500, -100, -1, [{ start: 0, end: 1 }, { gap: 990 }]],
    ['a view below the list', even(100), 5000, 6000, -1, [{ gap: 990 }, { start: 99, end: 100 }]],
    ['a row cut by the top edge', even(100), 205, 215, -1, [{ gap: 200 }, { start: 20, end: 22 }, { gap: 780 }]],
    ['a kept row above', even(100), 500, 520, 3, [{ gap: 30 }, { start: 3, end: 4 }, { gap: 460 }, { start: 50, end: 52 }, { gap: 480 }]],
    ['a kept row below', even(100), 0, 20, 90, [{ start: 0, end: 2 }, { gap: 880 }, { start: 90, end: 91 }, { gap: 90 }]],
    ['a kept row inside', even(100), 0, 20, 1, [{ start: 0, end: 2 }, { gap: 980 }]],
  ])('%s', (_what, offsets, top, bottom, keep, want) => {
    const parts = listWindow(offsets, top, bottom, keep);
    expect(parts).toEqual(want);
    // The parts always add up to the whole list.
    const total = parts.reduce((s, p) => s + ('gap' in p ? p.gap : offsets[p.end] - offsets[p.start]), 0);
    expect(total).toBe(offsets[offsets.length - 1]);
  });
});

describe('drawnRows', () => {
  // Rows of 10 px; a screen 100 px high; 20 px of margin, 50 px of reach.
  const rows = even(100);
  it.each<[string, number, RowRange | null, RowRange]>([
    ['nothing drawn yet', 200, null, { start: 15, end: 35 }],
    ['a small step keeps what is drawn', 210, { start: 15, end: 35 }, { start: 15, end: 35 }],
    ['the margin used up at the bottom', 231, { start: 15, end: 35 }, { start: 18, end: 39 }],
    ['the margin used up at the top', 169, { start: 15, end: 35 }, { start: 11, end: 32 }],
    ['the list start counts as margin', 0, { start: 0, end: 15 }, { start: 0, end: 15 }],
    ['the list end counts as margin', 900, { start: 85, end: 100 }, { start: 85, end: 100 }],
    ['a jump far away', 700, { start: 15, end: 35 }, { start: 65, end: 85 }],
    ['rows drawn beyond a list that shrank', 200, { start: 90, end: 120 }, { start: 15, end: 35 }],
    ['far more drawn than the screen needs', 200, { start: 0, end: 100 }, { start: 15, end: 35 }],
  ])('%s', (_what, top, drawn, want) => {
    const got = drawnRows(rows, top, top + 100, 20, 50, drawn);
    expect(got).toEqual(want);
    // Whatever is kept or chosen covers the screen.
    expect(rows[got.start]).toBeLessThanOrEqual(Math.max(0, top));
    expect(rows[got.end]).toBeGreaterThanOrEqual(Math.min(rows[100], top + 100));
  });
});

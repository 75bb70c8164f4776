import { describe, expect, it } from 'vitest';
import { listWindow, RowHeights, type WindowPart } from './windowing';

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

import { describe, expect, it } from 'vitest';
import { coversScreen, drawnRows, listWindow, RowHeights, windowItems, windowParts, type RowRange, type WindowItem, type WindowPart } from './windowing';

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

describe('coversScreen', () => {
  // Rows of 10 px, 100 of them; a screen 100 px high.
  const rows = even(100);
  it.each<[string, number, RowRange | null, boolean]>([
    ['nothing drawn yet', 200, null, false],
    ['drawn rows around the screen', 200, { start: 15, end: 35 }, true],
    ['the screen exactly on the drawn rows', 150, { start: 15, end: 25 }, true],
    ['a row missing at the top', 149, { start: 15, end: 25 }, false],
    ['a row missing at the bottom', 151, { start: 15, end: 25 }, false],
    ['the screen above the list, its first rows drawn', -50, { start: 0, end: 10 }, true],
    ['the screen above the list, its first row not drawn', -50, { start: 1, end: 10 }, false],
    ['the screen past the end, the last rows drawn', 950, { start: 90, end: 100 }, true],
    ['the screen past the end, the last row not drawn', 950, { start: 90, end: 99 }, false],
    ['rows drawn beyond a list that shrank', 200, { start: 10, end: 120 }, false],
    ['an empty range', 200, { start: 20, end: 20 }, false],
  ])('%s', (_what, top, drawn, want) => {
    expect(coversScreen(rows, drawn, top, top + 100)).toBe(want);
  });
});

describe('windowItems', () => {
  // Rows of 10 px, each its own object; the drawn rows move from [10, 20) to [15, 25).
  const offsets = even(100);
  const rows = Array.from({ length: 100 }, (_, i) => ({ name: `row ${i}` }));
  const keys = rows.map((_, i) => `k${i}`);
  const before = windowItems(windowParts(offsets, { start: 10, end: 20 }), rows, keys, []);
  const rowItem = (items: WindowItem<unknown>[], key: string) => items.find((it) => it.key === key);

  it('keeps the item of every row still drawn and makes new ones only for the rows that came in', () => {
    const after = windowItems(windowParts(offsets, { start: 15, end: 25 }), rows, keys, before);
    expect(after.map((it) => it.key)).toEqual(['gap 0', ...keys.slice(15, 25), 'gap 11']);
    for (const k of keys.slice(15, 20)) expect(rowItem(after, k)).toBe(rowItem(before, k));
    for (const k of keys.slice(20, 25)) expect(before.some((it) => it.key === k)).toBe(false);
    expect(rowItem(after, 'k22')).toEqual({ key: 'k22', index: 22, row: rows[22] });
    // The gaps changed height: new items, so their markup follows.
    expect(after[0]).toEqual({ key: 'gap 0', gap: 150 });
    expect(after.at(-1)).toEqual({ key: 'gap 11', gap: 750 });
  });

  it.each<[string, () => [unknown[], string[]], string[]]>([
    ['a row replaced under its key (renamed, starred)', () => [rows.map((r, i) => (i === 12 ? { ...r } : r)), keys], ['k12']],
    ['rows moved to other places (a row inserted above)', () => [[{ name: 'new' }, ...rows.slice(0, 99)], ['new', ...keys.slice(0, 99)]], keys.slice(9, 19)],
  ])('makes a new item for %s', (_what, make, renewed) => {
    const [rows2, keys2] = make();
    const after = windowItems(windowParts(offsets, { start: 10, end: 20 }), rows2, keys2, before);
    for (const it of after) {
      if ('gap' in it) continue;
      expect(it.row).toBe(rows2[it.index]);
      if (renewed.includes(it.key)) expect(it).not.toBe(rowItem(before, it.key));
      else expect(it).toBe(rowItem(before, it.key));
    }
  });

  it('answers the same items for the same parts, gaps included', () => {
    const again = windowItems(windowParts(offsets, { start: 10, end: 20 }), rows, keys, before);
    expect(again).toHaveLength(before.length);
    again.forEach((it, i) => expect(it).toBe(before[i]));
  });
});

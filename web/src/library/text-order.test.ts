import { describe, expect, it } from 'vitest';
import { sortByText } from './text-order';
import { rng } from './test-kit';

const plain = (list: number[], texts: string[], tie?: (a: number, b: number) => number) =>
  list.slice().sort((a, b) => (texts[a] < texts[b] ? -1 : texts[a] > texts[b] ? 1 : tie ? tie(a, b) : 0));

describe('sortByText', () => {
  const rand = rng(11);
  const pick = (units: string, length: number) => Array.from({ length }, () => units[rand(units.length)]).join('');
  const cjk = Array.from({ length: 3000 }, (_, i) => String.fromCharCode(0x4e00 + i)).join('');

  it.each<[string, () => string, number]>([
    ['ids alike far past the leading units', () => `folder-0000-0000-${pick('0123456789abcdef', rand(4))}`, 3000],
    ['short rank keys with many repeats', () => pick('0VlzA', 1 + rand(2)), 2000],
    ['empty texts, lone halves, pairs, NUL and prefixes of each other', () => pick('\ud800\udfff🎵\u0000a"\\', rand(6)), 2000],
    ['thousands of distinct units', () => pick(cjk, 1 + rand(5)), 20000],
    ['a single text', () => 'only', 1],
  ])('orders %s as plain comparison does, equal texts kept in list order', (_what, make, size) => {
    const texts = Array.from({ length: size }, make);
    // Places given out of order, and some never in the list, as a subset of siblings is.
    const list = texts.map((_, i) => i).filter(() => rand(5) > 0).sort(() => rand(3) - 1);
    const want = plain(list, texts);
    sortByText(list, texts);
    expect(list).toEqual(want);
  });

  it('orders equal texts by the tie given', () => {
    const texts = Array.from({ length: 3000 }, () => pick('GVl', rand(3)));
    const ids = texts.map(() => `n${rand(1e6)}`);
    const tie = (a: number, b: number) => (ids[a] < ids[b] ? -1 : ids[a] > ids[b] ? 1 : a - b);
    const list = texts.map((_, i) => i);
    const want = plain(list, texts, tie);
    sortByText(list, texts, tie);
    expect(list).toEqual(want);
  });
});

describe('sortByText telling repeats', () => {
  const long = 'folder-0000-0000-0000-';
  it.each<[string, string[], boolean]>([
    ['texts alike in their leading units only', [`${long}b`, `${long}a`, `${long}c`, 'x'], true],
    ['a repeat far past the leading units', [`${long}b`, `${long}a`, 'x', `${long}b`], false],
    ['a repeat of a short text', ['b', 'a', 'b'], false],
    ['the empty text twice', ['', 'a', ''], false],
    ['texts that are prefixes of each other', ['ab', 'a', 'abc', ''], true],
    ['one text', ['a'], true],
  ])('answers whether the texts all differ: %s', (_what, texts, want) => {
    const list = texts.map((_, i) => i);
    expect(sortByText(list, texts)).toBe(want);
    expect(list.map((i) => texts[i])).toEqual([...texts].sort());
  });
});

describe('sortByText called again from its tie', () => {
  it('orders both lists as plain comparison does', () => {
    const rand = rng(23);
    const pick = (length: number) => Array.from({ length }, () => 'GVlz가'[rand(5)]).join('');
    const outer = Array.from({ length: 500 }, () => pick(rand(3)));
    const inner = Array.from({ length: 300 }, () => pick(1 + rand(14)));
    const ids = outer.map(() => `n${rand(1e6)}`);
    // The outer sort's many ties each sort another list through the same shared buffers.
    const innerLists: number[][] = [];
    const tie = (a: number, b: number) => {
      const list = inner.map((_, i) => i).filter(() => rand(4) > 0);
      sortByText(list, inner);
      innerLists.push(list);
      return ids[a] < ids[b] ? -1 : ids[a] > ids[b] ? 1 : a - b;
    };
    const list = outer.map((_, i) => i);
    const want = plain(list, outer, (a, b) => (ids[a] < ids[b] ? -1 : ids[a] > ids[b] ? 1 : a - b));
    sortByText(list, outer, tie);
    expect(list).toEqual(want);
    expect(innerLists.length).toBeGreaterThan(0);
    for (const l of innerLists.slice(0, 50)) expect(l).toEqual(plain(l, inner));
  });
});

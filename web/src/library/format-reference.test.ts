// The library file's writer and tree builder against the plain ones they replaced: the same
// bytes, keys and trees on a generated library of 5,000 nodes and on odd nodes and records
// (bench/library-format checks the same on the 100,000 nodes it times).
import { describe, expect, it } from 'vitest';
import { parseLibraryText, writeLibraryText } from './format';
import { referenceBuildLibraryTree, referenceWriteLibraryText } from './format-reference';
import type { RankMap } from './rank';
import { rng } from './test-kit';
import { buildLibraryTree, type LibraryNode, type LibraryRecord, type SortModes } from './tree';

function generated(total: number): LibraryNode[] {
  const rand = rng(46);
  const hex = () => Array.from({ length: 32 }, () => '0123456789abcdef'[rand(16)]).join('');
  const names = ['Bohemian Rhapsody', '밤편지', 'Live "at" Wembley\\1986', 'Tab\there', 'Emoji 🎵', 'Lone \ud800 half', ''];
  let made = 0;
  const list = (depth: number, size: number): LibraryNode[] => {
    const out: LibraryNode[] = [];
    for (let i = 0; i < size && made < total; i++) {
      made++;
      const id = hex();
      const r = rand(100);
      const name = `${names[rand(names.length)]} ${made}`;
      if (r < [50, 10, 3, 0][depth]) out.push({ kind: 'folder', id, name, children: list(depth + 1, 20 + rand(400)) });
      else if (r < 40)
        out.push({ kind: 'playlist', id, listId: `PL${hex()}`, name, url: `https://example.com/p?list=${id}`, author: rand(3) ? 'Channel' : '', count: rand(500), thumb: rand(4) ? `https://example.com/${id}.jpg` : '', addedAt: 1700000000000 + made, ...(rand(10) ? {} : { fav: true as const }) });
      else out.push({ kind: 'clip', id, videoId: hex().slice(0, 11), name, url: `https://example.com/w?v=${id}`, author: 'Artist - Topic', addedAt: 1700000000000 + made, ...(rand(20) ? {} : { mark: true as const }) });
    }
    return out;
  };
  return list(0, total);
}

function sameWrite(nodes: LibraryNode[], sortModes: SortModes, ranks: RankMap = new Map()) {
  const a = new Map(ranks);
  const b = new Map(ranks);
  const want = referenceWriteLibraryText({ nodes, sortModes }, a);
  expect(writeLibraryText({ nodes, sortModes }, b)).toBe(want);
  expect([...b]).toEqual([...a]);
  return want;
}

const recordsOf = (text: string): LibraryRecord[] =>
  text
    .split('\n')
    .slice(1)
    .filter((l) => l !== '')
    .map((l) => JSON.parse(l) as LibraryRecord);

describe('the writer and the tree builder against the plain ones', () => {
  it('write and read a generated library of 5,000 nodes alike', () => {
    const nodes = generated(5_000);
    const sortModes: SortModes = { '': 'name', [(nodes.find((n) => n.kind === 'folder') as LibraryNode).id]: 'views' };
    const text = sameWrite(nodes, sortModes);
    const records = recordsOf(text);
    const { repaired, ...tree } = buildLibraryTree(records);
    expect(tree).toEqual(referenceBuildLibraryTree(records));
    expect(repaired).toBe(false);
    // Written again with the keys it read: nothing changes, also with the lines taken from the text read.
    expect(sameWrite(tree.nodes, sortModes, tree.ranks)).toBe(text);
    const lib = parseLibraryText(text)!;
    expect(writeLibraryText(lib, lib.ranks, undefined, new WeakMap(), lib.readLines)).toBe(text);
    // Records in another order, and some keys lost.
    const rand = rng(7);
    const shuffled = records.map((r) => (rand(50) ? r : { ...r, rank: 'bad!' })).sort(() => rand(3) - 1);
    const { repaired: again, ...other } = buildLibraryTree(shuffled);
    expect(other).toEqual(referenceBuildLibraryTree(shuffled));
    expect(again).toBe(true);
  });

  it('write odd nodes alike', () => {
    const odd = [
      { kind: 'clip', id: 'a', videoId: 'v', name: 5, url: 7, author: '', thumb: '', addedAt: Number.NaN, fav: 'true', mark: true },
      { kind: 'playlist', id: 'b', listId: 3, name: 'n', url: '', count: Number.POSITIVE_INFINITY, addedAt: -0 },
      { kind: 'playlist', id: 'c', listId: 'L', name: 'n', count: -0, addedAt: 1e21 },
      { kind: 'playlist', id: 'c2', listId: 'L', name: 'n', count: 1.5e-7 },
      { kind: 'song', id: 'd', videoId: 'v', name: '\u0000\u001f\u2028"\\' },
      { id: 'e', name: 'no kind' },
      { kind: 'clip', name: 'no id', videoId: 'v' },
      { kind: 'clip', id: 9, name: 'number id', videoId: 'v' },
      null,
      'text',
      { kind: 'folder', id: '__proto__', name: 'proto', children: [{ kind: 'folder', id: 'f2', name: 'f2', children: 'x' }, 3] },
      { kind: 'folder', id: 'm', name: 'manual', children: [] },
      { kind: 'clip', id: 'a', videoId: 'again', name: 'repeated id' },
    ] as unknown as LibraryNode[];
    const modes: SortModes = {};
    Object.defineProperty(modes, '__proto__', { value: 'name', enumerable: true });
    modes.m = 'manual';
    modes.f2 = 7 as unknown as string;
    sameWrite(odd, modes);
    sameWrite(odd, {}, new Map([['a', 'V'], ['b', 'V'], ['m', '0']]));
    sameWrite([], { '': 'views' });
  });

  it('write alike whatever keys the map holds: long, equal in their first symbols, repeated, invalid, missing', () => {
    const f = (id: string, children: LibraryNode[]): LibraryNode => ({ kind: 'folder', id, name: id, children });
    const c = (id: string): LibraryNode => ({ kind: 'clip', id, videoId: 'v', name: id, url: '' });
    const tree = [f('f', [c('a'), c('b'), c('c')]), c('d'), f('g', [c('e')])];
    const cases: [string, string[]][] = [
      ['long keys rising', ['zzzzzzzz1', 'zzzzzzzz2', 'zzzzzzzzz']],
      ['long keys falling', ['zzzzzzzz2', 'zzzzzzzz1', 'zzzzzzzzz']],
      ['eight symbols, then longer', ['zzzzzzzz', 'zzzzzzzz1', 'zzzzzzzzV']],
      ['longer, then its first eight', ['zzzzzzzz1', 'zzzzzzzz', 'zzzzzzzzV']],
      ['equal keys', ['V', 'V', 'l']],
      ['a trailing 0', ['G', 'V0', 'l']],
      ['a symbol outside the alphabet', ['G', 'V-', 'l']],
      ['one missing', ['G', '', 'l']],
    ];
    for (const [what, keys] of cases) {
      const ranks: RankMap = new Map([['f', 'V'], ['d', 'l'], ['g', 'z'], ['e', 'zzzzzzzzz1']]);
      keys.forEach((k, i) => k !== '' && ranks.set('abc'[i], k));
      expect(() => sameWrite(tree, {}, ranks), what).not.toThrow();
    }
    // Keys lost here and there over a bigger tree: some lists reranked, most kept.
    const nodes = generated(3000);
    const b = new Map<string, string>();
    const text = writeLibraryText({ nodes, sortModes: {} }, b);
    const rand = rng(3);
    const damaged: RankMap = new Map([...b].flatMap(([id, k]): [string, string][] => (rand(40) ? [[id, k]] : rand(2) ? [] : [[id, `${k}0`]])));
    expect(sameWrite(nodes, {}, damaged)).not.toBe(text);
  });

  it('write a tree whose ids repeat across lists alike, reranking the lists in tree order', () => {
    const c = (id: string, name: string): LibraryNode => ({ kind: 'clip', id, videoId: 'v', name, url: '' });
    const nodes: LibraryNode[] = [
      { kind: 'folder', id: 'f', name: 'f', children: [c('x', 'inner'), c('y', 'y')] },
      c('x', 'outer'),
      c('z', 'z'),
    ];
    for (const ranks of [new Map<string, string>(), new Map([['f', 'V'], ['x', 'l'], ['z', 'G'], ['y', 'V']]), new Map([['x', 'V'], ['y', 'G']])]) sameWrite(nodes, {}, ranks);
  });

  it('build trees from odd record sets alike', () => {
    const rand = rng(99);
    const keys = ['', 'G', 'V', 'V', 'l', '10', 'z', 'bad!'];
    const kinds = ['folder', 'folder', 'clip', 'playlist', 'song'];
    for (let round = 0; round < 400; round++) {
      const n = 1 + rand(30);
      const records: LibraryRecord[] = [];
      for (let i = 0; i < n; i++) {
        const id = rand(8) ? `n${rand(n + 3)}` : '';
        const parent = rand(4) === 0 ? null : rand(6) === 0 ? 5 : `n${rand(n + 3)}`;
        records.push({ id, parent, rank: keys[rand(keys.length)], kind: kinds[rand(kinds.length)], name: rand(3) ? `x${i}` : '', videoId: rand(5) ? 'v' : '', listId: 'L', sort: rand(3) ? 'name' : 'manual' });
      }
      if (rand(2)) records.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      const { repaired: _r, ...tree } = buildLibraryTree(records);
      expect(tree).toEqual(referenceBuildLibraryTree(records));
    }
  });

  it('order long sibling lists alike, with short, long, repeated and missing keys', () => {
    const rand = rng(5);
    const symbols = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
    const keyOf = (width: number) => {
      const k = rand(12);
      if (k === 0) return 'bad!';
      if (k === 1) return '';
      let s = '';
      for (let n = 1 + rand(width); s.length < n; ) s += symbols[rand(62)];
      return s.replace(/0+$/, '') || 'V';
    };
    // Widths on both sides of what a list's keys and places fit in one exact number.
    for (const [width, size, shuffle] of [[3, 2000, false], [7, 300, false], [7, 300, true], [8, 300, false], [12, 40, true], [1, 500, true]] as const) {
      const records: LibraryRecord[] = [{ id: 'f', parent: null, rank: 'V', kind: 'folder', name: 'f' }];
      for (let i = 0; i < size; i++) {
        const id = `c${String(rand(size * 4)).padStart(5, '0')}`;
        records.push({ id, parent: rand(3) ? 'f' : null, rank: rand(20) ? keyOf(width) : records[1 + rand(records.length - 1)]?.rank ?? 'V', kind: 'clip', name: id, videoId: 'v' });
      }
      records.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      if (shuffle) records.sort(() => rand(3) - 1);
      const { repaired: _r, ...tree } = buildLibraryTree(records);
      expect(tree).toEqual(referenceBuildLibraryTree(records));
    }
  });
});

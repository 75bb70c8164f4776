import { describe, expect, it } from 'vitest';
import { validRankKey } from './rank';
import { buildLibraryTree, type LibraryNode, type LibraryRecord } from './tree';

const folder = (id: string, parent: string | null, rank: string, extra: object = {}): LibraryRecord => ({
  id,
  parent,
  rank,
  kind: 'folder',
  name: id,
  ...extra,
});
const clip = (id: string, parent: unknown, rank: unknown, extra: object = {}): LibraryRecord => ({
  id,
  parent,
  rank,
  kind: 'clip',
  name: id,
  videoId: `v-${id}`,
  ...extra,
});

/** The tree as nested ids: "id" for an item, ["id", ...children] for a folder. */
type Shape = string | [string, ...Shape[]];
const shape = (nodes: LibraryNode[]): Shape[] =>
  nodes.map((n) => (n.kind === 'folder' ? ([n.id, ...shape(n.children)] as Shape) : n.id));

describe('buildLibraryTree repairs', () => {
  it.each<[string, LibraryRecord[], Shape[]]>([
    [
      'the first of two records with one id wins, wherever the second stands',
      [clip('x', 'f', 'V'), folder('f', null, 'V'), clip('x', null, 'G', { name: 'second' })],
      [['f', 'x']],
    ],
    ['records with an empty id are ignored', [clip('', null, 'V'), clip('a', null, 'l')], ['a']],
    [
      'a parent that is an item, the record itself, unknown, null, missing or not text',
      [
        clip('p', null, '1'),
        clip('a', 'p', '2'),
        folder('b', 'b', '3'),
        clip('c', 'nowhere', '4'),
        clip('d', null, '5'),
        { id: 'e', kind: 'clip', videoId: 'v-e', rank: '6' },
        clip('f', 7, '7'),
      ],
      ['p', 'a', ['b'], 'c', 'd', 'e', 'f'],
    ],
    [
      'keys order siblings; keyless and invalid keys come first; ties go by id',
      [clip('k1', null, 'l'), clip('k2', null, '10'), clip('k3', null, 'V'), clip('k0', null, 'V'), clip('k4', null, 5)],
      ['k2', 'k4', 'k0', 'k3', 'k1'],
    ],
    [
      'two folders naming each other: the smaller id moves up and holds the other',
      [folder('q', 'p', 'V'), folder('p', 'q', 'V'), clip('in-q', 'q', 'V'), clip('top', null, 'G')],
      ['top', ['p', ['q', 'in-q']]],
    ],
    [
      'a stranded folder with a smaller id than the ring moves up first, alone',
      [folder('x1', 'x3', 'V'), folder('x2', 'x1', 'V'), folder('x3', 'x2', 'V'), folder('a0', 'x2', 'l')],
      [['x1', ['x2', ['x3']]], ['a0']],
    ],
    [
      'separate rings are each broken',
      [folder('r1', 'r2', 'G'), folder('r2', 'r1', 'G'), folder('s1', 's2', 'V'), folder('s2', 's1', 'V')],
      [['r1', ['r2']], ['s1', ['s2']]],
    ],
  ])('%s', (_what, records, want) => {
    expect(shape(buildLibraryTree(records).nodes)).toEqual(want);
  });

  it('builds each node from its own fields with fallbacks', () => {
    const { nodes } = buildLibraryTree([
      { id: 'f', kind: 'folder', name: '', rank: '1', extra: 1 },
      { id: 'p', kind: 'playlist', listId: 'PL1', rank: '2', name: 3, url: 5, author: '', thumb: 't', count: 9, addedAt: 10, fav: true, mark: 1 },
      { id: 'c', kind: 'clip', videoId: 'v', rank: '3', count: 4, author: 'A', fav: 'true', mark: true, url: '' },
      { id: 'np', kind: 'playlist', listId: '', rank: '4' },
      { id: 'nc', kind: 'clip', rank: '5', name: 'no video' },
      { id: 's', kind: 'song', rank: '6', videoId: 'v' },
    ]);
    expect(nodes).toEqual([
      { kind: 'folder', id: 'f', name: '폴더', children: [] },
      { kind: 'playlist', id: 'p', listId: 'PL1', name: 'PL1', url: '', thumb: 't', count: 9, addedAt: 10, fav: true },
      { kind: 'clip', id: 'c', videoId: 'v', name: 'v', url: '', author: 'A', mark: true },
    ]);
  });

  it('collects valid keys and folder sort modes', () => {
    const { ranks, sortModes } = buildLibraryTree([
      folder('a', null, 'V', { sort: 'name' }),
      folder('b', null, '0', { sort: 'manual' }),
      clip('c', 'a', 'l', { sort: 'views' }),
      folder('__proto__', null, 'x', { sort: 'views' }),
    ]);
    expect([...ranks]).toEqual([
      ['a', 'V'],
      ['c', 'l'],
      ['__proto__', 'x'],
    ]);
    expect(Object.entries(sortModes)).toEqual([
      ['a', 'name'],
      ['__proto__', 'views'],
    ]);
  });

  it('gives the same tree as rebuilding after every cycle move', () => {
    let seed = 12345;
    const rand = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    const keys = ['', 'G', 'V', 'V', 'l', '10', 'z'];
    for (let round = 0; round < 300; round++) {
      const n = 1 + rand(25);
      const records: LibraryRecord[] = [];
      for (let i = 0; i < n; i++) {
        const id = `n${rand(n + 3)}`; // some repeats
        const parent = rand(4) === 0 ? null : `n${rand(n + 3)}`;
        const rank = keys[rand(keys.length)];
        records.push(rand(3) === 0 ? clip(id, parent, rank) : folder(id, parent, rank));
      }
      expect(shape(buildLibraryTree(records).nodes)).toEqual(referenceShape(records));
      // In id order, as files are written (the repeats removed, keeping the first).
      const inIdOrder = records
        .filter((r, i) => records.findIndex((x) => x.id === r.id) === i)
        .sort((a, b) => (a.id < b.id ? -1 : 1));
      expect(shape(buildLibraryTree(inIdOrder).nodes)).toEqual(referenceShape(inIdOrder));
    }
  });
});

// The repair as literally described: build from the top; while records stay unreached, move
// the unreached folder with the smallest id to the top level and build again.
function referenceShape(records: LibraryRecord[]): Shape[] {
  const byId = new Map<string, LibraryRecord>();
  for (const r of records) if (r.id !== '' && !byId.has(r.id)) byId.set(r.id, r);
  const parentOf = new Map<string, string | null>();
  for (const r of byId.values()) {
    const p = r.parent;
    parentOf.set(r.id, typeof p === 'string' && p !== r.id && byId.get(p)?.kind === 'folder' ? p : null);
  }
  const key = (r: LibraryRecord) => (validRankKey(r.rank) ? r.rank : '');
  for (;;) {
    const reached = new Set<string>();
    const build = (parent: string | null): Shape[] =>
      [...byId.values()]
        .filter((r) => parentOf.get(r.id) === parent && !reached.has(r.id))
        .sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
        .map((r) => {
          reached.add(r.id);
          return r.kind === 'folder' ? ([r.id, ...build(r.id)] as Shape) : r.id;
        });
    const tree = build(null);
    const stranded = [...byId.values()].filter((r) => r.kind === 'folder' && !reached.has(r.id)).map((r) => r.id);
    if (stranded.length === 0) return tree;
    parentOf.set(stranded.sort()[0], null);
  }
}

import { describe, expect, it } from 'vitest';
import { clip, folder, pl, testLibrary } from '../library/test-kit';
import { addOnlyOps, canonicalJson, diffOps, fromRecords, mergeLibraryFiles, sameRecords, toRecords, type RecordMap, type SyncRecord } from './records';

const HEADER = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3}';
const map = (o: Record<string, Record<string, unknown>>): RecordMap => new Map(Object.entries(o));

describe('toRecords', () => {
  it('takes node lines by id, the root sort from the header, and passes over the rest', () => {
    const text = [
      '{"t":"lib","app":"harrowmint","kind":"quillora","version":3,"rootSort":"name"}',
      '',
      'not json',
      '[1,2]',
      '"text"',
      '{"t":"other","id":"x"}',
      '{"id":"@root","name":"never"}',
      '{"id":"","name":"never"}',
      '{"id":"a","parent":null,"rank":"1","kind":"folder","name":"A"}',
      '  {"id":"b","parent":"a","rank":"1","kind":"clip","name":"old"}  ',
      '{"id":"b","parent":"a","rank":"2","kind":"clip","name":"new"}',
    ].join('\n');
    expect(Object.fromEntries(toRecords(text))).toEqual({
      '@root': { rootSort: 'name' },
      a: { parent: null, rank: '1', kind: 'folder', name: 'A' },
      b: { parent: 'a', rank: '2', kind: 'clip', name: 'new' },
    });
    expect(toRecords(HEADER + '\n').size).toBe(0);
    expect(toRecords('{"t":"lib","rootSort":5}').has('@root')).toBe(false);
  });
});

describe('fromRecords', () => {
  it('writes the header with the root sort, then the records in id order with id first', () => {
    const text = fromRecords({
      b: { name: 'B', kind: 'clip' },
      '@root': { rootSort: 'name' },
      A: { kind: 'folder' },
    });
    expect(text).toBe(
      '{"t":"lib","app":"harrowmint","kind":"quillora","version":3,"rootSort":"name"}\n' +
        '{"id":"A","kind":"folder"}\n' +
        '{"id":"b","name":"B","kind":"clip"}\n',
    );
    expect(fromRecords({})).toBe(HEADER + '\n');
  });

  it('round-trips a library through the real store apart from its own repairs', () => {
    const lib = testLibrary([
      folder('f1', '폴더', [pl('p1', 'List', { fav: true }), clip('c1', 'Clip', { author: 'Me' })]),
      pl('p2', 'Top', { count: 12 }),
    ]);
    lib.setSortMode(null, 'name');
    const records = toRecords(lib.text);
    const other = testLibrary();
    expect(other.loadText(fromRecords(Object.fromEntries(records)), false)).toBe(true);
    expect(Object.fromEntries(toRecords(other.text))).toEqual(Object.fromEntries(records));
  });
});

describe('canonicalJson', () => {
  it.each([
    [undefined, '∅'],
    [null, 'null'],
    [true, 'true'],
    [1.5, '1.5'],
    ['a"b', '"a\\"b"'],
    [[1, undefined, 'x'], '[1,∅,"x"]'],
    [{ b: 1, a: { d: [2], c: undefined } }, '{"a":{"d":[2]},"b":1}'],
  ])('%j gives %s', (v, text) => {
    expect(canonicalJson(v)).toBe(text);
  });
});

describe('diffOps', () => {
  const base = {
    '@root': { rootSort: 'name' },
    f: { parent: null, rank: '1', kind: 'folder', name: 'F', sort: 'name' },
    p: { parent: 'f', rank: '1', kind: 'playlist', name: 'P', listId: 'PLx', url: '', fav: true, meta: { a: 1, b: 2 } },
    c: { parent: 'f', rank: '2', kind: 'clip', name: 'C', videoId: 'v', url: '' },
  };
  const edit = (fn: (m: Record<string, Record<string, unknown>>) => void) => {
    const next = structuredClone(base) as Record<string, Record<string, unknown>>;
    fn(next);
    return diffOps(map(base), map(next));
  };

  it.each([
    ['a rename', (m: Record<string, Record<string, unknown>>) => (m.p.name = 'P2'), [{ r: 'p', f: 'name', v: 'P2' }]],
    ['a cleared favourite', (m: Record<string, Record<string, unknown>>) => delete m.p.fav, [{ r: 'p', f: 'fav', v: null }]],
    ['a deletion', (m: Record<string, Record<string, unknown>>) => delete m.c, [{ r: 'c', v: null }]],
    ['the top level back to manual', (m: Record<string, Record<string, unknown>>) => delete m['@root'], [{ r: '@root', f: 'rootSort', v: null }]],
    ['a folder back to manual', (m: Record<string, Record<string, unknown>>) => delete m.f.sort, [{ r: 'f', f: 'sort', v: null }]],
    ['members of a value reordered', (m: Record<string, Record<string, unknown>>) => (m.p.meta = { b: 2, a: 1 }), []],
    [
      'two members swapped in order',
      (m: Record<string, Record<string, unknown>>) => {
        m.p.rank = '2';
        m.c.rank = '1';
      },
      [
        { r: 'c', f: 'rank', v: '1' },
        { r: 'p', f: 'rank', v: '2' },
      ],
    ],
  ])('%s', (_name, fn, ops) => {
    expect(edit(fn)).toEqual(ops);
  });

  it('writes every field of a new record in field order, and nothing for equal maps', () => {
    expect(diffOps(new Map(), map({ b: { z: 1, a: 2 }, a: { k: 'v' } }))).toEqual([
      { r: 'a', f: 'k', v: 'v' },
      { r: 'b', f: 'a', v: 2 },
      { r: 'b', f: 'z', v: 1 },
    ]);
    expect(diffOps(map(base), map(structuredClone(base)))).toEqual([]);
  });

  it('gives the ops of the plain field-by-field comparison over a generated library and its edits', () => {
    // The plain form: every field of every id, compared by canonical text.
    const plainDiff = (oldMap: RecordMap, newMap: RecordMap) => {
      const ops: { r: string; f?: string; v: unknown }[] = [];
      const order = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
      for (const id of [...new Set([...oldMap.keys(), ...newMap.keys()])].sort(order)) {
        const before = oldMap.get(id);
        const after = newMap.get(id);
        if (after) {
          for (const f of [...new Set([...Object.keys(before ?? {}), ...Object.keys(after)])].sort(order)) {
            if (canonicalJson(before?.[f]) !== canonicalJson(after[f])) ops.push({ r: id, f, v: after[f] === undefined ? null : after[f] });
          }
        } else if (id === '@root') {
          for (const f of Object.keys(before ?? {}).sort(order)) ops.push({ r: id, f, v: null });
        } else ops.push({ r: id, v: null });
      }
      return ops;
    };
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    const value = (): unknown =>
      [() => `name ${rand(5)}`, () => rand(3), () => null, () => true, () => undefined, () => [rand(2), { b: rand(2), a: 'x' }], () => ({ z: rand(2), y: [1] })][rand(7)]!();
    const fields = ['name', 'rank', 'parent', 'kind', 'fav', 'count', 'meta', 'tags'];
    const oldMap: RecordMap = new Map([['@root', { rootSort: 'name' }]]);
    for (let i = 0; i < 3000; i++) {
      const rec: Record<string, unknown> = {};
      for (const f of fields) if (rand(3) > 0) rec[f] = value();
      oldMap.set(`n${String(rand(100000)).padStart(6, '0')}`, rec);
    }
    const newMap: RecordMap = new Map();
    for (const [id, rec] of oldMap) {
      const pick = rand(10);
      if (pick === 0) continue; // deleted
      if (pick < 5) newMap.set(id, rec); // the very same record
      else if (pick < 7) newMap.set(id, JSON.parse(JSON.stringify(rec))); // an equal copy
      else {
        // A copy with its fields reordered, some changed, dropped, cleared or added.
        const copy: Record<string, unknown> = {};
        for (const f of Object.keys(rec).reverse()) if (rand(4) > 0) copy[f] = rand(3) === 0 ? value() : rec[f];
        if (rand(2) === 0) copy[fields[rand(fields.length)]!] = value();
        newMap.set(id, copy);
      }
    }
    for (let i = 0; i < 200; i++) newMap.set(`m${i}`, { name: value(), rank: String(i) });
    const ops = diffOps(oldMap, newMap);
    expect(ops.length).toBeGreaterThan(1000);
    expect(ops).toEqual(plainDiff(oldMap, newMap));
    expect(diffOps(newMap, oldMap)).toEqual(plainDiff(newMap, oldMap));
    expect(diffOps(newMap, newMap)).toEqual([]);
  });
});

describe('sameRecords', () => {
  /** The records as a read hands them over: removed (null) fields absent, fields in another order. */
  const asRead = (m: RecordMap): Record<string, SyncRecord> =>
    Object.fromEntries([...m].reverse().map(([id, r]) => [id, Object.fromEntries(Object.entries(r).filter(([, v]) => v !== null).reverse())]));

  it('holds for a library read back from the dataset, and loading those records changes nothing', () => {
    const lib = testLibrary([
      folder('f1', '폴더', [pl('p1', 'List', { fav: true }), clip('c1', 'Clip', { author: 'Me' })]),
      pl('p2', 'Top', { count: 12 }),
    ]);
    lib.setSortMode(null, 'name');
    lib.setSortMode('f1', 'views');
    const text = lib.text;
    const records = asRead(toRecords(text));
    expect(sameRecords(toRecords(text), records)).toBe(true);
    const other = testLibrary();
    other.loadText(fromRecords(records), false);
    expect(other.text).toBe(text);
  });

  const local = map({ '@root': { rootSort: 'name' }, a: { parent: null, name: 'A', tags: ['x', { k: 1, j: 2 }] }, b: { parent: 'a', name: 'B' } });
  it.each<[string, Record<string, SyncRecord>, boolean]>([
    ['removed fields absent', { '@root': { rootSort: 'name' }, a: { name: 'A', tags: ['x', { j: 2, k: 1 }] }, b: { name: 'B', parent: 'a' } }, true],
    ['a record without any value', { '@root': { rootSort: 'name' }, a: { name: 'A', tags: ['x', { j: 2, k: 1 }] }, b: { name: 'B', parent: 'a' }, gone: { name: null } }, true],
    ['a renamed record', { '@root': { rootSort: 'name' }, a: { name: 'A2', tags: ['x', { j: 2, k: 1 }] }, b: { name: 'B', parent: 'a' } }, false],
    ['a moved record', { '@root': { rootSort: 'name' }, a: { name: 'A', tags: ['x', { j: 2, k: 1 }] }, b: { name: 'B' } }, false],
    ['a field more', { '@root': { rootSort: 'name' }, a: { name: 'A', tags: ['x', { j: 2, k: 1 }] }, b: { name: 'B', parent: 'a', fav: true } }, false],
    ['a nested value changed', { '@root': { rootSort: 'name' }, a: { name: 'A', tags: ['x', { j: 2, k: 3 }] }, b: { name: 'B', parent: 'a' } }, false],
    ['a record missing', { '@root': { rootSort: 'name' }, a: { name: 'A', tags: ['x', { j: 2, k: 1 }] } }, false],
    ['a record more', { '@root': { rootSort: 'name' }, a: { name: 'A', tags: ['x', { j: 2, k: 1 }] }, b: { name: 'B', parent: 'a' }, c: { name: 'C' } }, false],
    ['the root sort gone', { a: { name: 'A', tags: ['x', { j: 2, k: 1 }] }, b: { name: 'B', parent: 'a' } }, false],
  ])('%s', (_what, records, same) => {
    expect(sameRecords(local, records)).toBe(same);
  });
});

describe('addOnlyOps', () => {
  it('adds only the records the dataset does not have, never the root record', () => {
    const local = map({ '@root': { rootSort: 'name' }, a: { name: 'mine' }, b: { name: 'new' } });
    expect(addOnlyOps({ a: { name: 'theirs' } }, local)).toEqual([{ r: 'b', f: 'name', v: 'new' }]);
  });
});

describe('mergeLibraryFiles', () => {
  const line = (id: string, fields: Record<string, unknown>) => JSON.stringify({ id, ...fields });
  const file = (...lines: string[]) => [HEADER, ...lines].join('\n') + '\n';

  it('keeps each side’s change, the local one in a conflict, and drops what one side deleted', () => {
    const base = file(line('a', { name: 'A', fav: true }), line('b', { name: 'B' }), line('c', { name: 'C' }));
    const local = file(line('a', { name: 'A local', fav: true }), line('b', { name: 'B' }), line('c', { name: 'C mine' }), line('l', { name: 'L' }));
    const remote = file(line('a', { name: 'A', fav: false }), line('c', { name: 'C theirs' }), line('r', { name: 'R' }));
    expect(mergeLibraryFiles(base, local, remote)).toBe(
      file(line('a', { name: 'A local', fav: false }), line('c', { name: 'C mine' }), line('l', { name: 'L' }), line('r', { name: 'R' })),
    );
  });

  it('keeps an item deleted here deleted when the other side left it as it was', () => {
    const base = file(line('a', { name: 'A' }), line('b', { name: 'B' }));
    expect(mergeLibraryFiles(base, file(line('b', { name: 'B' })), base)).toBe(file(line('b', { name: 'B' })));
  });

  it('merges the headers field by field and falls back to a plain header', () => {
    const withSort = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3,"rootSort":"name"}';
    expect(mergeLibraryFiles(HEADER, HEADER, withSort).split('\n')[0]).toBe(withSort);
    expect(mergeLibraryFiles('', '', '')).toBe(HEADER + '\n');
  });
});

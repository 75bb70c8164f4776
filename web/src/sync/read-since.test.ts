import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { writeLibraryText } from '../library/format';
import { LIBRARY_STORE } from '../library/library.svelte';
import type { RankMap } from '../library/rank';
import type { LibraryNode, SortModes } from '../library/tree';
import { clip, folder, memoryBridge, pl, rng, testLibrary } from '../library/test-kit';
import { canonicalJson, diffOps, sameRecords, TextRecords, toRecords, treeRecords, type RecordMap, type SyncRecord } from './records';
import { SyncStore, type ReadSince, type SyncBridge } from './sync.svelte';
import { device, FakeFolder, oldSync } from './test-kit';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/**
 * The host's reads `since`, over the fake folder: the last read's records are kept under a
 * token, and a read since that token answers only the records that differ (null: removed).
 */
function sinceBridge(inner: SyncBridge, log: { since: string | undefined; base: string; count: number }[] = []): SyncBridge {
  let n = 0;
  let kept: { token: string; records: Record<string, SyncRecord> } | null = null;
  return {
    ...inner,
    libsyncRead: async (root, ds, since) => {
      const r = await inner.libsyncRead(root, ds);
      const records = r.records as Record<string, SyncRecord>;
      const prev = since !== undefined && since !== '' && kept?.token === since ? kept.records : null;
      const token = `t${++n}`;
      if (since !== undefined) kept = { token, records: structuredClone(records) };
      if (since === undefined) return r;
      let answer: ReadSince;
      if (!prev) answer = { ...r, base: '', token };
      else {
        const changed: Record<string, SyncRecord | null> = {};
        for (const id of Object.keys(records)) if (canonicalJson(prev[id]) !== canonicalJson(records[id])) changed[id] = records[id]!;
        for (const id of Object.keys(prev)) if (!Object.hasOwn(records, id)) changed[id] = null;
        answer = { ...r, records: changed, base: since!, token };
      }
      log.push({ since, base: answer.base!, count: Object.keys(answer.records).length });
      return answer;
    },
  };
}

function sinceDevice(f: FakeFolder, dev: string, lib: ReturnType<typeof testLibrary>, log?: Parameters<typeof sinceBridge>[1]) {
  const settings = { cindralRoot: '', sync: oldSync() };
  const store = new SyncStore({
    bridge: sinceBridge(f.bridge(dev), log),
    library: lib,
    settings: () => settings,
    enabled: true,
    now: () => 1_700_000_000_000,
    timeLabel: () => 'T',
  });
  return { store, lib };
}

describe('reads since the last read', () => {
  it('a device reading only what changed ends with the same library as one reading everything', async () => {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([folder('f', 'F', [pl('p', 'P'), clip('c', 'C')]), clip('d', 'D')]));
    await a.store.run('start');
    const log: Parameters<typeof sinceBridge>[1] = [];
    const b = sinceDevice(f, 'b', testLibrary(), log);
    b.lib.seeded = true;
    await b.store.run('start');
    const plain = device(f, 'plain', testLibrary());
    plain.lib.seeded = true;
    await plain.store.run('start');

    const pick = rng(5);
    const ids = ['f', 'p', 'c', 'd'];
    for (let round = 0; round < 12; round++) {
      const id = ids[pick(ids.length)]!;
      if (round % 4 === 3 && b.lib.find(id) && id !== 'f') b.lib.remove(id);
      else if (round % 4 === 1) a.lib.addItem(null, { kind: 'clip', name: `new ${round}`, videoId: `v${round}`.padEnd(11, '_'), url: '' });
      else if (a.lib.find(id)) a.lib.rename(id, `${id} ${round}`);
      await a.store.run('edit');
      await b.store.run('edit');
      await plain.store.run('edit');
      expect(b.store.state).toBe('ok');
      expect(b.lib.text).toBe(plain.lib.text);
    }
    // After the first, reads answered only what changed.
    expect(log[0]!.base).toBe('');
    expect(log.slice(1).every((l) => l.base === l.since && l.base !== '')).toBe(true);
    expect(Math.max(...log.slice(1).map((l) => l.count))).toBeLessThan(4);
  });

  it('changes since a read that is not the one kept are not folded in: everything is read again', async () => {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([pl('p', 'P'), clip('c', 'C')]));
    await a.store.run('start');
    const asked: (string | undefined)[] = [];
    const inner = f.bridge('b');
    let lie = false;
    const bridge: SyncBridge = {
      ...inner,
      libsyncRead: async (root, ds, since) => {
        asked.push(since);
        const r = await inner.libsyncRead(root, ds);
        // A delta against some other read: folding it would lose records.
        if (lie && since !== '') return { ...r, records: { p: { name: 'only this' } }, base: 'other', token: 'x2' };
        return { ...r, base: '', token: 'x1' };
      },
    };
    const lib = testLibrary();
    lib.seeded = true;
    const b = new SyncStore({ bridge, library: lib, settings: () => ({ cindralRoot: '', sync: oldSync() }), enabled: true });
    await b.run('start');
    lie = true;
    a.lib.rename('c', 'C2');
    await a.store.run('edit');
    asked.length = 0;
    await b.run('poll');
    expect(asked).toEqual(['x1', '']);
    expect(b.state).toBe('ok');
    expect(toRecords(lib.text).get('c')?.name).toBe('C2');
    expect(toRecords(lib.text).get('p')?.name).toBe('P');
  });
});

describe('a pass that loads', () => {
  it('does not rewrite the library file when the merge changes nothing the tree keeps', async () => {
    const f = new FakeFolder();
    const nodes = [folder('f', 'F', [pl('p', 'P')]), clip('c', 'C')];
    const files = new Map([[LIBRARY_STORE, writeLibraryText({ nodes, sortModes: {} }, new Map())]]);
    const lib = testLibrary([], memoryBridge(files));
    await lib.load();
    const a = device(f, 'a', lib);
    await a.store.run('start');
    await vi.advanceTimersByTimeAsync(1000);
    const saved = files.get(LIBRARY_STORE);
    expect(saved).toBe(lib.text);
    // Another device (a newer version) writes a field this library does not keep.
    const later = f.bridge('later');
    await later.libsyncWrite('', 'apps/qlr/library', [{ r: 'c', f: 'later', v: 1 }]);
    const loads = vi.spyOn(lib, 'loadText');
    const saves = vi.spyOn(files, 'set');
    await a.store.run('changed');
    expect(loads).toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2000);
    expect(saves).not.toHaveBeenCalled();
    expect(files.get(LIBRARY_STORE)).toBe(saved);

    // A merge that changes the tree is written.
    await later.libsyncWrite('', 'apps/qlr/library', [{ r: 'c', f: 'name', v: 'Renamed' }]);
    await a.store.run('changed');
    await vi.advanceTimersByTimeAsync(0);
    expect(saves).toHaveBeenCalledTimes(1);
    expect(files.get(LIBRARY_STORE)).toBe(lib.text);
    expect(toRecords(files.get(LIBRARY_STORE)!).get('c')?.name).toBe('Renamed');
  });
});

describe('TextRecords', () => {
  it('gives what toRecords gives for each of a run of texts, reusing the records of unchanged lines', () => {
    const texts = [
      '{"t":"lib","kind":"quillora","rootSort":"name"}\n{"id":"a","name":"A"}\n{"id":"b","name":"B"}\n',
      // One line changed, one gone, one new, a repeated id, junk lines and blank ones.
      '{"t":"lib","kind":"quillora"}\n{"id":"a","name":"A"}\n\n{"id":"c","n":[1,{"x":null}]}\n  not json\n{"id":"a","name":"A2"}\n7\n{"t":"other"}\n{"id":"@root","x":1}\n{"id":""}\n',
      '{"t":"lib","kind":"quillora"}\n{"id":"a","name":"A"}\n{"id":"c","n":[1,{"x":null}]}\n {"id":"a","name":"A"} \n',
      '',
    ];
    const reader = new TextRecords();
    let prev = new Map<string, SyncRecord>();
    let reused = 0;
    for (const text of texts) {
      const got = reader.of(text);
      expect([...got]).toEqual([...toRecords(text)]);
      for (const [id, rec] of got) {
        const before = prev.get(id);
        if (before && canonicalJson(before) === canonicalJson(rec)) {
          expect(rec).toBe(before);
          reused++;
        }
      }
      prev = got;
    }
    // The run has unchanged lines to reuse, so the check above is not left without a case.
    expect(reused).toBeGreaterThan(0);
  });
});

describe('records made from the tree', () => {
  const odd = (n: object) => n as unknown as LibraryNode;
  // Each tree is written first (which settles its keys), then its records are made.
  const written = (nodes: LibraryNode[], sortModes: SortModes = {}, ranks: RankMap = new Map()) => {
    const text = writeLibraryText({ nodes, sortModes }, ranks);
    return { tree: { nodes, ranks, sortModes }, text };
  };

  it('are the records of the lines the tree is written as', () => {
    const trees: [string, LibraryNode[], SortModes?][] = [
      ['empty', []],
      ['nested folders with sort modes, and the root sort', [folder('f', 'F', [folder('g', '안쪽', [clip('c1', '노래 하나')]), pl('p1', 'P', { count: 12, author: 'Ch' })])], { '': 'name', f: 'views', g: 'manual' }],
      [
        'fields the writer leaves out or mends',
        [
          clip('c2', 'C', { author: '', thumb: '', fav: true, addedAt: 5 }),
          odd({ kind: 'clip', id: 'c3', videoId: 'v3', name: 7 }),
          odd({ kind: 'playlist', id: 'p2', listId: 'L2', name: 'P2', count: -0, addedAt: Number.NaN, mark: true, other: 'x' }),
          odd({ kind: 'playlist', id: 'p3', listId: 'L3', name: 'P3', count: Infinity, fav: 'yes' }),
          odd({ kind: 'folder', id: 'f2', name: 'F2' }),
          odd({ kind: 'note', id: 'n1', name: 'N' }),
          null as unknown as LibraryNode,
        ],
      ],
      ['texts JSON writes escaped', [clip('c4', 'a "quoted" \\ name\n\u0001 \ud800 end', { author: '\u2028' })]],
    ];
    for (const [what, nodes, sortModes] of trees) {
      const { tree, text } = written(nodes, sortModes);
      expect(treeRecords(tree), what).toEqual(toRecords(text));
    }
  });

  it('are none for a tree whose lines are not one per id, so that its lines are read instead', () => {
    const trees: [string, LibraryNode[]][] = [
      ['an id twice', [clip('a'), folder('f', 'F', [clip('a')])]],
      ['an empty id', [clip('')]],
      ['the root record id', [clip('@root')]],
      ['an id that is not a text', [odd({ kind: 'clip', id: 3, videoId: 'v', name: 'x' })]],
      ['a kind that is not a text', [odd({ kind: ['clip'], id: 'k', videoId: 'v', name: 'x' })]],
    ];
    for (const [what, nodes] of trees) expect(treeRecords(written(nodes).tree), what).toBeNull();
  });

  it('after an edit, keep the record of every node whose line stays and make new ones for the rest', () => {
    const ranks: RankMap = new Map();
    const kids = [clip('c1', 'One'), clip('c2', 'Two'), pl('p1', 'P'), clip('c3', 'Three', { fav: true })];
    const before = written([folder('f', 'F', kids), clip('top', 'Top')], {}, ranks).tree;
    const prev = treeRecords(before)!;
    // Renamed c2, c3 no longer a favourite, moved top into the folder, the folder sorted by name.
    const moved = [kids[0]!, { ...kids[1]!, name: 'Zwei' } as LibraryNode, kids[2]!, clip('c3', 'Three'), before.nodes[1]!];
    const { tree, text } = written([folder('f', 'F', moved)], { f: 'name' }, ranks);
    const got = treeRecords(tree, prev)!;
    expect(got).toEqual(toRecords(text));
    const kept = [...got].filter(([id, rec]) => rec === prev.get(id)).map(([id]) => id);
    expect(kept.sort()).toEqual(['c1', 'p1']);
  });
});

describe('comparing mostly the same objects', () => {
  it('sameRecords with the pairs kept from earlier calls and diffOps answer as with fresh copies', () => {
    const pick = rng(9);
    const value = () => [null, 1, 'a', 'b', [1], { x: pick(2) }][pick(6)];
    const fresh = (): SyncRecord => {
      const r: SyncRecord = {};
      for (const f of ['name', 'rank', 'fav']) if (pick(3) > 0) r[f] = value();
      return r;
    };
    let local: RecordMap = new Map();
    let merged: Record<string, SyncRecord> = {};
    for (let i = 0; i < 30; i++) local.set(`r${i}`, fresh());
    for (const [id, r] of local) merged[id] = structuredClone(r);
    const seen = new WeakMap<SyncRecord, SyncRecord>();
    let alike = 0;
    for (let round = 0; round < 200; round++) {
      // Each round changes a few records on either side, as new objects, and keeps the rest.
      const nextLocal: RecordMap = new Map(local);
      const nextMerged = { ...merged };
      for (let k = pick(4); k > 0; k--) {
        const id = `r${pick(34)}`;
        const side = pick(3);
        const r = fresh();
        if (side !== 1) (pick(6) === 0 ? nextLocal.delete(id) : nextLocal.set(id, r));
        if (side !== 0) (pick(6) === 0 ? delete nextMerged[id] : (nextMerged[id] = side === 2 ? structuredClone(r) : r));
      }
      if (round % 10 === 0) {
        // In step again, as after a load: the merge holds copies of the library's records.
        for (const id of Object.keys(nextMerged)) delete nextMerged[id];
        for (const [id, r] of nextLocal) nextMerged[id] = structuredClone(r);
      }
      const copies = new Map([...nextLocal].map(([id, r]) => [id, structuredClone(r)]));
      const same = sameRecords(copies, structuredClone(nextMerged));
      if (same) alike++;
      expect(sameRecords(nextLocal, nextMerged, seen)).toBe(same);
      expect(diffOps(local, nextLocal)).toEqual(diffOps(new Map([...local].map(([id, r]) => [id, structuredClone(r)])), copies));
      local = nextLocal;
      merged = nextMerged;
    }
    expect(alike).toBeGreaterThan(20);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIBRARY_STORE, type LibraryBridge, type LibraryStore } from '../library/library.svelte';
import { folder, memoryBridge, pl, testLibrary } from '../library/test-kit';
import type { LibraryNode } from '../library/tree';
import { NO_LOGS, SAVE_FAILED, type SyncBridge, SyncStore } from './sync.svelte';
import { device, FakeFolder, names, oldSync, writes } from './test-kit';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

it('a pass whose write fails loads nothing over the edit, and a later pass writes it', async () => {
  const f = new FakeFolder();
  const a = device(f, 'a', testLibrary([folder('f', 'F', [pl('p', 'P')])]));
  await a.store.run('start');
  const reads = () => f.calls.filter((c) => c.dev === 'a' && c.cmd === 'libsyncRead').length;
  a.lib.rename('p', 'Unsaved');
  f.fail('libsyncWrite', 'disk full');
  const before = reads();
  await a.store.run('manual');
  expect(a.store.state).toBe('error');
  expect(a.store.message).toBe('저장 실패: disk full');
  expect(reads()).toBe(before);
  expect(names(a.lib)).toEqual(['f:F', 'p:Unsaved']);

  f.fail('libsyncWrite', null);
  await a.store.run('manual');
  expect(a.store.state).toBe('ok');
  expect(writes(f, 'a').at(-1)!.ops).toEqual([{ r: 'p', f: 'name', v: 'Unsaved' }]);
  expect(names(a.lib)).toEqual(['f:F', 'p:Unsaved']);
});

it('an edit undone before the next pass no longer holds the pass back', async () => {
  const f = new FakeFolder();
  const a = device(f, 'a', testLibrary([pl('p', 'P')]));
  await a.store.run('start');
  a.lib.rename('p', 'Unsaved');
  f.fail('libsyncWrite', 'disk full');
  await a.store.run('manual');
  expect(a.store.state).toBe('error');
  a.lib.rename('p', 'P');
  await a.store.run('manual');
  expect(a.store.state).toBe('ok');
});

const READ_ONLY = 'Read-only file system (os error 30)';

/**
 * Device a's store over `bridge`, started and cut after its join writes its log: the read after
 * the write fails with `readError`, or the write lands and still answers a failure (the folder
 * turned read-only between the append and what follows it). `heal` lets both answer again.
 */
async function startCutJoin(f: FakeFolder, bridge: SyncBridge, library: LibraryStore, cut: 'read after' | 'write answer', readError: string) {
  let failAnswer = cut === 'write answer';
  const store = new SyncStore({
    bridge: {
      ...bridge,
      libsyncWrite: async (root, ds, ops) => {
        const n = await bridge.libsyncWrite(root, ds, ops);
        if (failAnswer) throw new Error(READ_ONLY);
        return n;
      },
    },
    library,
    settings: () => ({ cindralRoot: '', sync: oldSync() }),
    enabled: true,
    now: () => 1_700_000_000_000,
    timeLabel: () => 'T',
  });
  if (cut === 'write answer') await store.run('start');
  else {
    const release = f.hold('libsyncWrite');
    const started = store.run('start');
    await vi.waitFor(() => expect(writes(f, 'a')).toHaveLength(1));
    f.fail('libsyncRead', readError);
    release();
    await started;
  }
  return { store, heal: () => ((failAnswer = false), f.fail('libsyncRead', null)) };
}

describe('a start after writes that failed', () => {
  const missing = '동기화 폴더가 없습니다: /x — 드라이브나 클라우드 폴더가 연결되어 있는지 확인해 주세요';

  /** One device's data folder: the library file, whose saves can be refused, and the page's other files. */
  function disk(nodes: LibraryNode[]) {
    const files = new Map([[LIBRARY_STORE, testLibrary(nodes).text]]);
    const inner = memoryBridge(files);
    const d = {
      files,
      stores: new Map<string, string>(),
      refuse: false,
      bridge: {
        ...inner,
        storeWrite: async (name: string, text: string) => {
          if (d.refuse) throw new Error(READ_ONLY);
          return inner.storeWrite(name, text);
        },
      } as LibraryBridge,
    };
    return d;
  }
  type Disk = ReturnType<typeof disk>;

  async function start(f: FakeFolder, dev: string, d: Disk) {
    const lib = testLibrary([], d.bridge);
    await lib.load();
    const x = device(f, dev, lib, { stores: d.stores });
    await x.store.run('start');
    return x;
  }
  /** What the shell does before the window closes. */
  const close = (x: { store: SyncStore; lib: LibraryStore }) => x.store.keepNow(() => x.lib.flush());

  async function pair() {
    const f = new FakeFolder();
    const da = disk([pl('p', 'P'), pl('q', 'Q')]);
    const a = await start(f, 'a', da);
    const b = device(f, 'b', testLibrary());
    b.lib.seeded = true;
    await b.store.run('start');
    await close(a);
    return { f, da, a, b };
  }

  it("edits the folder never took are written by the next start, beside the other device's edits made meanwhile", async () => {
    const { f, da, a, b } = await pair();
    f.fail('libsyncWrite', missing);
    a.lib.rename('p', 'Renamed while away');
    const added = a.lib.addItem(null, { kind: 'clip', name: 'Added while away', videoId: 'v1'.padEnd(11, '_'), url: '' });
    await a.store.flush();
    expect(a.store.message).toBe(SAVE_FAILED + missing);
    await close(a);
    f.fail('libsyncWrite', null);
    b.lib.rename('q', 'Renamed on b');
    await b.store.flush();

    const again = await start(f, 'a', da);
    expect(again.store.state).toBe('ok');
    const expected = [`${added}:Added while away`, 'p:Renamed while away', 'q:Renamed on b'].sort();
    expect(names(again.lib)).toEqual(expected);
    await b.store.run('manual');
    expect(names(b.lib)).toEqual(expected);
    // Written once: the start after that finds nothing left to write.
    await close(again);
    const count = writes(f, 'a').length;
    await start(f, 'a', da);
    expect(writes(f, 'a')).toHaveLength(count);
  });

  it("a field another device changed after the edit the folder never took keeps that device's value at the next start, as it does while running", async () => {
    const { f, da, a, b } = await pair();
    f.fail('libsyncWrite', missing);
    a.lib.rename('p', 'Mine, earlier');
    a.lib.rename('q', 'Mine too');
    await a.store.flush();
    await close(a);
    f.fail('libsyncWrite', null);
    b.lib.rename('p', 'Theirs, later');
    await b.store.flush();
    const before = writes(f, 'a').length;
    const again = await start(f, 'a', da);
    expect(again.store.state).toBe('ok');
    expect(writes(f, 'a').slice(before).flatMap((c) => c.ops)).toEqual([{ r: 'q', f: 'name', v: 'Mine too' }]);
    expect(names(again.lib)).toEqual(['p:Theirs, later', 'q:Mine too']);
    await b.store.run('manual');
    expect(names(b.lib)).toEqual(names(again.lib));
  });

  it('a field written, then edited again while the folder read as away, keeps the later edit at the next start', async () => {
    // The baseline kept is the last read's, behind the write that landed: the folder's value then
    // is this device's own, not another's edit.
    const { f, da, a } = await pair();
    a.lib.rename('q', 'Written');
    await a.store.flush();
    const back = f.takeAway();
    await a.store.run('manual');
    expect(a.store.message).toBe(NO_LOGS);
    a.lib.rename('q', 'Edited away');
    await a.store.flush();
    await a.lib.flush();
    await close(a);
    back();
    const again = await start(f, 'a', da);
    expect(again.store.state).toBe('ok');
    expect(names(again.lib)).toEqual(['p:P', 'q:Edited away']);
    expect(f.read('', 'b').records.q!.name).toBe('Edited away');
  });

  it('a start whose write of them fails keeps the library as it is, and the poll writes them', async () => {
    const { f, da, a } = await pair();
    f.fail('libsyncWrite', missing);
    a.lib.rename('p', 'Renamed while away');
    await a.store.flush();
    await close(a);
    const again = await start(f, 'a', da);
    expect([again.store.state, again.store.message, again.store.joined]).toEqual(['error', SAVE_FAILED + missing, false]);
    expect(names(again.lib)).toEqual(['p:Renamed while away', 'q:Q']);
    f.fail('libsyncWrite', null);
    await again.store.poll();
    await vi.waitFor(() => expect(again.store.running).toBe(false));
    expect(again.store.state).toBe('ok');
    expect(f.read('', 'b').records.p!.name).toBe('Renamed while away');
  });

  it('a rename written into an empty folder in its place, the window closed before the folder is back, is written by the next start', async () => {
    const { f, da, a } = await pair();
    const back = f.takeAway(); // an empty mount point: what is written there is hidden once the drive is back
    a.lib.rename('p', 'Renamed over the stand-in');
    // The write lands there, and the library file is saved, before a read finds the folder away.
    await a.store.flush();
    await a.lib.flush();
    await a.store.run('manual');
    expect(a.store.state).toBe('error');
    await close(a);
    back();
    const again = await start(f, 'a', da);
    expect(again.store.state).toBe('ok');
    expect(names(again.lib)).toEqual(['p:Renamed over the stand-in', 'q:Q']);
    expect(f.read('', 'b').records.p!.name).toBe('Renamed over the stand-in');
  });

  it('a start while the folder is still away writes nothing into what stands in its place, and writes the rename once it is back', async () => {
    const { f, da, a } = await pair();
    const back = f.takeAway();
    a.lib.rename('p', 'Renamed over the stand-in');
    await a.store.flush();
    await a.lib.flush();
    await a.store.run('manual');
    await close(a);
    const stray = writes(f, 'a').length;
    const again = await start(f, 'a', da);
    expect(again.store.state).toBe('error');
    expect(again.store.message).toMatch(/^동기화 폴더에서 삭제 기록 없이 사라진 항목이 \d+개/);
    expect(writes(f, 'a')).toHaveLength(stray);
    expect(names(again.lib)).toEqual(['p:Renamed over the stand-in', 'q:Q']);
    back();
    await again.store.poll();
    await vi.waitFor(() => expect(again.store.running).toBe(false));
    expect(again.store.state).toBe('ok');
    expect(names(again.lib)).toEqual(['p:Renamed over the stand-in', 'q:Q']);
    expect(f.read('', 'b').records.p!.name).toBe('Renamed over the stand-in');
  });

  it('edits held while the folder read as away, the window closed, are not written into the empty folder at the next start but into the folder once it is back', async () => {
    const { f, da, a } = await pair();
    const back = f.takeAway(); // an empty mount point, found before any edit was written into it
    await a.store.run('manual');
    expect(a.store.state).toBe('error');
    a.lib.rename('p', 'Held');
    await a.store.flush();
    await a.lib.flush();
    await close(a);
    const before = writes(f, 'a').length;
    const again = await start(f, 'a', da);
    expect([again.store.state, again.store.message]).toEqual(['error', NO_LOGS]);
    expect(writes(f, 'a')).toHaveLength(before);
    expect(names(again.lib)).toEqual(['p:Held', 'q:Q']);
    back();
    await again.store.poll();
    await vi.waitFor(() => expect(again.store.running).toBe(false));
    expect(again.store.state).toBe('ok');
    expect(names(again.lib)).toEqual(['p:Held', 'q:Q']);
    expect(f.read('', 'b').records.p!.name).toBe('Held');
  });

  it('an item the library file lacks is not taken for a deletion: it comes back with the read', async () => {
    const { f, da } = await pair();
    // An older copy of the file put back, without one of the items.
    da.files.set(LIBRARY_STORE, testLibrary([pl('p', 'P')]).text);
    const again = await start(f, 'a', da);
    expect(again.store.state).toBe('ok');
    expect(names(again.lib)).toEqual(['p:P', 'q:Q']);
    expect(f.read('', 'a').gone).toEqual([]);
  });

  it.each([
    ['the read after it fails', 'read after', false],
    ['the write lands and answers a failure', 'write answer', false],
    ['the read after it fails, the data folder refusing writes till after the edit', 'read after', true],
    ['the write lands and answers a failure, the data folder refusing writes till after the edit', 'write answer', true],
  ] as const)('a rename saved after a join cut past its write (%s) is written by the next start, not read back over', async (_, cut, refusing) => {
    const f = new FakeFolder();
    const da = disk([pl('p', 'P'), pl('q', 'Q')]);
    const lib = testLibrary([], da.bridge);
    await lib.load();
    const inner = f.bridge('a', da.stores);
    da.refuse = refusing;
    const { store, heal } = await startCutJoin(
      f,
      {
        ...inner,
        // The kept baseline is a file of the data folder too.
        storeWrite: async (name, text) => {
          if (da.refuse) throw new Error(READ_ONLY);
          return inner.storeWrite(name, text);
        },
      },
      lib,
      cut,
      'folder unreachable',
    );
    expect([store.state, store.joined, f.read('', 'a').own]).toEqual(['error', false, true]);
    lib.rename('p', 'Renamed after the cut');
    await vi.advanceTimersByTimeAsync(1000);
    da.refuse = false;
    // The window closes before the join is tried again.
    await close({ store, lib });
    expect(da.files.get(LIBRARY_STORE)).toContain('Renamed after the cut');
    heal();
    const again = await start(f, 'a', da);
    expect(again.store.state).toBe('ok');
    expect(names(again.lib)).toEqual(['p:Renamed after the cut', 'q:Q']);
    expect(f.read('', 'b').records.p!.name).toBe('Renamed after the cut');
  });

  it("another device's edit that was read but never saved to the library file is not written back over", async () => {
    const { f, da, a, b } = await pair();
    b.lib.rename('q', 'Renamed on b');
    await b.store.flush();
    da.refuse = true;
    await a.store.run('changed');
    expect(names(a.lib)).toEqual(['p:P', 'q:Renamed on b']);
    await close(a);
    da.refuse = false;
    const before = writes(f, 'a').length;
    const again = await start(f, 'a', da);
    expect(writes(f, 'a').slice(before).flatMap((c) => c.ops)).toEqual([]);
    expect(names(again.lib)).toEqual(['p:P', 'q:Renamed on b']);
  });
});

describe('a first join cut after its write', () => {
  async function cutJoin(cut: 'read after' | 'write answer', others: boolean) {
    const f = new FakeFolder();
    if (others) await device(f, 'b', testLibrary([pl('q', 'Theirs')])).store.run('start');
    const lib = testLibrary([pl('p', 'Original'), pl('r', 'Other')]);
    const { store, heal } = await startCutJoin(f, f.bridge('a', new Map<string, string>()), lib, cut, READ_ONLY);
    expect([store.state, store.joined]).toEqual(['error', false]);
    expect(f.read('', 'a').own).toBe(true);
    return { f, lib, store, heal };
  }

  it.each([
    ['read after', false],
    ['read after', true],
    ['write answer', false],
    ['write answer', true],
  ] as const)('an edit made before the retried join (%s the write fails; other logs: %s) is written, never read back over', async (cut, others) => {
    const { f, lib, store, heal } = await cutJoin(cut, others);
    lib.rename('p', 'Renamed after the cut');
    heal();
    await store.poll();
    await vi.waitFor(() => expect(store.running).toBe(false));
    expect([store.state, store.joined]).toEqual(['ok', true]);
    const expected = ['p:Renamed after the cut', 'r:Other', ...(others ? ['q:Theirs'] : [])].sort();
    expect(names(lib)).toEqual(expected);
    expect(f.read('', 'b').records.p!.name).toBe('Renamed after the cut');
    // Only the edit is written again: the rest of the log is the join's.
    expect(writes(f, 'a').at(-1)!.ops).toEqual([{ r: 'p', f: 'name', v: 'Renamed after the cut' }]);
  });

  it('a deletion made before the retried join is written too; an item it never had stays', async () => {
    const { f, lib, store, heal } = await cutJoin('read after', true);
    lib.remove('r');
    heal();
    await store.poll();
    await vi.waitFor(() => expect(store.running).toBe(false));
    expect(store.state).toBe('ok');
    expect(names(lib)).toEqual(['p:Original', 'q:Theirs']);
    expect(f.read('', 'b').gone).toEqual(['r']);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIBRARY_STORE } from '../library/library.svelte';
import { clip, folder, memoryBridge, pl, testLibrary } from '../library/test-kit';
import { fromRecords } from './records';
import { KEPT_BASELINE_STORE, NO_LOGS, OWN_LOG_SHORT, SAVE_FAILED, SyncStore, UNREADABLE_MERGE, vanishedItems, WROTE_SINCE_LIMIT } from './sync.svelte';
import { device, FakeFolder, names, oldSync, writes } from './test-kit';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('first join', () => {
  const mine = () => [folder('f', 'Mine', [pl('p', 'List')])];
  const seedDataset = async (f: FakeFolder) => {
    const other = device(f, 'other', testLibrary([pl('q', 'Theirs'), pl('p', 'List remote')]));
    await other.store.run('start');
    return other;
  };

  it('joins an empty dataset with every field of every record, the root record too', async () => {
    const f = new FakeFolder();
    const lib = testLibrary(mine());
    lib.setSortMode(null, 'name');
    const a = device(f, 'a', lib);
    await a.store.run('start');
    const written = writes(f, 'a')[0]!.ops!;
    expect(written).toContainEqual({ r: '@root', f: 'rootSort', v: 'name' });
    expect(new Set(written.map((o) => o.r))).toEqual(new Set(['@root', 'f', 'p']));
    expect(a.store.state).toBe('ok');
    expect(a.store.joined).toBe(true);
    expect(lib.snapshots).toHaveLength(0);
  });

  it('a device that already has its log applies the merged records and writes nothing', async () => {
    const f = new FakeFolder();
    await seedDataset(f);
    const lib = testLibrary([pl('p', 'List')]);
    const again = device(f, 'other', lib);
    await again.store.run('start');
    expect(writes(f, 'other')).toHaveLength(1);
    expect(names(lib)).toEqual(['p:List remote', 'q:Theirs']);
  });

  it('a seeded library gives way to the dataset', async () => {
    const f = new FakeFolder();
    await seedDataset(f);
    const lib = testLibrary(mine());
    lib.seeded = true;
    const a = device(f, 'a', lib);
    await a.store.run('start');
    expect(writes(f, 'a')[0]!.ops).toEqual([]);
    expect(names(lib)).toEqual(['p:List remote', 'q:Theirs']);
    expect(lib.snapshots).toHaveLength(0);
  });

  it('a library that was not seeded adds only what the dataset lacks, after a snapshot', async () => {
    const f = new FakeFolder();
    await seedDataset(f);
    const lib = testLibrary(mine());
    const a = device(f, 'a', lib);
    await a.store.run('start');
    expect(new Set(writes(f, 'a')[0]!.ops!.map((o) => o.r))).toEqual(new Set(['f']));
    expect(lib.snapshots.map((s) => s.name)).toEqual(['동기화 합류 전 T']);
    expect(names(lib)).toEqual(['f:Mine', 'p:List remote', 'q:Theirs']);
  });

  it('with an old base, writes only what changed since it, deletions included', async () => {
    const f = new FakeFolder();
    await seedDataset(f);
    const base = testLibrary([pl('p', 'List remote'), pl('q', 'Theirs')]).text;
    const lib = testLibrary([pl('p', 'List renamed')]);
    const a = device(f, 'a', lib, { stores: new Map([['library.base.jsonl', base], ['library.gh-sha.txt', 'x']]) });
    await a.store.run('start');
    const ops = writes(f, 'a')[0]!.ops!;
    expect(ops).toContainEqual({ r: 'p', f: 'name', v: 'List renamed' });
    expect(ops).toContainEqual({ r: 'q', v: null });
    expect(names(lib)).toEqual(['p:List renamed']);
    expect([...a.stores.keys()]).toEqual([KEPT_BASELINE_STORE]);
  });

  it.each([
    ['with a base: the three-way result', true, ['c:Local edit', 'p:From the file']],
    ['without a base: the file replaces the local text', false, ['p:From the file']],
  ])('finishes the old file sync %s', async (_name, withBase, expected) => {
    const f = new FakeFolder();
    const baseText = testLibrary([pl('p', 'Base')]).text;
    const fileText = testLibrary([pl('p', 'From the file')]).text;
    const lib = testLibrary([pl('p', 'Base'), clip('c', 'Local edit')]);
    const stores = new Map(withBase ? [['library.base.jsonl', baseText]] : []);
    const a = device(f, 'a', lib, { stores, files: new Map([['/abs/old.jsonl', fileText]]), sync: oldSync('file', 'old.jsonl') });
    await a.store.run('start');
    expect(names(lib)).toEqual(expected);
    expect(a.settings.sync.mode).toBe('none');
    expect([...a.stores.keys()]).toEqual([KEPT_BASELINE_STORE]);
  });
});

describe('passes and flushes', () => {
  async function joinedPair() {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([folder('f', 'F', [pl('p', 'P')])]));
    await a.store.run('start');
    const b = device(f, 'b', testLibrary());
    b.lib.seeded = true;
    await b.store.run('start');
    return { f, a, b };
  }

  it('edits on one device reach the other through a poll', async () => {
    const { a, b } = await joinedPair();
    const id = a.lib.addFolder(null, 'New')!;
    a.lib.rename('p', 'Renamed');
    a.store.schedule();
    await vi.advanceTimersByTimeAsync(300);
    await b.store.poll();
    await vi.waitFor(() => expect(b.store.running).toBe(false));
    expect(names(b.lib)).toEqual(['f:F', `${id}:New`, 'p:Renamed'].sort());
    a.lib.remove('p');
    await a.store.flush();
    await b.store.poll();
    await vi.waitFor(() => expect(names(b.lib)).toEqual(['f:F', `${id}:New`].sort()));
    expect(b.lib.text).toBe(a.lib.text);
  });

  it('a write of this device never hides a write of the other that it has not read', async () => {
    // Both edit within one poll period: the second to write still polls the first one's edit.
    const { a, b } = await joinedPair();
    const id = a.lib.addFolder(null, 'From a')!;
    a.lib.rename('p', 'Renamed by a');
    await a.store.flush();
    b.lib.rename('f', 'Renamed by b');
    await b.store.flush();
    for (const s of [b, a]) {
      await s.store.poll();
      await vi.waitFor(() => expect(s.store.running).toBe(false));
    }
    expect(names(b.lib)).toEqual(['f:Renamed by b', `${id}:From a`, 'p:Renamed by a'].sort());
    expect(b.lib.text).toBe(a.lib.text);
    // Once read, a poll finds nothing new, and this device's own writes start no read.
    const reads = () => a.store.running;
    await a.store.poll();
    expect(reads()).toBe(false);
    a.lib.rename('p', 'Again');
    await a.store.flush();
    await a.store.poll();
    expect(reads()).toBe(false);
  });

  it('a burst of edits gives one write, the given delay after the last', async () => {
    const { f, a } = await joinedPair();
    const before = writes(f, 'a').length;
    for (const name of ['1', '2', '3']) {
      a.lib.rename('p', name);
      a.store.schedule();
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(writes(f, 'a')).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(100);
    expect(writes(f, 'a').slice(before).map((c) => c.ops)).toEqual([[{ r: 'p', f: 'name', v: '3' }]]);
  });

  it('an edit made while a pass reads makes exactly one more pass, which writes it first', async () => {
    const { f, a } = await joinedPair();
    const readsBefore = f.calls.filter((c) => c.dev === 'a' && c.cmd === 'libsyncRead').length;
    const release = f.hold('libsyncRead');
    const done = a.store.run('manual');
    await vi.advanceTimersByTimeAsync(0);
    a.lib.rename('p', 'During');
    release();
    await vi.advanceTimersByTimeAsync(0);
    await done;
    const reads = f.calls.filter((c) => c.dev === 'a' && c.cmd === 'libsyncRead');
    const tail = f.calls.filter((c) => c.dev === 'a').slice(-4).map((c) => c.cmd);
    expect(tail).toEqual(['libsyncRead', 'libsyncWrite', 'libsyncSig', 'libsyncRead']);
    expect(reads.length - readsBefore).toBe(2);
    expect(a.store.state).toBe('ok');
    expect(names(a.lib)).toContain('p:During');
  });

  it('flushes run one after another, each writing only what is new', async () => {
    const { f, a } = await joinedPair();
    const release = f.hold('libsyncWrite');
    a.lib.rename('p', 'One');
    const first = a.store.flush();
    await vi.advanceTimersByTimeAsync(0);
    a.lib.rename('f', 'Two');
    const second = a.store.flush();
    release();
    await Promise.all([first, second]);
    expect(writes(f, 'a').slice(-2).map((c) => c.ops)).toEqual([[{ r: 'p', f: 'name', v: 'One' }], [{ r: 'f', f: 'name', v: 'Two' }]]);
  });

  it('a failed write keeps the edits for the next flush, even in the middle of a burst', async () => {
    const { f, a } = await joinedPair();
    a.lib.rename('p', 'One');
    f.fail('libsyncWrite', 'disk full');
    await a.store.flush();
    expect(a.store.state).toBe('error');
    expect(a.store.message).toBe('저장 실패: disk full');
    a.lib.rename('f', 'Two');
    f.fail('libsyncWrite', null);
    await a.store.flush();
    expect(writes(f, 'a').at(-1)!.ops).toEqual([
      { r: 'f', f: 'name', v: 'Two' },
      { r: 'p', f: 'name', v: 'One' },
    ]);
    // A good write does not clear an error by itself; the next pass does.
    expect(a.store.state).toBe('error');
    await a.store.run('manual');
    expect(a.store.state).toBe('ok');
  });

  it('a failed write is tried again at the next poll, with no new edit', async () => {
    const { f, a } = await joinedPair();
    a.lib.rename('p', 'One');
    f.fail('libsyncWrite', 'disk full');
    await a.store.flush();
    expect(a.store.state).toBe('error');
    const tried = writes(f, 'a').length;
    f.fail('libsyncWrite', null);
    await a.store.poll();
    await vi.waitFor(() => expect(a.store.running).toBe(false));
    expect(writes(f, 'a').length).toBe(tried + 1);
    expect(writes(f, 'a').at(-1)!.ops).toEqual([{ r: 'p', f: 'name', v: 'One' }]);
    expect(a.store.state).toBe('ok');
  });

  it('a first join that failed is tried again by the poll, the failure shown until it works', async () => {
    const f = new FakeFolder();
    await device(f, 'b', testLibrary([pl('q', 'Theirs')])).store.run('start');
    const a = device(f, 'a', testLibrary([pl('p', 'Mine')]));
    const settle = async () => {
      await a.store.poll();
      await vi.waitFor(() => expect(a.store.running).toBe(false));
    };
    // Before the first pass the poll starts nothing: the join is the start's.
    await settle();
    expect(f.calls.filter((c) => c.dev === 'a')).toEqual([]);
    f.fail('libsyncRead', 'folder unreachable');
    await a.store.run('start');
    expect([a.store.state, a.store.message, a.store.joined]).toEqual(['error', 'folder unreachable', false]);
    await settle();
    expect(f.calls.filter((c) => c.dev === 'a' && c.cmd === 'libsyncRead')).toHaveLength(2);
    expect([a.store.state, a.store.message]).toEqual(['error', 'folder unreachable']);
    f.fail('libsyncRead', null);
    await settle();
    expect([a.store.state, a.store.joined]).toEqual(['ok', true]);
    expect(names(a.lib)).toEqual(['p:Mine', 'q:Theirs']);
  });

  it('a merged text the library cannot read fails the pass and leaves the library alone', async () => {
    const { a, b } = await joinedPair();
    b.lib.rename('p', 'From b');
    await b.store.flush();
    const text = a.lib.text;
    const load = vi.spyOn(a.lib, 'loadText').mockReturnValue(false);
    await a.store.run('manual');
    expect(a.store.state).toBe('error');
    expect(a.store.message).toBe(UNREADABLE_MERGE);
    expect(a.lib.text).toBe(text);
    load.mockRestore();
  });
});

describe('a merge that brings nothing new', () => {
  async function pair() {
    const f = new FakeFolder();
    const files = new Map<string, string>();
    const a = device(f, 'a', testLibrary([folder('f', 'F', [pl('p', 'P')]), clip('c', 'C')], memoryBridge(files)));
    await a.store.run('start');
    const b = device(f, 'b', testLibrary());
    b.lib.seeded = true;
    await b.store.run('start');
    await vi.advanceTimersByTimeAsync(1000);
    return { f, a, b, files };
  }

  it('this device’s own write coming back is not loaded or saved by the pass; the next edit is diffed against it', async () => {
    const { f, a, files } = await pair();
    const load = vi.spyOn(a.lib, 'loadText');
    const file = files.get(LIBRARY_STORE);
    a.lib.rename('p', 'Mine');
    const tree = a.lib.nodes;
    await a.store.run('manual');
    expect(a.store.state).toBe('ok');
    expect(load).not.toHaveBeenCalled();
    expect(a.lib.nodes).toBe(tree);
    expect(files.get(LIBRARY_STORE)).toBe(file);
    expect(writes(f, 'a').at(-1)!.ops).toEqual([{ r: 'p', f: 'name', v: 'Mine' }]);
    // The edit's own save still follows it.
    await vi.advanceTimersByTimeAsync(500);
    expect(files.get(LIBRARY_STORE)).toBe(a.lib.text);
    a.lib.toggleFav('c');
    await a.store.flush();
    expect(writes(f, 'a').at(-1)!.ops).toEqual([{ r: 'c', f: 'fav', v: true }]);
  });

  it('a change from elsewhere is loaded as before', async () => {
    const { a, b } = await pair();
    const load = vi.spyOn(a.lib, 'loadText');
    b.lib.rename('p', 'From b');
    await b.store.flush();
    a.lib.rename('c', 'Mine');
    await a.store.run('changed');
    expect(load).toHaveBeenCalledTimes(1);
    expect(names(a.lib)).toEqual(['c:Mine', 'f:F', 'p:From b']);
    expect(a.lib.text).toBe(b.lib.text.replace('"name":"C"', '"name":"Mine"'));
  });

  it.each([
    ['an empty folder only takes its own edits back: nothing is loaded, the unread file is kept', false],
    ['a folder holding another device’s library is loaded, and saving goes on', true],
  ])('a library whose file could not be read: %s', async (_what, fromElsewhere) => {
    const f = new FakeFolder();
    if (fromElsewhere) await device(f, 'other', testLibrary([pl('q', 'Theirs')])).store.run('start');
    const unread = testLibrary([pl('old', 'Everything I had')]).text;
    const files = new Map([[LIBRARY_STORE, unread]]);
    const bridge = memoryBridge(files);
    const read = bridge.storeRead;
    bridge.storeRead = async (name) => {
      if (name === LIBRARY_STORE) throw new Error('I/O error');
      return read(name);
    };
    const lib = testLibrary([], bridge);
    await lib.load();
    expect(lib.problem).not.toBe('');
    lib.addFolder(null, 'After');
    const load = vi.spyOn(lib, 'loadText');
    const a = device(f, 'a', lib);
    await a.store.run('start');
    await vi.advanceTimersByTimeAsync(2000);
    await lib.flush();
    expect(a.store.state).toBe('ok');
    expect(load.mock.calls.length > 0).toBe(fromElsewhere);
    expect(lib.problem === '').toBe(fromElsewhere);
    if (fromElsewhere) expect(files.get(LIBRARY_STORE)).toBe(lib.text);
    else expect(files.get(LIBRARY_STORE)).toBe(unread);
    expect(names(lib).map((n) => n.split(':')[1])).toEqual(fromElsewhere ? ['After', 'Theirs'] : ['After']);
  });
});

describe('the library is never lost', () => {
  /** A poll finds the folder away; `id` is renamed and flushed meanwhile; the folder comes back as
   *  it was when last read (its signature unmoved), and the next poll runs. */
  async function renameWhileAway(f: FakeFolder, a: ReturnType<typeof device>, lib: ReturnType<typeof testLibrary>, id: string, name: string) {
    const back = f.takeAway();
    await a.store.poll();
    await vi.waitFor(() => expect(a.store.running).toBe(false));
    expect(a.store.message).toBe(NO_LOGS);
    lib.rename(id, name);
    await a.store.flush();
    back();
    await a.store.poll();
    await vi.waitFor(() => expect(a.store.running).toBe(false));
  }

  it('a read with no logs at all once joined is not applied; the next pass tries again', async () => {
    const f = new FakeFolder();
    const lib = testLibrary([pl('p', 'Keep me')]);
    const a = device(f, 'a', lib);
    await a.store.run('start');
    const back = f.takeAway(); // the folder is unmounted or not synced yet
    const before = lib.text;
    const writesBefore = writes(f, 'a').length;
    await a.store.run('resume');
    expect(a.store.state).toBe('error');
    expect(a.store.message).toBe(NO_LOGS);
    expect(lib.text).toBe(before);
    expect(writes(f, 'a')).toHaveLength(writesBefore);
    back();
    await a.store.run('resume');
    expect(a.store.state).toBe('ok');
    expect(names(lib)).toEqual(['p:Keep me']);
  });

  it('while the folder stays away the polls keep its failure on show, and a pass the user asks for shows that it runs', async () => {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([pl('p', 'Keep me')]));
    await a.store.run('start');
    // What the status shows while each pass reads, and after it.
    const shown: string[] = [];
    const seen = (when: string) => shown.push(`${when} ${a.store.state} ${a.store.message === NO_LOGS ? 'away' : a.store.message}`);
    f.onCall = (cmd) => {
      if (cmd === 'libsyncRead') seen('read');
    };
    const back = f.takeAway();
    const settle = async (go: () => Promise<void>) => {
      await go();
      await vi.waitFor(() => expect(a.store.running).toBe(false));
      seen('after');
    };
    await settle(() => a.store.poll());
    await settle(() => a.store.poll());
    await settle(() => a.store.poll());
    await settle(() => a.store.run('manual'));
    back();
    await settle(() => a.store.poll());
    expect(shown).toEqual([
      'read syncing ', // the first pass that finds it away
      'after error away',
      'read error away',
      'after error away',
      'read error away',
      'after error away',
      'read syncing ',
      'after error away',
      'read error away', // back: the failure stays until the pass that finds it so ends
      'read syncing ', // which writes what was held, and reads again
      'after ok ',
    ]);
  });

  it('an edit made while the folder reads as away is written by the first poll once it is back', async () => {
    const f = new FakeFolder();
    const lib = testLibrary([pl('p', 'Keep me'), pl('q', 'Q')]);
    const a = device(f, 'a', lib);
    await a.store.run('start');
    await renameWhileAway(f, a, lib, 'q', 'Edited away');
    expect(a.store.state).toBe('ok');
    expect(f.read('', 'a').records.q?.name).toBe('Edited away');
    expect(names(lib)).toEqual(['p:Keep me', 'q:Edited away']);
  });

  it('a field written after the last read and edited again while the folder reads as away keeps the later edit', async () => {
    const f = new FakeFolder();
    const lib = testLibrary([pl('p', 'P'), pl('q', 'Q')]);
    const a = device(f, 'a', lib);
    await a.store.run('start');
    lib.rename('q', 'Written');
    await a.store.flush(); // lands in the folder, and no read follows it
    await renameWhileAway(f, a, lib, 'q', 'Edited away');
    expect(a.store.state).toBe('ok');
    expect(names(lib)).toEqual(['p:P', 'q:Edited away']);
    expect(f.read('', 'a').records.q?.name).toBe('Edited away');
  });

  it('a device alone in its folder, writing on and on, reads it again before the values it wrote since pile up, and still keeps a later edit made while away', async () => {
    // Alone, nothing but its own writes moves the folder, so no poll reads it: the values written
    // since the last read were kept all session, one more for each.
    const f = new FakeFolder();
    const lib = testLibrary([pl('p', 'P'), pl('q', 'Q')]);
    const a = device(f, 'a', lib);
    await a.store.run('start');
    const reads = () => f.calls.filter((c) => c.cmd === 'libsyncRead').length;
    const before = reads();
    for (let i = 0; i < 3 * WROTE_SINCE_LIMIT; i++) {
      lib.rename('p', `P ${i}`);
      await a.store.flush();
      await a.store.poll();
      await vi.waitFor(() => expect(a.store.running).toBe(false));
    }
    expect(reads() - before).toBeGreaterThanOrEqual(2);
    expect(reads() - before).toBeLessThanOrEqual(3);
    expect(names(lib)).toEqual([`p:P ${3 * WROTE_SINCE_LIMIT - 1}`, 'q:Q']);
    lib.rename('q', 'Written');
    await a.store.flush();
    await renameWhileAway(f, a, lib, 'q', 'Edited away');
    expect(a.store.state).toBe('ok');
    expect(f.read('', 'a').records.q?.name).toBe('Edited away');
  });

  it('a write that went into a copy of the folder standing in for it (filled from the repository) is written again once the folder is back without it', async () => {
    // The drive goes and the repository round fills its empty mount point with copies of every
    // log, this device's own among them: the folder looks whole, and the write lands there. The
    // drive is back before the next round sent that write up: its own log lacks it.
    const f = new FakeFolder();
    const lib = testLibrary([pl('p', 'P'), pl('q', 'Q')]);
    const a = device(f, 'a', lib);
    await a.store.run('start');
    const logs = f.logs.get('')!;
    const drive = new Map([...logs].map(([d, log]) => [d, [...log]]));
    lib.rename('q', 'Written over the copy');
    await a.store.flush();
    logs.clear();
    for (const [d, log] of drive) logs.set(d, log);
    for (let i = 0; i < 3; i++) {
      await a.store.poll();
      await vi.waitFor(() => expect(a.store.running).toBe(false));
      expect(names(lib)).toEqual(['p:P', 'q:Written over the copy']);
      if (i === 0) expect([a.store.state, a.store.message]).toEqual(['error', OWN_LOG_SHORT]);
    }
    expect(a.store.state).toBe('ok');
    expect(f.read('', 'a').records.q?.name).toBe('Written over the copy');
  });

  describe('a shared folder that goes missing after the join', () => {
    const nine = () => [folder('f', 'F', [pl('p1', 'P1'), pl('p2', 'P2'), clip('c1', 'C1')]), ...['p3', 'p4', 'p5', 'p6', 'p7'].map((id) => pl(id, id.toUpperCase()))];
    async function pairOnNine() {
      const f = new FakeFolder();
      const a = device(f, 'a', testLibrary(nine()));
      await a.store.run('start');
      const b = device(f, 'b', testLibrary());
      b.lib.seeded = true;
      await b.store.run('start');
      expect(names(b.lib)).toHaveLength(9);
      return { f, a, b, logs: f.logs.get('')! };
    }

    // The store of this program refuses the write; a host that made the folder again, or a
    // drive whose empty mount point stays, takes it as the one line of a new folder.
    it.each([
      ['the write is refused', true],
      ['the write lands in an empty folder', false],
    ])('%s: neither library loses an item, and both catch up once it is back', async (_name, refused) => {
      const { f, a, b } = await pairOnNine();
      const back = f.takeAway();
      const textA = a.lib.text;
      const textB = b.lib.text;
      const missing = '동기화 폴더가 없습니다: /x — 드라이브나 클라우드 폴더가 연결되어 있는지 확인해 주세요';
      if (refused) f.fail('libsyncWrite', missing);
      a.lib.rename('p1', 'Renamed');
      const renamed = a.lib.text;
      await a.store.run('manual');
      expect(a.store.state).toBe('error');
      expect(a.store.message).toBe(refused ? SAVE_FAILED + missing : vanishedItems(9));
      expect(a.lib.text).toBe(renamed);
      // The other device, untouched, polls: it reads what is there and refuses it too.
      await b.store.poll();
      await vi.waitFor(() => expect(b.store.running).toBe(false));
      expect(b.lib.text).toBe(textB);
      if (!refused) expect(b.store.message).toBe(vanishedItems(9));
      // Passes keep trying, and keep refusing, while the folder is gone.
      await a.store.run('manual');
      expect(a.store.state).toBe('error');
      expect(a.lib.text).toBe(renamed);
      expect(textA).not.toBe(renamed);

      f.fail('libsyncWrite', null);
      back();
      a.lib.rename('p2', 'Back');
      await a.store.run('manual');
      expect(a.store.state).toBe('ok');
      await b.store.poll();
      await vi.waitFor(() => expect(b.store.running).toBe(false));
      expect(b.store.state).toBe('ok');
      expect(names(a.lib)).toHaveLength(9);
      expect(names(a.lib)).toContain('p2:Back');
      expect(names(a.lib)).toContain('p1:Renamed');
      expect(b.lib.text).toBe(a.lib.text);
    });

    it('edits made while the folder read as away are written once it is back, unless the folder changed them since', async () => {
      const { f, a, b } = await pairOnNine();
      const back = f.takeAway(); // an empty mount point: what is written here is hidden once the drive is back
      a.lib.rename('p1', 'Mine');
      a.lib.rename('p3', 'Mine too');
      await a.store.run('manual');
      expect(a.store.message).toBe(vanishedItems(9));
      a.lib.rename('p4', 'While away');
      await a.store.run('manual');
      expect(a.store.state).toBe('error');
      const strayWrites = writes(f, 'a').length;
      back();
      // Meanwhile the other device, which saw the folder all along, renamed one of them later.
      b.lib.rename('p1', 'Theirs, later');
      await b.store.flush();
      await a.store.run('back');
      expect(a.store.state).toBe('ok');
      expect(writes(f, 'a')).toHaveLength(strayWrites + 1);
      expect(writes(f, 'a').at(-1)!.ops!.map((o) => `${o.r}:${String(o.v)}`)).toEqual(['p3:Mine too', 'p4:While away']);
      expect(names(a.lib)).toEqual(expect.arrayContaining(['p1:Theirs, later', 'p3:Mine too', 'p4:While away']));
      await b.store.poll();
      await vi.waitFor(() => expect(b.store.running).toBe(false));
      expect(b.lib.text).toBe(a.lib.text);
    });

    it('a write that reached a folder half synced is not written again when it reads whole', async () => {
      const { f, a, logs } = await pairOnNine();
      const theirs = logs.get('b');
      logs.delete('b');
      const own = logs.get('a')!;
      logs.set('a', own.slice(0, 3)); // a cloud folder still bringing this device's log back
      const whole = [...own];
      a.lib.rename('p1', 'Mine');
      await a.store.run('manual');
      expect(a.store.state).toBe('error');
      const landed = logs.get('a')!.slice(3);
      logs.set('a', [...whole, ...landed]);
      if (theirs) logs.set('b', theirs);
      const before = writes(f, 'a').length;
      await a.store.run('back');
      expect(a.store.state).toBe('ok');
      expect(writes(f, 'a')).toHaveLength(before);
      expect(names(a.lib)).toContain('p1:Mine');
    });

    it('a deletion made on another device still removes the item', async () => {
      const { a, b } = await pairOnNine();
      b.lib.remove('p3');
      b.lib.remove('f');
      await b.store.flush();
      await a.store.poll();
      await vi.waitFor(() => expect(a.store.running).toBe(false));
      expect(a.store.state).toBe('ok');
      expect(names(a.lib)).toEqual(names(b.lib));
      expect(names(a.lib)).not.toContain('p3:P3');
    });

    it('a device that has its log does not take a read lacking its items at the next start', async () => {
      const f = new FakeFolder();
      await device(f, 'a', testLibrary(nine())).store.run('start');
      const other = f.logs.get('')!;
      // Only a part of the folder has arrived yet: another device's log, and a smaller copy of
      // this one's.
      other.set('a', other.get('a')!.slice(0, 12));
      const lib = testLibrary(nine());
      const again = device(f, 'a', lib);
      await again.store.run('start');
      expect(again.store.state).toBe('error');
      expect(again.store.message).toMatch(/^동기화 폴더에서 삭제 기록 없이 사라진 항목이 \d+개/);
      expect(names(lib)).toHaveLength(9);
    });
  });

  it('logs with no live records (everything deleted on purpose) are still applied', async () => {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([pl('p', 'P')]));
    await a.store.run('start');
    const b = device(f, 'b', testLibrary());
    b.lib.seeded = true;
    await b.store.run('start');
    b.lib.remove('p');
    await b.store.flush();
    await a.store.run('changed');
    expect(a.store.state).toBe('ok');
    expect(names(a.lib)).toEqual([]);
  });

  it('a root change writes no edit to the old folder once its logs were copied', async () => {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([pl('p', 'P')]));
    await a.store.run('start');
    a.lib.rename('p', 'Before the move');
    a.store.schedule();
    const release = f.hold('libsyncAdopt');
    const moving = a.store.changeRoot('/new');
    await vi.advanceTimersByTimeAsync(0);
    a.lib.rename('p', 'While copying');
    a.store.schedule();
    await vi.advanceTimersByTimeAsync(300);
    const adoptAt = f.calls.findIndex((c) => c.cmd === 'libsyncAdopt');
    release();
    await moving;
    const oldWritesAfter = f.calls.slice(adoptAt).filter((c) => c.cmd === 'libsyncWrite' && c.root === '');
    expect(oldWritesAfter).toEqual([]);
    expect(a.settings.cindralRoot).toBe('/new');
    expect(f.read('/new', 'a').records.p!.name).toBe('While copying');
    expect(names(a.lib)).toEqual(['p:While copying']);
    expect(a.store.state).toBe('ok');
  });

  it('edits held while the folder reads as away go to the folder a root change points at', async () => {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([pl('p', 'P'), pl('q', 'Q')]));
    await a.store.run('start');
    // The drive came up at another path; the old one is an empty mount point.
    const logs = f.logs.get('')!;
    f.logs.set('/drive', new Map([...logs].map(([d, log]) => [d, [...log]])));
    logs.clear();
    await a.store.run('manual');
    expect(a.store.message).toBe(NO_LOGS);
    a.lib.rename('p', 'Held');
    await a.store.flush();
    await a.store.changeRoot('/drive');
    expect(a.store.state).toBe('ok');
    expect(names(a.lib)).toEqual(['p:Held', 'q:Q']);
    expect(f.read('/drive', 'a').records.p!.name).toBe('Held');
  });

  it.each([
    ['while running', false],
    ['at the next start', true],
  ])('a folder emptied on purpose (%s) is refused with a message that says how to go on, and another folder chosen takes the whole library', async (_name, restart) => {
    const f = new FakeFolder();
    const stores = new Map<string, string>();
    const lib = testLibrary([], memoryBridge(new Map([[LIBRARY_STORE, testLibrary([folder('f', 'F', [pl('p', 'P')]), pl('q', 'Q')]).text]])));
    await lib.load();
    let a = device(f, 'a', lib, { stores });
    await a.store.run('start');
    await a.store.keepNow(() => lib.flush());
    f.takeAway(); // emptied for good
    if (restart) {
      a = device(f, 'a', lib, { stores });
      await a.store.run('start');
    } else {
      await a.store.run('manual');
    }
    expect([a.store.state, a.store.message]).toEqual(['error', NO_LOGS]);
    expect(NO_LOGS).toContain('일부러 비운 폴더라면 설정 ▸ 동기화에서 데이터 폴더를 다른 폴더로 바꿔 주세요');
    lib.rename('q', 'Edited meanwhile');
    await a.store.flush();
    await a.store.changeRoot('/fresh');
    expect([a.store.state, a.store.message]).toEqual(['ok', '']);
    expect(names(lib)).toEqual(['f:F', 'p:P', 'q:Edited meanwhile']);
    const there = f.read('/fresh', 'a').records;
    expect(Object.keys(there).sort()).toEqual(['f', 'p', 'q']);
    expect([there.p!.parent, there.q!.name]).toEqual(['f', 'Edited meanwhile']);
  });

  it('a failed adoption rejects and changes nothing', async () => {
    const f = new FakeFolder();
    const a = device(f, 'a', testLibrary([pl('p', 'P')]));
    await a.store.run('start');
    f.fail('libsyncAdopt', 'no such folder');
    await expect(a.store.changeRoot('/new')).rejects.toThrow('no such folder');
    expect(a.settings.cindralRoot).toBe('');
    expect(a.store.joined).toBe(true);
    a.lib.rename('p', 'Still here');
    await a.store.flush();
    expect(writes(f, 'a').at(-1)!.root).toBe('');
  });

  it('outside the desktop shell nothing happens', async () => {
    const f = new FakeFolder();
    const store = new SyncStore({ bridge: f.bridge('a'), library: testLibrary(), settings: () => ({ cindralRoot: '', sync: oldSync() }), enabled: false });
    await store.run('start');
    await store.poll();
    expect(f.calls).toEqual([]);
    expect(store.state).toBe('off');
  });

  it('when both the library and the dataset are empty nothing is loaded or rewritten', async () => {
    const f = new FakeFolder();
    const files = new Map<string, string>();
    const lib = testLibrary([], memoryBridge(files));
    const a = device(f, 'a', lib);
    await a.store.run('start');
    expect(a.store.state).toBe('ok');
    expect(files.has('library.jsonl')).toBe(false);
    expect(fromRecords({})).toBe(lib.text);
  });
});

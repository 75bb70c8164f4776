import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PlaylistItemsPage, PlaylistMeta, VideoMeta } from '../shell/bridge-types';
import { parseLibraryText, writeLibraryText } from './format';
import { flattenTree, makeNameCollator } from './library-edit';
import { LibraryStore, type LibraryBridge } from './library.svelte';
import type { FolderNode, LibraryNode } from './tree';

// The stored files' names in the data folder, spelled out here rather than taken from the store:
// a file renamed in the code would leave what a user stored behind at the next upgrade.
const LIBRARY_STORE = 'library.jsonl';
const RECENTS_STORE = 'recents.json';
const SNAPSHOTS_STORE = 'snapshots.json';
const COLLAPSED_STORE = 'collapsed.json';

const HEADER = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3}';
const vid = (s: string) => s.padEnd(11, '_').slice(0, 11);

interface Setup {
  files?: Record<string, string>;
  failRead?: string[];
  failWrite?: string[];
  /** The native side cannot move the file aside (no right to change the data folder). */
  failAside?: boolean;
  videoMeta?: (id: string) => Partial<VideoMeta>;
  listMeta?: (id: string) => Partial<PlaylistMeta>;
  listPage?: (id: string) => Partial<PlaylistItemsPage>;
}

function setup(o: Setup = {}) {
  const files = new Map(Object.entries(o.files ?? {}));
  const writes: { name: string; text: string }[] = [];
  const reads: string[] = [];
  /** What reached the disk side, in order: "write {name}" and "aside {name}". */
  const calls: string[] = [];
  let n = 0;
  const bridge: LibraryBridge = {
    storeRead: async (name) => {
      reads.push(name);
      if (o.failRead?.includes(name)) throw 'disk: Input/output error (os error 5)';
      return files.get(name) ?? null;
    },
    storeWrite: async (name, text) => {
      calls.push(`write ${name}`);
      if (o.failWrite?.includes(name)) throw 'Read-only file system (os error 30)';
      files.set(name, text);
      writes.push({ name, text });
      return null;
    },
    storeKeepAside: async (name) => {
      calls.push(`aside ${name}`);
      if (o.failAside) throw 'Permission denied (os error 13)';
      const text = files.get(name);
      if (text === undefined) return null;
      const aside = name.replace(/\.(jsonl?)$/, '.bad-9.$1');
      files.set(aside, text);
      files.delete(name);
      return aside;
    },
    ytVideoMeta: async (id) => {
      if (!o.videoMeta) throw 'network: down';
      return { published: '', views: '', description: '', title: '', channel: '', thumb: '', likes: '', length: 0, ...o.videoMeta(id) };
    },
    ytPlaylistMeta: async (id) => {
      if (!o.listMeta) throw 'network: down';
      return { channel: '', channelAvatar: '', videoCount: '', viewCount: '', updated: '', ...o.listMeta(id) };
    },
    ytPlaylistItems: async (id) => {
      if (!o.listPage) throw 'network: down';
      return { items: [], nextPageToken: '', title: '', ...o.listPage(id) };
    },
  };
  const meta = { lists: {} as Record<string, never>, clips: {} as Record<string, never>, ensure: vi.fn(async () => {}) };
  const store = new LibraryStore({
    bridge,
    meta,
    collator: makeNameCollator('en'),
    newId: () => `n${String(++n).padStart(3, '0')}`,
    now: () => 1_700_000_000_000,
    timeLabel: () => 'T',
  });
  const libWrites = () => writes.filter((w) => w.name === LIBRARY_STORE);
  return { store, files, writes, reads, calls, libWrites, meta, idsMade: () => n };
}

const folder = (id: string, name: string, children: LibraryNode[] = []): FolderNode => ({ kind: 'folder', id, name, children });
const clip = (id: string, name = id) => ({ kind: 'clip' as const, id, videoId: vid(id), name, url: '' });
const pl = (id: string, listId = `PL${id}xxxxxxxxxx`) => ({ kind: 'playlist' as const, id, listId, name: id, url: '' });

/** A chain of folders f1 › f2 › … › f{depth}; the deepest holds `inside`. */
function chain(depth: number, inside: LibraryNode[] = []): LibraryNode[] {
  let kids = inside;
  for (let i = depth; i >= 1; i--) kids = [folder(`f${i}`, `F${i}`, kids)];
  return kids;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('loading', () => {
  it('seeds two playlists into a missing library and writes it at once without counting a change', async () => {
    const { store, libWrites } = setup();
    await store.load();
    expect(store.seeded).toBe(true);
    expect(store.version).toBe(0);
    expect(store.nodes.map((n) => n.name)).toEqual(['Best of Classic Rock', "Best '90s Alternative Playlist Ever"]);
    expect(store.nodes[0]).toMatchObject({
      listId: 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE',
      count: 126,
      url: 'https://www.youtube.com/playlist?list=PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE',
      thumb: 'https://i.ytimg.com/vi/8SbUC-UaAxE/hqdefault.jpg',
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(libWrites()).toHaveLength(1);
    expect(parseLibraryText(libWrites()[0]!.text)!.nodes).toHaveLength(2);
  });

  it('takes an empty file as an empty library and seeds nothing', async () => {
    const { store, writes } = setup({ files: { [LIBRARY_STORE]: '' } });
    await store.load();
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.nodes).toEqual([]);
    expect(store.seeded).toBe(false);
    expect(writes).toEqual([]);
  });

  it('rewrites a readable file in its normal form at once, version unchanged', async () => {
    const text = [HEADER, '{"id":"b","parent":null,"rank":"10","kind":"clip","name":"B","videoId":"bbbbbbbbbbb"}', '{"id":"a","parent":null,"kind":"clip","name":"A","videoId":"aaaaaaaaaaa","url":"u"}'].join('\n');
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: text } });
    await store.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.version).toBe(0);
    expect(libWrites()).toHaveLength(1);
    const lines = libWrites()[0]!.text.trim().split('\n');
    expect(lines[0]).toBe(HEADER);
    // Both were keyless: fresh keys in their read order (a before b by id), and an empty url added.
    expect(JSON.parse(lines[1]!)).toMatchObject({ id: 'a', rank: 'V', url: 'u' });
    expect(JSON.parse(lines[2]!)).toMatchObject({ id: 'b', rank: 'l', url: '' });
  });

  it('leaves a file that reads back as it was unwritten', async () => {
    const nodes: LibraryNode[] = [folder('f', 'F', [clip('c1'), pl('p1')]), clip('c2', '밤편지')];
    const text = writeLibraryText({ nodes, sortModes: { '': 'name', f: 'views' } }, new Map());
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: text } });
    await store.load();
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.nodes).toEqual(nodes);
    expect(libWrites()).toEqual([]);
    // The first edit writes as always.
    store.addFolder(null, 'new');
    await store.flush();
    expect(libWrites()).toHaveLength(1);
  });

  it('makes the lines of the next save ahead, and that save writes what a plain write does', async () => {
    const nodes: LibraryNode[] = [folder('f', 'F', [clip('c1'), pl('p1'), folder('g', 'G', [clip('c3')])]), clip('c2', '밤편지')];
    const text = writeLibraryText({ nodes, sortModes: { g: 'name' } }, new Map());
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: text } });
    await store.load();
    let calls = 1;
    while (store.makeLinesAhead(2)) calls++;
    expect(calls).toBe(3);
    expect(store.makeLinesAhead(2)).toBe(false);
    store.rename('c3', 'C3');
    store.move('c1', 'g');
    // An edit gives a new tree: its lines are made again where the edit changed them.
    while (store.makeLinesAhead(2));
    await store.flush();
    expect(libWrites()).toHaveLength(1);
    const written = libWrites()[0]!.text;
    expect(written).toBe(writeLibraryText({ nodes: store.nodes, sortModes: store.sortModes }, new Map(store.ranks)));
    expect(parseLibraryText(written)!.nodes).toEqual(store.nodes);
    // Once the tree is written there is nothing left to make.
    expect(store.makeLinesAhead(2)).toBe(false);
  });

  it('writes a load of another text (a sync merge) only when the tree it gives is not what the file holds', async () => {
    const nodes: LibraryNode[] = [folder('f', 'F', [clip('c1'), pl('p1')]), clip('c2', '밤편지')];
    const text = writeLibraryText({ nodes, sortModes: {} }, new Map());
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: text } });
    await store.load();
    // The dataset holds no null fields, so top-level records come back without `parent`; a
    // field the tree does not keep (written by a newer version elsewhere) changes nothing.
    const merged = text
      .replaceAll('"parent":null,', '')
      .replace('"name":"밤편지"', '"name":"밤편지","later":1');
    expect(merged).not.toBe(text);
    expect(store.loadText(merged, false)).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.nodes).toEqual(nodes);
    expect(libWrites()).toEqual([]);

    // A merge that changes the tree is written at once, without counting an edit.
    expect(store.loadText(merged.replace('"name":"밤편지"', '"name":"새 이름"'), false)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.version).toBe(0);
    expect(libWrites().map((w) => w.text)).toEqual([store.text]);
    expect(store.text).toContain('"name":"새 이름"');
    // What was just written is what the file holds: loading the same state again writes nothing.
    expect(store.loadText(store.text.replaceAll('"parent":null,', ''), false)).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(libWrites()).toHaveLength(1);
  });

  // The texts compared have the same length here, so only their content can tell them apart.
  it.each([
    ['the file as read', []],
    ['the file as read, once a merge matched it', [['"parent":null,', '']]],
    ['the text last written', [['"name":"c1"', '"name":"first"']]],
  ] as [string, [string, string][]][])('writes a merge that changes the tree without changing the text length, against %s', async (_what, before) => {
    const text = writeLibraryText({ nodes: [clip('c1'), clip('c2')], sortModes: {} }, new Map());
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: text } });
    await store.load();
    for (const [from, to] of before) {
      // Dropping a null parent leaves the tree as it is; a new name changes it.
      expect(store.loadText(text.replaceAll(from, to), false)).toBe(true);
      await vi.advanceTimersByTimeAsync(0);
    }
    const held = libWrites().length;
    const merged = (libWrites().at(-1)?.text ?? text).replace('"name":"c2"', '"name":"c3"');
    expect(store.loadText(merged, false)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(libWrites()).toHaveLength(held + 1);
    expect(libWrites().at(-1)!.text).toBe(merged);
  });

  it('writes a merge again after its write failed', async () => {
    const text = writeLibraryText({ nodes: [clip('c1'), clip('c2')], sortModes: {} }, new Map());
    const failWrite = [LIBRARY_STORE];
    const { store, files, libWrites } = setup({ files: { [LIBRARY_STORE]: text }, failWrite });
    await store.load();
    const merged = text.replace('"name":"c1"', '"name":"renamed"');
    expect(store.loadText(merged, false)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(files.get(LIBRARY_STORE)).toBe(text);
    // The file still holds the old tree, so the same merge coming back is written.
    failWrite.length = 0;
    expect(store.loadText(merged, false)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(libWrites().map((w) => w.text)).toEqual([store.text]);
    expect(store.text).toContain('"name":"renamed"');
  });

  const line = (o: object) => JSON.stringify({ parent: null, kind: 'clip', name: 'x', url: '', ...o });
  it.each([
    ['two records with one id', [line({ id: 'a', rank: 'V', videoId: vid('a') }), line({ id: 'a', rank: 'l', videoId: vid('b') })]],
    ['records out of id order', [line({ id: 'b', rank: 'V', videoId: vid('b') }), line({ id: 'a', rank: 'l', videoId: vid('a') })]],
    ['a missing key', [line({ id: 'a', videoId: vid('a') })]],
    ['two siblings with one key', [line({ id: 'a', rank: 'V', videoId: vid('a') }), line({ id: 'b', rank: 'V', videoId: vid('b') })]],
    ['a parent that is not there', [line({ id: 'a', rank: 'V', videoId: vid('a'), parent: 'gone' })]],
    ['a record that makes no node', [line({ id: 'a', rank: 'V', videoId: vid('a') }), line({ id: 'b', rank: 'l', kind: 'song' })]],
    [
      'two folders inside each other',
      [line({ id: 'a', rank: 'V', kind: 'folder', parent: 'b' }), line({ id: 'b', rank: 'V', kind: 'folder', parent: 'a' })],
    ],
  ])('writes a repaired file back at once: %s', async (_what, lines) => {
    const text = [HEADER, ...lines].join('\n') + '\n';
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: text } });
    await store.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.version).toBe(0);
    expect(libWrites()).toHaveLength(1);
    const again = parseLibraryText(libWrites()[0]!.text)!;
    expect(again.repaired).toBe(false);
    expect(again.nodes).toEqual(store.nodes);
  });

  it('writes an old export form back in the line form at once', async () => {
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: JSON.stringify([clip('a'), clip('a')]) } });
    await store.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(libWrites()).toHaveLength(1);
    expect(parseLibraryText(libWrites()[0]!.text)!.nodes.map((n) => n.id)).toEqual(['a', 'n001']);
  });

  it.each([
    ['a line that is not JSON', `${HEADER}\n{"id":"a","kind":"clip"\n`],
    ['a text that is not a library', '{"t":"lib","kind":"elsewhere"}\n{"id":"a","parent":null,"kind":"clip","videoId":"aaaaaaaaaaa","name":"A"}\n'],
  ])('keeps %s aside and never saves an empty tree over it', async (_what, text) => {
    const { store, files, libWrites } = setup({ files: { [LIBRARY_STORE]: text } });
    await store.load();
    const aside = [...files.keys()].find((k) => k.startsWith('library.bad-'));
    expect(aside).toBe('library.bad-1700000000000.jsonl');
    expect(files.get(aside!)).toBe(text);
    expect(store.problem).toContain(aside);

    store.addFolder(null, 'new');
    await vi.advanceTimersByTimeAsync(2000);
    await store.flush();
    expect(libWrites()).toEqual([]);
    expect(files.get(LIBRARY_STORE)).toBe(text);

    // An explicit choice of the user lets saving go on.
    store.startEmpty();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.problem).toBe('');
    expect(parseLibraryText(files.get(LIBRARY_STORE)!)!.nodes.map((n) => n.name)).toEqual(['new']);
  });

  it('refuses saves after a failed read until an import; a backups list it could not read is kept aside before the new one is written', async () => {
    const old = '[{"name":"old","at":1,"text":"x"}]';
    const { store, files, libWrites, calls } = setup({
      files: { [LIBRARY_STORE]: `${HEADER}\n`, [SNAPSHOTS_STORE]: old },
      failRead: [LIBRARY_STORE, SNAPSHOTS_STORE],
    });
    await store.load();
    expect(store.problem).not.toBe('');
    expect(store.readProblems).toEqual([expect.stringContaining('백업 파일을 읽지 못했습니다 (disk: Input/output error (os error 5))')]);
    expect(files.get(SNAPSHOTS_STORE)).toBe(old);
    store.snapshot('manual');
    store.addFolder(null, 'x');
    await vi.advanceTimersByTimeAsync(2000);
    expect(libWrites()).toEqual([]);
    expect(calls.filter((c) => c.endsWith(SNAPSHOTS_STORE))).toEqual([`aside ${SNAPSHOTS_STORE}`, `write ${SNAPSHOTS_STORE}`]);
    expect(files.get('snapshots.bad-9.json')).toBe(old);
    expect(JSON.parse(files.get(SNAPSHOTS_STORE)!).map((x: { name: string }) => x.name)).toEqual(['manual']);
    expect(store.readProblems).toEqual([expect.stringContaining('snapshots.bad-9.json')]);

    expect(store.importText(`${HEADER}\n{"id":"a","parent":null,"kind":"clip","videoId":"aaaaaaaaaaa","name":"A"}`, null)).toEqual({ added: 1, skipped: 0 });
    await vi.advanceTimersByTimeAsync(600);
    expect(libWrites()).toHaveLength(1);
  });

  it('keeps an unparsable recents file aside before writing a new one', async () => {
    const { store, files } = setup({ files: { [LIBRARY_STORE]: '', [RECENTS_STORE]: '[{"kind":' } });
    await store.load();
    expect(files.get('recents.bad-9.json')).toBe('[{"kind":');
    expect(store.readProblems).toEqual([expect.stringContaining('recents.bad-9.json')]);
    store.touchRecent({ kind: 'clip', key: 'k', name: 'K' }, 30);
    await vi.advanceTimersByTimeAsync(0);
    expect(files.get('recents.bad-9.json')).toBe('[{"kind":');
    expect(JSON.parse(files.get(RECENTS_STORE)!)).toEqual([{ kind: 'clip', key: 'k', name: 'K', at: 1_700_000_000_000 }]);
  });

  it('takes the reads started ahead once, and a later reload reads the file again', async () => {
    const nodes: LibraryNode[] = [folder('f', 'F', [clip('c1')]), clip('c2', '밤편지')];
    const text = writeLibraryText({ nodes, sortModes: {} }, new Map());
    const recents = [{ kind: 'clip', key: 'k', name: 'K', at: 1 }];
    const { store, files, reads, libWrites } = setup({ files: { [LIBRARY_STORE]: text, [RECENTS_STORE]: JSON.stringify(recents) } });
    store.prefetch();
    store.prefetch();
    // The reads are under way before the load asks for them.
    expect([...reads].sort()).toEqual([COLLAPSED_STORE, LIBRARY_STORE, RECENTS_STORE, SNAPSHOTS_STORE].sort());
    await store.load();
    expect(store.nodes).toEqual(nodes);
    expect(store.recents).toEqual(recents);
    expect(reads.filter((r) => r === LIBRARY_STORE)).toHaveLength(1);
    expect(new Set(reads).size).toBe(reads.length);
    files.set(LIBRARY_STORE, writeLibraryText({ nodes: [clip('c3', '새 곡')], sortModes: {} }, new Map()));
    await store.reload();
    expect(store.nodes.map((n) => n.name)).toEqual(['새 곡']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(libWrites()).toEqual([]);
  });

  // The library text read ahead is parsed when the boot asks (in its last wait), not before;
  // the load then ends as it would have with the text parsed there: the same tree, the same
  // fresh ids, the same problem and aside for a text it cannot read.
  it.each([
    ['a library', writeLibraryText({ nodes: [folder('f', 'F', [clip('c1')]), clip('c2', '밤편지')], sortModes: {} }, new Map())],
    ['an old export form, ids mended', JSON.stringify([clip('a'), clip('a')])],
    ['a line that is not JSON', `${HEADER}\n{"id":"a","kind":"clip"\n`],
    ['a text that is not a library', '{"t":"lib","kind":"elsewhere"}\n'],
  ])('loads %s parsed ahead as parsed at the load', async (_what, text) => {
    const outcome = async (ahead: boolean) => {
      const { store, files, writes, idsMade } = setup({ files: { [LIBRARY_STORE]: text } });
      store.prefetch();
      let idsBefore = -1;
      if (ahead) {
        await vi.advanceTimersByTimeAsync(0);
        expect(idsMade()).toBe(0);
        store.parseAhead();
        store.parseAhead();
        await vi.advanceTimersByTimeAsync(0);
        idsBefore = idsMade();
      }
      await store.load();
      await vi.advanceTimersByTimeAsync(2000);
      return { idsBefore, nodes: store.nodes, problem: store.problem, files: [...files.keys()].sort(), writes: writes.map((w) => w.name) };
    };
    const ahead = await outcome(true);
    const atLoad = await outcome(false);
    expect({ ...ahead, idsBefore: -1 }).toEqual(atLoad);
    // The parse was done in the wait, before the load: so were the ids it mended.
    expect(ahead.idsBefore).toBe(text.startsWith('[') ? 1 : 0);
  });

  it('a read started ahead that fails is the load\'s failed read: told, nothing written', async () => {
    const { store, reads, libWrites } = setup({ files: { [LIBRARY_STORE]: '' }, failRead: [LIBRARY_STORE] });
    store.prefetch();
    await vi.advanceTimersByTimeAsync(0);
    await store.load();
    expect(store.problem).toContain('라이브러리 파일을 읽지 못했습니다');
    // The failure told is the one read ahead, not a second try's.
    expect(reads.filter((r) => r === LIBRARY_STORE)).toHaveLength(1);
    store.addFolder(null, 'a');
    await vi.advanceTimersByTimeAsync(2000);
    expect(libWrites()).toEqual([]);
  });

  it('flushes a pending save at once', async () => {
    const { store, libWrites } = setup({ files: { [LIBRARY_STORE]: '' } });
    await store.load();
    store.addFolder(null, 'a');
    store.addFolder(null, 'b');
    expect(libWrites()).toHaveLength(0);
    await store.flush();
    expect(libWrites()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(libWrites()).toHaveLength(1);
  });
});

// A file the load could not read is moved aside by the native side before anything takes its
// place, and a save that fails is told and tried again: neither loses the library.
describe('the files a user already has', () => {
  const text = writeLibraryText({ nodes: [folder('f', 'F', [clip('c')]), folder('g', 'G')], sortModes: {} }, new Map());
  // Each file: what an earlier run left in it, what the store makes of it, and a change that is written back.
  it.each<[string, unknown, (s: LibraryStore) => unknown, (s: LibraryStore) => void]>([
    [RECENTS_STORE, [{ kind: 'clip', key: 'k', name: 'K', at: 5 }], (s) => s.recents, (s) => s.touchRecent({ kind: 'clip', key: 'n', name: 'N' }, 30)],
    [SNAPSHOTS_STORE, [{ name: 'before', at: 5, text }], (s) => s.snapshots, (s) => void s.snapshot('manual')],
    [COLLAPSED_STORE, { f: true, g: false }, (s) => s.collapsed, (s) => s.setCollapsed('g', true)],
  ])('%s is read and saved under that name', async (name, stored, held, change) => {
    const t = setup({ files: { [LIBRARY_STORE]: text, [name]: JSON.stringify(stored) } });
    await t.store.load();
    expect(held(t.store)).toEqual(stored);
    change(t.store);
    await vi.advanceTimersByTimeAsync(1000);
    const saved = JSON.parse(t.files.get(name)!);
    expect(saved).not.toEqual(stored);
    expect(saved).toEqual(JSON.parse(JSON.stringify(held(t.store))));
    expect(new Set(t.writes.map((w) => w.name).filter((n) => n !== LIBRARY_STORE))).toEqual(new Set([name]));
  });
});

describe('the file is never lost', () => {
  const one = writeLibraryText({ nodes: [clip('a', 'A')], sortModes: {} }, new Map());
  const UNREAD = '\xff unread bytes';
  const replacing: [string, (s: LibraryStore) => void][] = [
    ['starting empty', (s) => s.startEmpty()],
    ['an import', (s) => void s.importText(one, null)],
    ['a restored backup', (s) => void s.restoreSnapshot({ name: 'b', at: 1, text: one })],
    ['a sync merge', (s) => void s.loadText(one, false)],
  ];

  it.each(replacing)('moves an unread file aside before %s replaces it', async (_what, act) => {
    const { store, files, calls } = setup({ files: { [LIBRARY_STORE]: UNREAD }, failRead: [LIBRARY_STORE] });
    await store.load();
    store.addFolder(null, 'kept in memory');
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.filter((c) => c.includes(LIBRARY_STORE))).toEqual([]);

    act(store);
    await vi.advanceTimersByTimeAsync(600);
    await store.flush();
    expect(calls.filter((c) => c.includes(LIBRARY_STORE))).toEqual([`aside ${LIBRARY_STORE}`, `write ${LIBRARY_STORE}`]);
    expect(files.get('library.bad-9.jsonl')).toBe(UNREAD);
    expect(store.problem).toBe('');
    // Kept once: later saves move nothing more aside.
    store.addFolder(null, 'later');
    await store.flush();
    expect(calls.filter((c) => c.startsWith('aside'))).toHaveLength(1);
  });

  it('replaces nothing when the unread file cannot be moved aside, and tells why', async () => {
    const { store, files, calls } = setup({ files: { [LIBRARY_STORE]: UNREAD }, failRead: [LIBRARY_STORE], failAside: true });
    await store.load();
    store.startEmpty();
    await vi.advanceTimersByTimeAsync(0);
    await store.flush();
    expect(calls).toContain(`aside ${LIBRARY_STORE}`);
    expect(calls).not.toContain(`write ${LIBRARY_STORE}`);
    expect(files.get(LIBRARY_STORE)).toBe(UNREAD);
    expect(store.problem).toBe('읽지 못한 라이브러리 파일을 따로 보관하지 못해 저장을 멈췄습니다: Permission denied (os error 13)');
    // Still refused: an edit writes nothing until the user acts again.
    store.addFolder(null, 'x');
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.filter((c) => c === `write ${LIBRARY_STORE}`)).toEqual([]);
  });

  it('moves nothing aside once a reload has read the file', async () => {
    const failRead = [LIBRARY_STORE];
    const { store, calls } = setup({ files: { [LIBRARY_STORE]: one }, failRead });
    await store.load();
    failRead.length = 0;
    await store.reload();
    store.addFolder(null, 'x');
    await store.flush();
    expect(calls.filter((c) => c.startsWith('aside'))).toEqual([]);
    expect(calls).toContain(`write ${LIBRARY_STORE}`);
  });

  it('tells a failed save, keeps the edit and tries again until a save works', async () => {
    const failWrite = [LIBRARY_STORE];
    const { store, files, calls } = setup({ files: { [LIBRARY_STORE]: one }, failWrite });
    await store.load();
    store.rename('a', '새 이름');
    await vi.advanceTimersByTimeAsync(500);
    expect(store.saveError).toBe('Read-only file system (os error 30)');
    expect(store.find('a')!.name).toBe('새 이름');
    const tries = () => calls.filter((c) => c === `write ${LIBRARY_STORE}`).length;
    expect(tries()).toBe(1);
    // Tried again without an edit, waiting longer each time, up to a limit.
    const at: number[] = [];
    for (let t = 0; t < 120_000; t += 500) {
      const before = tries();
      await vi.advanceTimersByTimeAsync(500);
      if (tries() > before) at.push(t + 500);
    }
    const gaps = at.map((t, i) => t - (at[i - 1] ?? 0));
    expect(gaps.slice(0, 4)).toEqual([2000, 4000, 8000, 16000]);
    expect(Math.max(...gaps)).toBe(30_000);
    expect(store.saveError).not.toBe('');
    expect(files.get(LIBRARY_STORE)).toBe(one);

    // An edit tries at once (after the usual wait), not at the back-off's end.
    store.addFolder(null, 'more');
    const before = tries();
    await vi.advanceTimersByTimeAsync(500);
    expect(tries()).toBe(before + 1);

    // The disk works again: the next try writes every edit and the line goes.
    failWrite.length = 0;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.saveError).toBe('');
    expect(parseLibraryText(files.get(LIBRARY_STORE)!)!.nodes.map((n) => n.name)).toEqual(['more', '새 이름']);
    const after = tries();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tries()).toBe(after);
  });

  it('a flush while saves fail writes at once and keeps the failure told', async () => {
    const { store, calls } = setup({ files: { [LIBRARY_STORE]: one }, failWrite: [LIBRARY_STORE] });
    await store.load();
    store.rename('a', 'b');
    await vi.advanceTimersByTimeAsync(500);
    const before = calls.length;
    await store.flush();
    expect(calls.length).toBe(before + 1);
    expect(store.saveError).not.toBe('');
  });
});

describe('device files that cannot be saved', () => {
  const one = writeLibraryText({ nodes: [folder('f', 'F', [folder('g', 'G')])], sortModes: {} }, new Map());
  const failed = 'Read-only file system (os error 30)';
  // Each file: its edit, what the store holds of it, and how the failure line names it.
  const files: [string, (s: LibraryStore, n: number) => void, (s: LibraryStore) => unknown, string][] = [
    [RECENTS_STORE, (s, n) => s.touchRecent({ kind: 'clip', key: `k${n}`, name: `곡 ${n}` }, 30), (s) => s.recents, '최근 재생 목록을 저장하지 못했습니다'],
    [SNAPSHOTS_STORE, (s, n) => void s.snapshot(`백업 ${n}`), (s) => s.snapshots, '백업을 저장하지 못했습니다'],
    [COLLAPSED_STORE, (s, n) => s.setCollapsed(n % 2 ? 'f' : 'g', false), (s) => s.collapsed, '폴더를 펼치고 접은 상태를 저장하지 못했습니다'],
  ];

  it.each(files)('%s: a failed write is told, kept and tried again, at once on the next edit, until one works', async (name, edit, held, what) => {
    const failWrite = [name];
    const t = setup({ files: { [LIBRARY_STORE]: one }, failWrite });
    await t.store.load();
    const tries = () => t.calls.filter((c) => c === `write ${name}`).length;
    edit(t.store, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(tries()).toBe(1);
    expect(t.store.saveFailures).toEqual([{ name, what, error: failed }]);
    expect(t.store.saveError).toBe('');
    // Tried again without an edit, the wait doubling; an edit tries at once.
    await vi.advanceTimersByTimeAsync(2000);
    expect(tries()).toBe(2);
    await vi.advanceTimersByTimeAsync(3999);
    expect(tries()).toBe(2);
    edit(t.store, 2);
    await vi.advanceTimersByTimeAsync(0);
    expect(tries()).toBe(3);
    expect(t.files.has(name)).toBe(false);

    failWrite.length = 0;
    await vi.advanceTimersByTimeAsync(8000);
    expect(t.store.saveFailures).toEqual([]);
    expect(JSON.parse(t.files.get(name)!)).toEqual(JSON.parse(JSON.stringify(held(t.store))));
    const after = tries();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tries()).toBe(after);
  });

  it('names every file that fails, the library first, and a flush tries them all at once', async () => {
    const t = setup({ files: { [LIBRARY_STORE]: one }, failWrite: [LIBRARY_STORE, RECENTS_STORE, SNAPSHOTS_STORE, COLLAPSED_STORE] });
    await t.store.load();
    for (const [, edit] of [...files].reverse()) edit(t.store, 1);
    t.store.rename('f', 'F2');
    await vi.advanceTimersByTimeAsync(500);
    expect(t.store.saveFailures.map((f) => f.name)).toEqual([LIBRARY_STORE, RECENTS_STORE, SNAPSHOTS_STORE, COLLAPSED_STORE]);
    const before = t.calls.length;
    await t.store.flush();
    expect(t.calls.slice(before).sort()).toEqual([LIBRARY_STORE, RECENTS_STORE, SNAPSHOTS_STORE, COLLAPSED_STORE].map((n) => `write ${n}`).sort());
  });
});

describe('edits', () => {
  const loaded = (nodes: LibraryNode[]) => {
    const s = setup();
    s.store.nodes = nodes;
    return s;
  };

  it('saves 500 ms after the last edit of a burst, each edit counting', async () => {
    const { store, libWrites } = loaded([]);
    store.addFolder(null, 'a');
    await vi.advanceTimersByTimeAsync(400);
    store.addFolder(null, 'b');
    await vi.advanceTimersByTimeAsync(400);
    expect(libWrites()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(libWrites()).toHaveLength(1);
    expect(store.version).toBe(2);
  });

  it('keeps folders within eight levels', () => {
    const { store: s } = loaded(chain(8));
    expect(s.addFolder('f7', 'ok')).not.toBeNull();
    expect(s.addFolder('f8', 'no')).toBeNull();
    s.nodes = [...chain(8), clip('c'), folder('g', 'G', [clip('gc')])];
    expect(s.move('c', 'f8')).toBe(false);
    expect(s.addItem('f8', { kind: 'clip', videoId: vid('x'), name: 'x', url: '' })).not.toBeNull();
    expect(s.addLinks('f8', 'https://youtu.be/abcdefghijk')).toHaveLength(1);
    expect(s.move('g', 'f7')).toBe(false);
    expect(s.move('g', 'f6')).toBe(true);
  });

  it('refuses to move a folder into itself or below it, but copies it there', () => {
    const { store } = loaded([folder('a', 'A', [folder('b', 'B', [clip('c')])])]);
    expect(store.move('a', 'a')).toBe(false);
    expect(store.move('a', 'b')).toBe(false);
    expect(store.move('a', 'nope')).toBe(false);
    expect(store.move('c', 'c')).toBe(false);
    expect(store.copy('a', 'b')).toBe(true);
    const b = store.find('b') as FolderNode;
    expect(b.children.map((n) => n.name)).toEqual(['c', 'A']);
    const copyA = b.children[1] as FolderNode;
    expect(copyA.id).not.toBe('a');
    // The copy was taken before it went in: it holds B once, not itself.
    expect(((copyA.children[0] as FolderNode).children[0] as LibraryNode).name).toBe('c');
    expect((copyA.children[0] as FolderNode).children).toHaveLength(1);
  });

  it('lowers a move index past the node itself in the same list', () => {
    const { store } = loaded(['a', 'b', 'c', 'd', 'e'].map((x) => clip(x)));
    expect(store.move('c', null, 4)).toBe(true);
    expect(store.nodes.map((n) => n.id)).toEqual(['a', 'b', 'd', 'c', 'e']);
    expect(store.move('a', null)).toBe(true);
    expect(store.nodes.map((n) => n.id)).toEqual(['b', 'd', 'c', 'e', 'a']);
  });

  it('places a new folder after the last folder, or in name order when folders keep it', () => {
    const { store } = loaded([folder('m', 'm'), clip('x'), folder('z', 'z'), clip('y')]);
    store.addFolder(null, 'a');
    expect(store.nodes.map((n) => n.name)).toEqual(['m', 'x', 'z', 'a', 'y']);
    store.folderByName = true;
    store.addFolder(null, 'b');
    expect(store.nodes.map((n) => n.name)).toEqual(['a', 'b', 'm', 'z', 'x', 'y']);
  });

  it('sorts folders by name with a backup only when something moves', () => {
    const { store } = loaded([folder('b', 'item 10'), folder('a', 'Item 2'), clip('x')]);
    expect(store.setFolderByName(true)).toBe(1);
    expect(store.nodes.map((n) => n.name)).toEqual(['Item 2', 'item 10', 'x']);
    expect(store.snapshots[0]!.name).toBe('폴더 가나다순 정렬 전 T');
    expect(store.setFolderByName(true)).toBe(0);
    expect(store.setFolderByName(false)).toBe(0);
    expect(store.snapshots).toHaveLength(1);
  });

  it('clears both favourite flags of an item that has only the old one', () => {
    const { store } = loaded([{ ...clip('c'), mark: true }]);
    store.toggleFav('c');
    expect(store.find('c')).not.toHaveProperty('mark');
    expect(store.find('c')).not.toHaveProperty('fav');
    store.toggleFav('c');
    expect(store.find('c')).toMatchObject({ fav: true });
  });

  it('reports an item added to a folder that is gone', () => {
    const { store } = loaded([clip('c')]);
    expect(store.addItem('gone', { kind: 'clip', videoId: vid('x'), name: 'x', url: '' })).toBeNull();
    expect(store.nodes).toHaveLength(1);
    expect(store.addFolder('gone', 'x')).toBeNull();
  });

  it('answers lookups from the edited tree after renames of items and folders', () => {
    const { store } = loaded([folder('a', 'A', [folder('b', 'B', [clip('c')]), clip('d')])]);
    expect(store.locate('c')).toEqual(['A', 'B']);
    store.rename('c', 'C2');
    expect(store.find('c')!.name).toBe('C2');
    expect(store.find('b')).toBe((store.nodes[0] as FolderNode).children[0]);
    expect(store.parentOf('c')).toBe('b');
    store.rename('b', 'B2');
    expect(store.locate('c')).toEqual(['A', 'B2']);
    expect(store.pathOf('b').map((f) => f.name)).toEqual(['A', 'B2']);
    store.move('d', 'b');
    expect(store.parentOf('d')).toBe('b');
    expect(store.locate('d')).toEqual(['A', 'B2']);
  });

  it('does not change the tree in place', () => {
    const { store } = loaded([folder('a', 'A', [clip('c')]), folder('b', 'B')]);
    const before = store.nodes;
    const b = before[1];
    store.rename('c', '  New  ');
    expect(store.nodes).not.toBe(before);
    expect(store.nodes[1]).toBe(b);
    expect((before[0] as FolderNode).children[0]!.name).toBe('c');
    expect(store.find('c')!.name).toBe('New');
    store.rename('c', '   ');
    expect(store.find('c')!.name).toBe('New');
  });
});

describe('the library text', () => {
  it('is the writer’s text of the tree as it is after every kind of change, and the same when asked again', () => {
    const { store } = setup();
    store.nodes = [{ kind: 'folder', id: 'f', name: 'F', children: [] }];
    const fresh = () => writeLibraryText({ nodes: store.nodes, sortModes: store.sortModes }, new Map(store.ranks));
    let added = '';
    const steps: [string, () => void][] = [
      ['add', () => (added = store.addItem('f', { kind: 'clip', videoId: vid('a'), name: 'A', url: '' })!)],
      ['rename', () => store.rename('f', 'G')],
      ['move', () => store.move(added, null, 0)],
      ['sort mode', () => store.setSortMode(null, 'name')],
      ['load', () => store.loadText(`${HEADER}\n{"id":"x","parent":null,"rank":"V","kind":"clip","videoId":"${vid('x')}","name":"X"}\n`, false)],
      ['remove', () => store.remove('x')],
    ];
    for (const [what, step] of steps) {
      const before = store.text;
      step();
      const expected = fresh();
      expect(expected, what).not.toBe(before);
      expect(store.text, what).toBe(expected);
      expect(store.text, what).toBe(expected);
      // Its lines, one array while the text stays.
      const lines = store.lines;
      expect(lines.map((l) => l + '\n').join(''), what).toBe(expected);
      expect(store.lines, what).toBe(lines);
    }
  });
});

describe('item order', () => {
  it('orders by views read from the cache, unreadable last, and reverses any order', () => {
    const { store, meta } = setup();
    const rows = [clip('a'), clip('b'), pl('p'), clip('c')].map((node) => ({ node, path: [] }));
    Object.assign(meta, {
      clips: { [vid('a')]: { views: '2 videos · 900 views' }, [vid('b')]: { views: '1.2K views' }, [vid('c')]: { views: 'no views' } },
      lists: { PLpxxxxxxxxxx: { viewCount: '5,000 views' } },
    });
    const ids = (mode: string, rev = false) => store.sortItems(rows, mode, rev).map((r) => r.node.id);
    expect(ids('views')).toEqual(['p', 'b', 'a', 'c']);
    expect(ids('manual', true)).toEqual(['c', 'p', 'b', 'a']);
    expect(ids('name')).toEqual(['a', 'b', 'c', 'p']);
  });
});

describe('links and imports', () => {
  it('adds links found in a text, skipping those the folder already holds directly', async () => {
    const { store } = setup();
    store.nodes = [folder('f', 'F', [clip('have'), folder('sub', 'Sub', [clip('deep')])])];
    const text = [
      'https://www.youtube.com/watch?v=abcdefghijk&list=RDabcdefghijk',
      `https://youtu.be/${vid('have')}, https://youtu.be/${vid('deep')}`,
      'https://www.youtube.com/playlist?list=PLxyzxyzxyzxyz',
      'nothing here',
      'https://www.youtube.com/playlist?list=PLxyzxyzxyzxyz',
    ].join('\n');
    const added = store.addLinks('f', text);
    expect(added.map((n) => [n.kind, n.kind === 'clip' ? n.videoId : n.listId])).toEqual([
      ['clip', 'abcdefghijk'],
      ['clip', vid('deep')],
      ['playlist', 'PLxyzxyzxyzxyz'],
    ]);
    expect(added[0]).toMatchObject({ name: 'abcdefghijk', url: 'https://www.youtube.com/watch?v=abcdefghijk', thumb: 'https://i.ytimg.com/vi/abcdefghijk/mqdefault.jpg' });
    expect(store.version).toBe(1);
    expect(store.addLinks('f', 'nothing')).toEqual([]);
    expect(store.version).toBe(1);
  });

  it('fills in titles, counts and thumbnails, taking the first number of a count text', async () => {
    const { store } = setup({
      videoMeta: () => ({ title: 'Song', channel: 'Band', thumb: 't.jpg' }),
      listMeta: () => ({ channel: 'Owner', videoCount: '2 videos · 1,234 views' }),
      listPage: () => ({ title: 'Mix', items: [{ thumb: 'first.jpg' } as never] }),
    });
    store.nodes = [];
    store.addLinks(null, 'https://youtu.be/abcdefghijk\nhttps://www.youtube.com/playlist?list=PLxyzxyzxyzxyz');
    await vi.advanceTimersByTimeAsync(0);
    expect(store.nodes[0]).toMatchObject({ name: 'Song', author: 'Band', thumb: 't.jpg' });
    expect(store.nodes[1]).toMatchObject({ name: 'Mix', author: 'Owner', count: 2, thumb: 'first.jpg' });
  });

  it.each([
    ['1.2K videos', 1200],
    ['No videos', 1],
  ])('reads the playlist count %s as %s', async (text, count) => {
    const { store } = setup({ listMeta: () => ({ videoCount: text }), listPage: () => ({ items: [{ thumb: '' } as never] }) });
    store.nodes = [pl('p')];
    await store.enrich('p');
    expect(store.find('p')).toMatchObject({ count });
  });

  it.each([
    ['a first page of a longer list does not lower the count', 150, 'next', 150],
    ['a first page of a longer list is a count when none was known', undefined, 'next', 100],
    ['a whole list is its count', 150, '', 100],
  ])('counts the rows of the first page when the details fail: %s', async (_, old, nextPageToken, count) => {
    const items = Array.from({ length: 100 }, (_, i) => ({ videoId: `v${i}`, thumb: '' }) as never);
    const { store } = setup({ listPage: () => ({ items, nextPageToken }) });
    store.nodes = [{ ...pl('p'), count: old }];
    await store.enrich('p');
    expect(store.find('p')).toMatchObject({ count });
  });

  it('leaves an item alone when the video site cannot be reached', async () => {
    const { store } = setup();
    store.nodes = [clip('c'), pl('p')];
    await store.enrich('c');
    await store.enrich('p');
    expect(store.version).toBe(0);
  });

  it('imports new items only, keeping the structure and dropping folders left empty', () => {
    const { store } = setup();
    store.nodes = [clip('have')];
    const text = JSON.stringify([
      clip('have'),
      folder('x', 'Only old', [clip('have')]),
      folder('y', 'Mixed', [clip('new'), folder('z', '', [pl('p')])]),
      clip('new'),
      { kind: 'playlist', id: 'broken', name: 'no list id' },
    ]);
    expect(store.importText(text, null)).toEqual({ added: 2, skipped: 3 });
    const y = store.nodes[1] as FolderNode;
    expect(y.name).toBe('Mixed');
    expect(y.id).not.toBe('y');
    expect(y.children.map((n) => n.name)).toEqual(['new', '폴더']);
    expect(store.nodes).toHaveLength(2);
  });

  it('imports every item of a line-form file with CRLF line ends, ids that repeat and an id left out', () => {
    const { store } = setup();
    store.nodes = [clip('have')];
    const line = (o: Record<string, unknown>) => JSON.stringify({ parent: null, rank: 'V', ...o });
    const text = [
      HEADER,
      line({ id: 'f', kind: 'folder', name: 'F' }),
      // Another item under the folder's id, as two files pasted together may have.
      line({ id: 'f', kind: 'clip', videoId: vid('two'), name: 'Same id as the folder', rank: 'l' }),
      line({ id: 'c', kind: 'clip', videoId: vid('under'), name: 'Under F', parent: 'f' }),
      line({ id: 'c', kind: 'playlist', listId: 'PLrepeatrepeat', name: 'Same id again', rank: 't' }),
      line({ id: '', kind: 'clip', videoId: vid('noid'), name: 'No id', rank: 'x' }),
      line({ id: 'h', kind: 'clip', videoId: vid('have'), name: 'Already there', rank: 'z' }),
      line({ id: 'g', kind: 'clip', videoId: vid('under'), name: 'Same video', rank: 'zV' }),
    ].join('\r\n');
    expect(store.importText(text + '\r\n', null)).toEqual({ added: 4, skipped: 2 });
    const shown = flattenTree(store.nodes).map((r) => [r.path.join('/'), r.node.name]);
    expect(shown).toEqual([
      ['', 'have'],
      ['F', 'Under F'],
      ['', 'Same id as the folder'],
      ['', 'Same id again'],
      ['', 'No id'],
    ]);
    expect(new Set(flattenTree(store.nodes).map((r) => r.node.id)).size).toBe(5);
  });

  it('counts a change for an import that adds nothing, and answers nothing for what is no library', () => {
    const { store } = setup();
    store.nodes = [clip('a')];
    expect(store.importText(JSON.stringify([clip('a')]), null)).toEqual({ added: 0, skipped: 1 });
    expect(store.nodes).toHaveLength(1);
    expect(store.version).toBe(1);
    expect(store.importText('{"hello":1}', null)).toBeNull();
    expect(() => store.importText(`${HEADER}\n{oops`, null)).toThrow();
  });

  it('exports a folder alone with fresh keys and no sort modes', () => {
    const { store } = setup();
    store.nodes = [folder('a', 'A', [clip('c')]), clip('d')];
    store.sortModes = { a: 'name' };
    const parsed = parseLibraryText(store.exportText('a'))!;
    expect(parsed.nodes.map((n) => n.id)).toEqual(['a']);
    expect(parsed.sortModes).toEqual({});
    expect(store.exportText('nope').trim()).toBe(HEADER);
    expect(parseLibraryText(store.exportText('@all'))!.nodes).toHaveLength(2);
  });
});

describe('backups and recents', () => {
  it('keeps twenty snapshots and restores one after backing up the current state', () => {
    const { store } = setup();
    store.nodes = [clip('a')];
    const first = store.snapshot('s0');
    for (let i = 1; i <= 20; i++) store.snapshot(`s${i}`);
    expect(store.snapshots).toHaveLength(20);
    expect(store.snapshots.at(-1)!.name).toBe('s1');
    store.nodes = [];
    expect(store.restoreSnapshot(first)).toBe(true);
    expect(store.snapshots[0]!.name).toBe('복원 전 T');
    expect(store.nodes.map((n) => n.id)).toEqual(['a']);
    expect(store.version).toBe(1);
  });

  it('keeps one recents entry per item, newest first, up to the limit', async () => {
    const { store, files } = setup();
    for (let i = 0; i < 31; i++) store.touchRecent({ kind: 'clip', key: `k${i}`, name: `${i}` }, 30);
    expect(store.recents).toHaveLength(30);
    expect(store.recents.at(-1)!.key).toBe('k1');
    store.touchRecent({ kind: 'clip', key: 'k5', name: 'again' }, 30);
    expect(store.recents[0]).toMatchObject({ key: 'k5', name: 'again' });
    expect(store.recents.filter((r) => r.key === 'k5')).toHaveLength(1);
    await store.flush();
    expect(JSON.parse(files.get(RECENTS_STORE)!)[0]).toMatchObject({ key: 'k5', name: 'again' });
    expect(JSON.parse(files.get(RECENTS_STORE)!)).toHaveLength(30);
  });
});

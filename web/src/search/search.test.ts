import { describe, expect, it, vi } from 'vitest';
import type { PlaylistItem, SearchPage, VideoItem } from '../shell/bridge-types';
import type { MenuItem } from '../shell/ui-types';
import type { PickAnswer } from '../library/folder-picker.svelte';
import { SearchStore, sortRows, type SearchBridge, type SearchRow } from './search.svelte';
import { folder, testLibrary, vid } from '../library/test-kit';
import type { LibraryNode } from '../library/tree';

const video = (id: string, more: Partial<VideoItem> = {}): VideoItem => ({
  videoId: vid(id),
  title: id,
  channel: 'ch',
  channelThumb: '',
  thumb: `${id}.jpg`,
  published: '',
  views: '',
  length: '',
  ...more,
});
const list = (id: string, more: Partial<PlaylistItem> = {}): PlaylistItem => ({
  listId: `PL${id}`,
  title: id,
  channel: 'ch',
  thumb: '',
  videoCount: '',
  updated: '',
  ...more,
});

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

function setup(nodes: LibraryNode[] = []) {
  const library = testLibrary(nodes);
  const calls: string[] = [];
  const pages = {
    videos: new Map<string, SearchPage<VideoItem> | string>(),
    lists: new Map<string, SearchPage<PlaylistItem> | string>(),
  };
  const answer = <T>(m: Map<string, T | string>, key: string): Promise<T> => {
    const a = m.get(key);
    if (a === undefined || typeof a === 'string') return Promise.reject(a ?? 'network: down');
    return Promise.resolve(a);
  };
  const bridge: SearchBridge = {
    ytSearch: vi.fn((q: string, t = '') => (calls.push(`v:${q}@${t}`), answer(pages.videos, t))),
    ytSearchPlaylists: vi.fn((q: string, t = '') => (calls.push(`l:${q}@${t}`), answer(pages.lists, t))),
    ytVideoMeta: vi.fn(async () => {
      throw 'network: down';
    }),
    ytPlaylistItems: vi.fn(async () => {
      throw 'network: down';
    }),
    ytPlaylistMeta: vi.fn(async () => {
      throw 'network: down';
    }),
  };
  const toasts: { text: string; kind?: string }[] = [];
  const picking: { fn: (title: string, event?: unknown, extra?: MenuItem[]) => Promise<PickAnswer> } = { fn: async () => undefined };
  let confirmAnswer = true;
  const meta = { lists: {}, clips: {}, ensure: vi.fn(async () => {}) };
  const store = new SearchStore({
    bridge,
    library,
    meta,
    ui: {
      openSearch: vi.fn(),
      toast: (text, kind) => toasts.push({ text, kind }),
      error: (e) => toasts.push({ text: String(e), kind: 'error' }),
      confirm: async () => confirmAnswer,
    },
    player: { playPlaylist: vi.fn(async () => {}), load: vi.fn(), playNext: vi.fn() },
    pickFolder: (t, e, extra) => picking.fn(t, e, extra),
    goFromSearch: vi.fn(),
  });
  return { store, library, bridge, calls, pages, toasts, picking, meta, setConfirm: (v: boolean) => (confirmAnswer = v) };
}

describe('searching', () => {
  it('asks both searches, interleaves playlists and videos, and asks the cache about them', async () => {
    const { store, pages, calls, meta } = setup();
    pages.lists.set('', { items: [list('a'), list('b')], nextPageToken: 'L2' });
    pages.videos.set('', { items: [video('x'), video('y'), video('z')], nextPageToken: 'V2' });
    store.q = '  queen ';
    await store.run();
    expect(calls).toEqual(['l:queen@', 'v:queen@']);
    expect(store.shown).toBe('queen');
    expect(store.rows.map((r) => r.kind[0] + r.key.slice(0, 3))).toEqual(['pPLa', 'vx__', 'pPLb', 'vy__', 'vz__']);
    expect(meta.ensure).toHaveBeenCalledWith(['PLa', 'PLb'], [vid('x'), vid('y'), vid('z')]);
    expect(store.hasMore).toBe(true);
  });

  it('pages only the kinds shown that have a token, without repeating ids', async () => {
    const { store, pages, calls } = setup();
    pages.lists.set('', { items: [list('a')], nextPageToken: 'L2' });
    pages.videos.set('', { items: [video('x')], nextPageToken: 'V2' });
    pages.lists.set('L2', { items: [list('a'), list('b')], nextPageToken: '' });
    pages.videos.set('V2', { items: [video('x'), video('y')], nextPageToken: 'V3' });
    store.q = 'q';
    await store.run();
    store.kind = 'playlists';
    await store.run(true);
    expect(calls.slice(2)).toEqual(['l:q@L2']);
    expect(store.lists.map((p) => p.listId)).toEqual(['PLa', 'PLb']);
    expect(store.hasMore).toBe(false);
    store.kind = 'all';
    await store.run(true);
    expect(calls.slice(3)).toEqual(['v:q@V2']);
    expect(store.videos.map((v) => v.title)).toEqual(['x', 'y']);
    expect(store.nextV).toBe('V3');
  });

  it('shows a failure only when no rows at all came, and keeps the other kind otherwise', async () => {
    const { store, pages } = setup();
    pages.videos.set('', { items: [video('x')], nextPageToken: '' });
    store.q = 'q';
    await store.run();
    expect(store.error).toBe('');
    expect(store.videos).toHaveLength(1);
    pages.videos.set('', 'YouTube: could not parse results page');
    store.q = 'other';
    await store.run();
    expect(store.error).toBe('network: down');
  });

  it('does not start a search while one loads', async () => {
    const { store, bridge } = setup();
    const d = deferred<SearchPage<VideoItem>>();
    bridge.ytSearch = vi.fn(() => d.promise);
    store.q = 'one';
    const first = store.run();
    store.q = 'two';
    await store.run();
    expect(bridge.ytSearch).toHaveBeenCalledTimes(1);
    d.resolve({ items: [], nextPageToken: '' });
    await first;
    expect(store.shown).toBe('one');
  });

  it('searches again on a kind change only when the field was edited', async () => {
    const { store, calls } = setup();
    store.q = 'q';
    await store.run();
    store.setKind('videos');
    await Promise.resolve();
    expect(calls).toHaveLength(2);
    store.q = 'q2';
    store.setKind('playlists');
    await vi.waitFor(() => expect(calls).toHaveLength(4));
  });
});

describe('addresses typed into the field', () => {
  it('opens a watch address with an ordinary list as one video and one playlist row', async () => {
    const { store, bridge, calls } = setup();
    // Each answers only the id the address names: a lookup of another id finds nothing.
    bridge.ytVideoMeta = vi.fn(async (id: string) => {
      if (id !== 'dQw4w9WgXcQ') throw `no video ${id}`;
      return { title: 'Song', channel: 'Band', thumb: '', published: '1 day ago', views: '5 views', likes: '', description: '', length: 0 };
    });
    bridge.ytPlaylistItems = vi.fn(async (id: string) => {
      if (id !== 'PLabcdefghij') throw `no list ${id}`;
      return { title: 'List', nextPageToken: '', items: [video('a', { channel: 'Owner', thumb: 'first.jpg' })] };
    });
    store.kind = 'videos';
    store.q = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLabcdefghij';
    await store.run();
    expect(calls).toEqual([]);
    expect(store.kind).toBe('all');
    expect(store.videos).toEqual([
      { videoId: 'dQw4w9WgXcQ', title: 'Song', channel: 'Band', channelThumb: '', thumb: 'https://i.ytimg.com/vi/dQw4w9WgXcQ/mqdefault.jpg', published: '1 day ago', views: '5 views', length: '' },
    ]);
    expect(store.lists).toEqual([{ listId: 'PLabcdefghij', title: 'List', channel: 'Owner', thumb: 'first.jpg', videoCount: '', updated: '' }]);
  });

  it('tells a failed lookup apart from an address that holds nothing', async () => {
    const { store, bridge, calls } = setup();
    store.q = 'https://youtu.be/dQw4w9WgXcQ';
    await store.run();
    expect(store.error).toBe('이 주소를 불러오지 못했습니다 — network: down');
    bridge.ytPlaylistItems = vi.fn(async () => ({ title: '', nextPageToken: '', items: [] }));
    store.q = 'https://www.youtube.com/playlist?list=PLabcdefghij';
    await store.run();
    expect(store.lists.map((p) => p.title)).toEqual(['재생목록']);
    expect(calls).toEqual([]);
  });

  it('searches a mix list address alone as the typed text', async () => {
    const { store, calls } = setup();
    store.q = 'https://www.youtube.com/playlist?list=RDxyzxyzxyzxyz';
    await store.run();
    expect(calls).toEqual(['l:https://www.youtube.com/playlist?list=RDxyzxyzxyzxyz@', 'v:https://www.youtube.com/playlist?list=RDxyzxyzxyzxyz@']);
  });

  it('drops the answers of a lookup that a newer lookup replaced', async () => {
    const { store, bridge } = setup();
    const slow = deferred<never>();
    bridge.ytVideoMeta = vi.fn((id: string) =>
      id === 'aaaaaaaaaaa' ? slow.promise : Promise.resolve({ title: 'B', channel: '', thumb: '', published: '', views: '', likes: '', description: '', length: 0 }),
    );
    store.q = 'https://youtu.be/aaaaaaaaaaa';
    const first = store.run();
    // The first lookup is still out when a newer one takes the page over.
    store.loading = false;
    store.q = 'https://youtu.be/bbbbbbbbbbb';
    await store.run();
    slow.resolve({ title: 'A', channel: '', thumb: '', published: '', views: '', likes: '', description: '', length: 0 } as never);
    await first;
    expect(store.videos.map((v) => v.title)).toEqual(['B']);
    expect(store.loading).toBe(false);
  });
});

describe('sorting rows', () => {
  const row = (ord: number, views: string, date = '', channel = 'c'): SearchRow => ({ kind: 'video', key: `k${ord}`, ord, v: video(`k${ord}`, { channel }), views, date, count: '' });
  it.each<[string, SearchRow[], number[]]>([
    ['views, unreadable last', [row(0, 'no views'), row(1, '1.2K views'), row(2, '900 views'), row(3, '')], [1, 2, 0, 3]],
    ['dates, newest first', [row(0, '', '3 years ago'), row(1, '', '2 days ago'), row(2, '', '?')], [1, 0, 2]],
    ['channels in Korean order, numbers numerically', [row(0, '', '', 'b10'), row(1, '', '', 'B2'), row(2, '', '', 'a')], [2, 1, 0]],
  ])('by %s', (_what, rows, want) => {
    const sort = _what.startsWith('views') ? 'views' : _what.startsWith('dates') ? 'date' : 'channel';
    expect(sortRows(rows, sort, Date.UTC(2026, 0, 1)).map((r) => r.ord)).toEqual(want);
  });
});

describe('saving', () => {
  async function withResults(nodes: LibraryNode[] = []) {
    const s = setup(nodes);
    s.pages.lists.set('', { items: [list('a', { videoCount: '2 videos · 1,234 views' })], nextPageToken: '' });
    s.pages.videos.set('', { items: [video('x')], nextPageToken: '' });
    s.store.q = 'q';
    await s.store.run();
    return s;
  }

  it('saves into the destination and a second press takes it out again', async () => {
    const { store, library, toasts } = await withResults([folder('f', 'Dest')]);
    store.dest = 'f';
    const pRow = store.rows.find((r) => r.kind === 'playlist')!;
    await store.toggleSave(pRow);
    const id = store.saved[pRow.key]!;
    expect(library.find(id)).toMatchObject({ kind: 'playlist', listId: 'PLa', count: 2, url: 'https://www.youtube.com/playlist?list=PLa' });
    expect(library.parentOf(id)).toBe('f');
    expect(store.savedHere).toBe(1);
    await store.toggleSave(store.rows.find((r) => r.kind === 'video')!);
    expect(toasts.at(-1)).toEqual({ text: '저장 → Dest (2개째)', kind: 'ok' });
    await store.toggleSave(pRow);
    expect(library.find(id)).toBeNull();
    expect(toasts.at(-1)).toEqual({ text: '저장을 취소했습니다', kind: 'info' });
  });

  it('asks before removing what the library already holds and never adds a second copy', async () => {
    const { store, library, setConfirm } = await withResults([folder('f', 'F', [{ kind: 'clip', id: 'have', videoId: vid('x'), name: 'x', url: '' }])]);
    const vRow = store.rows.find((r) => r.kind === 'video')!;
    setConfirm(false);
    await store.toggleSave(vRow);
    expect(library.find('have')).not.toBeNull();
    setConfirm(true);
    await store.toggleSave(vRow);
    expect(library.find('have')).toBeNull();
    expect(Object.keys(store.saved)).toEqual([]);
  });

  it('falls back to the top level once the destination folder is gone', async () => {
    const { store, library } = await withResults([folder('f', 'F')]);
    store.dest = 'f';
    library.remove('f');
    expect(store.destName).toBe('최상위');
    await store.toggleSave(store.rows[0]!);
    expect(store.dest).toBeNull();
    expect(library.nodes).toHaveLength(1);
  });

  it('offers a folder named after the search beside the destination', async () => {
    const s = await withResults([folder('p', 'Parent', [folder('f', 'F')])]);
    const { store, library, toasts } = s;
    store.dest = 'f';
    s.picking.fn = async (_t, _e, extra = []) => {
      expect(extra.map((e) => [e.label, e.hint, !!e.sep])).toEqual([
        ['📁 새 폴더 「q」', 'Parent 안', false],
        [undefined, undefined, true],
      ]);
      extra[0]!.run!();
      return undefined;
    };
    await store.pickDest();
    expect(library.find(store.dest!)).toMatchObject({ name: 'q' });
    expect(library.parentOf(store.dest!)).toBe('p');
    expect(toasts.at(-1)).toEqual({ text: '새 폴더 「q」 에 저장합니다', kind: 'ok' });
    s.picking.fn = async () => '@all';
    await store.pickDest();
    expect(store.dest).toBeNull();
  });
});

import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { MenuItem, MenuItems } from '../shell/ui-types';
import type { PickAnswer } from './folder-picker.svelte';
import { desktopFiles, editedLink, itemAddress, LibraryActions, sortArrow, type ActionSettings, type ActionsDeps } from './library-actions';
import { LibraryView } from './library-view.svelte';
import { clip, folder, memoryBridge, pl, testLibrary, vid } from './test-kit';
import type { ItemNode, LibraryNode } from './tree';

function setup(nodes: LibraryNode[], o: { files?: boolean; failWrite?: string[] } = {}) {
  const stores = memoryBridge();
  const library = testLibrary(nodes, {
    ...stores,
    storeWrite: async (name, text) => {
      if (o.failWrite?.includes(name)) throw 'No space left on device (os error 28)';
      return stores.storeWrite(name, text);
    },
  });
  const s: ActionSettings = { libSortRev: {}, folderSortRev: false, folderSort: 'added', cindralRoot: '', hub: { on: false, owner: '', repo: '' } };
  const toasts: { text: string; kind?: string; action?: { label: string; run: () => void } }[] = [];
  const menus: { items: MenuItems; title?: string }[] = [];
  const answers: (string | null)[] = [];
  const asks: { check?: (text: string) => string }[] = [];
  let confirmAnswer = true;
  let pick: PickAnswer = '@all';
  const view = new LibraryView({
    library,
    settings: () => s,
    ui: { showLibrary() {}, showSearch() {}, contextMenu() {}, toast() {} },
    frame: () => {},
  });
  const files = new Map<string, string>();
  const deps: ActionsDeps = {
    library,
    view,
    settings: () => s,
    ui: {
      ask: async (_title, _value, options) => (asks.push(options ?? {}), answers.shift() ?? null),
      confirm: async () => confirmAnswer,
      toast: (text, kind, action) => toasts.push({ text, kind, action }),
      error: (e, prefix) => toasts.push({ text: prefix ? `${prefix}: ${String(e)}` : String(e), kind: 'error' }),
      contextMenu: (_e, items, title) => menus.push({ items, title }),
      layout: 'expanded',
      npOpen: false,
      showSettings: vi.fn(),
    },
    player: { load: vi.fn(), playNext: vi.fn(), append: vi.fn(), playPlaylist: vi.fn(async () => {}), playItems: vi.fn(async () => {}) },
    bridge: {
      ytPlaylistItems: vi.fn(async () => ({ title: '', nextPageToken: '', items: [] })),
      fileRead: vi.fn(async (p: string) => {
        if (!files.has(p)) throw `${p}: No such file or directory (os error 2)`;
        return files.get(p)!;
      }),
      fileWrite: vi.fn(async (p: string, t: string) => (files.set(p, t), null)),
      copyText: vi.fn(async () => {}),
      openExternal: vi.fn(async () => {}),
    },
    dialog: { open: vi.fn(async () => '/tmp/in.jsonl'), save: vi.fn(async () => '/tmp/out.jsonl') },
    pickFolder: vi.fn(async () => pick),
    openSearchFor: vi.fn(),
    syncNow: vi.fn(),
    fileAccess: () => o.files ?? true,
    hostPresent: true,
  };
  const actions = new LibraryActions(deps);
  const menuRows = (i = -1): MenuItem[] => {
    const m = menus.at(i)!.items;
    return typeof m === 'function' ? m() : m;
  };
  return {
    actions,
    library,
    view,
    s,
    toasts,
    menus,
    menuRows,
    answers,
    asks,
    deps,
    files,
    setConfirm: (v: boolean) => (confirmAnswer = v),
    setPick: (v: PickAnswer) => (pick = v),
  };
}

const names = (list: LibraryNode[]) => list.map((n) => n.name);

describe('item and folder order', () => {
  let t: ReturnType<typeof setup>;
  beforeEach(() => {
    t = setup([folder('b', 'b folder'), folder('a', 'A folder'), clip('x')]);
  });

  it.each<[string, string[], Partial<ActionSettings>]>([
    ['name: folders follow into name order', ['name'], { folderSort: 'name', folderSortRev: false, libSortRev: {} }],
    ['name twice: reversed, folders reversed too', ['name', 'name'], { folderSort: 'name', folderSortRev: true, libSortRev: { '': true } }],
    ['views: the folder order stays', ['views'], { folderSort: 'added', folderSortRev: false }],
    ['views twice: items reversed, folders not', ['views', 'views'], { folderSort: 'added', folderSortRev: false, libSortRev: { '': true } }],
    ['name then manual: folders back to added order', ['name', 'manual'], { folderSort: 'added', folderSortRev: false, libSortRev: {} }],
  ])('%s', (_what, modes, want) => {
    for (const m of modes) t.actions.setSort(m);
    expect(t.s).toMatchObject(want);
    expect(t.library.sortModeOf(null)).toBe(modes.at(-1));
  });

  it('takes a backup when choosing name order moves folders', () => {
    t.actions.setSort('name');
    expect(names(t.library.nodes)).toEqual(['A folder', 'b folder', 'x']);
    expect(t.library.snapshots[0]!.name).toBe('폴더 가나다순 정렬 전 T');
  });

  it('flips the folder order on a second press and says what the order does', () => {
    t.actions.setFolderSort('name');
    expect(t.toasts.at(-1)!.text).toBe('폴더를 가나다순으로 정리했어요 — 새 폴더도 이름 자리에 들어가요 (이전 순서는 백업에 있어요)');
    t.actions.setFolderSort('name');
    expect(t.s.folderSortRev).toBe(true);
    t.actions.setFolderSort('added');
    expect(t.s).toMatchObject({ folderSort: 'added', folderSortRev: false });
    expect(t.toasts.at(-1)!.text).toBe('폴더 추가순 — 새 폴더는 맨 뒤에 들어가요');
    expect(names(t.library.nodes)).toEqual(['A folder', 'b folder', 'x']);
  });

  it.each([
    ['manual', false, '↑'],
    ['name', true, '↓'],
    ['views', false, '↓'],
    ['views', true, '↑'],
  ])('shows %s reversed=%s as %s', (mode, rev, arrow) => {
    expect(sortArrow(mode, rev)).toBe(arrow);
  });
});

describe('backups', () => {
  it.each([
    [[], { text: '백업했습니다', kind: undefined }],
    [['snapshots.json'], { text: '백업을 만들었지만 저장하지 못했습니다: No space left on device (os error 28)', kind: 'error' }],
  ])('a backup made with failing writes %j is told as %j', async (failWrite, toast) => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    onTestFinished(() => quiet.mockRestore());
    const t = setup([clip('a')], { failWrite });
    await t.actions.backup();
    expect(t.library.snapshots[0]!.name).toBe('수동 백업 T');
    expect(t.toasts.map(({ text, kind }) => ({ text, kind }))).toEqual([toast]);
  });
});

describe('removing', () => {
  it('undoes a delete with its own backup even after another backup was taken', async () => {
    const t = setup([folder('f', 'F', [clip('a')]), clip('b')]);
    t.view.go('f');
    await t.actions.remove(t.library.find('f')!);
    expect(t.view.sel).toBeNull();
    expect(names(t.library.nodes)).toEqual(['b']);
    t.library.remove('b');
    t.actions.backup();
    t.toasts.find((x) => x.text === '삭제했습니다')!.action!.run();
    expect(names(t.library.nodes)).toEqual(['F', 'b']);
    expect(t.view.sel).toBeNull();
  });

  it('asks first and lists at most five names', async () => {
    const t = setup(['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((x) => clip(x)));
    const confirm = vi.spyOn(t.deps.ui, 'confirm');
    t.view.pickAll();
    t.setConfirm(false);
    await t.actions.removeMany();
    expect(confirm).toHaveBeenCalledWith('7개를 삭제할까요?', '· a\n· b\n· c\n· d\n· e\n… 외 2개', '삭제', true);
    expect(t.library.nodes).toHaveLength(7);
    t.setConfirm(true);
    await t.actions.removeMany();
    expect(t.library.nodes).toHaveLength(0);
    expect(t.view.selMode).toBe(false);
    t.toasts.at(-1)!.action!.run();
    expect(t.library.nodes).toHaveLength(7);
  });
});

describe('many items', () => {
  it('moves the picked items and counts what the store refused', async () => {
    const deep: LibraryNode = folder('f1', '1', [folder('f2', '2', [folder('f3', '3', [folder('f4', '4', [folder('f5', '5', [folder('f6', '6', [folder('f7', '7', [folder('f8', '8')])])])])])])]);
    const t = setup([deep, clip('a'), clip('b')]);
    t.view.pickAll();
    t.setPick('f8');
    await t.actions.moveMany(false);
    expect(t.toasts.at(-1)).toMatchObject({ text: '0개를 「8」(으)로 옮겼어요 · 2개는 못 함', kind: 'info' });
    t.view.pickAll();
    t.setPick('f7');
    await t.actions.moveMany(true);
    expect(t.toasts.at(-1)).toMatchObject({ text: '2개를 「7」에 복사했어요', kind: 'ok' });
    t.view.go('f7');
    t.view.pickAll();
    t.setPick('@all');
    await t.actions.moveMany(false);
    expect(t.toasts.at(-1)!.text).toBe('2개를 맨 위(으)로 옮겼어요');
  });

  it('makes every picked item a favourite unless all are, then clears them', () => {
    const t = setup([clip('a', 'a', { fav: true }), clip('b'), clip('c', 'c', { mark: true })]);
    t.view.pickAll();
    t.actions.favMany();
    expect(t.library.nodes.every((n) => (n as ItemNode).fav || (n as ItemNode).mark)).toBe(true);
    expect(t.toasts.at(-1)!.text).toBe('3개를 즐겨찾기에 넣었어요');
    t.actions.favMany();
    expect(t.library.nodes.some((n) => (n as ItemNode).fav || (n as ItemNode).mark)).toBe(false);
  });
});

describe('import and export', () => {
  it('tells how many came in and what is no library', async () => {
    const t = setup([clip('a')]);
    t.actions.importText(JSON.stringify([clip('a'), clip('b')]), '@recent');
    expect(t.toasts.at(-1)).toMatchObject({ text: '1개 추가 · 1개는 이미 있어 건너뜀', kind: 'ok' });
    for (const bad of ['{"x":1}', '{"t":"lib","kind":"quillora"}\n{broken']) {
      t.actions.importText(bad, null);
      expect(t.toasts.at(-1)).toMatchObject({ text: '라이브러리 형식이 아닙니다', kind: 'error' });
    }
  });

  it('exports the shown folder to a file and reads it back', async () => {
    const t = setup([folder('f', 'F', [clip('a')]), clip('b')]);
    t.view.go('f');
    await t.actions.exportFile();
    expect(t.toasts.at(-1)).toMatchObject({ text: '내보냈습니다', kind: 'ok' });
    const other = setup([]);
    other.files.set('/tmp/in.jsonl', t.files.get('/tmp/out.jsonl')!);
    await other.actions.importFile(null);
    expect(names(other.library.nodes)).toEqual(['F']);
    other.files.clear();
    await other.actions.importFile(null);
    expect(other.toasts.at(-1)!.text).toBe('가져오기 실패: /tmp/in.jsonl: No such file or directory (os error 2)');
  });

  it('offers the file entries only inside the desktop shell, not on phones and tablets', () => {
    expect(desktopFiles(false, 'Mozilla/5.0 (X11; Linux x86_64)')).toBe(false);
    expect(desktopFiles(true, 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)')).toBe(false);
    expect(desktopFiles(true, 'Mozilla/5.0 (Linux; Android 14)')).toBe(false);
    expect(desktopFiles(true, 'Mozilla/5.0 (X11; Linux x86_64)')).toBe(true);
    for (const files of [true, false]) {
      const t = setup([], { files });
      t.actions.moreMenu(null);
      const labels = t.menuRows().map((r) => r.label);
      expect(labels.includes('가져오기 (파일)…')).toBe(files);
      expect(labels.includes('내보내기 (파일)…')).toBe(files);
      expect(labels).toContain('가져오기 (jsonl/json 붙여넣기)…');
      expect(labels).toContain('전체 내보내기 (클립보드)');
    }
  });
});

describe('addresses', () => {
  it.each<[string, ItemNode, string, unknown]>([
    ['a playlist takes an ordinary list', pl('p'), 'https://www.youtube.com/playlist?list=PLnewnewnew1', { listId: 'PLnewnewnew1', url: 'https://www.youtube.com/playlist?list=PLnewnewnew1' }],
    ['a clip takes a video', clip('c'), 'https://youtu.be/dQw4w9WgXcQ?t=3', { videoId: 'dQw4w9WgXcQ', url: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' }],
    ['a clip takes a video with a mix', clip('c'), 'https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=RDdQw4w9WgXcQ', { videoId: 'dQw4w9WgXcQ' }],
    ['a clip refuses a playlist', clip('c'), 'https://www.youtube.com/playlist?list=PLnewnewnew1', null],
    ['a playlist refuses a video', pl('p'), 'https://youtu.be/dQw4w9WgXcQ', null],
    ['nonsense', clip('c'), 'hello there', null],
  ])('%s', (_what, item, text, want) => {
    const got = editedLink(item, text);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want as object);
  });

  it('edits one item in place and refuses an address the folder already holds', async () => {
    const t = setup([folder('f', 'F', [clip('a', 'A', { thumb: 't' }), clip('b')])]);
    const before = t.library.find('a')!;
    t.answers.push('https://youtu.be/dQw4w9WgXcQ');
    await t.actions.editUrl(before as ItemNode);
    expect(t.library.find('a')).toMatchObject({ id: 'a', name: 'A', videoId: 'dQw4w9WgXcQ', url: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' });
    expect((t.library.find('f') as { children: LibraryNode[] }).children.map((n) => n.id)).toEqual(['a', 'b']);
    t.answers.push(`https://youtu.be/${(t.library.find('b') as { videoId: string }).videoId}`);
    await t.actions.editUrl(t.library.find('a') as ItemNode);
    expect(t.toasts.at(-1)).toMatchObject({ text: '알아볼 수 없는 링크입니다', kind: 'error' });
    expect(t.library.find('a')).toMatchObject({ videoId: 'dQw4w9WgXcQ' });
  });

  it('keeps the add dialog open on a text without a link, and marks the first row added', async () => {
    const t = setup([folder('f', 'F', [clip('a')])]);
    t.answers.push('https://youtu.be/dQw4w9WgXcQ\nhttps://www.youtube.com/playlist?list=PLnewnewnew1');
    await t.actions.addLinks('f');
    const check = t.asks[0]!.check!;
    expect(check('no links here, just words')).not.toBe('');
    expect(check('')).not.toBe('');
    expect(check('words\nhttps://youtu.be/dQw4w9WgXcQ')).toBe('');
    const kids = (t.library.find('f') as { children: LibraryNode[] }).children;
    expect(kids).toHaveLength(3);
    expect(kids.filter((n) => n.id !== 'a').map((n) => n.id)).toContain(t.view.marked);
  });

  it('opens an address rebuilt from the id, never the stored one', () => {
    expect(itemAddress({ ...clip('c'), videoId: 'dQw4w9WgXcQ', url: 'javascript:alert(1)' })).toBe('https://www.youtube.com/watch?v=dQw4w9WgXcQ');
    expect(itemAddress({ ...pl('p'), listId: 'PLabc&x=1', url: '' })).toBe('');
    const t = setup([{ ...clip('c'), videoId: 'dQw4w9WgXcQ', url: 'file:///etc/passwd' }]);
    t.actions.itemMenu(null, t.library.find('c') as ItemNode);
    t.menuRows().find((r) => r.label === 'YouTube에서 열기')!.run!();
    expect(t.deps.bridge.openExternal).toHaveBeenCalledWith('https://www.youtube.com/watch?v=dQw4w9WgXcQ');
  });
});

describe('playing', () => {
  it('plays the rows a filter leaves, named after the folder and the filter', () => {
    const t = setup([folder('f', 'Rock', [clip('a', 'Queen live'), clip('b', 'Other'), folder('g', 'Sub', [clip('c', 'Queen deep')])])]);
    t.view.go('f');
    t.view.query = 'queen';
    t.actions.playAll(false);
    const [rows, title] = (t.deps.player.playItems as ReturnType<typeof vi.fn>).mock.calls[0]!;
    expect((rows as { node: LibraryNode }[]).map((r) => r.node.id)).toEqual(['a', 'c']);
    expect(title).toBe('Rock — 검색: queen');
  });

  it('plays a clip alone with its folder path and a playlist through the engine', () => {
    const t = setup([folder('f', 'Rock', [clip('a', 'A'), pl('p', 'P')])]);
    t.actions.play(t.library.find('a')!);
    const [tracks, start, opts] = (t.deps.player.load as ReturnType<typeof vi.fn>).mock.calls[0]!;
    expect(tracks[0]).toMatchObject({ title: 'A', thumb: `https://i.ytimg.com/vi/${(t.library.find('a') as { videoId: string }).videoId}/mqdefault.jpg`, src: { kind: 'clip', name: 'A', libId: 'a', path: ['Rock'] } });
    expect([start, opts]).toEqual([0, { title: 'A' }]);
    t.actions.play(t.library.find('p')!, true);
    expect(t.deps.player.playPlaylist).toHaveBeenCalledWith((t.library.find('p') as { listId: string }).listId, 'P', { libId: 'p', shuffle: true });
  });
});

describe('queueing', () => {
  const row = (videoId: string, title: string, thumb = '') => ({ videoId, title, channel: `${title} channel`, channelThumb: '', thumb, published: '', views: '', length: '3:00' });
  const others = ['load', 'playNext', 'playPlaylist', 'playItems', 'append'] as const;
  const untouched = (t: ReturnType<typeof setup>, but: (typeof others)[number] | null) => {
    for (const other of others) if (other !== but) expect(t.deps.player[other]).not.toHaveBeenCalled();
  };

  it('appends the first page of a playlist at the end, in its order, every row its own entry', async () => {
    const t = setup([folder('f', 'Rock', [pl('p', 'Night mix')])]);
    const listId = (t.library.find('p') as { listId: string }).listId;
    // The same video twice is two entries; a row without a picture gets the video's own.
    const page = {
      title: 'Night mix',
      nextPageToken: 'page-2',
      items: [row('aaaaaaaaaaa', 'First', 'https://img.test/first.jpg'), row('bbbbbbbbbbb', 'Second'), row('aaaaaaaaaaa', 'First again')],
    };
    const items = vi.fn(async (id: string, token = '') => {
      if (id !== listId || token !== '') throw `no such page: ${id} ${token}`;
      return page;
    });
    t.deps.bridge.ytPlaylistItems = items;
    await t.actions.enqueue(t.library.find('p') as ItemNode);
    expect(items).toHaveBeenCalledTimes(1);
    const append = t.deps.player.append as ReturnType<typeof vi.fn>;
    expect(append).toHaveBeenCalledTimes(1);
    const tracks = append.mock.calls[0]![0] as { key: string }[];
    const src = { kind: 'playlist', name: 'Night mix', listId, libId: 'p' };
    expect(tracks.map(({ key: _key, ...rest }) => rest)).toEqual([
      { videoId: 'aaaaaaaaaaa', title: 'First', channel: 'First channel', thumb: 'https://img.test/first.jpg', src },
      { videoId: 'bbbbbbbbbbb', title: 'Second', channel: 'Second channel', thumb: 'https://i.ytimg.com/vi/bbbbbbbbbbb/mqdefault.jpg', src },
      { videoId: 'aaaaaaaaaaa', title: 'First again', channel: 'First again channel', thumb: 'https://i.ytimg.com/vi/aaaaaaaaaaa/mqdefault.jpg', src },
    ]);
    expect(new Set(tracks.map((x) => x.key)).size).toBe(3);
    untouched(t, 'append');
    expect(t.toasts).toEqual([{ text: '대기열 끝에 3곡을 추가했습니다', kind: undefined, action: undefined }]);
  });

  it('queues nothing when the playlist cannot be read, and says why without a prefix', async () => {
    const t = setup([pl('p', 'Night mix')]);
    t.deps.bridge.ytPlaylistItems = vi.fn(async () => Promise.reject('network: down'));
    await t.actions.enqueue(t.library.find('p') as ItemNode);
    untouched(t, null);
    expect(t.toasts).toEqual([{ text: 'network: down', kind: 'error' }]);
  });

  it.each([
    ['without a picture gets none', {}, ''],
    ['with a picture keeps it', { thumb: 'https://img.test/own.jpg' }, 'https://img.test/own.jpg'],
  ])('puts a clip next, with no folder path; one %s', async (_what, more, thumb) => {
    const t = setup([folder('f', 'Rock', [clip('c', 'Song', { author: 'Band', ...more })])]);
    await t.actions.enqueue(t.library.find('c') as ItemNode);
    const next = t.deps.player.playNext as ReturnType<typeof vi.fn>;
    expect(next).toHaveBeenCalledTimes(1);
    expect(next.mock.calls[0]![0]).toEqual({ key: expect.any(String), videoId: vid('c'), title: 'Song', channel: 'Band', thumb, src: { kind: 'clip', name: 'Song', libId: 'c' } });
    untouched(t, 'playNext');
    expect(t.toasts.map((x) => x.text)).toEqual(['다음에 재생합니다']);
  });
});

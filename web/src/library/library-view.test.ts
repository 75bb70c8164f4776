import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LibraryView, placeLabel, type Place, type ViewSettings } from './library-view.svelte';
import { clip, folder, pl, testLibrary, vid } from './test-kit';
import type { LibraryNode } from './tree';

function setup(nodes: LibraryNode[]) {
  const library = testLibrary(nodes);
  const s: ViewSettings = { libSortRev: {}, folderSortRev: false };
  const toasts: { text: string; kind?: string }[] = [];
  const menus: { items: unknown; title?: string }[] = [];
  const frames: (() => void)[] = [];
  let page = 'library';
  const view = new LibraryView({
    library,
    settings: () => s,
    ui: {
      showLibrary: () => (page = 'library'),
      showSearch: () => (page = 'search'),
      contextMenu: (_e, items, title) => menus.push({ items, title }),
      toast: (text, kind) => toasts.push({ text, kind }),
    },
    frame: (fn) => frames.push(fn),
  });
  const runFrames = () => {
    while (frames.length) frames.shift()!();
  };
  return { view, library, s, toasts, menus, runFrames, page: () => page };
}

const tree = () => [
  folder('a', 'Rock', [clip('r1', 'Stairway', { author: 'Zep' }), folder('a2', 'Live', [clip('r2', 'Whole Lotta'), pl('p2', 'Live set')])]),
  folder('b', 'Jazz', [clip('j1', 'So What', { fav: true })]),
  clip('t1', 'Top song'),
  pl('tp', 'Top list', { mark: true }),
];
const ids = (rows: { node: { id: string } }[]) => rows.map((r) => r.node.id);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('history', () => {
  it('adds no entry for the place already shown and keeps the selection', () => {
    const { view } = setup(tree());
    view.startSelect('t1');
    view.go(null);
    expect(view.history).toEqual([]);
    expect(view.selMode).toBe(true);
    view.go('a');
    expect(view.history).toHaveLength(1);
    expect(view.selMode).toBe(false);
  });

  it('keeps the last 50 places, back fills the forward stack and a new push clears it', () => {
    const { view } = setup(tree());
    for (let i = 0; i < 60; i++) view.go(i % 2 ? 'a' : 'b');
    expect(view.history).toHaveLength(50);
    for (let i = 0; i < 50; i++) expect(view.back()).toBe(true);
    expect(view.back()).toBe(false);
    expect(view.forwardStack).toHaveLength(50);
    expect(view.forward()).toBe(true);
    expect(view.forwardStack).toHaveLength(49);
    view.go('@all');
    expect(view.forwardStack).toEqual([]);
  });

  it('restores a place whose folder is gone as the top level, and a search entry as the search page', () => {
    const { view, library, page } = setup(tree());
    view.go('a2');
    view.go('b');
    library.remove('a2');
    view.back();
    expect(view.sel).toBeNull();
    view.goFromSearch('b', 'jazz');
    view.back();
    expect(page()).toBe('search');
    expect(view.sel).toBe('b');
  });

  it('goes up without history: closes the item, then to the parent, from specials to the top', () => {
    const { view } = setup(tree());
    view.go('a2');
    view.openItem(view.rows.find((r) => r.node.id === 'p2')!.node);
    const before = view.history.length;
    view.up();
    expect(view.open).toBeNull();
    view.up();
    expect(view.sel).toBe('a');
    view.up();
    expect(view.sel).toBeNull();
    view.go('@recent');
    view.up();
    expect(view.sel).toBeNull();
    expect(view.history.length).toBe(before + 1);
  });

  it.each<[Partial<Place>, string]>([
    [{ page: 'search', label: 'queen' }, '찾기 「queen」'],
    [{ page: 'search', label: '' }, '찾기'],
    [{ sel: '@all' }, '전체'],
    [{ sel: 'gone' }, '라이브러리'],
    [{ sel: 'a', open: 'r1', query: ' st ', fav: true, onlyPl: true }, 'Rock › Stairway · 「st」 ★ 재생목록만'],
    [{ sel: '@recent', onlyPl: true, onlyClip: true }, '최근 재생'],
  ])('labels %j as %s', (p, want) => {
    const { library } = setup(tree());
    const place: Place = { sel: null, open: null, query: '', fav: false, onlyPl: false, onlyClip: false, top: 0, ...p };
    expect(placeLabel(place, (id) => library.find(id))).toBe(want);
  });

  it('offers the last 15 places in a menu; the k-th goes back k+1 times', () => {
    const { view, menus } = setup(tree());
    for (let i = 0; i < 20; i++) view.go(i % 2 ? 'a' : 'b');
    view.historyMenu(null);
    const items = menus[0]!.items as { label: string; icon: string; run: () => void }[];
    expect(menus[0]!.title).toBe('이전 화면');
    expect(items).toHaveLength(15);
    expect(items.map((i) => i.icon).slice(0, 2)).toEqual(['chevronLeft', 'folder']);
    items[2]!.run();
    expect(view.history).toHaveLength(17);
  });
});

describe('rows', () => {
  it('lists a folder’s own items, and with a query every match below it with its path', () => {
    const { view } = setup(tree());
    view.go('a');
    expect(ids(view.rows)).toEqual(['r1']);
    expect(view.folders.map((f) => f.id)).toEqual(['a2']);
    view.query = 'WHOLE';
    expect(view.rows.map((r) => [r.node.id, r.path])).toEqual([['r2', ['Rock', 'Live']]]);
    expect(view.folders).toEqual([]);
    view.query = 'zep';
    expect(ids(view.rows)).toEqual(['r1']);
  });

  it('filters by favourite and kind; both kinds on filter nothing', () => {
    const { view } = setup(tree());
    view.go('@all');
    expect(ids(view.rows)).toEqual(['r1', 'r2', 'p2', 'j1', 't1', 'tp']);
    view.fav = true;
    expect(ids(view.rows)).toEqual(['j1', 'tp']);
    view.fav = false;
    view.onlyPl = true;
    expect(ids(view.rows)).toEqual(['p2', 'tp']);
    expect(view.filterLabel).toBe('재생목록');
    view.onlyClip = true;
    expect(view.filtering).toBe(false);
    expect(ids(view.rows)).toHaveLength(6);
  });

  it('lists recents once each, newest first, ignoring the filters', () => {
    const { view, library } = setup([...tree(), folder('c', 'Copy', [clip('r1', 'Stairway copy')])]);
    library.touchRecent({ kind: 'clip', key: 'gone_______', name: 'x' }, 30);
    library.touchRecent({ kind: 'clip', key: vid('r1'), name: 'x' }, 30);
    library.touchRecent({ kind: 'clip', key: vid('t1'), name: 'x' }, 30);
    view.go('@recent');
    view.query = 'nothing matches';
    expect(ids(view.rows)).toEqual(['t1', 'r1']);
    expect(view.rows[1]!.path).toEqual(['Rock']);
  });

  it('orders by the folder’s sort mode and reverse flag', () => {
    const { view, library, s } = setup([clip('b', 'b'), clip('a', 'A'), clip('c', 'C')]);
    library.setSortMode(null, 'name');
    expect(ids(view.rows)).toEqual(['a', 'b', 'c']);
    s.libSortRev = { '': true };
    view.go('@all');
    expect(ids(view.rows)).toEqual(['c', 'b', 'a']);
  });
});

describe('selection and drag and drop', () => {
  it('picks ranges from the anchor in row order; without an anchor a range pick toggles one row', () => {
    const { view } = setup(['a', 'b', 'c', 'd', 'e'].map((x) => clip(x)));
    view.pick('d', true);
    expect(view.picked).toEqual(['d']);
    view.pick('b', true);
    expect(view.picked).toEqual(['b', 'c', 'd']);
    view.pick('e');
    expect(view.picked).toEqual(['b', 'c', 'd', 'e']);
    view.pick('c');
    expect(view.picked).toEqual(['b', 'd', 'e']);
    view.pickAll();
    expect(view.picked).toEqual(['a', 'b', 'c', 'd', 'e']);
    view.pickAll();
    expect(view.picked).toEqual([]);
  });

  it('drags the picked group when a picked row is dragged, else that row alone', () => {
    const { view, library, toasts } = setup([folder('f', 'F'), clip('a'), clip('b'), clip('c'), clip('d')]);
    ['a', 'b', 'c'].forEach((x) => view.pick(x));
    view.dragStart(null, 'd');
    view.dropInto('f', false);
    expect((library.find('f') as { children: LibraryNode[] }).children.map((n) => n.id)).toEqual(['d']);
    view.dragStart(null, 'b');
    view.dropInto('f', false);
    expect((library.find('f') as { children: LibraryNode[] }).children.map((n) => n.id)).toEqual(['d', 'a', 'b', 'c']);
    expect(toasts.at(-1)).toEqual({ text: '3개를 옮겼어요', kind: 'ok' });
    expect(view.selMode).toBe(false);
  });

  it('counts group members it could not move and refuses a single bad drop', () => {
    const { view, toasts } = setup([folder('f', 'F', [folder('g', 'G')]), clip('a')]);
    view.startSelect();
    view.pick('a');
    view.go(null);
    view.picked = ['f', 'a'];
    view.selMode = true;
    view.dragStart(null, 'a');
    view.dropInto('g', false);
    expect(toasts.at(-1)).toEqual({ text: '1개를 옮겼어요 · 1개는 못 함', kind: 'info' });
    view.dragStart(null, 'f');
    view.dropInto('g', false);
    expect(toasts.at(-1)).toEqual({ text: '그 폴더로는 옮길 수 없습니다', kind: 'error' });
  });

  it('drops rows before a target in their order', () => {
    const { view, library } = setup(['a', 'b', 'c', 'd', 'e'].map((x) => clip(x)));
    ['d', 'e'].forEach((x) => view.pick(x));
    view.dragStart(null, 'e');
    view.dropBefore('b');
    expect(library.nodes.map((n) => n.id)).toEqual(['a', 'd', 'e', 'b', 'c']);
    expect(view.selMode).toBe(false);
    view.dragStart(null, 'a');
    view.dropBefore('c');
    expect(library.nodes.map((n) => n.id)).toEqual(['d', 'e', 'b', 'a', 'c']);
  });
});

describe('resume and scrolling', () => {
  it('applies a saved place once, dropping a folder that is gone, and restores the scroll offset', () => {
    const { view, s, runFrames } = setup(tree());
    const el = { scrollTop: 0, addEventListener: vi.fn(), removeEventListener: vi.fn() } as unknown as HTMLElement;
    view.resume({ sel: 'gone', open: 'r1', query: 'x', fav: true, onlyPl: false, onlyClip: true, top: 120 });
    expect(view.sel).toBeNull();
    expect(view.open?.id).toBe('r1');
    expect(view.resumed).toBe(true);
    s.libAt = { ...view.place(), top: 120 };
    view.setScrollEl(el);
    expect(el.addEventListener).not.toHaveBeenCalled();
    runFrames();
    expect(el.scrollTop).toBe(120);
    expect(el.addEventListener).toHaveBeenCalledTimes(1);
    const onScroll = (el.addEventListener as ReturnType<typeof vi.fn>).mock.calls[0]![1] as () => void;
    el.scrollTop = 333.4;
    onScroll();
    vi.advanceTimersByTime(300);
    expect(s.libAt.top).toBe(333);
  });
});

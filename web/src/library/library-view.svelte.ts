// Where the user stands in the library page: the place (a folder, the whole library or the
// recently played), the open item, the search text and filters, the rows shown, the
// multi-selection, drag and drop, and a back and forward history of places.

import type { LibraryPlace } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import type { MenuItem, Toast } from '../shell/ui-types';
import { byKeyboard, focusIn, focusPage } from '../shell/page-focus';
import { ui } from '../shell/ui.svelte';
import { flattenTree, type LibraryRow } from './library-edit';
import { library, type LibraryStore } from './library.svelte';
import { isItem, type FolderNode, type ItemNode, type LibraryNode } from './tree';

export const HISTORY_MAX = 50;
const HISTORY_MENU = 15;
const SCROLL_SAVE_MS = 300;

export type Sel = string | null;

/** A history entry; one made on the way to the search page also carries `page` and `label`. */
export interface Place extends LibraryPlace {
  sel: Sel;
  open: string | null;
  /** The folder or item opened from this place; going back puts the focus on its row. */
  from?: string;
  page?: 'search';
  label?: string;
}

export interface ViewSettings {
  libAt?: LibraryPlace;
  libSortRev: Record<string, boolean>;
  folderSortRev: boolean;
}

export interface ViewUi {
  showLibrary(): void;
  showSearch(): void;
  contextMenu(event: (Event & { clientX: number; clientY: number }) | null, items: MenuItem[] | (() => MenuItem[]), title?: string): void;
  toast(text: string, kind?: Toast['kind']): void;
}

export interface ViewDeps {
  library: LibraryStore;
  settings: () => ViewSettings;
  ui: ViewUi;
  frame?: (fn: () => void) => void;
  /** Whether the navigation under way came from the keyboard. */
  byKeys?: () => boolean;
}

const isSpecial = (sel: Sel) => sel === '@all' || sel === '@recent';

/** The label of a history entry in the history menu. */
export function placeLabel(p: Place, find: (id: string) => LibraryNode | null): string {
  if (p.page === 'search') return p.label ? `찾기 「${p.label}」` : '찾기';
  let text: string;
  if (p.sel === '@all') text = '전체';
  else if (p.sel === '@recent') text = '최근 재생';
  else if (p.sel) text = find(p.sel)?.name ?? '라이브러리';
  else text = '라이브러리';
  const item = p.open ? find(p.open) : null;
  if (item) text += ` › ${item.name}`;
  const bits: string[] = [];
  if (p.query.trim()) bits.push(`「${p.query.trim()}」`);
  if (p.fav) bits.push('★');
  if (p.onlyPl !== p.onlyClip) bits.push(p.onlyPl ? '재생목록만' : '영상만');
  if (bits.length) text += ` · ${bits.join(' ')}`;
  return text;
}

export class LibraryView {
  sel = $state<Sel>(null);
  open = $state.raw<LibraryNode | null>(null);
  query = $state('');
  fav = $state(false);
  onlyPl = $state(false);
  onlyClip = $state(false);
  selMode = $state(false);
  picked = $state.raw<string[]>([]);
  dragId = $state<string | null>(null);
  history = $state.raw<Place[]>([]);
  forwardStack = $state.raw<Place[]>([]);
  // Observable so that the shell's watcher of the stored place wakes once the place is applied.
  resumed = $state(false);
  /** A row just added, shown and marked for a moment so that it is found wherever it landed. */
  marked = $state<string | null>(null);

  #deps: ViewDeps;
  #markTimer: ReturnType<typeof setTimeout> | null = null;
  #anchor = '';
  #group: string[] = [];
  #scrollEl: HTMLElement | null = null;
  #scrollOff: (() => void) | null = null;
  #pendingTop = 0;
  #scrollTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: ViewDeps) {
    this.#deps = deps;
  }

  /** Marks a row for a couple of seconds; the page scrolls it into view. */
  mark(id: string, ms = 2400): void {
    if (this.#markTimer) clearTimeout(this.#markTimer);
    this.marked = id;
    this.#markTimer = setTimeout(() => {
      this.#markTimer = null;
      if (this.marked === id) this.marked = null;
    }, ms);
  }

  get #lib(): LibraryStore {
    return this.#deps.library;
  }

  // ---- derived ---------------------------------------------------------------------------

  kindFilter = $derived<'' | 'playlist' | 'clip'>(this.onlyPl === this.onlyClip ? '' : this.onlyPl ? 'playlist' : 'clip');

  folder = $derived.by((): FolderNode | null => {
    void this.#deps.library.nodes;
    if (this.sel === null || isSpecial(this.sel)) return null;
    const n = this.#deps.library.find(this.sel);
    return n?.kind === 'folder' ? n : null;
  });

  title = $derived(this.sel === '@all' ? '전체' : this.sel === '@recent' ? '최근 재생' : (this.folder?.name ?? '라이브러리'));

  filtering = $derived(this.query.trim() !== '' || this.fav || this.kindFilter !== '');

  filterLabel = $derived.by(() => {
    const parts: string[] = [];
    if (this.query.trim()) parts.push(`검색: ${this.query.trim()}`);
    if (this.fav) parts.push('즐겨찾기');
    if (this.kindFilter) parts.push(this.kindFilter === 'playlist' ? '재생목록' : '영상');
    return parts.join(' · ');
  });

  folders = $derived.by((): FolderNode[] => {
    if (this.filtering || isSpecial(this.sel)) return [];
    const list = this.#lib.childrenOf(this.sel).filter((n): n is FolderNode => n.kind === 'folder');
    return this.#deps.settings().folderSortRev ? list.reverse() : list;
  });

  sortKey = $derived(this.sel === null || this.sel === '@all' ? '' : this.sel);
  sortMode = $derived.by(() => {
    void this.#lib.sortModes;
    return this.#lib.sortModeOf(this.sortKey);
  });
  sortRev = $derived.by(() => this.#deps.settings().libSortRev?.[this.sortKey] === true);

  rows = $derived.by((): LibraryRow[] => {
    const lib = this.#lib;
    const nodes = lib.nodes;
    if (this.sel === '@recent') {
      const all = flattenTree(nodes);
      const out: LibraryRow[] = [];
      for (const r of lib.recents) {
        const hit = all.find(({ node }) => (node.kind === 'playlist' ? node.listId : node.videoId) === r.key);
        if (hit) out.push(hit);
      }
      return out;
    }
    const all = this.sel === null || this.sel === '@all';
    const base = all ? nodes : lib.childrenOf(this.sel);
    const start = all ? [] : lib.pathOf(this.sel).map((f) => f.name);
    let rows = flattenTree(base, start, this.sel === '@all' || this.filtering);
    const q = this.query.trim().toLowerCase();
    if (q) rows = rows.filter(({ node }) => `${node.name} ${node.author ?? ''}`.toLowerCase().includes(q));
    if (this.fav) rows = rows.filter(({ node }) => node.fav || node.mark);
    const kind = this.kindFilter;
    if (kind) rows = rows.filter(({ node }) => node.kind === kind);
    return lib.sortItems(rows, this.sortMode, this.sortRev);
  });

  canBack = $derived(this.history.length > 0);
  canFwd = $derived(this.forwardStack.length > 0);

  // ---- places and history ----------------------------------------------------------------

  place(): Place {
    return {
      sel: this.sel,
      open: this.open?.id ?? null,
      query: this.query,
      fav: this.fav,
      onlyPl: this.onlyPl,
      onlyClip: this.onlyClip,
      top: 0,
    };
  }

  #here(): Place {
    return { ...this.place(), top: Math.round(this.#scrollEl?.scrollTop ?? 0) };
  }

  #push(p: Place): void {
    this.history = [...this.history, p].slice(-HISTORY_MAX);
  }

  go(id: Sel): void {
    if (id !== this.sel || this.open) {
      this.#push({ ...this.#here(), ...(id ? { from: id } : {}) });
      this.forwardStack = [];
    }
    if (id !== this.sel) this.endSelect();
    this.sel = id;
    this.open = null;
    this.#deps.ui.showLibrary();
    this.#focusAfter(null);
  }

  goFromSearch(id: Sel, label: string): void {
    this.#push({ ...this.#here(), page: 'search', label });
    this.forwardStack = [];
    this.endSelect();
    this.sel = id;
    this.open = null;
    this.query = '';
    this.#deps.ui.showLibrary();
  }

  openItem(node: LibraryNode): void {
    this.#push({ ...this.#here(), from: node.id });
    this.forwardStack = [];
    this.open = node;
    this.#focusAfter(null);
  }

  /**
   * After a navigation by keyboard, once the new page is drawn and scrolled: the focus goes
   * to the row `row` when it is shown, else to the page's heading or first control.
   */
  #focusAfter(row: string | null): void {
    if (!(this.#deps.byKeys ?? byKeyboard)()) return;
    const frame = this.#deps.frame ?? ((fn: () => void) => requestAnimationFrame(fn));
    frame(() =>
      frame(() => {
        const root = this.#scrollEl?.closest('.page') ?? null;
        const esc = (id: string) => CSS.escape(id);
        if (row && focusIn(root, `[data-row="${esc(row)}"], [data-tile="${esc(row)}"]`)) return;
        focusPage(root);
      }),
    );
  }

  back(): boolean {
    const last = this.history.at(-1);
    if (!last) return false;
    this.forwardStack = [...this.forwardStack, this.#here()];
    this.history = this.history.slice(0, -1);
    this.#restore(last);
    this.#focusAfter(last.from ?? null);
    return true;
  }

  forward(): boolean {
    const last = this.forwardStack.at(-1);
    if (!last) return false;
    this.#push(this.#here());
    this.forwardStack = this.forwardStack.slice(0, -1);
    this.#restore(last);
    this.#focusAfter(null);
    return true;
  }

  up(): void {
    if (this.open) {
      const from = this.open.id;
      this.open = null;
      this.#focusAfter(from);
      return;
    }
    if (this.sel === null) return;
    const from = this.sel;
    this.sel = isSpecial(this.sel) ? null : this.#lib.parentOf(this.sel);
    this.#focusAfter(isSpecial(from) ? null : from);
  }

  historyMenu(event: (Event & { clientX: number; clientY: number }) | null): void {
    const entries = this.history.slice(-HISTORY_MENU).reverse();
    if (!entries.length) return;
    const find = (id: string) => this.#lib.find(id);
    const items: MenuItem[] = entries.map((p, k) => ({
      label: placeLabel(p, find),
      icon: k === 0 ? 'chevronLeft' : 'folder',
      run: () => {
        for (let i = 0; i <= k; i++) this.back();
      },
    }));
    this.#deps.ui.contextMenu(event, items, '이전 화면');
  }

  #selOf(sel: unknown): Sel {
    if (sel === '@all' || sel === '@recent') return sel;
    if (typeof sel !== 'string' || !sel) return null;
    return this.#lib.find(sel)?.kind === 'folder' ? sel : null;
  }

  #openOf(open: unknown): LibraryNode | null {
    if (typeof open !== 'string' || !open) return null;
    const n = this.#lib.find(open);
    return n && isItem(n) ? n : null;
  }

  #restore(p: Place): void {
    if (p.page === 'search') {
      this.#deps.ui.showSearch();
      return;
    }
    this.endSelect();
    this.sel = this.#selOf(p.sel);
    this.open = this.#openOf(p.open);
    this.query = p.query ?? '';
    this.fav = !!p.fav;
    this.onlyPl = !!p.onlyPl;
    this.onlyClip = !!p.onlyClip;
    this.#deps.ui.showLibrary();
    this.#scrollTwice(p.top ?? 0);
  }

  #scrollTwice(top: number, then?: () => void): void {
    const frame = this.#deps.frame ?? ((fn: () => void) => requestAnimationFrame(fn));
    const set = () => {
      if (this.#scrollEl) this.#scrollEl.scrollTop = top;
    };
    frame(() => {
      set();
      frame(() => {
        set();
        then?.();
      });
    });
  }

  resume(place: LibraryPlace | undefined | null): void {
    if (place && typeof place === 'object') {
      this.sel = this.#selOf(place.sel);
      this.open = this.#openOf(place.open);
      this.query = typeof place.query === 'string' ? place.query : '';
      this.fav = !!place.fav;
      this.onlyPl = !!place.onlyPl;
      this.onlyClip = !!place.onlyClip;
      const top = typeof place.top === 'number' && Number.isFinite(place.top) ? place.top : 0;
      if (top) {
        this.#pendingTop = top;
        if (this.#scrollEl) this.setScrollEl(this.#scrollEl);
      }
    }
    this.resumed = true;
  }

  /** The page hands over its scrolling body (null when it goes). */
  setScrollEl(el: HTMLElement | null): void {
    this.#scrollOff?.();
    this.#scrollOff = null;
    this.#scrollEl = el;
    if (!el) return;
    const listen = () => {
      if (this.#scrollEl !== el) return;
      const onScroll = () => {
        if (this.#scrollTimer) clearTimeout(this.#scrollTimer);
        this.#scrollTimer = setTimeout(() => {
          this.#scrollTimer = null;
          const s = this.#deps.settings();
          if (this.resumed && s.libAt) s.libAt.top = Math.round(el.scrollTop);
        }, SCROLL_SAVE_MS);
      };
      el.addEventListener('scroll', onScroll, { passive: true });
      this.#scrollOff = () => el.removeEventListener('scroll', onScroll);
    };
    if (this.#pendingTop) {
      const top = this.#pendingTop;
      this.#pendingTop = 0;
      this.#scrollTwice(top, listen);
    } else listen();
  }

  // ---- selection ---------------------------------------------------------------------------

  isPicked(id: string): boolean {
    return this.picked.includes(id);
  }

  startSelect(id?: string): void {
    this.selMode = true;
    if (id) {
      if (!this.picked.includes(id)) this.picked = [...this.picked, id];
      this.#anchor = id;
    }
  }

  endSelect(): void {
    this.selMode = false;
    if (this.picked.length) this.picked = [];
    this.#anchor = '';
  }

  #inRowOrder(keep: (id: string) => boolean): string[] {
    return this.rows.map((r) => r.node.id).filter(keep);
  }

  pick(id: string, range = false): void {
    this.selMode = true;
    const ids = this.rows.map((r) => r.node.id);
    const a = this.#anchor ? ids.indexOf(this.#anchor) : -1;
    const b = ids.indexOf(id);
    const was = new Set(this.picked);
    if (range && a >= 0 && b >= 0) {
      const [lo, hi] = a < b ? [a, b] : [b, a];
      const span = new Set(ids.slice(lo, hi + 1));
      this.picked = this.#inRowOrder((x) => was.has(x) || span.has(x));
      return;
    }
    if (was.has(id)) this.picked = this.picked.filter((x) => x !== id);
    else this.picked = this.#inRowOrder((x) => x === id || was.has(x));
    this.#anchor = id;
  }

  pickAll(): void {
    const ids = this.rows.map((r) => r.node.id);
    const all = ids.length > 0 && ids.every((x) => this.picked.includes(x));
    this.picked = all ? [] : ids;
  }

  /** Drops picked ids that are no longer among the rows. */
  prunePicked(): void {
    if (!this.picked.length) return;
    const ids = new Set(this.rows.map((r) => r.node.id));
    const keep = this.picked.filter((x) => ids.has(x));
    if (keep.length !== this.picked.length) this.picked = keep;
  }

  /** The picked rows' items in row order. */
  pickedItems(): ItemNode[] {
    const set = new Set(this.picked);
    return this.rows.filter((r) => set.has(r.node.id)).map((r) => r.node);
  }

  // ---- drag and drop ---------------------------------------------------------------------

  dragStart(event: DragEvent | null, id: string): void {
    this.dragId = id;
    this.#group = this.selMode && this.picked.includes(id) ? [...this.picked] : [];
    const dt = event?.dataTransfer;
    if (dt) {
      dt.effectAllowed = 'copyMove';
      dt.setData('text/plain', id);
    }
  }

  dropInto(folderId: string | null, copy: boolean): void {
    const dragged = this.dragId;
    const group = this.#group;
    this.dragId = null;
    this.#group = [];
    const lib = this.#lib;
    if (group.length > 1) {
      let failed = 0;
      for (const id of group) {
        if (id === folderId || !(copy ? lib.copy(id, folderId) : lib.move(id, folderId))) failed++;
      }
      const done = group.length - failed;
      const text = (copy ? `${done}개를 복사했어요` : `${done}개를 옮겼어요`) + (failed ? ` · ${failed}개는 못 함` : '');
      this.#deps.ui.toast(text, failed ? 'info' : 'ok');
      this.endSelect();
      return;
    }
    if (!dragged || dragged === folderId) return;
    if (!(copy ? lib.copy(dragged, folderId) : lib.move(dragged, folderId))) {
      this.#deps.ui.toast('그 폴더로는 옮길 수 없습니다', 'error');
    }
  }

  dropBefore(targetId: string): void {
    const group = this.#group;
    const ids = group.length > 1 ? group.filter((x) => x !== targetId) : this.dragId && this.dragId !== targetId ? [this.dragId] : [];
    this.dragId = null;
    this.#group = [];
    const lib = this.#lib;
    let moved = 0;
    for (const id of ids) {
      const parent = lib.parentOf(targetId);
      const at = lib.childrenOf(parent).findIndex((n) => n.id === targetId);
      if (at < 0) continue;
      if (lib.move(id, parent, at)) moved++;
    }
    if (moved > 1) this.endSelect();
  }
}

export const libView = new LibraryView({
  library,
  settings: () => settings.s,
  ui: {
    showLibrary: () => {
      ui.tab = 'library';
    },
    showSearch: () => {
      ui.tab = 'search';
    },
    contextMenu: (e, items, title) => ui.contextMenu(e, items, title),
    toast: (text, kind) => ui.toast(text, kind),
  },
});

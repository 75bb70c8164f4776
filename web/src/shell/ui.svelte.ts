// The window's layout and where the user is: layout kind, page, columns, now-playing sheet,
// the video's place and visibility, and what the host and the browser report.

import { askText, errorText, openMenu, ToastClock, type AskOptions } from './feedback';
import { settings } from './settings.svelte';
import type { MenuItems, OpenMenu, PromptRequest, Toast } from './ui-types';

export type Layout = 'compact' | 'medium' | 'expanded';
export type Page = 'library' | 'search' | 'settings';
export type VideoCol = 'np' | 'mid';
export type VideoPos = 'top' | 'mid' | 'bottom';

export interface VideoZone {
  col: VideoCol;
  pos: VideoPos;
}

/** What reading mode lends the back action. */
export interface ReadingModeHook {
  readonly on: boolean;
  off(): void;
}

declare global {
  interface Window {
    /** Set by a mobile host while the screen is off; it then calls `__qlrOffChanged`. */
    __qlrOff?: boolean;
    __qlrOffChanged?: () => void;
  }
}

interface NetworkInformationLike {
  type?: string;
  addEventListener?: (type: 'change', fn: () => void) => void;
}

const VISUALS = ['video', 'art', 'none'];

function innerSize(): [number, number] {
  if (typeof window === 'undefined' || typeof window.innerWidth !== 'number') return [1200, 800];
  return [window.innerWidth, window.innerHeight];
}

function coarsePointer(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(pointer: coarse)').matches
    : false;
}

export class UiStore {
  width = $state(innerSize()[0]);
  height = $state(innerSize()[1]);
  /** A touch device; fixed at start. */
  readonly touch: boolean;

  get layout(): Layout {
    if (this.width < 720) return 'compact';
    if (this.width < 1180 || this.touch) return 'medium';
    return 'expanded';
  }

  /** The reading pane shown alone over the whole window. */
  focusRead = $state(false);

  #tab = $state<Page>('library');
  /** The page of the main area; showing one always brings the middle column back with its page. */
  get tab(): Page {
    return this.#tab;
  }
  set tab(page: Page) {
    this.#tab = page;
    settings.s.hideMid = false;
    settings.s.midTab = '';
  }

  /** The column that holds the video. */
  get vidCol(): VideoCol {
    const s = settings.s;
    if (this.layout !== 'expanded' || s.hideMid) return 'np';
    return s.hideNp ? 'mid' : s.vidAt.col;
  }

  /** Now-playing panes side by side in the column; written by the column's panel. */
  npPanes = $state(1);
  /** Pointer position while the video's move handle is dragged. */
  vidMove = $state<{ x: number; y: number } | null>(null);
  /** Widths that `equalizeCols` replaced, so that a second call puts them back. */
  colsPrev = $state<{ side: number; np: number } | null>(null);
  /** The app shell's width-rebasing step. */
  rebaseCols: () => void = () => {};

  get npCol(): boolean {
    return this.layout === 'expanded' && !settings.s.hideNp;
  }

  /** The now-playing sheet is open. */
  npOpen = $state(false);

  menu = $state.raw<OpenMenu | null>(null);
  prompt = $state.raw<PromptRequest | null>(null);
  toasts = $state.raw<Toast[]>([]);

  /** Where the player frame is placed: the slot registered last. */
  videoSlot = $state.raw<Element | null>(null);
  /** The user chose not to show the video. */
  videoHidden = $state(false);
  /** The video's height grip is being dragged. */
  videoDrag = $state(false);
  pip = $state(false);
  /** The document is hidden or the host reports the screen off. */
  offscreen = $state(false);
  cellular = $state(false);
  /** The user asked for this track's video despite data saving; cleared when a track loads. */
  videoOnce = $state(false);

  get dataSaving(): boolean {
    const s = settings.s;
    return s.cellArt && this.cellular && s.npVisual === 'video' && !this.videoOnce;
  }

  get hideVideo(): boolean {
    return this.videoHidden || this.dataSaving;
  }

  /** Each increase asks the search page to focus its field. */
  searchFocus = $state(0);
  /** The sheet was open when the search page was opened. */
  returnToNp = $state(false);
  /** The library view's back step; answers whether it did something. */
  libBack: (() => boolean) | null = null;
  /** Reading mode, once it registers. */
  reading: ReadingModeHook | null = null;

  /** The column grid, the now-playing column and the main area, registered by the app shell. */
  colsEl: Element | null = null;
  npEl: Element | null = null;
  midEl: Element | null = null;

  #before: Page = 'library';
  #slots: Element[] = [];
  #inited = false;
  #toastClock = new ToastClock();

  /** Opens a menu: a popover at the pointer, or a sheet; without an event over an open menu, a submenu. */
  contextMenu(event: (Event & { clientX: number; clientY: number }) | null, items: MenuItems, title?: string): void {
    openMenu(this, event, items, title);
  }

  /** The text entered, or null when cancelled; the text comes back as typed. */
  ask(title: string, value = '', options: AskOptions = {}): Promise<string | null> {
    return askText(this, title, value, options);
  }

  /** True when the user accepts. */
  async confirm(title: string, message = '', okLabel = '확인', danger = false): Promise<boolean> {
    return (await askText(this, title, '', { message, okLabel, danger, confirm: true })) !== null;
  }

  /** One toast at a time; a toast with the key of the one shown updates it in place. */
  toast(text: string, kind: Toast['kind'] = 'info', action?: Toast['action'], ms = 3200, key?: string): void {
    this.#toastClock.show(this, text, kind, action, ms, key);
  }

  /** Runs a toast's action and takes the toast away. */
  toastAction(t: Toast): void {
    this.#toastClock.act(this, t);
  }

  /** Takes away the toast shown under a key, if any. */
  dismissToast(key: string): void {
    this.#toastClock.dismiss(this, key);
  }

  /** An error toast: the prefix, a colon and the message, for 5 s. */
  error(err: unknown, prefix = ''): void {
    this.toast(errorText(err, prefix), 'error', undefined, 5000);
  }

  constructor(touch: boolean = coarsePointer()) {
    this.touch = touch;
  }

  /** Follows the window's inner size from now on. */
  init(): void {
    if (this.#inited || typeof window === 'undefined' || typeof window.addEventListener !== 'function') return;
    this.#inited = true;
    const read = () => {
      [this.width, this.height] = innerSize();
    };
    read();
    window.addEventListener('resize', read);
  }

  toggleMid(): void {
    const s = settings.s;
    s.hideMid = !s.hideMid;
    if (s.hideMid) s.hideNp = false;
  }

  toggleNp(): void {
    const s = settings.s;
    s.hideNp = !s.hideNp;
    if (s.hideNp) s.hideMid = false;
    else this.npOpen = false;
  }

  toggleSide(): void {
    settings.s.hideSide = !settings.s.hideSide;
  }

  /** Gives the shown columns equal widths; a second call puts the earlier widths back. */
  equalizeCols(): void {
    this.rebaseCols();
    const s = settings.s;
    if (this.colsPrev) {
      s.sideWidth = this.colsPrev.side;
      s.npWidth = this.colsPrev.np;
      this.colsPrev = null;
      return;
    }
    this.colsPrev = { side: s.sideWidth, np: s.npWidth };
    const shown = Math.max(1, (s.hideSide ? 0 : 1) + (s.hideMid ? 0 : 1) + (this.npCol ? 1 : 0));
    const total = this.colsEl ? this.colsEl.getBoundingClientRect().width : this.width;
    const each = Math.round(total / shown);
    s.sideWidth = each;
    s.npWidth = each;
  }

  /** The video drop zone under a point in window coordinates: the now-playing column first, then the main area. */
  zoneAt(x: number, y: number): VideoZone | null {
    const midHidden = this.layout === 'expanded' && settings.s.hideMid;
    const areas: [VideoCol, Element | null][] = [
      ['np', this.npEl],
      ['mid', midHidden ? null : this.midEl],
    ];
    for (const [col, el] of areas) {
      if (!el) continue;
      const r = el.getBoundingClientRect();
      if (r.width <= 0 || x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
      const f = (y - r.top) / r.height;
      return { col, pos: f < 1 / 3 ? 'top' : f < 2 / 3 ? 'mid' : 'bottom' };
    }
    return null;
  }

  openSearch(focus = true): void {
    this.returnToNp = this.npOpen;
    this.npOpen = false;
    this.menu = null;
    this.showPage('search');
    if (focus) this.searchFocus += 1;
  }

  showPage(page: Page): void {
    if (this.layout === 'expanded') {
      settings.s.midTab = '';
      if (settings.s.hideMid) this.toggleMid();
    }
    this.tab = page;
  }

  toggleSettings(): void {
    this.menu = null;
    const s = settings.s;
    const visible = this.layout !== 'expanded' || (!s.hideMid && !s.midTab);
    if (this.tab === 'settings' && visible) {
      this.showPage(this.#before);
      return;
    }
    if (this.tab !== 'settings') this.#before = this.tab;
    this.npOpen = false;
    this.showPage('settings');
  }

  /** Video, album art, nothing, and round again. */
  cycleVisual(): void {
    const s = settings.s;
    const i = VISUALS.indexOf(s.npVisual);
    const next = i < 0 ? 'video' : VISUALS[(i + 1) % VISUALS.length]!;
    s.npVisual = next;
    this.videoHidden = next !== 'video';
  }

  /** The host's back button; answers whether it did something. */
  back(): boolean {
    if (this.reading?.on) {
      this.reading.off();
      return true;
    }
    if (this.focusRead) {
      this.focusRead = false;
      return true;
    }
    const prompt = this.prompt;
    if (prompt) {
      this.prompt = null;
      prompt.resolve(null);
      return true;
    }
    if (this.menu) {
      this.menu = null;
      return true;
    }
    if (this.npOpen) {
      this.npOpen = false;
      return true;
    }
    if (this.tab === 'library') return this.libBack?.() ?? false;
    this.goBack();
    return true;
  }

  goBack(): void {
    this.showPage('library');
    if (this.returnToNp) this.npOpen = true;
    this.returnToNp = false;
  }

  addSlot(el: Element): void {
    // A slot that registers again moves to the end instead of being listed twice.
    this.#slots = [...this.#slots.filter((s) => s !== el), el];
    this.videoSlot = el;
  }

  removeSlot(el: Element): void {
    this.#slots = this.#slots.filter((s) => s !== el);
    if (this.videoSlot === el) this.videoSlot = this.#slots.at(-1) ?? null;
  }
}

/** Follows the document's visibility, the host's screen-off flag and the network type. */
export function installHostHooks(store: UiStore, win: Window, doc: Document, nav?: Navigator): void {
  const offscreen = () => {
    store.offscreen = doc.hidden || win.__qlrOff === true;
  };
  doc.addEventListener('visibilitychange', offscreen);
  win.__qlrOffChanged = offscreen;
  const conn = (nav as (Navigator & { connection?: NetworkInformationLike }) | undefined)?.connection;
  if (conn) {
    const cellular = () => {
      store.cellular = conn.type === 'cellular';
    };
    cellular();
    conn.addEventListener?.('change', cellular);
  }
}

export const ui = new UiStore();

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  installHostHooks(ui, window, document, typeof navigator === 'undefined' ? undefined : navigator);
}

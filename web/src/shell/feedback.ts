// The rules of the page-wide menus, dialogs and toasts, apart from their drawing.

import type { MenuItem, MenuItems, OpenMenu, PromptOptions, PromptRequest, Toast } from './ui-types';

export interface FeedbackHost {
  menu: OpenMenu | null;
  prompt: PromptRequest | null;
  toasts: Toast[];
  readonly layout: string;
}

interface PointerLike {
  preventDefault?: () => void;
  clientX: number;
  clientY: number;
  pointerType?: string;
}

/** A submenu replaces the open menu in its form; else a sheet without a pointer, on touch or compact; else a popover. */
export function openMenu(host: FeedbackHost, event: PointerLike | null, items: MenuItems, title?: string): void {
  event?.preventDefault?.();
  const open = host.menu;
  if (!event && open) {
    host.menu = { items, title, back: open, x: open.x, y: open.y };
    return;
  }
  if (!event || host.layout === 'compact' || event.pointerType === 'touch') {
    host.menu = { items, title };
    return;
  }
  host.menu = { items, title, x: event.clientX, y: event.clientY };
}

/** A text field that can hold a masked secret; the request carries the flag to the dialog. */
export interface AskOptions extends Pick<PromptOptions, 'message' | 'okLabel' | 'placeholder' | 'multiline' | 'check'> {
  secret?: boolean;
}

export type AnyPromptRequest = PromptRequest & { secret?: boolean };

/**
 * Shows the dialog. A request still shown is answered null (a confirm: false) as it is
 * replaced, so that its caller is never left waiting.
 */
export function askText(host: FeedbackHost, title: string, value: string, options: AskOptions & PromptOptions): Promise<string | null> {
  return new Promise((resolve) => {
    const old = host.prompt;
    const req: AnyPromptRequest = { ...options, title, value, resolve };
    host.prompt = req;
    old?.resolve(null);
  });
}

/** Finishes the shown request: cleared first, then answered. */
export function finishPrompt(host: FeedbackHost, answer: string | null): void {
  const req = host.prompt;
  if (!req) return;
  const error = answer !== null && req.check ? req.check(answer) : '';
  if (error) {
    // The dialog stays with the text as typed, so nothing the user pasted is lost.
    host.prompt = { ...req, value: answer!, error };
    return;
  }
  host.prompt = null;
  req.resolve(answer === null ? null : req.confirm ? '' : answer);
}

export class ToastClock {
  #next = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  show(host: FeedbackHost, text: string, kind: Toast['kind'], action: Toast['action'] | undefined, ms: number, key?: string): void {
    const shown = host.toasts[0];
    const id = key !== undefined && shown?.key === key ? shown.id : ++this.#next;
    const t: Toast = { id, text, kind };
    if (action) t.action = action;
    if (key !== undefined) t.key = key;
    host.toasts = [t];
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      host.toasts = [];
    }, ms + (action ? 2500 : 0));
  }

  /** The action button: runs it and takes the toast away at once. */
  act(host: FeedbackHost, t: Toast): void {
    t.action?.run();
    host.toasts = host.toasts.filter((x) => x.id !== t.id);
  }

  /** Takes away the toast shown under a key, when it is still up: what it offered is no longer so. */
  dismiss(host: FeedbackHost, key: string): void {
    if (host.toasts.some((x) => x.key === key)) host.toasts = host.toasts.filter((x) => x.key !== key);
  }
}

export function errorText(err: unknown, prefix = ''): string {
  const msg = err instanceof Error ? err.message : String(err);
  return prefix ? `${prefix}: ${msg}` : msg;
}

// ---- menu drawing rules ----

export interface MenuGroup {
  head?: string;
  rows: MenuItem[];
}

export function menuItems(m: OpenMenu): MenuItem[] {
  return typeof m.items === 'function' ? m.items() : m.items;
}

/** Separators close a group, headings open one; groups without rows or heading vanish. */
export function groupItems(items: readonly MenuItem[]): MenuGroup[] {
  const groups: MenuGroup[] = [];
  let cur: MenuGroup = { rows: [] };
  const close = () => {
    if (cur.rows.length || cur.head !== undefined) groups.push(cur);
  };
  for (const it of items) {
    if (it.sep) {
      close();
      cur = { rows: [] };
    } else if (it.kind === 'head') {
      close();
      cur = { head: it.label ?? '', rows: [] };
    } else cur.rows.push(it);
  }
  close();
  return groups;
}

/** Rows the arrow keys can land on. */
export const isNavigable = (it: MenuItem): boolean =>
  !it.sep && !it.disabled && it.kind !== 'head' && it.kind !== 'seg' && it.kind !== 'step';

/** The next highlight over navigable rows, wrapping; -1 when there is none. */
export function moveHighlight(items: readonly MenuItem[], current: number, dir: 1 | -1): number {
  const nav = items.map((it, i) => (isNavigable(it) ? i : -1)).filter((i) => i >= 0);
  if (nav.length === 0) return -1;
  const at = nav.indexOf(current);
  if (at < 0) return dir === 1 ? nav[0]! : nav.at(-1)!;
  return nav[(at + dir + nav.length) % nav.length]!;
}

/** Runs a row; rows other than switches, choices and steppers close the menu unless the row opened another. */
export function activateRow(host: FeedbackHost, it: MenuItem): void {
  if (it.disabled || it.sep || it.kind === 'head') return;
  const before = host.menu;
  it.run?.();
  if (it.kind === 'seg' || it.kind === 'toggle' || it.kind === 'step') return;
  if (host.menu === before) host.menu = null;
}

/** Keeps a popover 8 px inside the window; near the bottom it opens upwards. */
export function placePopover(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  let left = Math.min(x, winW - w - 8);
  const top = y + h <= winH - 8 ? y : Math.max(8, y - h);
  left = Math.max(8, left);
  return { left, top };
}

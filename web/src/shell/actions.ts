// Element actions: behaviours attached to one element when it is created. Each answers an
// object whose `update` takes a new argument and whose `destroy` detaches everything.

import { byKeyboard, ringUntilBlur } from './page-focus';

export interface ActionReturn<A = undefined> {
  update?: (arg: A) => void;
  destroy: () => void;
}

const LONG_PRESS_MS = 500;
const LONG_PRESS_SLOP = 10;
const PAN_START_PX = 5;
const GLIDE_RECENT_MS = 80;
const GLIDE_MIN_V = 0.15;
const GLIDE_STOP_V = 0.02;
const GLIDE_DECAY = 0.94;
const FRAME_MS = 16;

type Timer = ReturnType<typeof setTimeout>;

function nextFrame(cb: () => void): () => void {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(() => cb());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(cb, FRAME_MS);
  return () => clearTimeout(id);
}

/** A touch held still for 500 ms; the tap that ends it does not also click. */
export function onLongPress(el: HTMLElement, handler: (e: PointerEvent) => void): ActionReturn<(e: PointerEvent) => void> {
  let timer: Timer | null = null;
  let fired = false;
  let x = 0;
  let y = 0;
  const cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const down = (e: PointerEvent) => {
    if (e.pointerType !== 'touch') return;
    cancel();
    fired = false;
    x = e.clientX;
    y = e.clientY;
    timer = setTimeout(() => {
      timer = null;
      fired = true;
      try {
        (navigator as Navigator | undefined)?.vibrate?.(12);
      } catch {
        // Vibration is a courtesy.
      }
      handler(e);
    }, LONG_PRESS_MS);
  };
  const move = (e: PointerEvent) => {
    if (timer && Math.hypot(e.clientX - x, e.clientY - y) > LONG_PRESS_SLOP) cancel();
  };
  const click = (e: Event) => {
    if (!fired) return;
    fired = false;
    e.preventDefault();
    e.stopPropagation();
  };
  el.addEventListener('pointerdown', down as EventListener);
  el.addEventListener('pointermove', move as EventListener);
  el.addEventListener('pointerup', cancel);
  el.addEventListener('pointercancel', cancel);
  el.addEventListener('click', click, true);
  return {
    update(h) {
      handler = h;
    },
    destroy() {
      cancel();
      el.removeEventListener('pointerdown', down as EventListener);
      el.removeEventListener('pointermove', move as EventListener);
      el.removeEventListener('pointerup', cancel);
      el.removeEventListener('pointercancel', cancel);
      el.removeEventListener('click', click, true);
    },
  };
}

const overflows = (el: Element): boolean => el.scrollWidth > el.clientWidth + 1;

/** `hs-l` while scrolled away from the start, `hs-r` while content remains to the right. */
export function updateFades(el: Element): void {
  const over = el.scrollWidth - el.clientWidth;
  el.classList.toggle('hs-l', over > 1 && el.scrollLeft > 1);
  el.classList.toggle('hs-r', over > 1 && el.scrollLeft < over - 1);
}

/** An ordinary wheel scrolls an overflowing row sideways. */
function wheelSideways(el: Element) {
  return (e: WheelEvent) => {
    if (!overflows(el) || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
    e.preventDefault();
    el.scrollLeft += e.deltaY;
  };
}

function observeSize(el: Element, fn: () => void): () => void {
  if (typeof ResizeObserver === 'undefined') return () => {};
  const ro = new ResizeObserver(() => fn());
  ro.observe(el);
  return () => ro.disconnect();
}

function observeContent(el: Element, fn: (records: MutationRecord[]) => void, classes = false): () => void {
  if (typeof MutationObserver === 'undefined') return () => {};
  const mo = new MutationObserver(fn);
  mo.observe(el, {
    childList: true,
    subtree: true,
    characterData: true,
    ...(classes ? { attributes: true, attributeFilter: ['class'] } : {}),
  });
  return () => mo.disconnect();
}

function horizontalRow(el: HTMLElement, onContent: () => void): () => void {
  const fades = () => updateFades(el);
  const wheel = wheelSideways(el);
  el.addEventListener('scroll', fades, { passive: true });
  el.addEventListener('wheel', wheel as EventListener, { passive: false });
  const unSize = observeSize(el, fades);
  const unContent = observeContent(el, onContent);
  fades();
  return () => {
    el.removeEventListener('scroll', fades);
    el.removeEventListener('wheel', wheel as EventListener);
    unSize();
    unContent();
  };
}

/** A chip row with edge fades; new content starts again at its beginning. */
export function hscrollShadows(el: HTMLElement): ActionReturn {
  const off = horizontalRow(el, () => {
    el.scrollLeft = 0;
    updateFades(el);
  });
  return { destroy: off };
}

// The widths of the edge fades of .hs rows (base.css): a chip under a fade is not really shown.
const FADE_START_PX = 20;
const FADE_END_PX = 28;

/**
 * Scrolls a sideways row just enough that `item` shows clear of its edge fades, and not at all
 * when it already does. Only the row's own scroll moves: neither the page nor the panels around it.
 */
export function revealInRow(row: HTMLElement, item: HTMLElement): void {
  const r = row.getBoundingClientRect();
  if (r.width === 0) return; // not laid out (a hidden tab)
  const c = item.getBoundingClientRect();
  const before = c.left - (r.left + FADE_START_PX);
  const after = c.right - (r.right - FADE_END_PX);
  // A chip wider than the row keeps its start in view.
  if (before < 0) row.scrollLeft += before;
  else if (after > 0) row.scrollLeft += Math.min(after, before);
}

function isTextTarget(t: EventTarget | null): boolean {
  const e = t as HTMLElement | null;
  if (!e || typeof e.closest !== 'function') return false;
  return !!e.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])');
}

/** A chip row with edge fades that a mouse can drag sideways, with a glide after a flick. */
export function hscrollPan(el: HTMLElement): ActionReturn {
  const off = horizontalRow(el, () => updateFades(el));
  let pointer: number | null = null;
  let startX = 0;
  let startScroll = 0;
  let lastX = 0;
  let lastT = 0;
  let v = 0;
  let dragging = false;
  let swallow = false;
  let stopGlide: (() => void) | null = null;

  const halt = () => {
    stopGlide?.();
    stopGlide = null;
  };
  const glide = () => {
    stopGlide = nextFrame(() => {
      v *= GLIDE_DECAY;
      if (Math.abs(v) < GLIDE_STOP_V) {
        stopGlide = null;
        return;
      }
      const before = el.scrollLeft;
      el.scrollLeft -= v * FRAME_MS;
      if (el.scrollLeft === before) {
        stopGlide = null;
        return;
      }
      glide();
    });
  };
  const end = () => {
    pointer = null;
    dragging = false;
    el.classList.remove('panning');
  };
  const down = (e: PointerEvent) => {
    halt();
    if (e.pointerType === 'touch' || e.button !== 0 || !overflows(el) || isTextTarget(e.target)) return;
    pointer = e.pointerId;
    startX = lastX = e.clientX;
    startScroll = el.scrollLeft;
    lastT = Date.now();
    dragging = false;
    v = 0;
  };
  const move = (e: PointerEvent) => {
    if (pointer === null || e.pointerId !== pointer) return;
    const dx = e.clientX - startX;
    if (!dragging) {
      if (Math.abs(dx) < PAN_START_PX) return;
      dragging = true;
      try {
        el.setPointerCapture?.(e.pointerId);
      } catch {
        // The pointer may already be gone.
      }
      el.classList.add('panning');
    }
    const now = Date.now();
    el.scrollLeft = startScroll - dx;
    v = (0.7 * (e.clientX - lastX)) / Math.max(1, now - lastT) + 0.3 * v;
    lastX = e.clientX;
    lastT = now;
  };
  const up = (e: PointerEvent) => {
    if (pointer === null || e.pointerId !== pointer) return;
    const was = dragging;
    end();
    if (!was) return;
    swallow = true;
    setTimeout(() => (swallow = false), 0);
    if (Date.now() - lastT < GLIDE_RECENT_MS && Math.abs(v) > GLIDE_MIN_V) glide();
  };
  const cancel = (e: PointerEvent) => {
    if (pointer === null || e.pointerId !== pointer) return;
    end();
  };
  const click = (e: Event) => {
    if (!swallow) return;
    swallow = false;
    e.preventDefault();
    e.stopPropagation();
  };
  el.addEventListener('pointerdown', down as EventListener);
  el.addEventListener('pointermove', move as EventListener);
  el.addEventListener('pointerup', up as EventListener);
  el.addEventListener('pointercancel', cancel as EventListener);
  el.addEventListener('click', click, true);
  return {
    destroy() {
      halt();
      off();
      el.removeEventListener('pointerdown', down as EventListener);
      el.removeEventListener('pointermove', move as EventListener);
      el.removeEventListener('pointerup', up as EventListener);
      el.removeEventListener('pointercancel', cancel as EventListener);
      el.removeEventListener('click', click, true);
    },
  };
}

/** Tightens a bar that does not fit: `tight`, then `compact`, then `short` for the named child. */
export function fitClasses(el: HTMLElement, selector?: string): ActionReturn<string | undefined> {
  const fit = () => {
    el.classList.remove('tight', 'compact', 'short');
    const child = () => (selector ? el.querySelector(selector) : null);
    const either = () => {
      const c = child();
      return overflows(el) || (c ? overflows(c) : false);
    };
    if (!either()) return;
    el.classList.add('tight');
    if (!either()) return;
    el.classList.add('compact');
    const c = child();
    if (c && overflows(c)) el.classList.add('short');
  };
  // The size observer's first report comes once the page is laid out, before it is painted:
  // fitting then reads a layout that is there already, where fitting now would force one.
  const unSize = observeSize(el, fit);
  // Its own class changes are ours; reacting to them would fit for ever.
  const unContent = observeContent(el, (records) => {
    if (records.some((r) => r.target !== el)) fit();
  }, true);
  if (typeof ResizeObserver === 'undefined') fit();
  return {
    update(s) {
      selector = s;
      fit();
    },
    destroy() {
      unSize();
      unContent();
    },
  };
}

/** Pixels per tick to scroll a list while something is dragged near its top or bottom edge. */
export function edgeSpeed(y: number, top: number, bottom: number): number {
  const zone = Math.min(56, 0.2 * (bottom - top));
  if (zone <= 0) return 0;
  const f = (t: number) => Math.max(2, Math.round(22 * Math.min(1, t) ** 2));
  if (y < top + zone && y > top - 60) return -f((top + zone - y) / zone);
  if (y > bottom - zone && y < bottom + 60) return f((y - (bottom - zone)) / zone);
  return 0;
}

/** The nearest element from `start` up (itself included) that scrolls vertically and has more to show. */
export function scrollingAncestor(start: Node | null): HTMLElement | null {
  let n = start;
  if (n && n.nodeType === 3) n = n.parentNode;
  const doc = n?.ownerDocument;
  while (n && n !== doc?.body && n.nodeType === 1) {
    const e = n as HTMLElement;
    const oy = doc?.defaultView?.getComputedStyle(e).overflowY;
    if ((oy === 'auto' || oy === 'scroll') && e.scrollHeight > e.clientHeight + 1) return e;
    n = e.parentNode;
  }
  return null;
}

const DRAG_TICK_MS = 16;
const DRAG_STALE_MS = 200;

/** While anything is dragged, scrolls the list under the pointer near its edges. Answers the remover. */
export function dragAutoScroll(doc: Document = document): () => void {
  let area: HTMLElement | null = null;
  let px = 0;
  let py = 0;
  let lastAt = 0;
  let timer: Timer | null = null;

  const stop = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    area = null;
  };
  const tick = () => {
    timer = null;
    if (!area || !area.isConnected || Date.now() - lastAt > DRAG_STALE_MS) {
      area = null;
      return;
    }
    const r = area.getBoundingClientRect();
    if (px >= r.left && px <= r.right) area.scrollTop += edgeSpeed(py, r.top, r.bottom);
    timer = setTimeout(tick, DRAG_TICK_MS);
  };
  const over = (e: DragEvent) => {
    px = e.clientX;
    py = e.clientY;
    lastAt = Date.now();
    area = scrollingAncestor(e.target as Node | null) ?? area;
    if (!timer) timer = setTimeout(tick, DRAG_TICK_MS);
  };
  doc.addEventListener('dragover', over as EventListener, true);
  doc.addEventListener('drop', stop, true);
  doc.addEventListener('dragend', stop, true);
  return () => {
    stop();
    doc.removeEventListener('dragover', over as EventListener, true);
    doc.removeEventListener('drop', stop, true);
    doc.removeEventListener('dragend', stop, true);
  };
}

/** A thumbnail that does not load leaves its box empty rather than WebKit's broken-image mark. */
export function emptyOnError(img: HTMLImageElement): ActionReturn {
  const hide = () => (img.style.visibility = 'hidden');
  const show = () => (img.style.visibility = '');
  img.addEventListener('error', hide);
  img.addEventListener('load', show);
  return {
    destroy() {
      img.removeEventListener('error', hide);
      img.removeEventListener('load', show);
    },
  };
}

const TABBABLE = 'a[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]:not([contenteditable="false"])';
// With Shift held, GTK's ISO_Left_Tab reaches the page with no key name, only its code.
const isTab = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab';
// Hidden by visibility (its own or a parent's), a control keeps its boxes but takes no focus.
const tabbable = (x: HTMLElement) =>
  x.tabIndex >= 0 && !x.matches(':disabled') && x.getClientRects().length > 0 && getComputedStyle(x).visibility !== 'hidden';

/**
 * Keeps keyboard focus out of the children of `el` that match `hidden`: focus that Tab or
 * Shift+Tab moves into one goes on to the next reachable element past it; focus given there
 * any other way goes back where it came from. For views kept mounted but hidden, where inert
 * or visibility would restyle the whole view each time it is shown again.
 */
export function skipHiddenFocus(el: HTMLElement, hidden: string): ActionReturn<string> {
  let dir: 1 | -1 | 0 = 0;
  // Tab moves focus in the default action of its keydown, before any later task.
  const key = (e: KeyboardEvent) => {
    if (!isTab(e)) return;
    dir = e.shiftKey ? -1 : 1;
    setTimeout(() => (dir = 0));
  };
  const reachable = (x: HTMLElement) => tabbable(x) && !x.closest(hidden) && !x.closest('[inert]');
  const focusIn = (e: FocusEvent) => {
    const target = e.target as HTMLElement;
    const view = target.closest(hidden);
    if (!view || !el.contains(view)) return;
    const from = e.relatedTarget as HTMLElement | null;
    if (dir === 0) {
      if (from?.isConnected && !from.closest(hidden)) from.focus({ preventScroll: true });
      else target.blur();
      return;
    }
    const outside = [...document.querySelectorAll<HTMLElement>(TABBABLE)].filter((x) => !view.contains(x) && reachable(x));
    const after = (x: HTMLElement) => (view.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    const next = dir > 0 ? outside.find(after) : outside.findLast((x) => !after(x));
    if (next) {
      next.focus();
      if (document.activeElement === next) ringUntilBlur(next);
    } else target.blur();
  };
  window.addEventListener('keydown', key, true);
  el.addEventListener('focusin', focusIn);
  return {
    update(h) {
      hidden = h;
    },
    destroy() {
      window.removeEventListener('keydown', key, true);
      el.removeEventListener('focusin', focusIn);
    },
  };
}

/**
 * A modal box: Tab and Shift+Tab go round its own controls, and once it is gone the focus
 * goes back to where it was when the box came, unless something else took it meanwhile.
 * With `take` the box itself takes the focus when it comes (for a box that moves no focus
 * into itself), so the keyboard starts there.
 */
export function modalFocus(el: HTMLElement, take = false): ActionReturn<boolean> {
  const was = document.activeElement;
  const opener = was instanceof HTMLElement && was !== document.body ? was : null;
  if (take && !el.contains(was)) el.focus({ preventScroll: true });
  const key = (e: KeyboardEvent) => {
    if (!isTab(e)) return;
    const all = [...el.querySelectorAll<HTMLElement>(TABBABLE)].filter(tabbable);
    if (!all.length) return;
    const at = all.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : at === all.length - 1 ? 0 : at + 1;
    e.preventDefault();
    const to = all[next]!;
    to.focus();
    if (document.activeElement === to) ringUntilBlur(to);
  };
  el.addEventListener('keydown', key);
  return {
    destroy() {
      el.removeEventListener('keydown', key);
      setTimeout(() => {
        const now = document.activeElement;
        if (!opener?.isConnected || (now && now !== document.body)) return;
        opener.focus({ preventScroll: true });
        // The ring was on a control of the box, gone now: the web view would not ring this.
        if (byKeyboard() && document.activeElement === opener) ringUntilBlur(opener);
      });
    },
  };
}

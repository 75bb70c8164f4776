// Where the floating auto-scroll bar sits over its pane. The saved place is kept as fractions
// of the room the bar has, so it stays put in spirit when the pane or the window changes size.

export interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface Size {
  w: number;
  h: number;
}

export interface Point {
  x: number;
  y: number;
}

/** The pane's box, reaching up to its column's top, and the title-bar band at the top of it. */
export interface BarBounds extends Rect {
  band: number;
}

/** Height of the overlay title bar that the macOS window draws over the page. */
export const MAC_TITLE_BAND = 28;
const EDGE = 6;
const ROOM = 12;
const RIGHT_GAP = 10;
const BOTTOM_GAP = 12;

export type ContainerKind = 'np' | 'main' | 'tree' | 'parent';

/**
 * The band the bar may sit in at the top of a column: only the macOS window draws its title
 * bar over the page, and only the top of the now-playing column and the main page lie under it.
 * The window on the other systems has a title bar of its own above the page.
 */
export function titleBand(platform: string, layout: string, container: ContainerKind): number {
  return platform === 'macos' && layout === 'expanded' && (container === 'np' || container === 'main') ? MAC_TITLE_BAND : 0;
}

export function barBounds(parent: Rect, container: Rect, band: number): BarBounds {
  return { left: parent.left, right: parent.right, top: Math.min(container.top, parent.top), bottom: parent.bottom, band };
}

export function freeRange(b: BarBounds, bar: Size, lift: number): Point {
  return {
    x: Math.max(0, b.right - b.left - bar.w - ROOM),
    y: Math.max(0, b.bottom - lift - b.top - bar.h - ROOM),
  };
}

export function defaultPlace(b: BarBounds, bar: Size, lift: number): Point {
  return {
    x: b.right - bar.w - RIGHT_GAP,
    y: b.band > 0 ? Math.max(0, b.top + (b.band - bar.h) / 2) : b.bottom - lift - BOTTOM_GAP - bar.h,
  };
}

/** The bar's top-left corner: the drag position, the saved fractions, or the default place. */
export function barPlace(b: BarBounds, bar: Size, lift: number, at: Point | null, drag: Point | null = null): Point {
  if (drag) return drag;
  if (!at) return defaultPlace(b, bar, lift);
  const r = freeRange(b, bar, lift);
  return { x: b.left + EDGE + at.x * r.x, y: b.top + EDGE + at.y * r.y };
}

/** A dragged position kept inside the room; upwards as far as the default place may sit. */
export function clampPlace(b: BarBounds, bar: Size, lift: number, p: Point): Point {
  const r = freeRange(b, bar, lift);
  const minY = Math.min(b.top + EDGE, defaultPlace(b, bar, lift).y);
  return {
    x: Math.max(b.left + EDGE, Math.min(b.left + EDGE + r.x, p.x)),
    y: Math.max(minY, Math.min(b.top + EDGE + r.y, p.y)),
  };
}

/** The fractions to save for a place; 0 along a side without room, never below 0. */
export function toFractions(b: BarBounds, bar: Size, lift: number, p: Point): Point {
  const r = freeRange(b, bar, lift);
  const frac = (v: number, range: number) => (range > 0 ? Math.max(0, v / range) : 0);
  return { x: frac(p.x - b.left - EDGE, r.x), y: frac(p.y - b.top - EDGE, r.y) };
}

export const KEY_STEP = 12;
export const KEY_STEP_BIG = 40;

/** Arrow keys on the grip: the new fractions, or undefined for keys the grip leaves alone; Home answers null. */
export function keyMove(key: string, shift: boolean, b: BarBounds, bar: Size, lift: number, at: Point | null): Point | null | undefined {
  if (key === 'Home') return null;
  const d = shift ? KEY_STEP_BIG : KEY_STEP;
  const move: Record<string, Point> = { ArrowLeft: { x: -d, y: 0 }, ArrowRight: { x: d, y: 0 }, ArrowUp: { x: 0, y: -d }, ArrowDown: { x: 0, y: d } };
  const m = move[key];
  if (!m) return undefined;
  const p = barPlace(b, bar, lift, at);
  return toFractions(b, bar, lift, clampPlace(b, bar, lift, { x: p.x + m.x, y: p.y + m.y }));
}

export const DRAG_START_PX = 4;
export const DOUBLE_TAP_MS = 350;

/** Follows one press on the grip: a drag after 4 px, a double tap without one. */
export class GripGesture {
  #press: Point | null = null;
  #grab: Point = { x: 0, y: 0 };
  #dragging = false;
  #lastTap = -Infinity;

  /** The press point and where the bar was then. */
  down(pointer: Point, place: Point): void {
    this.#press = pointer;
    this.#grab = { x: pointer.x - place.x, y: pointer.y - place.y };
    this.#dragging = false;
  }

  /** The bar's new corner while dragging, else null. */
  move(pointer: Point): Point | null {
    if (!this.#press) return null;
    if (!this.#dragging && Math.hypot(pointer.x - this.#press.x, pointer.y - this.#press.y) < DRAG_START_PX) return null;
    this.#dragging = true;
    return { x: pointer.x - this.#grab.x, y: pointer.y - this.#grab.y };
  }

  /** "drag" after a drag, "double" for the second tap within 350 ms, else "tap". */
  up(now: number): 'drag' | 'double' | 'tap' | null {
    if (!this.#press) return null;
    this.#press = null;
    if (this.#dragging) {
      this.#dragging = false;
      this.#lastTap = -Infinity;
      return 'drag';
    }
    const double = now - this.#lastTap <= DOUBLE_TAP_MS;
    this.#lastTap = double ? -Infinity : now;
    return double ? 'double' : 'tap';
  }
}

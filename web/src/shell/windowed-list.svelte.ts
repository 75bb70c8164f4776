// A long list that draws only the rows near the screen (see windowing.ts). Made in a component's
// script, whose life its effects share. The list element is bound to `el`; its direct children
// are the drawn rows, each with data-row set to its key, and the gaps standing in for the rest.
import { untrack } from 'svelte';
import { coversScreen, drawnRows, RowHeights, sameParts, windowItems, windowParts, type RowRange, type WindowItem, type WindowPart } from './windowing';

/** Rows drawn beyond each edge of the screen when the drawn rows move, in pixels... */
const REACH = 1000;
/**
 * ...which they do once fewer than this many pixels of them are left beyond an edge. Close to
 * the reach, so that a move builds the row or two that came in: a move of a dozen rows at once
 * is one frame that builds, styles and lays them all out, and the scroll stutters there.
 */
const MARGIN = 850;
/**
 * Until the list's first frame is painted only the screen is drawn (and this much beyond it):
 * rows far off screen would hold up the first sight of the page, and they are drawn a frame later.
 */
const FIRST_REACH = 100;

export type { WindowItem };

export class WindowedList<T> {
  el = $state<HTMLElement | null>(null);
  /** The row holding the focus: drawn wherever it stands, so the focus stays. */
  focusKey = $state<string | null>(null);
  /** The screen in list coordinates: its top, and its height. */
  #view = $state({ top: 0, height: typeof window === 'undefined' ? 900 : window.innerHeight });
  #reach = $state(FIRST_REACH);
  #measured = $state(0);
  #width = 0;
  #lastParts: WindowPart[] = [];
  #drawn: RowRange | null = null;
  readonly #heights: RowHeights;
  readonly #rows: () => readonly T[];
  readonly #keyOf: (row: T, index: number) => string;
  readonly #keep: () => string | null;

  readonly keys = $derived.by(() => this.#rows().map((r, i) => this.#keyOf(r, i)));
  /** Top of every row and, last, the whole list's height. */
  readonly offsets = $derived.by(() => {
    void this.#measured;
    return this.#heights.offsets(this.keys);
  });
  // Scrolling within the drawn rows changes nothing: the same parts keep everything below still,
  // and the drawn rows move in steps of several hundred pixels, not with every scroll event.
  readonly #parts = $derived.by(() => {
    const top = this.#view.top;
    const keep = this.#keep() ?? this.focusKey;
    const reach = this.#reach;
    this.#drawn = drawnRows(this.offsets, top, top + this.#view.height, Math.min(MARGIN, reach), reach, this.#drawn);
    const next = windowParts(this.offsets, this.#drawn, keep === null ? -1 : this.keys.indexOf(keep));
    if (sameParts(next, this.#lastParts)) return this.#lastParts;
    return (this.#lastParts = next);
  });
  #lastItems: readonly WindowItem<T>[] = [];
  readonly items = $derived.by(() => (this.#lastItems = windowItems(this.#parts, this.#rows(), this.keys, this.#lastItems)));

  /**
   * `keyOf` names a row for as long as it keeps its height; `fallbackHeight` is the height of a
   * row before any was drawn; `keep` names one more row to draw wherever it stands.
   */
  constructor(rows: () => readonly T[], keyOf: (row: T, index: number) => string, fallbackHeight: number, keep: () => string | null = () => null) {
    this.#rows = rows;
    this.#keyOf = keyOf;
    this.#heights = new RowHeights(fallbackHeight);
    this.#keep = keep;

    $effect(() => {
      const list = this.el;
      if (!list) return;
      // Untracked, or every move of the view would take the listeners down and set them up again
      // (and the new observer's first report would read the view once more after layout).
      untrack(this.#readView);
      // The second frame's callbacks run once the first frame is on screen. The rows drawn so
      // far may well reach past the margin, and would be kept: they are chosen afresh.
      let frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          if (this.#reach === REACH) return;
          this.#drawn = null;
          this.#reach = REACH;
        });
      });
      // Scroll events do not bubble; caught on the way down they come from any scrolling box.
      document.addEventListener('scroll', this.#onScroll, { capture: true, passive: true });
      window.addEventListener('resize', this.#readView);
      const ro = new ResizeObserver(() => {
        // Rows wrap anew at another width: what was measured no longer holds.
        if (list.clientWidth !== this.#width) {
          this.#width = list.clientWidth;
          this.#heights.clear();
          this.#measured++;
        }
        this.#readView();
      });
      ro.observe(list);
      // What is above the list (tiles laid out anew, a caption) moves it without changing its size.
      if (list.parentElement) ro.observe(list.parentElement);
      return () => {
        document.removeEventListener('scroll', this.#onScroll, { capture: true });
        clearTimeout(this.#later);
        this.#later = undefined;
        window.removeEventListener('resize', this.#readView);
        ro.disconnect();
        cancelAnimationFrame(frame);
      };
    });

    // Drawn rows tell their heights; the layout is figured again only when one changed.
    $effect(() => {
      void this.items;
      const list = this.el;
      if (!list) return;
      let changed = false;
      // The first heights are measured at the width the observer will first report: that
      // report must not throw them away (a later change of width still does).
      if (this.#width === 0) this.#width = list.clientWidth;
      for (const el of list.children) {
        const key = (el as HTMLElement).dataset.row;
        if (key !== undefined && this.#heights.set(key, (el as HTMLElement).offsetHeight)) changed = true;
      }
      if (changed) this.#measured++;
    });
  }

  // Whichever box scrolls the page (the list's own, or one around it), the rows near the
  // window's height are the ones to draw.
  #readView = (): void => {
    if (this.el) this.#setView(-this.el.getBoundingClientRect().top);
  };

  #setView(top: number): void {
    const height = window.innerHeight;
    if (top !== this.#view.top || height !== this.#view.height) this.#view = { top, height };
  }

  #later: ReturnType<typeof setTimeout> | undefined;

  // A scroll event is handled within the frame that shows it. While the drawn rows still fill
  // the screen, moving them (rows built, styled and measured) waits for a task after that
  // frame, so that rows not on screen yet do not make the frame late.
  #onScroll = (): void => {
    const el = this.el;
    if (!el) return;
    const top = -el.getBoundingClientRect().top;
    if (coversScreen(untrack(() => this.offsets), this.#drawn, top, top + window.innerHeight)) {
      this.#later ??= setTimeout(() => {
        this.#later = undefined;
        this.#readView();
      });
      return;
    }
    clearTimeout(this.#later);
    this.#later = undefined;
    this.#setView(top);
  };

  focusIn = (e: FocusEvent): void => {
    this.focusKey = (e.target as HTMLElement).closest<HTMLElement>('[data-row]')?.dataset.row ?? null;
  };

  focusOut = (e: FocusEvent): void => {
    if (!this.el?.contains(e.relatedTarget as Node | null)) this.focusKey = null;
  };
}

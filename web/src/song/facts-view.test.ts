// @vitest-environment jsdom
// The facts tab's chip row in a page: whichever way a chip comes on, the row scrolls it into view.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import type { SectionState } from './facts';
import type { FactsCandidate } from './facts.svelte';
import { idleRun } from './song-seams.svelte';

vi.mock('../player/player.svelte', () => ({ player: { current: { videoId: 'v1' } } }));
// No song key: the view starts no searches of its own.
vi.mock('./nowplaying.svelte', () => ({ nowPlaying: { songKey: '', core: { artist: '', title: '' }, song: { artist: '', title: '' } } }));

const { default: FactsView } = await import('./FactsView.svelte');
const { factsStore } = await import('./facts.svelte');

// jsdom lays nothing out. Here a row is 300 px wide with 12 px padding, and its children (chips
// 100 px, the edit chip 36 px) sit 6 px apart, moved left by the row's scroll.
const ROW = 300;
let shownWidth = ROW; // 0 while the tab is hidden
const width = (el: Element) => (el.classList.contains('edit') ? 36 : 100);
const scrolls = new WeakMap<Element, number>();
const rowWidth = (row: Element) => 24 + [...row.children].reduce((w, c, i) => w + width(c) + (i ? 6 : 0), 0);
const rect = (left: number, w: number) => ({ left, right: left + w, width: w, top: 0, bottom: 28, height: 28, x: left, y: 0 }) as DOMRect;
const saved = {
  rect: Element.prototype.getBoundingClientRect,
  left: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollLeft')!,
};

// The row's size watchers, called by hand.
const watchers: (() => void)[] = [];
class Watcher {
  #fn: () => void;
  constructor(fn: () => void) {
    this.#fn = fn;
    watchers.push(fn);
  }
  observe() {}
  disconnect() {
    watchers.splice(watchers.indexOf(this.#fn), 1);
  }
}

beforeAll(() => {
  vi.stubGlobal('ResizeObserver', Watcher);
  Element.prototype.getBoundingClientRect = function (this: Element) {
    if (this.classList.contains('cands')) return rect(0, shownWidth);
    const row = this.parentElement;
    if (!row?.classList.contains('cands')) return rect(0, 0);
    const kids = [...row.children];
    const at = 12 + kids.slice(0, kids.indexOf(this)).reduce((x, c) => x + width(c) + 6, 0);
    return rect(at - (scrolls.get(row) ?? 0), width(this));
  };
  Object.defineProperty(Element.prototype, 'scrollLeft', {
    configurable: true,
    get(this: Element) {
      return scrolls.get(this) ?? 0;
    },
    set(this: Element, v: number) {
      scrolls.set(this, Math.max(0, Math.min(rowWidth(this) - ROW, v)));
    },
  });
});
afterAll(() => {
  vi.unstubAllGlobals();
  Element.prototype.getBoundingClientRect = saved.rect;
  Object.defineProperty(Element.prototype, 'scrollLeft', saved.left);
});

const cand = (id: FactsCandidate['id'], ...states: SectionState[]): FactsCandidate => ({
  id,
  label: id,
  tip: '',
  sections: states.map((state) => ({ kind: 'knowledge', provider: 'p', state, title: '', url: '', items: [], open: true, trans: idleRun() })),
});
const fourChips = (...states: SectionState[][]) => (['both', 'song', 'album', 'artist'] as const).map((id, i) => cand(id, ...(states[i] ?? ['ok'])));

function show(cands: FactsCandidate[]) {
  factsStore.key = '';
  factsStore.picked = null;
  factsStore.cands = cands;
  const target = document.body.appendChild(document.createElement('div'));
  const app = mount(FactsView, { target });
  flushSync();
  const row = target.querySelector<HTMLElement>('.cands')!;
  const chip = (id: string) => row.querySelector<HTMLElement>(`[data-cand="${id}"]`)!;
  // Where a chip shows in the row, clear of the 20 px and 28 px edge fades.
  const shown = (id: string) => {
    const r = chip(id).getBoundingClientRect();
    return r.left >= 20 && r.right <= ROW - 28;
  };
  return { row, chip, shown, done: () => (unmount(app), target.remove()) };
}

describe('the facts chip row', () => {
  it('scrolls the chip that is picked into view by the nearest edge, and not at all when it shows', () => {
    // Chips at 12, 118, 224 and 330; the row scrolls 0 to 184.
    const v = show(fourChips());
    expect(v.row.scrollLeft).toBe(0);
    const steps: [string, number][] = [
      ['album', 52], // partly out at the end: its end comes to the fade
      ['song', 52], // shown: the row stays
      ['artist', 158],
      ['song', 98], // out at the start: its start comes to the fade
    ];
    for (const [id, left] of steps) {
      v.chip(id).click();
      flushSync();
      expect([id, v.chip(id).getAttribute('aria-selected'), v.row.scrollLeft]).toEqual([id, 'true', left]);
    }
    v.done();
  });

  it('shows the candidate a new song puts on, far along the row', () => {
    const v = show(fourChips(['ok']));
    expect(v.chip('both').classList.contains('on')).toBe(true);
    // The next song's first searches find nothing while the artist's is still running.
    factsStore.cands = fourChips(['none'], ['none'], ['none'], ['loading']);
    flushSync();
    expect([v.chip('artist').classList.contains('on'), v.row.scrollLeft, v.shown('artist')]).toEqual([true, 158, true]);
    v.done();
  });

  it('shows the chip that is on when a hidden tab comes into view', () => {
    shownWidth = 0;
    const v = show(fourChips(['none'], ['none'], ['none'], ['ok']));
    expect([v.chip('artist').classList.contains('on'), v.row.scrollLeft]).toEqual([true, 0]);
    shownWidth = ROW;
    for (const w of watchers) w();
    expect([v.row.scrollLeft, v.shown('artist')]).toEqual([158, true]);
    v.done();
  });

  it('shows a custom search at the end, and the edit chip when focus comes back to it', () => {
    const v = show(fourChips());
    factsStore.custom('Paper Lanterns', [], []);
    flushSync();
    expect([v.chip('custom').classList.contains('on'), v.row.scrollLeft, v.shown('custom')]).toEqual([true, 264, true]);
    // The closing prompt gives focus back to its opener without scrolling.
    const edit = v.row.querySelector<HTMLElement>('.cand.edit')!;
    edit.focus({ preventScroll: true });
    const r = edit.getBoundingClientRect();
    expect([document.activeElement === edit, r.right <= ROW, v.shown('custom')]).toEqual([true, true, true]);
    v.done();
  });
});

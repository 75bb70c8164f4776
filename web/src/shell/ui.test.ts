import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDefaults } from './settings-defaults';
import { settings } from './settings.svelte';
import { UiStore, installHostHooks } from './ui.svelte';
import type { PromptRequest } from './ui-types';

const s = () => settings.s;

function box(left: number, top: number, width: number, height: number): Element {
  return {
    getBoundingClientRect: () => ({ left, top, width, height, right: left + width, bottom: top + height }),
  } as unknown as Element;
}

function store(width = 1500, touch = false): UiStore {
  const ui = new UiStore(touch);
  ui.width = width;
  return ui;
}

beforeEach(() => {
  settings.s = freshDefaults();
});

describe('layout', () => {
  it.each<[number, boolean, string]>([
    [719, false, 'compact'],
    [720, false, 'medium'],
    [1179, false, 'medium'],
    [1180, false, 'expanded'],
    [2400, true, 'medium'],
    [719, true, 'compact'],
  ])('a window %i px wide (touch %s) is %s', (width, touch, layout) => {
    expect(store(width, touch).layout).toBe(layout);
  });

  it('shows the now-playing column only in the expanded layout while it is not hidden', () => {
    const ui = store(1180);
    expect(ui.npCol).toBe(true);
    s().hideNp = true;
    expect(ui.npCol).toBe(false);
    s().hideNp = false;
    ui.width = 1179;
    expect(ui.npCol).toBe(false);
  });

  it.each<[number, boolean, boolean, 'np' | 'mid', string]>([
    [1000, false, false, 'mid', 'np'],
    [1500, true, false, 'mid', 'np'],
    [1500, false, true, 'np', 'mid'],
    [1500, false, false, 'mid', 'mid'],
    [1500, false, false, 'np', 'np'],
  ])('at %i px with hideMid %s, hideNp %s and the video at %s the video sits in %s', (w, hideMid, hideNp, col, want) => {
    Object.assign(s(), { hideMid, hideNp, vidAt: { col, pos: 'top' } });
    expect(store(w).vidCol).toBe(want);
  });
});

describe('columns', () => {
  it('keeps at most one of the middle and now-playing columns hidden', () => {
    const ui = store();
    s().hideNp = true;
    ui.toggleMid();
    expect([s().hideMid, s().hideNp]).toEqual([true, false]);
    ui.toggleNp();
    expect([s().hideMid, s().hideNp]).toEqual([false, true]);
    ui.npOpen = true;
    ui.toggleNp();
    expect([s().hideNp, ui.npOpen]).toEqual([false, false]);
    ui.toggleMid();
    ui.toggleMid();
    expect(s().hideMid).toBe(false);
  });

  it('equalizes the shown columns and restores the earlier widths on a second call', () => {
    const ui = store(1500);
    const rebase = vi.fn();
    ui.rebaseCols = rebase;
    ui.colsEl = box(0, 0, 1500, 800);
    ui.equalizeCols();
    expect([s().sideWidth, s().npWidth]).toEqual([500, 500]);
    ui.equalizeCols();
    expect([s().sideWidth, s().npWidth]).toEqual([280, 440]);
    expect(ui.colsPrev).toBeNull();
    expect(rebase).toHaveBeenCalledTimes(2);

    s().hideSide = true;
    ui.equalizeCols();
    expect([s().sideWidth, s().npWidth]).toEqual([750, 750]);
  });

  it('equalizes over the window width without a column container', () => {
    const ui = store(1000);
    ui.equalizeCols();
    // Medium layout: the side and middle columns share the window.
    expect([s().sideWidth, s().npWidth]).toEqual([500, 500]);
  });
});

describe('zoneAt', () => {
  function withAreas(): UiStore {
    const ui = store(1500);
    ui.midEl = box(280, 0, 520, 900);
    ui.npEl = box(800, 0, 400, 900);
    return ui;
  }

  it.each<[number, number, { col: string; pos: string } | null]>([
    [800, 0, { col: 'np', pos: 'top' }],
    [800, 300, { col: 'np', pos: 'mid' }],
    [1200, 599, { col: 'np', pos: 'mid' }],
    [1200, 600, { col: 'np', pos: 'bottom' }],
    [1000, 900, { col: 'np', pos: 'bottom' }],
    [799, 100, { col: 'mid', pos: 'top' }],
    [280, 450, { col: 'mid', pos: 'mid' }],
    [279, 450, null],
    [1201, 10, null],
    [900, 901, null],
  ])('at (%i, %i) answers %j', (x, y, want) => {
    expect(withAreas().zoneAt(x, y)).toEqual(want);
  });

  it('skips an area that is absent, empty or hidden', () => {
    const ui = withAreas();
    ui.npEl = box(800, 0, 0, 900);
    expect(ui.zoneAt(800, 10)).toEqual({ col: 'mid', pos: 'top' });
    s().hideMid = true;
    expect(ui.zoneAt(500, 10)).toBeNull();
    ui.npEl = null;
    s().hideMid = false;
    expect(ui.zoneAt(1000, 10)).toBeNull();
  });
});

describe('pages', () => {
  it('brings the middle column back with its page on every page change', () => {
    const ui = store(1500);
    Object.assign(s(), { hideMid: true, midTab: 'lyrics' });
    ui.showPage('search');
    expect([ui.tab, s().hideMid, s().midTab]).toEqual(['search', false, '']);
    s().midTab = 'ai';
    ui.tab = 'library';
    expect(s().midTab).toBe('');
  });

  it('opens search from the sheet and returns to it on the way back', () => {
    const ui = store(1000);
    ui.npOpen = true;
    ui.menu = { items: [] };
    ui.openSearch();
    expect([ui.tab, ui.npOpen, ui.menu, ui.returnToNp, ui.searchFocus]).toEqual(['search', false, null, true, 1]);
    expect(ui.back()).toBe(true);
    expect([ui.tab, ui.npOpen, ui.returnToNp]).toEqual(['library', true, false]);
    ui.openSearch(false);
    expect(ui.searchFocus).toBe(1);
  });

  it('toggles settings back to the page shown before', () => {
    const ui = store(1000);
    ui.showPage('search');
    ui.npOpen = true;
    ui.toggleSettings();
    expect([ui.tab, ui.npOpen]).toEqual(['settings', false]);
    ui.toggleSettings();
    expect(ui.tab).toBe('search');
  });

  it('shows settings instead of leaving them while a now-playing tab covers the middle column', () => {
    const ui = store(1500);
    ui.toggleSettings();
    s().midTab = 'lyrics';
    ui.toggleSettings();
    expect([ui.tab, s().midTab]).toEqual(['settings', '']);
    ui.toggleSettings();
    expect(ui.tab).toBe('library');
  });
});

describe('back', () => {
  it('closes a prompt first, answering it with null, and leaves the page alone', () => {
    const ui = store();
    ui.showPage('search');
    const resolve = vi.fn();
    ui.prompt = { title: 't', value: '', resolve } as PromptRequest;
    ui.menu = { items: [] };
    expect(ui.back()).toBe(true);
    expect(resolve).toHaveBeenCalledExactlyOnceWith(null);
    expect([ui.prompt, ui.tab]).toEqual([null, 'search']);
    expect(ui.menu).not.toBeNull();
  });

  it('acts on the first that applies, in order', () => {
    const ui = store();
    const reading = { on: true, off: vi.fn(() => void (reading.on = false)) };
    ui.reading = reading;
    ui.focusRead = true;
    ui.menu = { items: [] };
    ui.npOpen = true;
    ui.showPage('settings');
    const steps: unknown[] = [];
    for (let i = 0; i < 5; i++) {
      ui.back();
      steps.push([reading.on, ui.focusRead, ui.menu === null, ui.npOpen, ui.tab]);
    }
    expect(steps).toEqual([
      [false, true, false, true, 'settings'],
      [false, false, false, true, 'settings'],
      [false, false, true, true, 'settings'],
      [false, false, true, false, 'settings'],
      [false, false, true, false, 'library'],
    ]);
  });

  it('asks the library view on the library page', () => {
    const ui = store();
    expect(ui.back()).toBe(false);
    ui.libBack = () => true;
    expect(ui.back()).toBe(true);
  });
});

describe('video', () => {
  it('cycles the visual and hides the video unless it is shown', () => {
    const ui = store();
    const seen: [string, boolean][] = [];
    for (let i = 0; i < 3; i++) {
      ui.cycleVisual();
      seen.push([s().npVisual, ui.videoHidden]);
    }
    expect(seen).toEqual([
      ['art', true],
      ['none', true],
      ['video', false],
    ]);
    s().npVisual = 'poster';
    ui.cycleVisual();
    expect(s().npVisual).toBe('video');
  });

  it('saves data on cellular only while album art is asked for and no video was wanted once', () => {
    const ui = store();
    ui.cellular = true;
    expect(ui.dataSaving).toBe(false);
    s().cellArt = true;
    expect([ui.dataSaving, ui.hideVideo]).toEqual([true, true]);
    ui.videoOnce = true;
    expect(ui.hideVideo).toBe(false);
    ui.videoHidden = true;
    expect(ui.hideVideo).toBe(true);
  });

  it('places the video in the slot registered last and falls back when it goes', () => {
    const ui = store();
    const [a, b, c] = [box(0, 0, 1, 1), box(0, 0, 2, 2), box(0, 0, 3, 3)];
    ui.addSlot(a);
    ui.addSlot(b);
    ui.removeSlot(a);
    expect(ui.videoSlot).toBe(b);
    ui.addSlot(c);
    ui.addSlot(b);
    ui.removeSlot(b);
    expect(ui.videoSlot).toBe(c);
    ui.removeSlot(c);
    expect(ui.videoSlot).toBeNull();
  });
});

describe('host hooks', () => {
  it('follows visibility, the host screen flag and a cellular connection', () => {
    const ui = store();
    const listeners = new Map<string, () => void>();
    const doc = { hidden: false, addEventListener: (t: string, fn: () => void) => listeners.set(t, fn) };
    const win: Partial<Window> = {};
    let onChange = () => {};
    const connection = { type: 'cellular', addEventListener: (_t: string, fn: () => void) => (onChange = fn) };
    installHostHooks(ui, win as Window, doc as unknown as Document, { connection } as unknown as Navigator);

    expect([ui.offscreen, ui.cellular]).toEqual([false, true]);
    doc.hidden = true;
    listeners.get('visibilitychange')!();
    expect(ui.offscreen).toBe(true);
    doc.hidden = false;
    win.__qlrOff = true;
    win.__qlrOffChanged!();
    expect(ui.offscreen).toBe(true);
    win.__qlrOff = false;
    win.__qlrOffChanged!();
    expect(ui.offscreen).toBe(false);
    connection.type = 'wifi';
    onChange();
    expect(ui.cellular).toBe(false);
  });

  it('leaves cellular off where the web view has no network information', () => {
    const ui = store();
    installHostHooks(ui, {} as Window, { hidden: false, addEventListener() {} } as unknown as Document, {} as Navigator);
    expect(ui.cellular).toBe(false);
  });
});

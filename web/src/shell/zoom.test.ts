import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDefaults } from './settings-defaults';
import { settings } from './settings.svelte';
import { treadmill } from './treadmill.svelte';
import { ui } from './ui.svelte';
import {
  pinchZoom,
  readStepTarget,
  readZoomIn,
  readZoomOut,
  setLyricsSize,
  setReadScale,
  setTextScale,
  snapScale,
  stepReadScale,
  stepTextScale,
  toggleReadScale,
  WheelZoom,
  zoomLabel,
  zoomMenuItems,
} from './zoom';

const s = () => settings.s;
const toastText = () => ui.toasts[0]?.text;

beforeEach(() => {
  vi.useFakeTimers();
  settings.s = freshDefaults();
  ui.toasts = [];
  ui.prompt = null;
  ui.menu = null;
  ui.focusRead = false;
  ui.npOpen = false;
  ui.width = 1000;
});
afterEach(() => vi.useRealTimers());

describe('text sizes', () => {
  it('clamps, snaps to 0.05 and labels', () => {
    const cases: [number, number, number, number][] = [
      [4.2, 0.5, 4, 4],
      [0.3, 0.5, 4, 0.5],
      [1.12, 0.5, 4, 1.1],
      [1.13, 0.5, 4, 1.15],
      [1.43, 0.8, 1.4, 1.4],
      [0.7, 0.8, 1.4, 0.8],
      [1.0500000001, 0.8, 1.4, 1.05],
    ];
    for (const [v, min, max, want] of cases) expect(snapScale(v, min, max), String(v)).toBe(want);
    expect(zoomLabel(1.1)).toBe('110%');
    expect(zoomLabel(4)).toBe('400%');
    expect(zoomLabel(0.55)).toBe('55%');
  });

  it('read scale steps move along the grid; off-grid values go to the next grid value', () => {
    const cases: [number, number, number][] = [
      [1, 1, 1.05],
      [1.12, 1, 1.15],
      [1.12, -1, 1.1],
      [1.1, -1, 1.05],
      [3.98, 1, 4],
    ];
    for (const [from, dir, want] of cases) {
      expect(snapScale(readStepTarget(from, dir), 0.5, 4), `${from} ${dir}`).toBe(want);
      s().readScale = from;
      stepReadScale(dir, false);
      expect(s().readScale).toBe(want);
    }
  });

  it('setReadScale stores, remembers the last non-100 % value and toasts once per change', () => {
    setReadScale(4.2);
    expect(s().readScale).toBe(4);
    expect(s().readScalePrev).toBe(4);
    expect(ui.toasts).toMatchObject([{ text: '글자 400%', kind: 'info', key: 'readscale' }]);
    ui.toasts = [];
    readZoomIn();
    expect(ui.toasts).toEqual([]);
    setReadScale(1);
    expect(s().readScalePrev).toBe(4);
    setReadScale(0.3);
    expect(s().readScale).toBe(0.5);
    // Repeated presses update one toast in place, which disappears 1600 ms after the last.
    readZoomIn();
    const id = ui.toasts[0]!.id;
    readZoomIn();
    expect(ui.toasts).toMatchObject([{ id, text: '글자 60%' }]);
    vi.advanceTimersByTime(1600);
    expect(ui.toasts).toEqual([]);
    readZoomOut();
    expect(s().readScale).toBe(0.55);
  });

  it('toggleReadScale goes between 100 % and the last other size, always with a toast', () => {
    s().readScalePrev = 1;
    toggleReadScale();
    expect(s().readScale).toBe(1.5);
    expect(toastText()).toBe('글자 150%');
    s().readScale = 1.3;
    s().readScalePrev = 1.3;
    toggleReadScale();
    expect(s().readScale).toBe(1);
    expect(s().readScalePrev).toBe(1.3);
    toggleReadScale();
    expect(s().readScale).toBe(1.3);
    ui.toasts = [];
    // Nothing changes at 1 with nothing remembered but the toast still shows.
    s().readScale = 1.5;
    s().readScalePrev = 1.5;
    toggleReadScale();
    expect(toastText()).toBe('글자 100%');
  });

  it('lyrics and whole-page sizes with their own ranges and prefixes', () => {
    stepTextScale(1);
    expect(s().textScale).toBe(1.05);
    expect(toastText()).toBe('전체 글자 105%');
    s().textScale = 1.4;
    ui.toasts = [];
    stepTextScale(1);
    expect(s().textScale).toBe(1.4);
    expect(ui.toasts).toEqual([]);
    setTextScale(1.43);
    expect(s().textScale).toBe(1.4);
    setLyricsSize(9);
    expect(s().lyricsSize).toBe(4);
    expect(toastText()).toBe('가사 글자 400%');
  });

  it('the zoom menu follows the values and its taps do what they say', () => {
    const rows = () => zoomMenuItems();
    expect(rows().map((r) => [r.label, r.hint])).toEqual([
      ['전체 글자 Zoom Level', '100%'],
      ['가사', '110%'],
      ['AI · 댓글 · 팩트', '100%'],
    ]);
    rows()[0]!.plus!();
    expect(ui.toasts).toEqual([]);
    expect(rows()[0]!.hint).toBe('105%');
    rows()[0]!.tap!();
    expect(s().textScale).toBe(1);
    rows()[1]!.minus!();
    expect(s().lyricsSize).toBe(1.05);
    rows()[1]!.tap!();
    expect(s().lyricsSize).toBe(1.1);
    rows()[2]!.tap!();
    expect(s().readScale).toBe(1.5);
  });
});

describe('wheel and pinch', () => {
  it('a notch or a big delta steps at once; small deltas step per 40 px; a reversal starts again', () => {
    const w = new WheelZoom();
    expect(w.feed(100, 0, -120)).toBe(-1);
    expect(w.feed(-3, 1)).toBe(1); // three lines = 120 px
    expect(w.feed(0, 0)).toBe(0);
    const steps = [5, 10, 10, 10, 4, 1].map((d) => w.feed(d, 0));
    expect(steps).toEqual([0, 0, 0, 0, 0, -1]);
    expect([-10, -10, 15].map((d) => w.feed(d, 0))).toEqual([0, 0, 0]);
    // The reversal threw away the −20: 15 + 25 reaches 40 only now.
    expect(w.feed(25, 0)).toBe(-1);
  });

  class Pane extends EventTarget {}
  const touches = (...pts: [number, number][]) => pts.map(([x, y]) => ({ clientX: x, clientY: y }));
  const tev = (type: string, t: ReturnType<typeof touches>, extra: Record<string, unknown> = {}) =>
    Object.assign(new Event(type, { cancelable: true }), { touches: t, ...extra });

  it('two fingers doubling their distance double the size, with one toast when they lift', () => {
    const pane = new Pane();
    const a = pinchZoom(pane as unknown as HTMLElement, 'other');
    pane.dispatchEvent(tev('touchstart', touches([0, 0], [100, 0])));
    const mv = tev('touchmove', touches([0, 0], [150, 0]));
    pane.dispatchEvent(mv);
    expect(mv.defaultPrevented).toBe(true);
    expect(s().readScale).toBe(1.5);
    pane.dispatchEvent(tev('touchmove', touches([0, 0], [200, 0])));
    expect(s().readScale).toBe(2);
    expect(ui.toasts).toEqual([]);
    pane.dispatchEvent(tev('touchend', touches([0, 0])));
    expect(ui.toasts).toMatchObject([{ text: '글자 200%' }]);

    a.update('lyrics');
    ui.toasts = [];
    const wheel = tev('wheel', [], { ctrlKey: true, deltaY: -120, deltaMode: 0, wheelDeltaY: 120 });
    pane.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(s().lyricsSize).toBe(1.15);
    expect(toastText()).toBe('가사 글자 115%');
    const plain = tev('wheel', [], { deltaY: -120, deltaMode: 0 });
    pane.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(false);
    a.destroy();
    pane.dispatchEvent(tev('wheel', [], { metaKey: true, deltaY: -120, deltaMode: 0 }));
    expect(s().lyricsSize).toBe(1.15);
  });
});

describe('treadmill mode', () => {
  it('on a phone: its scale, the lyrics tab, focus reading; off brings everything back', async () => {
    ui.width = 400;
    s().npTab = 'queue';
    s().readScale = 1.2;
    ui.focusRead = false;
    treadmill.start();
    expect(treadmill.kind).toBe('phone');
    expect(s().treadmill.on).toBe(true);
    expect(s().readScale).toBe(1.75);
    expect(s().npTab).toBe('lyrics');
    expect(s().npSplit).toBe(false);
    expect(ui.focusRead && ui.npOpen).toBe(true);
    expect(ui.toasts).toMatchObject([{ text: '🏃 런닝머신 모드 — 끌 때는 재생 줄의 🏃 버튼', key: 'tm' }]);
    // Zooming while on becomes the phone's scale for the next start.
    setReadScale(2.1);
    expect(s().treadmill.scale.phone).toBe(2.1);
    treadmill.off();
    expect(s().readScale).toBe(1.2);
    expect(ui.focusRead).toBe(false);
    expect(s().treadmill.saved).toBeNull();
    expect(ui.toasts).toMatchObject([{ text: '런닝머신 모드를 껐어요', key: 'tm' }]);
    vi.advanceTimersByTime(1600);
    expect(ui.toasts).toEqual([]);
    treadmill.start();
    expect(s().readScale).toBe(2.1);
    // The host's back action switches the mode off and does nothing else.
    ui.npOpen = true;
    expect(ui.back()).toBe(true);
    expect(treadmill.on).toBe(false);
    expect(ui.npOpen).toBe(true);
  });

  it('on a tablet: two panes with a second reading tab; the pane choice waits for the next start', () => {
    ui.width = 1000;
    s().npTab = 'ai';
    s().npTab2 = 'ai';
    treadmill.start();
    expect(s().npSplit).toBe(true);
    expect(s().npTab2).toBe('lyrics');
    expect(s().readScale).toBe(2);
    treadmill.off();
    expect(s().npSplit).toBe(false);
    treadmill.setTwoPanes(false);
    expect(s().npSplit).toBe(false);
    expect(s().treadmill.tabletSplit).toBe(false);
    treadmill.start();
    expect(s().npSplit).toBe(false);
    treadmill.setTwoPanes(true);
    expect(s().npSplit).toBe(true);
  });

  it('resume puts the reading layout back only while on; per-kind controls and the menu', () => {
    treadmill.resume();
    expect(ui.focusRead).toBe(false);
    s().treadmill.on = true;
    ui.width = 400;
    treadmill.resume();
    expect(ui.focusRead).toBe(true);
    expect(s().readScale).toBe(1.75);
    treadmill.setCtl('top');
    treadmill.setLyricsAt(-1);
    expect(treadmill.ctlTop).toBe(true);
    expect(s().treadmill.ctl).toEqual({ phone: 'top', tablet: 'bottom' });
    expect(s().treadmill.lyricsAt).toEqual({ phone: -1, tablet: 1 });
    treadmill.menu(null);
    expect(ui.menu!.title).toBe('🏃 런닝머신 설정 (폰)');
    const items = (ui.menu!.items as () => { label?: string; value?: unknown }[])();
    expect(items.map((i) => i.label)).toEqual(['글자 크기', '시간·버튼 줄', '가사 지금 줄 — 위에 남길 줄']);
    expect(items[2]!.value).toBe('-1');
    ui.width = 1000;
    const tablet = (ui.menu!.items as () => { label?: string }[])();
    expect(tablet.at(-1)!.label).toBe('화면');
  });
});

// The three text sizes: the whole page, the lyrics, and the reading panes (AI, comments, facts).

import { settings } from './settings.svelte';
import { ui } from './ui.svelte';
import type { MenuItem } from './ui-types';

export const STEP = 0.05;
export const READ_MIN = 0.5;
export const READ_MAX = 4;
export const TEXT_MIN = 0.8;
export const TEXT_MAX = 1.4;
const TOAST_MS = 1600;
const TOAST_KEY = 'readscale';
const WHEEL_STEP_PX = 40;
const WHEEL_LINE_PX = 40;

const round2 = (v: number) => Math.round(v * 100) / 100;

// The reading mode keeps a read scale of its own per device kind; it listens here so that
// this module needs nothing of it.
const readScaleWatchers: ((scale: number) => void)[] = [];
export function onReadScale(fn: (scale: number) => void): void {
  readScaleWatchers.push(fn);
}

/** Clamped, snapped to the nearest 0.05, two decimals. */
export function snapScale(v: number, min: number, max: number): number {
  const c = Math.max(min, Math.min(max, v));
  return round2(Math.round(c / STEP) * STEP);
}

/** One step of the read scale: off the grid it goes to the next grid value in that direction. */
export function readStepTarget(s: number, dir: number): number {
  const snapped = Math.round(s / STEP) * STEP;
  if (Math.abs(s - snapped) < 0.001) return s + dir * STEP;
  return dir > 0 ? Math.ceil(s / STEP) * STEP : Math.floor(s / STEP) * STEP;
}

export function zoomLabel(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

function sizeToast(prefix: string, v: number): void {
  ui.toast(`${prefix} ${zoomLabel(v)}`, 'info', undefined, TOAST_MS, TOAST_KEY);
}

export function setReadScale(value: number, showToast = true): void {
  const v = snapScale(value, READ_MIN, READ_MAX);
  const s = settings.s;
  if (v === s.readScale) return;
  s.readScale = v;
  for (const fn of readScaleWatchers) fn(v);
  if (v !== 1) s.readScalePrev = v;
  if (showToast) sizeToast('글자', v);
}

export function stepReadScale(dir: number, showToast = true): void {
  setReadScale(readStepTarget(settings.s.readScale, dir), showToast);
}

export const readZoomIn = (): void => stepReadScale(1);
export const readZoomOut = (): void => stepReadScale(-1);

export function toggleReadScale(): void {
  const s = settings.s;
  const target = s.readScale !== 1 ? 1 : s.readScalePrev !== 1 ? s.readScalePrev : 1.5;
  setReadScale(target, false);
  sizeToast('글자', target);
}

export function setLyricsSize(value: number, showToast = true): void {
  const v = snapScale(value, READ_MIN, READ_MAX);
  if (v === settings.s.lyricsSize) return;
  settings.s.lyricsSize = v;
  if (showToast) sizeToast('가사 글자', v);
}

export function stepLyricsSize(dir: number): void {
  setLyricsSize(settings.s.lyricsSize + dir * STEP);
}

export function setTextScale(value: number, showToast = true): void {
  const v = snapScale(value, TEXT_MIN, TEXT_MAX);
  if (v === settings.s.textScale) return;
  settings.s.textScale = v;
  if (showToast) sizeToast('전체 글자', v);
}

export function stepTextScale(dir: number, showToast = true): void {
  setTextScale(settings.s.textScale + dir * STEP, showToast);
}

/** The three steppers; built anew on every redraw so the values follow each press. */
export function zoomMenuItems(): MenuItem[] {
  const s = settings.s;
  return [
    {
      kind: 'step',
      label: '전체 글자 Zoom Level',
      hint: zoomLabel(s.textScale),
      minus: () => stepTextScale(-1, false),
      plus: () => stepTextScale(1, false),
      tap: () => setTextScale(1, false),
    },
    {
      kind: 'step',
      label: '가사',
      icon: 'lyrics',
      hint: zoomLabel(s.lyricsSize),
      minus: () => stepLyricsSize(-1),
      plus: () => stepLyricsSize(1),
      tap: () => setLyricsSize(1.1, false),
    },
    {
      kind: 'step',
      label: 'AI · 댓글 · 팩트',
      icon: 'comment',
      hint: zoomLabel(s.readScale),
      minus: readZoomOut,
      plus: readZoomIn,
      tap: toggleReadScale,
    },
  ];
}

export function zoomMenu(event: (Event & { clientX: number; clientY: number }) | null): void {
  ui.contextMenu(event, zoomMenuItems, '글자 크기');
}

/** Wheel deltas to zoom steps: a classic notch or a big delta steps at once, small ones add up to 40 px. */
export class WheelZoom {
  #acc = 0;

  /** The step to take (+1 zoom in, −1 zoom out) or 0. */
  feed(deltaY: number, deltaMode: number, wheelDeltaY = 0): number {
    const d = deltaMode === 1 ? deltaY * WHEEL_LINE_PX : deltaY;
    if (d === 0) return 0;
    if ((wheelDeltaY !== 0 && wheelDeltaY % 120 === 0) || Math.abs(d) >= WHEEL_STEP_PX) {
      this.#acc = 0;
      return d < 0 ? 1 : -1;
    }
    if (this.#acc !== 0 && Math.sign(this.#acc) !== Math.sign(d)) this.#acc = 0;
    this.#acc += d;
    if (Math.abs(this.#acc) >= WHEEL_STEP_PX) {
      const step = this.#acc < 0 ? 1 : -1;
      this.#acc = 0;
      return step;
    }
    return 0;
  }
}

interface TouchPoint {
  clientX: number;
  clientY: number;
}
const dist = (a: TouchPoint, b: TouchPoint) => Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY);

export type PinchKind = 'lyrics' | 'other';

/** Pinch and Ctrl/Cmd-wheel zoom of a reading pane: the lyrics size or the read scale. */
export function pinchZoom(el: HTMLElement, kind: PinchKind | string = 'other'): { update: (k: string) => void; destroy: () => void } {
  const wheel = new WheelZoom();
  let startDist = 0;
  let startSize = 0;
  const lyrics = () => kind === 'lyrics';
  const size = () => (lyrics() ? settings.s.lyricsSize : settings.s.readScale);
  const set = (v: number) => (lyrics() ? setLyricsSize(v, false) : setReadScale(v, false));

  const start = (e: TouchEvent) => {
    if (e.touches.length !== 2) return;
    startDist = dist(e.touches[0]!, e.touches[1]!);
    startSize = size();
  };
  const move = (e: TouchEvent) => {
    if (e.touches.length !== 2 || !startDist) return;
    e.preventDefault();
    set((startSize * dist(e.touches[0]!, e.touches[1]!)) / startDist);
  };
  const end = (e: TouchEvent) => {
    if (e.touches.length >= 2 || !startDist) return;
    startDist = 0;
    sizeToast(lyrics() ? '가사 글자' : '글자', size());
  };
  const onWheel = (e: WheelEvent) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    e.preventDefault();
    const notch = (e as WheelEvent & { wheelDeltaY?: number }).wheelDeltaY ?? 0;
    const step = wheel.feed(e.deltaY, e.deltaMode, notch);
    if (step === 0) return;
    if (lyrics()) stepLyricsSize(step);
    else stepReadScale(step);
  };
  el.addEventListener('touchstart', start as EventListener, { passive: true });
  el.addEventListener('touchmove', move as EventListener, { passive: false });
  el.addEventListener('touchend', end as EventListener, { passive: true });
  el.addEventListener('touchcancel', end as EventListener, { passive: true });
  el.addEventListener('wheel', onWheel as EventListener, { passive: false });
  return {
    update(k) {
      kind = k;
    },
    destroy() {
      el.removeEventListener('touchstart', start as EventListener);
      el.removeEventListener('touchmove', move as EventListener);
      el.removeEventListener('touchend', end as EventListener);
      el.removeEventListener('touchcancel', end as EventListener);
      el.removeEventListener('wheel', onWheel as EventListener);
    },
  };
}

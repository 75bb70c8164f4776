// Treadmill mode: lyrics and answers followed from a distance, with large text, large
// buttons and the screen kept on. The state lives in the settings so it survives a restart.

import { keepScreenAwake } from './platform.svelte';
import { settings } from './settings.svelte';
import type { DeviceSizes, TreadmillState } from './settings-defaults';
import { ui } from './ui.svelte';
import type { MenuItem } from './ui-types';
import { onReadScale, readZoomIn, readZoomOut, zoomLabel } from './zoom';

export const READING_TABS = ['lyrics', 'ai', 'comments', 'facts'];
const ON_TOAST = '🏃 런닝머신 모드 — 끌 때는 재생 줄의 🏃 버튼';
const OFF_TOAST = '런닝머신 모드를 껐어요';

export type DeviceKind = 'phone' | 'tablet';

interface Saved {
  readScale: number;
  npSplit: boolean;
  focusRead: boolean;
}

function isSaved(v: unknown): v is Saved {
  return typeof v === 'object' && v !== null && typeof (v as Saved).readScale === 'number';
}

export class TreadmillMode {
  get #t(): TreadmillState {
    return settings.s.treadmill;
  }

  get on(): boolean {
    return this.#t.on === true;
  }

  /** Every window of 720 px or wider counts as a tablet. */
  get kind(): DeviceKind {
    return ui.layout === 'compact' ? 'phone' : 'tablet';
  }

  #of<T>(rec: DeviceSizes<T> | undefined, fallback: T): T {
    return rec?.[this.kind] ?? fallback;
  }

  get ctlTop(): boolean {
    return this.#of(this.#t.ctl, 'bottom') === 'top';
  }
  setCtl(pos: 'top' | 'bottom'): void {
    this.#t.ctl = { ...this.#t.ctl, [this.kind]: pos };
  }

  get lyricsAt(): number {
    return this.#of(this.#t.lyricsAt, 1);
  }
  setLyricsAt(n: number): void {
    this.#t.lyricsAt = { ...this.#t.lyricsAt, [this.kind]: n };
  }

  get twoPanes(): boolean {
    return this.kind === 'tablet' && this.#t.tabletSplit === true;
  }
  setTwoPanes(on: boolean): void {
    this.#t.tabletSplit = on;
    if (this.on) this.#panes();
  }

  #scale(): number {
    return this.#of(this.#t.scale, this.kind === 'phone' ? 1.75 : 2);
  }

  /** While on, a read-scale change becomes this device kind's scale for the mode. */
  rememberScale(scale: number): void {
    if (!this.on) return;
    this.#t.scale = { ...this.#t.scale, [this.kind]: scale };
  }

  #panes(): void {
    const s = settings.s;
    s.npSplit = this.twoPanes;
    if (s.npSplit && (!READING_TABS.includes(s.npTab2) || s.npTab2 === s.npTab)) s.npTab2 = s.npTab === 'ai' ? 'lyrics' : 'ai';
  }

  toggle(): void {
    if (this.on) this.off();
    else this.start();
  }

  start(): void {
    const s = settings.s;
    const t = this.#t;
    t.saved = { readScale: s.readScale, npSplit: s.npSplit, focusRead: ui.focusRead };
    t.on = true;
    t.since = Date.now();
    s.readScale = this.#scale();
    if (!READING_TABS.includes(s.npTab)) s.npTab = 'lyrics';
    this.#panes();
    ui.focusRead = true;
    ui.npOpen = true;
    void keepScreenAwake(true);
    ui.toast(ON_TOAST, 'info', undefined, 2600, 'tm');
  }

  off(): void {
    const s = settings.s;
    const t = this.#t;
    t.on = false;
    if (isSaved(t.saved)) {
      s.readScale = t.saved.readScale;
      s.npSplit = !!t.saved.npSplit;
      ui.focusRead = !!t.saved.focusRead;
      t.saved = null;
    } else ui.focusRead = false;
    void keepScreenAwake(false);
    ui.toast(OFF_TOAST, 'info', undefined, 1600, 'tm');
  }

  /** After a start of the page or a return of the window: the reading layout again. */
  resume(): void {
    if (!this.on) return;
    ui.focusRead = true;
    settings.s.readScale = this.#scale();
    this.#panes();
    void keepScreenAwake(true);
  }

  menuItems(): MenuItem[] {
    const items: MenuItem[] = [
      {
        kind: 'step',
        label: '글자 크기',
        icon: '가',
        hint: zoomLabel(settings.s.readScale),
        minus: readZoomOut,
        plus: readZoomIn,
      },
      {
        kind: 'seg',
        label: '시간·버튼 줄',
        options: [
          { label: '위', value: 'top' },
          { label: '아래', value: 'bottom' },
        ],
        value: this.ctlTop ? 'top' : 'bottom',
        pick: (v) => this.setCtl(v === 'top' ? 'top' : 'bottom'),
      },
      {
        kind: 'seg',
        label: '가사 지금 줄 — 위에 남길 줄',
        options: [
          { label: '맨 위', value: '0' },
          { label: '1줄', value: '1' },
          { label: '2줄', value: '2' },
          { label: '3줄', value: '3' },
          { label: '가운데', value: '-1' },
        ],
        value: String(this.lyricsAt),
        pick: (v) => this.setLyricsAt(Number(v)),
      },
    ];
    if (this.kind === 'tablet')
      items.push({
        kind: 'seg',
        label: '화면',
        options: [
          { label: '한 칸', value: '1' },
          { label: '두 칸 (가사 | AI)', value: '2' },
        ],
        value: this.twoPanes ? '2' : '1',
        pick: (v) => this.setTwoPanes(v === '2'),
      });
    return items;
  }

  menu(event: (Event & { clientX: number; clientY: number }) | null): void {
    ui.contextMenu(event, () => this.menuItems(), `🏃 런닝머신 설정 (${this.kind === 'phone' ? '폰' : '태블릿'})`);
  }
}

export const treadmill = new TreadmillMode();
ui.reading = treadmill;
onReadScale((scale) => treadmill.rememberScale(scale));

// The now-playing panel's stage and menu rules that need no page: the video height grip, the
// identity line's statistics and the item set of the "more" menu.

import type { MenuItem } from '../shell/ui-types';

/** Where a dragged video height comes to rest. */
export function snapFraction(v: number): number {
  if (v < 0.18) return 0;
  if (Math.abs(v - 0.5) <= 0.06) return 0.5;
  if (v > 0.94) return 1;
  return v;
}

export const roundFraction = (v: number): number => Math.round(v * 1000) / 1000;
export const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

/** The grip's taps: a second tap within 350 ms flips between full height and the last partial one. */
export class GripTaps {
  remembered = 0.5;
  #last = -Infinity;
  /** Answers the fraction to store, or null when the tap was a first one. */
  tap(now: number, fraction: number): number | null {
    if (now - this.#last > 350) {
      this.#last = now;
      return null;
    }
    this.#last = -Infinity;
    if (fraction < 1) {
      this.remembered = fraction;
      return 1;
    }
    return this.remembered > 0 && this.remembered < 1 ? this.remembered : 0.5;
  }
  /** The fraction the show-video button brings back. */
  restore(): number {
    return this.remembered > 0 && this.remembered < 1 ? this.remembered : 1;
  }
}

/** A published text starting with a four-digit year reads as that year. */
export function yearText(published: string): string {
  const m = /^(\d{4})\D/.exec(published);
  return m ? `${m[1]}년` : published;
}

/** "· 조회 1.2만 · 👍 3천 · 2021년", or empty when nothing is known. */
export function statsLine(views: string, likes: string, published: string, count: (v: string) => string): string {
  const parts: string[] = [];
  if (views) parts.push(`조회 ${count(views)}`);
  if (likes) parts.push(`👍 ${count(likes)}`);
  if (!parts.length) return '';
  if (published) parts.push(yearText(published));
  return `· ${parts.join(' · ')}`;
}

export const VISUALS = [
  { id: 'video', label: '영상', icon: 'video' },
  { id: 'art', label: '앨범아트', icon: 'image' },
  { id: 'none', label: '표시 안 함', icon: 'eyeOff' },
] as const;
export const visualOf = (id: string) => VISUALS.find((v) => v.id === id) ?? VISUALS[0];
export const nextVisual = (id: string) => VISUALS[(VISUALS.findIndex((v) => v.id === id) + 1) % VISUALS.length];

export const VIDEO_ZONES = [
  { label: '오른쪽 위', value: 'np:top' },
  { label: '오른쪽 가운데', value: 'np:mid' },
  { label: '오른쪽 아래', value: 'np:bottom' },
  { label: '가운데 위', value: 'mid:top' },
  { label: '가운데 가운데', value: 'mid:mid' },
  { label: '가운데 아래', value: 'mid:bottom' },
];

/** What the "more" menu is built from. */
export interface MoreContext {
  sheet: boolean;
  expanded: boolean;
  android: boolean;
  readingShown: boolean;
  deckWidth: number;
  visual: string;
  cellArt: boolean;
  textScaleHint: string;
  treadmill: boolean;
  transColorLabel: string;
  npSplit: boolean;
  vidCol: string;
  vidPos: string;
  focusRead: boolean;
  /** The main tab's settings menu label, when it has one. */
  mainMenuLabel?: string;
  clip: MenuItem;
  act: {
    visual(v: string): void;
    cellArt(): void;
    textMinus(): void;
    textPlus(): void;
    zoomMenu(): void;
    treadmill(): void;
    transColors(): void;
    split(): void;
    moveVideo(col: string, pos: string): void;
    focus(): void;
    mainMenu(): void;
    copyLink(): void;
    openSite(): void;
    stop(): void;
  };
}

export function moreMenuItems(c: MoreContext): MenuItem[] {
  const a = c.act;
  const items: MenuItem[] = [
    {
      kind: 'seg',
      label: '화면',
      options: VISUALS.map((v) => ({ label: v.label, value: v.id })),
      value: c.visual,
      pick: (v) => a.visual(String(v)),
    },
  ];
  if (c.android) items.push({ kind: 'toggle', label: '모바일 데이터에서는 앨범아트로 (데이터 절약)', on: c.cellArt, run: a.cellArt });
  if (c.sheet && c.readingShown) {
    items.push({ sep: true }, { kind: 'step', label: '전체 글자 Zoom Level', icon: '가', hint: c.textScaleHint, minus: a.textMinus, plus: a.textPlus, tap: a.zoomMenu });
  }
  if (c.sheet) items.push({ kind: 'toggle', label: '런닝머신 모드 — 멀리서 보고 크게 누르기', icon: 'run', on: c.treadmill, run: a.treadmill });
  if (c.readingShown) items.push({ kind: 'nav', label: '번역 글자색', icon: 'translate', hint: c.transColorLabel, run: a.transColors });
  if (c.deckWidth >= 640) items.push({ kind: 'toggle', label: '화면 나누기 — 탭 하나 더 나란히', icon: 'split', on: c.npSplit, run: a.split });
  if (!c.sheet && c.expanded) {
    items.push({
      kind: 'seg',
      label: '영상 위치',
      options: VIDEO_ZONES,
      value: `${c.vidCol}:${c.vidPos}`,
      pick: (v) => {
        const [col, pos] = String(v).split(':');
        a.moveVideo(col, pos);
      },
    });
  }
  if (c.sheet && c.readingShown) items.push({ kind: 'toggle', label: '집중 읽기 — 글만 전체 화면', icon: 'expand', on: c.focusRead, run: a.focus });
  if (c.mainMenuLabel) items.push({ kind: 'nav', label: c.mainMenuLabel, icon: 'settings', run: a.mainMenu });
  items.push(
    { sep: true },
    c.clip,
    { label: '링크 복사', icon: 'link', run: a.copyLink },
    { label: 'YouTube 에서 열기', icon: 'external', run: a.openSite },
    { label: '정지', icon: 'stop', run: a.stop },
  );
  return items;
}

export interface ClipEntry {
  id: string;
  path: readonly string[];
}

/** The menu row that saves the playing clip into the library, or takes it out again. */
export function clipItem(entry: ClipEntry | null, sourceName: string, save: () => void, unsave: () => void): MenuItem {
  if (entry) {
    return { label: '따로 저장됨 — 라이브러리에서 빼기', icon: 'check', hint: entry.path.at(-1) ?? '맨 위', run: unsave };
  }
  return { label: '이 곡만 따로 저장…', icon: 'plus', hint: sourceName ? `「${sourceName}」에 있음` : undefined, run: save };
}

/**
 * The treadmill progress bar: where the runner stands, whether it has turned to the other
 * side of its label (past 72 %), and the remaining time it carries ("" while the length is unknown).
 */
export function runnerAt(time: number, duration: number, format: (s: number) => string): { pct: number; flip: boolean; left: string } {
  if (!(duration > 0)) return { pct: 0, flip: false, left: '' };
  const t = Math.min(duration, Math.max(0, Number.isFinite(time) ? time : 0));
  const pct = (t / duration) * 100;
  return { pct, flip: pct > 72, left: `-${format(duration - t)}` };
}

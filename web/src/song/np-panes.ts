// Which now-playing panes are on screen and which tab each one shows. Every panel instance
// works from the same stored pane settings, so a tab is never shown in two visible panes.

export type NpVariant = 'sheet' | 'column' | 'mid' | 'side';

export interface NpTabDef {
  id: string;
  label: string;
  icon: string;
  /** The label of the tab's settings menu, opened by clicking the shown tab. */
  menuLabel?: string;
}

export const NP_TABS: readonly NpTabDef[] = [
  { id: 'lyrics', label: '가사', icon: 'lyrics', menuLabel: '가사 설정' },
  { id: 'ai', label: 'AI', icon: 'sparkle', menuLabel: 'AI 설정' },
  { id: 'comments', label: '댓글', icon: 'comment', menuLabel: '댓글 설정' },
  { id: 'facts', label: '팩트', icon: 'bulb', menuLabel: '팩트 설정' },
  { id: 'queue', label: '대기열', icon: 'queue' },
  { id: 'info', label: '정보', icon: 'info' },
];
export const TAB_IDS = NP_TABS.map((t) => t.id);
export const READING = ['lyrics', 'ai', 'comments', 'facts'];
/** The order in which a pane without a usable tab is given one. */
const FALLBACK = ['ai', 'lyrics', 'comments', 'facts'];

export const isTab = (id: unknown): id is string => typeof id === 'string' && TAB_IDS.includes(id);
export const tabDef = (id: string): NpTabDef | undefined => NP_TABS.find((t) => t.id === id);

/** Pane number -> the setting that keeps its tab. */
export const PANE_KEYS = {
  1: 'npTab',
  2: 'npTab2',
  3: 'npTab3',
  4: 'midTab',
  5: 'npTabLow',
  6: 'midTabLow',
  7: 'sideTab',
} as const;
export type Pane = keyof typeof PANE_KEYS;
export type PaneKey = (typeof PANE_KEYS)[Pane];
export const ALL_PANES: Pane[] = [1, 2, 3, 4, 5, 6, 7];
export type PaneStore = Record<PaneKey, string>;

/** What the pane layout depends on, read from the settings and the layout store. */
export interface PaneInputs {
  variant: NpVariant;
  layout: 'compact' | 'medium' | 'expanded';
  deckWidth: number;
  npSplit: boolean;
  hideMid: boolean;
  npCol: boolean;
  /** Panes side by side in the now-playing column, as its instance reported. */
  npPanes: number;
  vidCol: 'np' | 'mid';
  vidPos: 'top' | 'mid' | 'bottom';
  midTab: string;
  sideTab: string;
}

export function paneCount(p: PaneInputs): number {
  const midGone = p.variant === 'column' && p.layout === 'expanded' && p.hideMid;
  const wanted = 1 + (p.npSplit ? 1 : 0) + (midGone ? 1 : 0);
  return Math.max(1, Math.min(wanted, Math.floor(p.deckWidth / 320)));
}

const expanded = (p: PaneInputs) => p.layout === 'expanded';
export const midShowsTab = (p: PaneInputs) => expanded(p) && !p.hideMid && isTab(p.midTab);
export const sideShowsTab = (p: PaneInputs) => expanded(p) && isTab(p.sideTab);
export const npLow = (p: PaneInputs) => expanded(p) && p.npCol && p.vidCol === 'np' && p.vidPos === 'mid';
export const midLow = (p: PaneInputs) => expanded(p) && !p.hideMid && p.vidCol === 'mid' && p.vidPos === 'mid';
export const splittable = (p: PaneInputs) => p.deckWidth >= 640;

/** The panes this instance draws. */
export function ownPanes(p: PaneInputs): Pane[] {
  if (p.variant === 'side') return sideShowsTab(p) ? [7] : [];
  if (p.variant === 'mid') return [...(midShowsTab(p) ? [4 as Pane] : []), ...(midLow(p) ? [6 as Pane] : [])];
  const side = ([1, 2, 3] as Pane[]).slice(0, paneCount(p));
  return p.variant === 'column' && npLow(p) ? [...side, 5] : side;
}

/** The panes on screen in the whole window, as far as this instance can tell. */
export function visiblePanes(p: PaneInputs): Pane[] {
  if (p.variant === 'sheet') return ownPanes(p);
  const out: Pane[] = [];
  if (p.npCol) {
    out.push(...([1, 2, 3] as Pane[]).slice(0, Math.max(1, Math.min(3, p.npPanes))));
    if (npLow(p)) out.push(5);
  }
  if (midShowsTab(p)) out.push(4);
  if (midLow(p)) out.push(6);
  if (sideShowsTab(p)) out.push(7);
  return out;
}

/** The tab of every pane; visible panes first, so a hidden pane never takes a visible one's tab. */
export function assignPaneTabs(stored: PaneStore, visible: readonly Pane[]): Record<Pane, string> {
  const order = [...visible, ...ALL_PANES.filter((n) => !visible.includes(n))];
  const used = new Set<string>();
  const out = {} as Record<Pane, string>;
  for (const pane of order) {
    const want = stored[PANE_KEYS[pane]];
    const tab = isTab(want) && !used.has(want) ? want : (FALLBACK.find((t) => !used.has(t)) ?? TAB_IDS.find((t) => !used.has(t)) ?? 'lyrics');
    out[pane] = tab;
    if (visible.includes(pane)) used.add(tab);
  }
  return out;
}

/** Shows `tab` in `pane`; a visible pane that showed it gets the pane's tab in exchange. */
export function swapTab(stored: PaneStore, visible: readonly Pane[], pane: Pane, tab: string): void {
  const shown = assignPaneTabs(stored, visible);
  for (const other of visible) {
    if (other !== pane && shown[other] === tab) stored[PANE_KEYS[other]] = shown[pane];
  }
  stored[PANE_KEYS[pane]] = tab;
}

/** Puts `tab` into the middle (4) or side (7) column, which may not have shown a tab before. */
export function placeInColumn(stored: PaneStore, visible: readonly Pane[], pane: Pane, tab: string): void {
  const shown = assignPaneTabs(stored, visible);
  const old = stored[PANE_KEYS[pane]];
  stored[PANE_KEYS[pane]] = tab;
  for (const other of visible) {
    if (other === pane || shown[other] !== tab) continue;
    if (isTab(old)) {
      stored[PANE_KEYS[other]] = old;
      continue;
    }
    const taken = new Set(visible.filter((v) => v !== other && v !== pane).map((v) => shown[v]));
    stored[PANE_KEYS[other]] = FALLBACK.find((t) => t !== tab && !taken.has(t)) ?? 'info';
  }
}

export type ClickAction = 'menu' | 'swap';
/** What a click on a tab does: the shown tab opens its settings menu, any other is brought in. */
export function clickAction(treadmill: boolean, current: string, tab: string, hasMenu: boolean): ClickAction {
  if (treadmill) return 'swap';
  return tab === current && hasMenu ? 'menu' : 'swap';
}

/**
 * Whether this instance turns a stored split off for lack of room. Only the sheet and the
 * now-playing column decide: the middle and side columns measure their own, narrower decks and
 * would otherwise switch off a split the now-playing column has room for.
 */
export function splitTooNarrow(p: PaneInputs): boolean {
  if (p.variant !== 'sheet' && p.variant !== 'column') return false;
  if (!(p.deckWidth > 0) || !p.npSplit) return false;
  const midGone = p.variant === 'column' && p.layout === 'expanded' && p.hideMid;
  return Math.floor(p.deckWidth / 320) < (midGone ? 3 : 2);
}

/** The tab a horizontal swipe leads to, or null when the swipe does not count or hits an end. */
export function swipeTarget(current: string, dx: number, dy: number): string | null {
  if (Math.abs(dx) < 70 || Math.abs(dy) > Math.abs(dx) * 0.6) return null;
  const i = TAB_IDS.indexOf(current);
  const j = dx < 0 ? i + 1 : i - 1;
  return i < 0 || j < 0 || j >= TAB_IDS.length ? null : TAB_IDS[j];
}

export type BadgeState = '' | 'run' | 'ok' | 'fail';

/** Remembers the last badge state per tab; answers true when a run has just finished well. */
export class DoneTicks {
  #last = new Map<string, BadgeState>();
  saw(tab: string, state: BadgeState): boolean {
    const before = this.#last.get(tab);
    this.#last.set(tab, state);
    return before === 'run' && state === 'ok';
  }
}

/** A translation phase as a badge; an idle run shows nothing. */
export function phaseBadge(phase: string | undefined): BadgeState {
  return phase === 'run' || phase === 'ok' || phase === 'fail' ? phase : '';
}

/**
 * The tab views a pane keeps mounted: those it has shown, less the ones another visible pane
 * shows now (a tab's view is never mounted twice), with the current tab added last.
 */
export function keptViews(kept: readonly string[], current: string, elsewhere: (tab: string) => boolean): string[] {
  const list = kept.filter((t) => t === current || !elsewhere(t));
  return list.includes(current) ? list : [...list, current];
}

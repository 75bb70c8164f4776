// One now-playing panel's panes: which pane shows which tab, the clicks, swaps and splits that
// change it, the tabs' badges with their "done" tick, and what the panes show as a whole (the
// main tab, focus reading, the pane with the auto-scroll bar). The panel makes one for each of
// its instances, during its set-up; its panes, tab bars and strips read it.

import { untrack } from 'svelte';
import { player } from '../player/player.svelte';
import { seams } from '../shell/seams.svelte';
import { settings } from '../shell/settings.svelte';
import { treadmill } from '../shell/treadmill.svelte';
import { ui } from '../shell/ui.svelte';
import { isMostlyHangul } from './lyrics';
import { lyrics } from './lyrics.svelte';
import {
  assignPaneTabs,
  clickAction,
  DoneTicks,
  paneCount,
  ownPanes,
  phaseBadge,
  placeInColumn,
  READING,
  splittable,
  swapTab,
  visiblePanes,
  type BadgeState,
  type Pane,
  type PaneInputs,
  type PaneStore,
} from './np-panes';
import { readingProbeCount } from './reading-probe';
import { songSeams } from './song-seams.svelte';

export type MenuEvent = (Event & { clientX: number; clientY: number }) | null;

export class NpDeck {
  readonly #inputs: () => PaneInputs;
  readonly stored = settings.s as unknown as PaneStore;
  // The address fragment "#qlr-reading" puts a long reading pane into the first pane.
  readonly probe = typeof location === 'undefined' ? 0 : readingProbeCount(location.hash);

  readonly count = $derived.by(() => paneCount(this.#inputs()));
  readonly own = $derived.by(() => ownPanes(this.#inputs()));
  readonly visible = $derived.by(() => visiblePanes(this.#inputs()));
  readonly shown = $derived.by(() => assignPaneTabs(this.stored, this.visible));
  readonly canSplit = $derived.by(() => splittable(this.#inputs()));
  readonly isSheet = $derived.by(() => this.#inputs().variant === 'sheet');
  readonly tm = $derived(treadmill.on && this.isSheet);
  readonly mainTab = $derived.by(() => {
    const variant = this.#inputs().variant;
    if (variant === 'side') return this.shown[7];
    if (variant === 'mid') return this.shown[this.own[0] ?? 4];
    return this.shown[1];
  });
  readonly focus = $derived((ui.focusRead || this.tm) && this.isSheet && READING.includes(this.mainTab));

  // The one auto-scroll bar of the window sits in the first visible pane showing a scrollable
  // tab (the reading probe stands in pane 1); the views under it draw none of their own.
  readonly barPane = $derived(
    this.probe > 0 && this.visible.includes(1) ? 1 : this.visible.find((p) => ['ai', 'comments', 'facts'].includes(this.shown[p])),
  );
  readonly readingShown = $derived(this.visible.some((p) => READING.includes(this.shown[p])));
  readonly scrollableShown = $derived(this.barPane !== undefined);

  readonly #ticks = new DoneTicks();
  ticked = $state<Record<string, boolean>>({});

  constructor(inputs: () => PaneInputs) {
    this.#inputs = inputs;
    $effect(() => {
      for (const tab of ['lyrics', 'comments', 'facts']) {
        const st = this.badgeState(tab);
        if (untrack(() => this.#ticks.saw(tab, st))) {
          this.ticked = { ...untrack(() => this.ticked), [tab]: true };
          setTimeout(() => (this.ticked = { ...this.ticked, [tab]: false }), 2200);
        }
      }
    });
  }

  /** Another visible pane shows the tab. */
  busy(pane: Pane, tab: string): boolean {
    return this.visible.some((p) => p !== pane && this.shown[p] === tab);
  }

  swap(pane: Pane, tab: string): void {
    swapTab(this.stored, this.visible, pane, tab);
  }

  place(pane: Pane, tab: string): void {
    placeInColumn(this.stored, this.visible, pane, tab);
  }

  clickTab(e: MenuEvent, tab: string, pane: Pane): void {
    const menu = seams.npTabs[tab]?.menu;
    if (clickAction(this.tm, this.shown[pane], tab, !!menu) === 'menu') menu!(e);
    else this.swap(pane, tab);
  }

  toggleSplit(): void {
    const s = settings.s;
    s.npSplit = !s.npSplit;
    if (s.npSplit) ui.toast('화면을 나눴어요 — 오른쪽 칸의 탭은 따로 고를 수 있어요', 'info', undefined, 2400, 'split');
  }

  badgeState(tab: string): BadgeState {
    const s = settings.s;
    if (tab === 'lyrics') {
      if (s.lyricsTransView === 'orig' || !lyrics.text.trim() || isMostlyHangul(lyrics.text)) return '';
      return phaseBadge(songSeams.panelAi?.lyricsPhase());
    }
    if (tab !== 'comments' && tab !== 'facts') return '';
    if (s.transView === 'orig') return '';
    return phaseBadge(seams.npTabs[tab]?.phase?.());
  }

  badgeText(tab: string): string {
    if (tab === 'lyrics') return lyrics.loading ? '…' : lyrics.synced ? '♪' : '';
    if (tab === 'ai') return songSeams.panelAi?.busy() ? '…' : '';
    if (tab === 'queue') {
      const after = player.order.length - player.pos - 1;
      return after > 0 ? String(after) : '';
    }
    return '';
  }
}

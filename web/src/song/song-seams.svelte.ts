// What the song views use of modules that come later: the translation of the lyrics lines, the
// translation runs of the comments and facts tabs, and what the now-playing panel shows of the AI
// side (the AI tab's busy mark, the lyrics translation's phase, the view mode switch). The AI and
// translation side registers them when it is imported; until then the views show no translation
// rows and no translation menu entries, and the panel no AI or lyrics translation badge.

import type { TransView } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import type { MenuItem } from '../shell/ui-types';

/** The lyrics translation as the lyrics view reads it. */
export interface LyricsTranslationHooks {
  /** Services whose lines are shown, in order (the lyrics tab's services, one when set so). */
  visible(): string[];
  /** The translated text of line `i` by a service, when there is one. */
  result(service: string, i: number): string | undefined;
  /** Services whose last run failed. */
  failed(): string[];
  retry(service: string): void;
  /** The translation entries of the lyrics menu, with a forced re-run of the lyrics. */
  menu(): MenuItem[];
  title(service: string): string;
  hue(service: string): number;
  /** The short names of the services, joined by ", ". */
  names(services: string[]): string;
  shortName(service: string): string;
}

export type TextPhase = 'idle' | 'run' | 'ok' | 'fail';

/** One text translated by several services: what the comments and facts views read of a run. */
export interface TextRun {
  readonly results: Record<string, string[]>;
  readonly status: Record<string, 'loading' | 'ok' | 'err'>;
  readonly started: boolean;
  /** Not started yet, or some service still running. */
  readonly pending: boolean;
  readonly phase: TextPhase;
  run(lines: readonly string[], services: readonly string[], context: string): Promise<void>;
  clear(): void;
  /** Services with some translated line: those of `order` first. */
  visible(order: readonly string[], firstOnly: boolean): string[];
  lineAt(order: readonly string[], firstOnly: boolean, index: number, source: string): { s: string; tl: string }[];
}

export type TextTab = 'comments' | 'facts';

/** The translation side as the comments and facts tabs use it. */
export interface TextTranslationHooks {
  newRun(): TextRun;
  /** The tab's services in order. */
  services(tab: TextTab): string[];
  /** The translation entries of a tab's menu; `translate` runs the whole tab again. */
  menu(tab: TextTab, translate: () => void): MenuItem[];
  /** The phase of several runs together. */
  status(phases: readonly TextPhase[]): TextPhase;
  title(service: string): string;
  hue(service: string): number;
}

/** A run that never translates: what the tabs hold before the translation side is there. */
export function idleRun(): TextRun {
  return {
    results: {},
    status: {},
    started: false,
    pending: false,
    phase: 'idle',
    run: () => Promise.resolve(),
    clear: () => {},
    visible: () => [],
    lineAt: () => [],
  };
}

/** What the now-playing panel reads of the AI side. */
export interface PanelAiHooks {
  /** The chat is answering: the AI tab's busy mark. */
  busy(): boolean;
  /** The phase of the lyrics translation run. */
  lyricsPhase(): TextPhase;
  /** Switches the view mode of a tab's reading class (lyrics, or other) to the next one; a
   *  lyrics view that now shows a translation starts its run. */
  cycleViewMode(tab: string): void;
}

class SongSeams {
  lyricsTranslation = $state.raw<LyricsTranslationHooks | null>(null);
  textTranslation = $state.raw<TextTranslationHooks | null>(null);
  panelAi = $state.raw<PanelAiHooks | null>(null);
}

export const songSeams = new SongSeams();

export function provideLyricsTranslation(hooks: LyricsTranslationHooks): void {
  songSeams.lyricsTranslation = hooks;
}

export function provideTextTranslation(hooks: TextTranslationHooks): void {
  songSeams.textTranslation = hooks;
}

export const newTextRun = (): TextRun => songSeams.textTranslation?.newRun() ?? idleRun();

export function providePanelAi(hooks: PanelAiHooks): void {
  songSeams.panelAi = hooks;
}

// View modes: how a reading class (the lyrics, or every other reading tab) shows its translation.
export const viewModeLabels: Readonly<Record<TransView, string>> = { both: '병기', trans: '번역', orig: '원문' };

export function nextViewMode(mode: TransView): TransView {
  return mode === 'both' ? 'trans' : mode === 'trans' ? 'orig' : 'both';
}

export function viewModeOf(tab: string): TransView {
  return tab === 'lyrics' ? settings.s.lyricsTransView : settings.s.transView;
}

export function storeViewMode(mode: TransView, tab: string): void {
  if (tab === 'lyrics') settings.s.lyricsTransView = mode;
  else settings.s.transView = mode;
}

/** The panel's view mode button: through the AI side when it is there, so the lyrics start their run. */
export function cycleViewMode(tab: string): void {
  if (songSeams.panelAi) songSeams.panelAi.cycleViewMode(tab);
  else storeViewMode(nextViewMode(viewModeOf(tab)), tab);
}

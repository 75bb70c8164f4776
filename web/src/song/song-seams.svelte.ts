// What the song views use of modules that come later: the translation of the lyrics lines.
// The translation side registers it when it is imported; until then the views show no
// translation rows and no translation menu entries.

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

class SongSeams {
  lyricsTranslation = $state.raw<LyricsTranslationHooks | null>(null);
}

export const songSeams = new SongSeams();

export function provideLyricsTranslation(hooks: LyricsTranslationHooks): void {
  songSeams.lyricsTranslation = hooks;
}


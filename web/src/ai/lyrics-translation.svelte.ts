// The lyrics translate themselves: whenever the lyrics text or the lyrics tab's services change
// and the lyrics are shown with their translation and are not mostly Korean, one run starts.
// A run key of the text and the services keeps an unchanged input from running twice.

import { untrack } from 'svelte';
import type { TransView } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { nextViewMode, storeViewMode, viewModeOf } from '../song/song-seams.svelte';
import { tabServices } from './service-menus';
import { TranslationRun } from './translation-run.svelte';
import type { Translator } from './translate';

/** What the lyrics translation reads of the lyrics and the song. */
export interface LyricsSource {
  readonly text: string;
  readonly lines: readonly string[];
  readonly artist: string;
  readonly title: string;
}

export interface LyricsTranslationDeps {
  translator: Translator;
  source: LyricsSource;
  /** More than half of the letters are Hangul. */
  isMostlyHangul(text: string): boolean;
}

export class LyricsTranslation {
  readonly run: TranslationRun;
  #deps: LyricsTranslationDeps;
  #lastKey: string | null = null;
  #stop: (() => void) | null = null;

  constructor(deps: LyricsTranslationDeps) {
    this.#deps = deps;
    this.run = new TranslationRun(deps.translator);
  }

  need(): boolean {
    const text = this.#deps.source.text;
    return settings.s.lyricsTransView !== 'orig' && text.trim() !== '' && !this.#deps.isMostlyHangul(text);
  }

  start(force = false): void {
    const src = this.#deps.source;
    const services = tabServices('lyrics');
    const key = `${src.text}|${services.join(',')}`;
    if (!force && key === this.#lastKey) return;
    this.#lastKey = key;
    void this.run.run(src.lines, services, `${src.artist} - ${src.title} (노래 가사)`);
  }

  /** The page-long watcher; once, at boot. */
  watch(): void {
    if (this.#stop) return;
    // The cache is read now, at boot, so the first lyrics need not wait for the read.
    void this.#deps.translator.loadCache();
    this.#stop = $effect.root(() => {
      $effect(() => {
        void this.#deps.source.text;
        void tabServices('lyrics').length;
        // Whoever switches the view back from the source alone, the lyrics get their run; the
        // run key keeps an unchanged input from running again.
        void settings.s.lyricsTransView;
        untrack(() => {
          if (this.need()) this.start();
        });
      });
    });
  }

  setViewMode(mode: TransView, tab = 'other'): void {
    storeViewMode(mode, tab);
    if (tab === 'lyrics' && this.need()) this.start();
  }

  cycleViewMode(tab = 'other'): void {
    this.setViewMode(nextViewMode(viewModeOf(tab)), tab);
  }
}

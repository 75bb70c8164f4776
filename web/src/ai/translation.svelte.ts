// The page's translator and the lyrics translation, wired to the bridge, the lyrics store and
// the playing song.

import { bridge } from '../shell/bridge';
import { isMostlyHangul } from '../song/lyrics';
import { lyrics } from '../song/lyrics.svelte';
import { nowPlaying } from '../song/nowplaying.svelte';
import { LyricsTranslation } from './lyrics-translation.svelte';
import { Translator } from './translate';

export const translator = new Translator({ bridge });

export const lyricsTranslation = new LyricsTranslation({
  translator,
  isMostlyHangul,
  source: {
    get text() {
      return lyrics.text;
    },
    get lines() {
      return lyrics.lines;
    },
    get artist() {
      return nowPlaying.song.artist;
    },
    get title() {
      return nowPlaying.song.title;
    },
  },
});

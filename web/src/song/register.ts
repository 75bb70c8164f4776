// Plugs the now-playing state and the lyrics into the app shell's boot, and the song into the
// player bar.

import { provideSongShown } from '../player/player-seams.svelte';
import { provideBoot } from '../shell/seams.svelte';
import { lyrics } from './lyrics.svelte';
import { nowPlaying } from './nowplaying.svelte';

provideBoot({
  nowPlayingInit: () => nowPlaying.init(),
  lyricsInit: () => lyrics.init(),
});
provideSongShown(nowPlaying);

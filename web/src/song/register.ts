// Plugs the now-playing state into the app shell's boot.

import { provideBoot } from '../shell/seams.svelte';
import { nowPlaying } from './nowplaying.svelte';

provideBoot({ nowPlayingInit: () => nowPlaying.init() });

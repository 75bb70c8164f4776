// Plugs the now-playing state, the lyrics and the song views into the app shell, and the song
// and the auto-scroll switch into the player bar.

import { provideBarControls, provideSongShown } from '../player/player-seams.svelte';
import { provideBoot, provideNpTab, provideViews } from '../shell/seams.svelte';
import AutoScrollToggle from './AutoScrollToggle.svelte';
import InfoPanel from './InfoPanel.svelte';
import { lyrics } from './lyrics.svelte';
import NpTabsPanel from './NpTabsPanel.svelte';
import { nowPlaying } from './nowplaying.svelte';

provideBoot({
  nowPlayingInit: () => nowPlaying.init(),
  lyricsInit: () => lyrics.init(),
});
provideSongShown(nowPlaying);
provideBarControls({ autoScroll: AutoScrollToggle });
provideNpTab('info', { component: InfoPanel });
provideViews({ NowPlayingPanel: NpTabsPanel });

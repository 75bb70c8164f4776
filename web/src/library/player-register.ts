// Plugs the player engine, the now-playing state and the playback views into the app shell:
// their boot steps, the shortcuts' player, the player bar and frame, the "재생" settings
// group and the queue write that must happen before the window closes.

import { provideBoot, provideFlusher, providePlayer, provideSettingsSection, provideViews } from '../shell/seams.svelte';
import { settings } from '../shell/settings.svelte';
import { nowPlaying } from './nowplaying.svelte';
import PlaybackSettings from './PlaybackSettings.svelte';
import PlayerBar from './PlayerBar.svelte';
import PlayerFrame from './PlayerFrame.svelte';
import { player } from './player.svelte';

provideBoot({
  nowPlayingInit: () => nowPlaying.init(),
  playerRestore: () => player.restore(),
});

providePlayer({
  get current() {
    return player.current;
  },
  get volume() {
    return settings.s.volume;
  },
  toggle: () => player.toggle(),
  prev: () => player.prev(),
  next: () => player.next(),
  seekBy: (s) => player.seekBy(s),
  setVolume: (v) => player.setVolume(v),
});

provideViews({ PlayerBar, PlayerFrame });
provideSettingsSection({ group: '재생', component: PlaybackSettings });
provideFlusher(() => player.flushSave());

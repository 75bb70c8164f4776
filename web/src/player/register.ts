// Plugs the player engine and the playback views into the app shell: its boot step, the
// shortcuts' player, the player bar and frame, the "재생" settings group and the queue write
// that must happen before the window closes.

import { lazyView } from '../shell/lazy.svelte';
import { provideBoot, provideCloseHold, provideFlusher, providePlayer, provideSettingsSection, provideViews } from '../shell/seams.svelte';
import { settings } from '../shell/settings.svelte';
import { pickFolder } from '../library/folder-picker.svelte';
import { provideLibraryPlayer } from '../library/library-seams.svelte';
import { library } from '../library/library.svelte';
import PlayerBar from './PlayerBar.svelte';
import PlayerFrame from './PlayerFrame.svelte';
import { provideQueueSaving, type ClipDraft } from './player-seams.svelte';
import { player } from './player.svelte';

player.useLibrary(library);
provideLibraryPlayer(player);

provideBoot({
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
// Fetched with the settings page.
provideSettingsSection({ group: '재생', component: lazyView(() => import('./PlaybackSettings.svelte')) });
provideFlusher(() => player.flushSave());
provideCloseHold(() => (player.saveError ? `대기열을 저장하지 못했습니다: ${player.saveError}` : null));

// Saving the queue as a folder adds every clip in one library edit where the store offers it;
// until then each clip is its own edit.
type BatchLibrary = { addItems?: (folderId: string | null, items: ClipDraft[]) => unknown };
provideQueueSaving((title) => pickFolder(title), {
  addFolder: (parentId, name) => library.addFolder(parentId, name),
  addItems: (folderId, items) => {
    const batch = (library as unknown as BatchLibrary).addItems;
    if (batch) batch.call(library, folderId, items);
    else for (const item of items) library.addItem(folderId, item);
  },
});

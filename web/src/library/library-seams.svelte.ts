// What the library's views and actions use of the player and the search page, which are built
// above the library. Each registers its part when it is imported; until then playing and
// searching from the library do nothing.

import type { ActionsPlayer } from './library-actions';
import type { QueueTrack } from './track';

/** The player as the library sees it: what plays, a playlist being fetched, and the ways to start. */
export interface LibraryPlayer extends ActionsPlayer {
  readonly current: QueueTrack | null;
  readonly progress: { done: number; total: number } | null;
  cancelLoading(): void;
}

class LibrarySeams {
  player = $state.raw<LibraryPlayer | null>(null);
  /** Opens the search page for saving into a folder (null: the top level). */
  openSearch = $state.raw<((folderId: string | null) => void) | null>(null);
}

export const librarySeams = new LibrarySeams();

export function provideLibraryPlayer(player: LibraryPlayer): void {
  librarySeams.player = player;
}
export function provideLibrarySearch(open: (folderId: string | null) => void): void {
  librarySeams.openSearch = open;
}

/** The actions' player: each call goes to the registered player, or nowhere before it is. */
export const seamPlayer: ActionsPlayer = {
  load: (tracks, start, opts) => librarySeams.player?.load(tracks, start, opts),
  playNext: (track) => librarySeams.player?.playNext(track),
  append: (tracks) => librarySeams.player?.append(tracks),
  playPlaylist: async (listId, name, opts) => librarySeams.player?.playPlaylist(listId, name, opts),
  playItems: async (rows, title, shuffle) => librarySeams.player?.playItems(rows, title, shuffle),
};

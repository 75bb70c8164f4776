// What the playback views use of modules that come later or are built beside them. Each
// registers its part when it is imported; until then the view leaves that control out.

import type { Component } from 'svelte';

/** The text-size controls of the zoom module. */
export interface TextSizeControls {
  step(dir: 1 | -1): void;
  /** Opens the text-size menu at the pointer. */
  menu(e: MouseEvent): void;
  /** How the size of a scale is named ("보통", …). */
  label(scale: number): string;
}

/** One library clip as the queue view saves it. */
export interface ClipDraft {
  kind: 'clip';
  videoId: string;
  name: string;
  url: string;
  author: string;
  thumb: string;
}

/** What saving the queue as a folder needs of the library store. */
export interface QueueSaveLibrary {
  /** The new folder's id, or null when it would lie too deep. */
  addFolder(parentId: string | null, name: string): string | null;
  /** Appends all the clips to the folder in one edit. */
  addItems(folderId: string | null, items: ClipDraft[]): void;
}

/** What the playback views show of the song worked out of the playing video. */
export interface SongShown {
  readonly song: { artist: string; title: string };
  readonly chapter: { title: string; start: number } | null;
  readonly chapters: readonly { title: string; start: number }[];
  /** The picture of the current song; empty until there is one. */
  readonly art: string;
}

const NO_SONG: SongShown = { song: { artist: '', title: '' }, chapter: null, chapters: [], art: '' };

/** The folder picker: a folder id, "@all" for the top level, or undefined when dismissed. */
export type PickFolder = (title: string) => Promise<string | undefined>;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = Component<any>;

class PlayerSeams {
  /** The lyrics side's auto-scroll toggle for the player bar. */
  autoScroll = $state.raw<AnyComponent | null>(null);
  /** The AI side's services button for the player bar. */
  services = $state.raw<AnyComponent | null>(null);
  textSize = $state.raw<TextSizeControls | null>(null);
  pickFolder = $state.raw<PickFolder | null>(null);
  library = $state.raw<QueueSaveLibrary | null>(null);
  nowPlaying = $state.raw<SongShown>(NO_SONG);
}

export const playerSeams = new PlayerSeams();

export function provideBarControls(c: { autoScroll?: AnyComponent; services?: AnyComponent }): void {
  if (c.autoScroll) playerSeams.autoScroll = c.autoScroll;
  if (c.services) playerSeams.services = c.services;
}
export function provideSongShown(s: SongShown): void {
  playerSeams.nowPlaying = s;
}
export function provideTextSize(c: TextSizeControls): void {
  playerSeams.textSize = c;
}
export function provideQueueSaving(pickFolder: PickFolder, library: QueueSaveLibrary): void {
  playerSeams.pickFolder = pickFolder;
  playerSeams.library = library;
}

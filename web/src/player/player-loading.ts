// Building a queue from a playlist or from a choice of library items. The first tracks play as
// soon as they arrive; later pages are appended while the queue already plays. A load that a
// newer one replaced stops at its next step and changes nothing more.

import { errorText, newId } from '../shell/format';
import type { CommandBridge } from '../shell/bridge';
import { thumbUrl } from '../library/link';
import type { LibraryNode } from '../library/tree';
import { makeTrack, shuffled, type QueueTrack, type TrackSource } from './queue';

export const NO_PLAYLIST_VIDEOS = '재생목록에 재생할 영상이 없습니다';
export const NOTHING_TO_PLAY = '재생할 영상을 찾지 못했습니다';
/** Pages of one playlist played on its own: the first and 40 more. */
const PLAYLIST_PAGES = 41;
/** Pages of each playlist of a folder: the first and 10 more. */
const FOLDER_PLAYLIST_PAGES = 11;
const FOLDER_BATCH = 6;

export interface LoadProgress {
  done: number;
  total: number;
  tracks: number;
}

/** A row of library items to play: the node and the names of the folders above it. */
export interface PlayRow {
  node: LibraryNode;
  path: string[];
}

type Fetch = CommandBridge['ytPlaylistItems'];
type Video = { videoId: string; title: string; channel: string; thumb: string };

/** Where a load puts what it found. */
export interface QueueSink {
  /** False once a newer load (or a cancel) replaced this one. */
  live(): boolean;
  /** Replaces the queue and plays entry `start`. */
  replace(tracks: QueueTrack[], start: number, opts: { title: string; shuffle?: boolean }): void;
  append(tracks: QueueTrack[]): void;
  progress(p: LoadProgress | null): void;
  readonly trackCount: number;
  readonly random: () => number;
}

export async function loadPlaylist(
  fetch: Fetch,
  src: TrackSource & { listId: string },
  opts: { start?: number; shuffle?: boolean },
  sink: QueueSink,
): Promise<void> {
  let page = await fetch(src.listId);
  if (!sink.live()) return;
  if (page.items.length === 0) throw new Error(NO_PLAYLIST_VIDEOS);
  sink.progress(null);
  sink.replace(
    page.items.map((v) => makeTrack(v, src)),
    opts.start ?? 0,
    { title: src.name || page.title, shuffle: opts.shuffle },
  );
  for (let more = 1; more < PLAYLIST_PAGES && page.nextPageToken; more++) {
    page = await fetch(src.listId, page.nextPageToken);
    if (!sink.live()) return;
    sink.append(page.items.map((v) => makeTrack(v, src)));
  }
}

type Fetched = { videos: Video[]; failed?: { failure: unknown } };
const NOT_A_LIST: Fetched = { videos: [] };

/** Up to `pages` pages of a playlist: the videos of the pages that arrived, and the failure that ended it early. */
async function fetchList(fetch: Fetch, listId: string, pages: number): Promise<Fetched> {
  const videos: Video[] = [];
  try {
    let page = await fetch(listId);
    videos.push(...page.items);
    for (let more = 1; more < pages && page.nextPageToken; more++) {
      page = await fetch(listId, page.nextPageToken);
      videos.push(...page.items);
    }
    return { videos };
  } catch (failure) {
    return { videos, failed: { failure } };
  }
}

/** What a folder's load tells once it played what it could: the playlists that did not arrive whole. */
export function shortListsText(names: readonly string[], failure: unknown): string {
  const shown = names.slice(0, 3).map((n) => `‘${n}’`).join(', ') + (names.length > 3 ? ` 외 ${names.length - 3}개` : '');
  return `끝까지 받지 못한 재생목록 ${shown} (받은 곡만 대기열에 넣었습니다) — ${errorText(failure)}`;
}

/**
 * Plays the clips of `rows` at once and the playlists' videos as their batches arrive, each
 * video once. Shuffled, nothing starts before the first batch so the first track is not
 * always a clip. A playlist whose fetch fails part way keeps the pages that came; once the
 * rest has played in, the promise fails naming the playlists that came short.
 */
export async function loadRows(fetch: Fetch, rows: readonly PlayRow[], title: string, shuffle: boolean, sink: QueueSink): Promise<void> {
  const random = sink.random;
  const seen = new Set<string>();
  const fresh = (id: string) => {
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  };
  let clips: QueueTrack[] = [];
  for (const { node, path } of rows) {
    if (node.kind !== 'clip' || !fresh(node.videoId)) continue;
    clips.push({
      key: newId(),
      videoId: node.videoId,
      title: node.name,
      channel: node.author ?? '',
      thumb: node.thumb || thumbUrl(node.videoId),
      src: { kind: 'clip', name: node.name, libId: node.id, path },
    });
  }
  let lists = rows.filter((r) => r.node.kind === 'playlist');
  if (shuffle) lists = shuffled(lists, random);
  let held = shuffle && lists.length > 0;
  let started = false;
  const start = (list: QueueTrack[]) => {
    if (!sink.live() || list.length === 0) return;
    if (!started) {
      started = true;
      const first = shuffle ? Math.floor(random() * list.length) : 0;
      sink.replace(list, first, { title, shuffle });
    } else {
      sink.append(list);
    }
  };
  if (!held) start(clips);
  const total = lists.length;
  const short: { name: string; failure: unknown }[] = [];
  sink.progress({ done: 0, total, tracks: clips.length });
  for (let b = 0; b < total; b += FOLDER_BATCH) {
    const batch = lists.slice(b, b + FOLDER_BATCH);
    const fetched = await Promise.all(
      batch.map(({ node }) => (node.kind === 'playlist' ? fetchList(fetch, node.listId, FOLDER_PLAYLIST_PAGES) : NOT_A_LIST)),
    );
    if (!sink.live()) return;
    let entries: QueueTrack[] = [];
    batch.forEach(({ node, path }, i) => {
      if (node.kind !== 'playlist') return;
      const src: TrackSource = { kind: 'playlist', name: node.name, listId: node.listId, libId: node.id, path };
      const { videos, failed } = fetched[i]!;
      for (const v of videos) if (fresh(v.videoId)) entries.push(makeTrack(v, src));
      if (failed) short.push({ name: node.name, failure: failed.failure });
    });
    if (held) {
      entries = [...clips, ...entries];
      clips = [];
      held = false;
    }
    start(shuffle ? shuffled(entries, random) : entries);
    sink.progress({ done: Math.min(total, b + FOLDER_BATCH), total, tracks: sink.trackCount });
  }
  if (!sink.live()) return;
  sink.progress(null);
  if (!started) throw new Error(short.length ? `${NOTHING_TO_PLAY} — ${errorText(short[0]!.failure)}` : NOTHING_TO_PLAY);
  // What arrived plays; the caller shows which playlists came short, and why.
  if (short.length) throw new Error(shortListsText(short.map((x) => x.name), short[0]!.failure));
}

// Which song is playing: the player engine's current entry, the video's facts fetched once per
// video, its chapters, and the artist and title worked out of them. The lyrics, song and AI
// views key everything on `songKey` and `trackId`.

import { bridge as shellBridge, type CommandBridge } from '../shell/bridge';
import type { VideoMeta } from '../shell/bridge-types';
import { setWindowTitle } from '../shell/platform.svelte';
import { keepRecent } from '../shell/recent';
import { settings } from '../shell/settings.svelte';
import { thumbUrl } from '../library/link';
import { player } from '../player/player.svelte';
import type { QueueTrack } from '../player/queue';
import {
  chapterIndexAt,
  cleanQuery,
  coreTitle,
  identifySong,
  parseChapters,
  songKeyOf,
  trackIdOf,
  type Chapter,
  type SongIdentity,
} from './song-id';

export const ART_SIZE = 1000;
/** Facts of this many videos are kept: going back a few tracks asks nothing again, and a long
 * play does not keep every description it ever showed. */
export const META_KEEP = 50;

export interface NowPlayingDeps {
  engine: { readonly current: QueueTrack | null; readonly time: number; readonly title: string };
  bridge: Pick<CommandBridge, 'ytVideoMeta' | 'albumArt'>;
  setTitle(display: string): void;
  revoke(url: string): void;
}

const isBlob = (url: string) => url.startsWith('blob:');

export class NowPlaying {
  /** Video id to its facts, the newest last; never written to disk. */
  metas = $state.raw<ReadonlyMap<string, VideoMeta>>(new Map());
  /** The picture of the current song: the video's thumbnail, then the album art once found. */
  art = $state('');
  /** The song key that `art` was last loaded for. */
  artFor = '';

  #deps: NowPlayingDeps;
  #fetching = new Set<string>();
  #stop: (() => void) | null = null;

  constructor(deps: NowPlayingDeps) {
    this.#deps = deps;
  }

  meta = $derived.by((): VideoMeta | null => {
    const cur = this.#deps.engine.current;
    return cur ? (this.metas.get(cur.videoId) ?? null) : null;
  });

  chapters = $derived.by((): Chapter[] => parseChapters(this.meta?.description ?? ''));

  #chapterIndex = $derived.by(() => chapterIndexAt(this.chapters, this.#deps.engine.time));

  chapter = $derived.by((): Chapter | null => this.chapters[this.#chapterIndex] ?? null);

  song = $derived.by((): SongIdentity => {
    const { current: cur, title: queueTitle } = this.#deps.engine;
    if (!cur) return { artist: '', title: '' };
    const meta = this.meta;
    const context = [queueTitle, cur.src?.name ?? '', ...(cur.src?.path ?? [])].join('\n');
    return identifySong(meta?.title || cur.title, meta?.channel || cur.channel, meta?.description ?? '', this.chapter, context);
  });

  query = $derived.by((): SongIdentity => ({ artist: cleanQuery(this.song.artist), title: cleanQuery(this.song.title) }));

  core = $derived.by((): SongIdentity => ({ artist: this.query.artist, title: coreTitle(this.query.title) || this.query.title }));

  songKey = $derived(songKeyOf(this.query));

  trackId = $derived.by((): string => {
    const cur = this.#deps.engine.current;
    if (!cur) return '';
    return trackIdOf(cur.videoId, this.#chapterIndex);
  });

  display = $derived.by((): string => {
    const { artist, title } = this.song;
    if (title) return artist ? `${artist} — ${title}` : title;
    return this.#deps.engine.current?.title ?? '';
  });

  /** Starts the watchers of facts, album art and window title; once, at boot. */
  init(): void {
    if (this.#stop) return;
    this.#stop = $effect.root(() => {
      $effect(() => this.syncFacts());
      $effect(() => this.syncArt());
      $effect(() => this.syncTitle());
    });
  }

  /** Facts watcher: the current video's facts, once. */
  syncFacts(): void {
    const id = this.#deps.engine.current?.videoId;
    if (id) this.ensureMeta(id);
  }

  /** Art watcher: new art when the song key or the entry changed. */
  syncArt(): void {
    const cur = this.#deps.engine.current;
    const key = this.songKey;
    if (!cur) return;
    const { artist, title } = this.query;
    if (key !== this.artFor) void this.loadArt(key, artist, title, thumbUrl(cur.videoId, 'hq'));
  }

  /** Window title watcher. */
  syncTitle(): void {
    this.#deps.setTitle(this.#deps.engine.current ? this.display : '');
  }

  ensureMeta(videoId: string): void {
    if (!videoId || this.metas.has(videoId) || this.#fetching.has(videoId)) return;
    this.#fetching.add(videoId);
    this.#deps.bridge.ytVideoMeta(videoId).then(
      (meta) => {
        this.#fetching.delete(videoId);
        const next = new Map(this.metas);
        keepRecent(next, videoId, meta, META_KEEP);
        this.metas = next;
      },
      () => {
        // Asked again the next time the video becomes current.
        this.#fetching.delete(videoId);
      },
    );
  }

  #setArt(url: string): void {
    if (isBlob(this.art) && this.art !== url) this.#deps.revoke(this.art);
    this.art = url;
  }

  async loadArt(key: string, artist: string, title: string, fallback: string): Promise<void> {
    this.artFor = key;
    this.#setArt(fallback);
    if (!title) return;
    let url: string;
    try {
      url = await this.#deps.bridge.albumArt(artist, title, ART_SIZE, settings.s.coverOrder);
    } catch {
      return;
    }
    if (!url) return;
    if (this.artFor === key) this.#setArt(url);
    else if (isBlob(url)) this.#deps.revoke(url);
  }
}

export const nowPlaying = new NowPlaying({
  engine: player,
  bridge: shellBridge,
  setTitle: setWindowTitle,
  revoke: (url) => URL.revokeObjectURL(url),
});

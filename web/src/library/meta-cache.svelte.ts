// Facts about playlists and videos shown beside library and search rows. Each answer is slow
// to get, so answers are kept for a week in "meta-cache.json" and asked for in small groups.

import { backgroundBridge, type CommandBridge } from '../shell/bridge';

export interface ListMeta {
  videoCount: string;
  viewCount: string;
  updated: string;
  /** Time of the answer, ms since the epoch. */
  at: number;
}

export interface ClipMeta {
  views: string;
  likes: string;
  published: string;
  /** Seconds. */
  length: number;
  at: number;
}

/** The parts of the command bridge the cache uses. */
export type MetaSource = Pick<CommandBridge, 'storeRead' | 'storeWrite' | 'ytPlaylistMeta' | 'ytVideoMeta'>;

export const META_STORE = 'meta-cache.json';
export const FRESH_MS = 7 * 24 * 60 * 60 * 1000;
export const MAX_PER_KIND = 60;
export const GROUP_SIZE = 6;
export const WRITE_DELAY_MS = 1500;

const isMap = (v: unknown): v is Record<string, never> => typeof v === 'object' && v !== null && !Array.isArray(v);

export class MetaCache {
  lists = $state.raw<Record<string, ListMeta>>({});
  clips = $state.raw<Record<string, ClipMeta>>({});

  #source: MetaSource;
  #loading: Promise<void> | null = null;
  #inFlight = new Set<string>();
  #writeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(source: MetaSource) {
    this.#source = source;
  }

  /** Makes sure fresh entries exist for the ids; resolves when the requests it started end. */
  async ensure(listIds: readonly string[], videoIds: readonly string[]): Promise<void> {
    await (this.#loading ??= this.#load());
    const now = Date.now();
    const lists = this.#pick(listIds, 'L', this.lists, now);
    const clips = this.#pick(videoIds, 'V', this.clips, now);
    const tasks = [
      ...lists.map((id) => () => this.#askList(id)),
      ...clips.map((id) => () => this.#askClip(id)),
    ];
    if (tasks.length === 0) return;
    for (let i = 0; i < tasks.length; i += GROUP_SIZE) {
      await Promise.all(tasks.slice(i, i + GROUP_SIZE).map((task) => task()));
    }
    this.#scheduleWrite();
  }

  async #load(): Promise<void> {
    try {
      const text = await this.#source.storeRead(META_STORE);
      if (!text) return;
      const data: unknown = JSON.parse(text);
      if (!isMap(data)) return;
      this.lists = isMap(data.lists) ? data.lists : {};
      this.clips = isMap(data.clips) ? data.clips : {};
    } catch {
      // An unreadable cache starts empty; it is rewritten after the next answers.
    }
  }

  // Ids are marked in flight as soon as a call takes them, so a call that comes while
  // earlier groups still run does not ask for them a second time.
  #pick(ids: readonly string[], tag: 'L' | 'V', known: Record<string, { at: number }>, now: number): string[] {
    const out: string[] = [];
    const seen = new Set<string>();
    for (const id of ids) {
      if (out.length === MAX_PER_KIND) break;
      if (seen.has(id)) continue;
      seen.add(id);
      const entry = Object.hasOwn(known, id) ? known[id] : undefined;
      if (entry && now - entry.at < FRESH_MS) continue;
      if (this.#inFlight.has(tag + id)) continue;
      this.#inFlight.add(tag + id);
      out.push(id);
    }
    return out;
  }

  // An answer without a single fact (a page that asks to sign in, or one laid out otherwise)
  // says nothing of the facts kept before: they stay, and the id is asked for again next time.
  async #askList(id: string): Promise<void> {
    try {
      const m = await this.#source.ytPlaylistMeta(id);
      const entry: ListMeta = { videoCount: m.videoCount, viewCount: m.viewCount, updated: m.updated, at: Date.now() };
      if (!entry.videoCount && !entry.viewCount && !entry.updated && Object.hasOwn(this.lists, id)) return;
      this.lists = { ...this.lists, [id]: entry };
    } catch {
      // Stored nothing, so the next call asks again.
    } finally {
      this.#inFlight.delete('L' + id);
    }
  }

  async #askClip(id: string): Promise<void> {
    try {
      const m = await this.#source.ytVideoMeta(id);
      const entry: ClipMeta = { views: m.views, likes: m.likes, published: m.published, length: m.length, at: Date.now() };
      if (!entry.views && !entry.likes && !entry.published && !entry.length && Object.hasOwn(this.clips, id)) return;
      this.clips = { ...this.clips, [id]: entry };
    } catch {
      // As above.
    } finally {
      this.#inFlight.delete('V' + id);
    }
  }

  #scheduleWrite(): void {
    if (this.#writeTimer !== null) clearTimeout(this.#writeTimer);
    this.#writeTimer = setTimeout(() => {
      this.#writeTimer = null;
      const text = JSON.stringify({ lists: this.lists, clips: this.clips });
      this.#source.storeWrite(META_STORE, text).catch(() => {});
    }, WRITE_DELAY_MS);
  }
}

// Every request of the cache is a fill the page starts on its own.
export const metaCache = new MetaCache(backgroundBridge);

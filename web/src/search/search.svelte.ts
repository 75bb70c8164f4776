// The search page's state: playlist and video searches asked together and merged, paging,
// sorts, facts from the metadata cache, a video-site address opened directly, and saving
// results into a destination folder of the library.

import { bridge as shellBridge, type CommandBridge } from '../shell/bridge';
import type { PlaylistItem, VideoItem } from '../shell/bridge-types';
import { errorText, parseCount, parseDateText } from '../shell/format';
import type { MenuItem, Toast } from '../shell/ui-types';
import { ui as shellUi } from '../shell/ui.svelte';
import { pickFolder as shellPickFolder, type PickAnswer } from '../library/folder-picker.svelte';
import { countOf, flattenTree } from '../library/library-edit';
import { libView } from '../library/library-view.svelte';
import { library as shellLibrary, type LibraryMeta, type LibraryStore } from '../library/library.svelte';
import { playlistUrl, thumbUrl, watchUrl } from '../library/link';
import { classifyLink } from './links';
import { metaCache } from '../library/meta-cache.svelte';
import { player as shellPlayer } from '../player/player.svelte';
import { makeTrack, type QueueTrack, type TrackSource } from '../player/queue';
import type { ItemNode } from '../library/tree';

export type SearchKind = 'all' | 'playlists' | 'videos';
export type SearchSort = 'rel' | 'views' | 'channel' | 'date';

export type SearchRow =
  | { kind: 'playlist'; key: string; ord: number; p: PlaylistItem; views: string; date: string; count: string }
  | { kind: 'video'; key: string; ord: number; v: VideoItem; views: string; date: string; count: string };

export type SearchBridge = Pick<CommandBridge, 'ytSearch' | 'ytSearchPlaylists' | 'ytVideoMeta' | 'ytPlaylistItems' | 'ytPlaylistMeta'>;

export interface SearchUi {
  openSearch(focus?: boolean): void;
  toast(text: string, kind?: Toast['kind'], action?: Toast['action'], ms?: number, key?: string): void;
  error(err: unknown, prefix?: string): void;
  confirm(title: string, message?: string, okLabel?: string, danger?: boolean): Promise<boolean>;
}

export interface SearchPlayer {
  playPlaylist(listId: string, name: string, opts?: { libId?: string; start?: number; shuffle?: boolean }): Promise<void>;
  load(tracks: QueueTrack[], start?: number, opts?: { title?: string; shuffle?: boolean }): void;
  playNext(track: QueueTrack): void;
}

export interface SearchDeps {
  bridge: SearchBridge;
  library: LibraryStore;
  meta: LibraryMeta;
  ui: SearchUi;
  player: SearchPlayer;
  pickFolder(title: string, event?: unknown, extra?: MenuItem[], ok?: string): Promise<PickAnswer>;
  goFromSearch(id: string | null, label: string): void;
}

const channelOrder = new Intl.Collator('ko-KR', { numeric: true, sensitivity: 'base' });
const SAVE_KEY = 'search-save';

/** Items of `add` whose id is not yet among `have`, after them. */
export function mergeRows<T>(have: readonly T[], add: readonly T[], id: (x: T) => string): T[] {
  const seen = new Set(have.map(id));
  const out = have.slice();
  for (const x of add) {
    const k = id(x);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(x);
  }
  return out;
}

/** Rows in the order of a sort; rows without a readable number go last, ties keep their place. */
export function sortRows(rows: SearchRow[], sort: SearchSort, now = Date.now()): SearchRow[] {
  if (sort === 'rel') return rows;
  const num = (r: SearchRow) => (sort === 'views' ? parseCount(r.views) : parseDateText(r.date, now));
  return rows.slice().sort((a, b) => {
    if (sort === 'channel') {
      const ca = a.kind === 'playlist' ? a.p.channel : a.v.channel;
      const cb = b.kind === 'playlist' ? b.p.channel : b.v.channel;
      return channelOrder.compare(ca, cb) || a.ord - b.ord;
    }
    const x = num(a);
    const y = num(b);
    const xn = Number.isFinite(x);
    const yn = Number.isFinite(y);
    if (xn && yn) return y - x || a.ord - b.ord;
    if (xn !== yn) return xn ? -1 : 1;
    return a.ord - b.ord;
  });
}

export class SearchStore {
  q = $state('');
  kind = $state<SearchKind>('all');
  sort = $state<SearchSort>('rel');
  lists = $state.raw<PlaylistItem[]>([]);
  videos = $state.raw<VideoItem[]>([]);
  nextL = $state('');
  nextV = $state('');
  loading = $state(false);
  error = $state('');
  shown = $state('');
  open = $state('');
  preview = $state.raw<Record<string, VideoItem[]>>({});
  saved = $state.raw<Record<string, string>>({});
  dest = $state<string | null>(null);
  /** Set by the search page: show the destination folder in the library. */
  openDest: () => void = () => {};

  #deps: SearchDeps;
  #gen = 0;

  constructor(deps: SearchDeps) {
    this.#deps = deps;
  }

  destFolder = $derived.by(() => {
    void this.#deps.library.nodes;
    const n = this.#deps.library.find(this.dest);
    return n?.kind === 'folder' ? n : null;
  });

  destName = $derived.by(() => this.destFolder?.name ?? '최상위');

  savedHere = $derived.by(() => {
    const lib = this.#deps.library;
    void lib.nodes;
    return Object.values(this.saved).filter((id) => lib.find(id) && lib.parentOf(id) === this.dest).length;
  });

  known = $derived.by(() => {
    const map = new Map<string, { node: ItemNode; path: string[] }>();
    for (const r of flattenTree(this.#deps.library.nodes)) map.set(r.node.kind === 'playlist' ? r.node.listId : r.node.videoId, r);
    return map;
  });

  rows = $derived.by((): SearchRow[] => {
    const { lists: lm, clips: cm } = this.#deps.meta;
    const out: SearchRow[] = [];
    if (this.kind !== 'videos') {
      this.lists.forEach((p, n) => {
        const m = Object.hasOwn(lm, p.listId) ? lm[p.listId] : undefined;
        out.push({ kind: 'playlist', key: p.listId, ord: 2 * n, p, views: m?.viewCount ?? '', date: m?.updated || p.updated, count: m?.videoCount || p.videoCount });
      });
    }
    if (this.kind !== 'playlists') {
      this.videos.forEach((v, n) => {
        const m = Object.hasOwn(cm, v.videoId) ? cm[v.videoId] : undefined;
        out.push({ kind: 'video', key: v.videoId, ord: 2 * n + 1, v, views: m?.views || v.views, date: m?.published || v.published, count: '' });
      });
    }
    out.sort((a, b) => a.ord - b.ord);
    return sortRows(out, this.sort);
  });

  pending = $derived.by(() => {
    const { lists: lm, clips: cm } = this.#deps.meta;
    const l = this.kind === 'videos' ? 0 : this.lists.filter((p) => !Object.hasOwn(lm, p.listId)).length;
    const v = this.kind === 'playlists' ? 0 : this.videos.filter((x) => !Object.hasOwn(cm, x.videoId)).length;
    return l + v;
  });

  hasMore = $derived(this.kind === 'playlists' ? this.nextL !== '' : this.kind === 'videos' ? this.nextV !== '' : this.nextL !== '' || this.nextV !== '');

  get source(): TrackSource {
    return { kind: 'search', name: `검색: ${this.shown}` };
  }

  // ---- searching -------------------------------------------------------------------------

  async run(more = false): Promise<void> {
    const text = this.q.trim();
    if (!text || this.loading) return;
    if (!more) {
      const link = classifyLink(text);
      if (link && link.kind !== 'text') return this.#lookup(link.kind === 'video' ? link.videoId : '', link.listId, text);
    }
    const b = this.#deps.bridge;
    this.loading = true;
    this.error = '';
    if (!more) {
      this.lists = [];
      this.videos = [];
      this.nextL = '';
      this.nextV = '';
      this.open = '';
      this.shown = text;
    }
    const query = more ? this.shown : text;
    const askL = !more || (this.kind !== 'videos' && this.nextL !== '');
    const askV = !more || (this.kind !== 'playlists' && this.nextV !== '');
    const [pl, vd] = await Promise.allSettled([
      askL ? b.ytSearchPlaylists(query, more ? this.nextL : '') : Promise.resolve(null),
      askV ? b.ytSearch(query, more ? this.nextV : '') : Promise.resolve(null),
    ]);
    let failure: unknown = undefined;
    if (pl.status === 'fulfilled') {
      if (pl.value) {
        this.lists = mergeRows(this.lists, pl.value.items, (x) => x.listId);
        this.nextL = pl.value.nextPageToken ?? '';
      }
    } else failure = pl.reason;
    if (vd.status === 'fulfilled') {
      if (vd.value) {
        this.videos = mergeRows(this.videos, vd.value.items, (x) => x.videoId);
        this.nextV = vd.value.nextPageToken ?? '';
      }
    } else failure ??= vd.reason;
    if (failure !== undefined && this.lists.length === 0 && this.videos.length === 0) this.error = errorText(failure);
    this.loading = false;
    this.#ensure();
  }

  async #lookup(videoId: string, listId: string, text: string): Promise<void> {
    const gen = ++this.#gen;
    const b = this.#deps.bridge;
    this.loading = true;
    this.error = '';
    this.lists = [];
    this.videos = [];
    this.nextL = '';
    this.nextV = '';
    this.open = '';
    this.shown = text;
    this.kind = 'all';
    const skip = Promise.resolve(null);
    const [vm, items, pm] = await Promise.allSettled([
      videoId ? b.ytVideoMeta(videoId) : skip,
      listId ? b.ytPlaylistItems(listId) : skip,
      listId ? b.ytPlaylistMeta(listId) : skip,
    ]);
    // A newer lookup owns the page now.
    if (gen !== this.#gen || this.shown !== text) return;
    if (vm.status === 'fulfilled' && vm.value) {
      const m = vm.value;
      this.videos = [
        { videoId, title: m.title || videoId, channel: m.channel, channelThumb: '', thumb: m.thumb || thumbUrl(videoId), published: m.published, views: m.views, length: '' },
      ];
    }
    if (items.status === 'fulfilled' && items.value) {
      const page = items.value;
      const meta = pm.status === 'fulfilled' ? pm.value : null;
      this.lists = [
        {
          listId,
          title: page.title || '재생목록',
          channel: meta?.channel || page.items[0]?.channel || '',
          thumb: page.items[0]?.thumb || '',
          videoCount: meta?.videoCount ?? '',
          updated: meta?.updated ?? '',
        },
      ];
    }
    if (!this.videos.length && !this.lists.length) {
      const failed = vm.status === 'rejected' ? vm.reason : items.status === 'rejected' ? items.reason : undefined;
      this.error = failed !== undefined ? `이 주소를 불러오지 못했습니다 — ${errorText(failed)}` : '이 주소에서 영상·재생목록을 찾지 못했습니다';
    }
    this.loading = false;
    this.#ensure();
  }

  #ensure(): void {
    void this.#deps.meta.ensure(
      this.lists.map((p) => p.listId),
      this.videos.map((v) => v.videoId),
    );
  }

  setKind(kind: SearchKind): void {
    this.kind = kind;
    const t = this.q.trim();
    if (t && t !== this.shown) void this.run();
  }

  openFrom(id: string | null): void {
    const n = id && id !== '@all' && id !== '@recent' ? this.#deps.library.find(id) : null;
    if (n?.kind === 'folder') {
      this.dest = n.id;
      this.q = n.name;
      this.#deps.ui.openSearch(false);
      if (this.shown !== n.name.trim()) void this.run();
      return;
    }
    this.dest = null;
    this.#deps.ui.openSearch(true);
  }

  /** Shows the destination folder in the library; going back returns here. */
  showDest(): void {
    this.#deps.goFromSearch(this.destFolder ? this.dest : null, this.shown || this.q.trim());
  }

  // ---- saving ----------------------------------------------------------------------------

  async toggleSave(row: SearchRow): Promise<void> {
    const lib = this.#deps.library;
    const ui = this.#deps.ui;
    const savedId = Object.hasOwn(this.saved, row.key) ? this.saved[row.key] : undefined;
    if (savedId !== undefined) {
      lib.remove(savedId);
      const next = { ...this.saved };
      delete next[row.key];
      this.saved = next;
      ui.toast('저장을 취소했습니다', 'info', undefined, 2000, SAVE_KEY);
      return;
    }
    const have = this.known.get(row.key);
    if (have) {
      const where = have.path.length ? have.path.join(' › ') : '최상위';
      if (await ui.confirm('이미 라이브러리에 있어요', `「${where}」 에 있습니다. 라이브러리에서 지울까요?`, '지우기', true)) {
        lib.remove(have.node.id);
        ui.toast('라이브러리에서 지웠습니다', 'info', undefined, 2000, SAVE_KEY);
      }
      return;
    }
    if (this.dest !== null && !this.destFolder) this.dest = null;
    let id: string | null;
    if (row.kind === 'playlist') {
      const p = row.p;
      const count = countOf(row.count);
      id = lib.addItem(this.dest, {
        kind: 'playlist',
        listId: p.listId,
        name: p.title,
        url: playlistUrl(p.listId),
        author: p.channel,
        thumb: p.thumb,
        ...(count !== undefined ? { count } : {}),
      });
      if (id) void lib.enrich(id);
    } else {
      const v = row.v;
      id = lib.addItem(this.dest, { kind: 'clip', videoId: v.videoId, name: v.title, url: watchUrl(v.videoId), author: v.channel, thumb: v.thumb });
    }
    if (!id) return;
    this.saved = { ...this.saved, [row.key]: id };
    const n = Object.keys(this.saved).length;
    ui.toast(`저장 → ${this.destName}${n >= 2 ? ` (${n}개째)` : ''}`, 'ok', { label: '열기', run: () => this.openDest() }, 2000, SAVE_KEY);
  }

  async pickDest(event?: unknown): Promise<void> {
    const lib = this.#deps.library;
    const ui = this.#deps.ui;
    const text = this.q.trim();
    const parentId = this.destFolder ? lib.parentOf(this.destFolder.id) : null;
    const extra: MenuItem[] = [];
    if (text) {
      const parentName = parentId ? (lib.find(parentId)?.name ?? '최상위') : '최상위';
      extra.push(
        {
          label: `📁 새 폴더 「${text.slice(0, 30)}」`,
          hint: `${parentName} 안`,
          run: () => {
            const id = lib.addFolder(parentId, text);
            if (!id) {
              ui.toast('폴더는 8단계까지만 만들 수 있습니다', 'error');
              return;
            }
            this.dest = id;
            ui.toast(`새 폴더 「${text}」 에 저장합니다`, 'ok');
          },
        },
        { sep: true },
      );
    }
    const answer = await this.#deps.pickFolder('저장할 폴더', event, extra);
    if (answer === undefined) return;
    this.dest = answer === '@all' ? null : answer;
  }

  // ---- preview and playing ---------------------------------------------------------------

  async togglePreview(listId: string): Promise<void> {
    if (this.open === listId) {
      this.open = '';
      return;
    }
    this.open = listId;
    if (Object.hasOwn(this.preview, listId)) return;
    try {
      const page = await this.#deps.bridge.ytPlaylistItems(listId);
      this.preview = { ...this.preview, [listId]: page.items };
    } catch (e) {
      this.#deps.ui.error(e);
    }
  }

  play(row: SearchRow, start = 0): void {
    const p = this.#deps.player;
    if (row.kind === 'playlist') {
      p.playPlaylist(row.p.listId, row.p.title, start ? { start } : {}).catch((e: unknown) => this.#deps.ui.error(e, '재생 실패'));
      return;
    }
    p.load([makeTrack(row.v, this.source)], 0, { title: `검색: ${this.shown}` });
  }

  playNext(row: SearchRow): void {
    if (row.kind !== 'video') return;
    this.#deps.player.playNext(makeTrack(row.v, this.source));
    this.#deps.ui.toast('다음에 재생합니다');
  }
}

export const search = new SearchStore({
  bridge: shellBridge,
  library: shellLibrary,
  meta: metaCache,
  ui: {
    openSearch: (focus) => shellUi.openSearch(focus),
    toast: (text, kind, action, ms, key) => shellUi.toast(text, kind, action, ms, key),
    error: (e, prefix) => shellUi.error(e, prefix),
    confirm: (t, m, ok, danger) => shellUi.confirm(t, m, ok, danger),
  },
  player: shellPlayer,
  pickFolder: shellPickFolder,
  goFromSearch: (id, label) => libView.goFromSearch(id, label),
});

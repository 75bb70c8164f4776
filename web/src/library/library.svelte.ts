// The library: the tree of folders, playlists and clips, its sort modes and rank keys, and the
// per-device recents, backups and folder states. Every edit builds a new tree, counts in
// `version` and saves "library.jsonl" 500 ms after the last of a burst. A user's library is
// the one thing this program must never lose: a file that cannot be read is kept aside and
// never replaced until the user acts.

import { backgroundBridge, bridge as shellBridge, type CommandBridge } from '../shell/bridge';
import { errorText, newId as shellNewId } from '../shell/format';
import { Saver } from '../shell/saver.svelte';
import { KeptAside } from '../shell/kept-aside.svelte';
import { lineMaker, linesText, parseLibraryText, writeLibraryLines, writeLibraryText, type LineMemo, type ParsedLibrary } from './format';
import {
  afterLastFolder,
  copyNode,
  countOf,
  flattenTree,
  importNodes,
  indexTree,
  itemKey,
  makeNameCollator,
  mapChildren,
  mapNode,
  MAX_LEVEL,
  nodesFromLinks,
  sortFoldersByName,
  subtreeHeight,
  type ImportResult,
  type LibraryRow,
  type Located,
} from './library-edit';
import { playlistUrl, thumbUrl } from './link';
import { metaCache, type ClipMeta, type ListMeta } from './meta-cache.svelte';
import { fillRankMapAhead, type RankMap } from './rank';
import { isItem, setSortMode, type FolderNode, type ItemNode, type LibraryNode, type PlaylistNode, type ReadLines, type SortModes } from './tree';

export { flattenTree, type LibraryRow };

export const LIBRARY_STORE = 'library.jsonl';
export const RECENTS_STORE = 'recents.json';
export const SNAPSHOTS_STORE = 'snapshots.json';
export const COLLAPSED_STORE = 'collapsed.json';
export const SAVE_DELAY_MS = 500;
export const SNAPSHOT_MAX = 20;
// A key put into the rank map costs about a tenth of what a node's line does.
const KEYS_A_NODE = 10;

export interface RecentEntry {
  kind: 'playlist' | 'clip';
  key: string;
  name: string;
  thumb?: string;
  at: number;
}

export interface LibrarySnapshot {
  name: string;
  at: number;
  text: string;
}

export type LibraryBridge = Pick<CommandBridge, 'storeRead' | 'storeWrite' | 'storeKeepAside' | 'ytVideoMeta' | 'ytPlaylistItems' | 'ytPlaylistMeta'>;

export interface LibraryMeta {
  readonly lists: Record<string, ListMeta>;
  readonly clips: Record<string, ClipMeta>;
  ensure(listIds: readonly string[], videoIds: readonly string[]): Promise<void>;
}

export interface LibraryDeps {
  bridge: LibraryBridge;
  /** The video site commands of `enrich`, a fill nobody waits for; the bridge when not given. */
  fill?: Pick<CommandBridge, 'ytVideoMeta' | 'ytPlaylistItems' | 'ytPlaylistMeta'>;
  meta: LibraryMeta;
  collator?: Intl.Collator;
  newId?: () => string;
  now?: () => number;
  /** The time as snapshot names word it. */
  timeLabel?: () => string;
}

/** An item to add: everything but the id and the time, which the store gives. */
export type NewItem = Omit<PlaylistNode, 'id' | 'addedAt'> | Omit<import('./tree').ClipNode, 'id' | 'addedAt'>;

const SEEDS: { name: string; listId: string; count: number; video: string }[] = [
  { name: 'Best of Classic Rock', listId: 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE', count: 126, video: '8SbUC-UaAxE' },
  { name: "Best '90s Alternative Playlist Ever", listId: 'PLkpn4UHlnIHnfh9Ye0ysC__1f29F2Bnv1', count: 167, video: 'beINamVRGy4' },
];

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A per-device file: one the page could not read is kept aside before a write replaces it. */
interface DeviceFile {
  kept: KeptAside;
  saver: Saver;
}

/** A file whose last save failed: what the failure line says of it, and the system's text. */
export interface SaveFailure {
  name: string;
  what: string;
  error: string;
}

// How the failure line names each file it could not read.
const READ_WHAT: Record<string, string> = {
  [RECENTS_STORE]: '최근 재생 목록 파일',
  [SNAPSHOTS_STORE]: '백업 파일',
  [COLLAPSED_STORE]: '폴더 펼침 상태 파일',
};

// The shapes a device file must have to be used. An entry the views could not show (not an
// object, a recent without its key, a backup without its text) makes the whole file unread:
// written back, it would lose what the entry held.
const isRecents = (v: unknown): boolean => Array.isArray(v) && v.every((e) => isObj(e) && typeof e.key === 'string');
const isSnapshots = (v: unknown): boolean => Array.isArray(v) && v.every((e) => isObj(e) && typeof e.text === 'string');

// How the failure line names each file, library first.
const SAVE_WHAT: [string, string][] = [
  [LIBRARY_STORE, '라이브러리를 저장하지 못했습니다'],
  [RECENTS_STORE, '최근 재생 목록을 저장하지 못했습니다'],
  [SNAPSHOTS_STORE, '백업을 저장하지 못했습니다'],
  [COLLAPSED_STORE, '폴더를 펼치고 접은 상태를 저장하지 못했습니다'],
];

export class LibraryStore {
  nodes = $state.raw<LibraryNode[]>([]);
  sortModes = $state.raw<SortModes>({});
  version = $state(0);
  recents = $state.raw<RecentEntry[]>([]);
  snapshots = $state.raw<LibrarySnapshot[]>([]);
  collapsed = $state.raw<Record<string, boolean>>({});
  /**
   * Why the library file is not being saved: it could not be read, or did not hold a library.
   * Empty while saving works. Cleared by a good load, an import, a restore or `startEmpty`.
   */
  problem = $state('');
  /**
   * Why the last save of the library file failed (the system's text); empty once a save
   * succeeds. The edits stay in the tree and are written by the next save that works.
   */
  get saveError(): string {
    return this.#saver.error;
  }
  /** Every file whose last save failed, library first; the edits stay here meanwhile. */
  get saveFailures(): SaveFailure[] {
    const out: SaveFailure[] = [];
    for (const [name, what] of SAVE_WHAT) {
      const error = name === LIBRARY_STORE ? this.#saver.error : this.#files[name]!.saver.error;
      if (error) out.push({ name, what, error });
    }
    return out;
  }
  /**
   * The recents, backups and folder states files that could not be read (and where each was
   * kept); the lists stay empty meanwhile, and a write keeps the file aside first.
   */
  get readProblems(): string[] {
    return [RECENTS_STORE, SNAPSHOTS_STORE, COLLAPSED_STORE].map((n) => this.#files[n]!.kept.problem).filter((p) => p !== '');
  }
  /** The one file's line of `readProblems`; empty while it reads. */
  readProblemOf(name: string): string {
    return this.#files[name]?.kept.problem ?? '';
  }
  seeded = false;
  ranks: RankMap = new Map();
  folderByName = false;

  #deps: LibraryDeps;
  #collator: Intl.Collator;
  #newId: () => string;
  #now: () => number;
  #timeLabel: () => string;
  #saver = new Saver({ write: () => this.#writeLibrary(), delayMs: SAVE_DELAY_MS, label: 'library save failed' });
  #refused = false;
  /** Text of an unreadable library file still to be kept under another name. */
  #aside: { name: string; text: string } | null = null;
  /**
   * The library file could not be read at all (bytes that are not UTF-8, too big, no right to
   * it, not a file): the page holds no text of it, so the native side moves it aside before
   * anything is written in its place.
   */
  #unread = false;
  #files: Record<string, DeviceFile> = {
    [RECENTS_STORE]: this.#deviceFile(RECENTS_STORE, () => this.recents),
    [SNAPSHOTS_STORE]: this.#deviceFile(SNAPSHOTS_STORE, () => this.snapshots),
    [COLLAPSED_STORE]: this.#deviceFile(COLLAPSED_STORE, () => this.collapsed),
  };
  #index: { nodes: LibraryNode[]; map: Map<string, Located> } | null = null;
  #written: { nodes: LibraryNode[]; sortModes: SortModes; ranks: RankMap; length: number; lines: string[] } | null = null;
  /**
   * The text "library.jsonl" was read with, until its lines are known (written, or matched
   * against the tree's); then those lines and the length stand for it.
   */
  #fileText: string | null = null;
  /** The length of what "library.jsonl" holds as far as this run knows; -1 when unknown. */
  #fileLength = -1;
  #ahead = new Map<string, Promise<string | null>>();
  #parseAsked: Promise<string | null> | null = null;
  /** The library text read ahead, parsed while the boot waited, until the load takes it. */
  #parsedAhead: { text: string; parsed: ParsedLibrary | null } | { text: string; error: unknown } | null = null;
  /** The lines of the file once known to be a text of the writer's (written or matched). */
  #fileLines: readonly string[] | null = null;
  #afterSave: (() => void)[] = [];
  /** The lines of the tree's lists as last written or made ahead: a save makes only those of lists an edit copied. */
  #lineMemo: LineMemo = new WeakMap();
  /** The texts the last load read its nodes from, while their lines are still to be made ahead. */
  #readLines: ReadLines | undefined;
  #making: { nodes: LibraryNode[]; sortModes: SortModes; ranks: RankMap; step: (limit: number) => boolean } | null = null;

  constructor(deps: LibraryDeps) {
    this.#deps = deps;
    this.#collator = deps.collator ?? makeNameCollator();
    this.#newId = deps.newId ?? shellNewId;
    this.#now = deps.now ?? Date.now;
    this.#timeLabel = deps.timeLabel ?? (() => new Date(this.#now()).toLocaleString('ko-KR'));
  }

  get collator(): Intl.Collator {
    return this.#collator;
  }

  // ---- reading ---------------------------------------------------------------------------

  #lookup(): Map<string, Located> {
    const nodes = this.nodes;
    if (this.#index?.nodes !== nodes) this.#index = { nodes, map: indexTree(nodes) };
    return this.#index.map;
  }

  /**
   * After an edit that kept every node in its place (a rename, a flag), brings the index up to
   * date along the one changed path instead of indexing the whole tree again.
   */
  #reindexPath(id: string, before: LibraryNode[]): void {
    const idx = this.#index;
    if (!idx || idx.nodes !== before) return;
    const at = idx.map.get(id);
    if (!at) return;
    const chain = [...at.folders.map((f) => f.id), id];
    let list = this.nodes;
    const folders: FolderNode[] = [];
    for (const step of chain) {
      const node = list.find((n) => n.id === step);
      if (!node) return;
      idx.map.set(step, { node, parent: folders.at(-1)?.id ?? null, folders: folders.slice() });
      if (node.kind === 'folder') {
        folders.push(node);
        list = node.children;
      }
    }
    // Entries below a changed folder keep their old folder objects; only names are read from
    // them, and a renamed folder's descendants are indexed again on their next lookup.
    if (at.node.kind === 'folder' && (idx.map.get(id)!.node as FolderNode).name !== at.node.name) return;
    idx.nodes = this.nodes;
  }

  find(id: string | null | undefined): LibraryNode | null {
    if (!id) return null;
    return this.#lookup().get(id)?.node ?? null;
  }

  parentOf(id: string): string | null {
    return this.#lookup().get(id)?.parent ?? null;
  }

  childrenOf(id: string | null): LibraryNode[] {
    if (id === null || id === '@all') return this.nodes;
    const n = this.find(id);
    return n?.kind === 'folder' ? n.children : [];
  }

  pathOf(id: string | null): FolderNode[] {
    if (id === null || id === '@all') return [];
    const at = this.#lookup().get(id);
    if (!at || at.node.kind !== 'folder') return [];
    return [...at.folders, at.node];
  }

  locate(id: string): string[] {
    return this.#lookup().get(id)?.folders.map((f) => f.name) ?? [];
  }

  /** Level of a folder: 0 for the top level, 1 for a top-level folder. */
  folderLevel(id: string | null): number {
    if (id === null || id === '@all') return 0;
    return this.pathOf(id).length;
  }

  counts(folder: FolderNode | null): { folders: number; playlists: number; clips: number } {
    const c = { folders: 0, playlists: 0, clips: 0 };
    for (const n of folder ? folder.children : this.nodes) {
      if (n.kind === 'folder') c.folders++;
      else if (n.kind === 'playlist') c.playlists++;
      else c.clips++;
    }
    return c;
  }

  sortModeOf(id: string | null): string {
    const key = id ?? '';
    return Object.hasOwn(this.sortModes, key) && typeof this.sortModes[key] === 'string' ? this.sortModes[key]! : 'manual';
  }

  sortItems(rows: LibraryRow[], mode: string, reverse: boolean): LibraryRow[] {
    let out = rows;
    if (mode === 'name') {
      out = rows.slice().sort((a, b) => this.#collator.compare(a.node.name, b.node.name));
    } else if (mode === 'views') {
      const { lists, clips } = this.#deps.meta;
      const views = (n: ItemNode): number => {
        const text = n.kind === 'playlist' ? (Object.hasOwn(lists, n.listId) ? lists[n.listId]!.viewCount : '') : Object.hasOwn(clips, n.videoId) ? clips[n.videoId]!.views : '';
        const v = countOf(text);
        return v === undefined ? -1 : v;
      };
      out = rows
        .map((r) => ({ r, v: views(r.node) }))
        .sort((a, b) => b.v - a.v)
        .map((x) => x.r);
    }
    return reverse ? out.slice().reverse() : out;
  }

  /**
   * Of the lines kept for the tree they were written from: every change replaces `nodes`,
   * `sortModes` or `ranks`, and the writer only settles keys the first time, so a second write
   * of the same tree gives the same text. A new string each time: the engine joins a text in
   * place once it is sent or compared, and a kept text joined so would hold a copy of the
   * file's size for as long as the tree stands.
   */
  get text(): string {
    return linesText(this.#write().lines);
  }

  /**
   * The lines of `text` (without line ends), the same array while the text stays: a reader
   * of the records need not split a text of megabytes the engine has yet to join.
   */
  get lines(): readonly string[] {
    return this.#write().lines;
  }

  #write(): { length: number; lines: string[] } {
    const { nodes, sortModes, ranks } = this;
    const w = this.#written;
    if (this.#isTree(w)) return w;
    const lines: string[] = [];
    const length = writeLibraryLines({ nodes, sortModes }, ranks, lines, this.#lineMemo, this.#readLines);
    this.#written = { nodes, sortModes, ranks, length, lines };
    // The memo now holds every line of this tree; a walk over an older one would only keep it alive.
    this.#making = null;
    this.#readLines = undefined;
    return this.#written;
  }

  /**
   * Makes the lines of the next save ahead of it, looking at most at `limit` nodes; answers
   * whether any are left. Idle time after the load spends itself here, so that the first save
   * after an edit makes only the lines the edit changed. Lines made for a tree an edit has
   * since replaced still serve every node the edit kept.
   */
  makeLinesAhead(limit: number): boolean {
    if (this.#isTree(this.#written)) return false;
    const { nodes, sortModes, ranks } = this;
    // The keys read go into the rank map first, a piece a call: the lines' first use of the
    // map would otherwise put them all in at once, one long task for a big library.
    if (fillRankMapAhead(ranks, limit * KEYS_A_NODE)) return true;
    let m = this.#making;
    if (!this.#isTree(m)) {
      m = { nodes, sortModes, ranks, step: lineMaker({ nodes, sortModes }, ranks, this.#lineMemo, this.#readLines) };
      this.#making = m;
    }
    // A finished step answers false at once, having nothing left to look at.
    const more = m.step(limit);
    if (!more) this.#readLines = undefined;
    return more;
  }

  /** Whether `of` was made from the tree as it stands (every change replaces one of the three). */
  #isTree<T extends { nodes: LibraryNode[]; sortModes: SortModes; ranks: RankMap }>(of: T | null): of is T {
    return of !== null && of.nodes === this.nodes && of.sortModes === this.sortModes && of.ranks === this.ranks;
  }

  exportText(id: string | null): string {
    let nodes: LibraryNode[];
    if (id === null || id === '@all') nodes = this.nodes;
    else {
      const n = this.find(id);
      nodes = n ? [n] : [];
    }
    return writeLibraryText({ nodes, sortModes: {} }, new Map());
  }

  // ---- editing ---------------------------------------------------------------------------

  #commit(next: LibraryNode[]): void {
    this.nodes = this.folderByName ? sortFoldersByName(next, this.#collator) : next;
    this.version += 1;
    this.#scheduleSave();
  }

  addFolder(parentId: string | null, name: string): string | null {
    const parent = parentId === '@all' ? null : parentId;
    if (this.folderLevel(parent) >= MAX_LEVEL) return null;
    const id = this.#newId();
    const folder: FolderNode = { kind: 'folder', id, name: name.trim() || '새 폴더', children: [] };
    const next = mapChildren(this.nodes, parent, (kids) => {
      const copy = kids.slice();
      copy.splice(afterLastFolder(kids), 0, folder);
      return copy;
    });
    // A folder that is gone cannot take a new one: no id, so callers do not report success.
    if (!next) return null;
    this.#commit(next);
    return id;
  }

  update(id: string, patch: Partial<LibraryNode>): void {
    this.#replace(id, (n) => ({ ...n, ...patch, id: n.id, kind: n.kind }) as LibraryNode);
  }

  #replace(id: string, fn: (n: LibraryNode) => LibraryNode): void {
    let hit = false;
    const before = this.nodes;
    const next = mapNode(before, id, (n) => {
      hit = true;
      return fn(n);
    });
    if (!hit) return;
    this.#commit(next);
    this.#reindexPath(id, before);
  }

  rename(id: string, name: string): void {
    const t = name.trim();
    if (t) this.update(id, { name: t });
  }

  toggleFav(id: string): void {
    const n = this.find(id);
    if (!n || !isItem(n)) return;
    this.#replace(id, (old) => {
      const copy = { ...(old as ItemNode) };
      if (copy.fav || copy.mark) {
        delete copy.fav;
        delete copy.mark;
      } else copy.fav = true;
      return copy;
    });
  }

  remove(id: string): void {
    if (!this.find(id)) return;
    this.#commit(mapNode(this.nodes, id, () => null));
  }

  #fits(node: LibraryNode, targetId: string | null): boolean {
    if (targetId !== null && this.find(targetId)?.kind !== 'folder') return false;
    return this.folderLevel(targetId) + 1 + subtreeHeight(node) <= MAX_LEVEL;
  }

  move(id: string, targetId: string | null, index = -1): boolean {
    const target = targetId === '@all' ? null : targetId;
    const node = this.find(id);
    if (!node) return false;
    if (target !== null && (target === id || this.pathOf(target).some((f) => f.id === id))) return false;
    if (!this.#fits(node, target)) return false;
    let at = index;
    if (at >= 0 && this.parentOf(id) === target) {
      const from = this.childrenOf(target).findIndex((n) => n.id === id);
      if (from >= 0 && from < at) at -= 1;
    }
    const without = mapNode(this.nodes, id, () => null);
    const next = mapChildren(without, target, (kids) => {
      const copy = kids.slice();
      if (at < 0 || at >= copy.length) copy.push(node);
      else copy.splice(at, 0, node);
      return copy;
    });
    if (!next) return false;
    this.#commit(next);
    return true;
  }

  copy(id: string, targetId: string | null): boolean {
    const target = targetId === '@all' ? null : targetId;
    const node = this.find(id);
    if (!node || !this.#fits(node, target)) return false;
    const dup = copyNode(node, this.#newId, this.#now());
    const next = mapChildren(this.nodes, target, (kids) => [...kids, dup]);
    if (!next) return false;
    this.#commit(next);
    return true;
  }

  setSortMode(id: string | null, mode: string): void {
    const key = id ?? '';
    const modes: SortModes = {};
    for (const [k, v] of Object.entries(this.sortModes)) if (k !== key) setSortMode(modes, k, v);
    if (mode !== 'manual') setSortMode(modes, key, mode);
    this.sortModes = modes;
    this.#commit(this.nodes);
  }

  setFolderByName(on: boolean): 0 | 1 {
    this.folderByName = on;
    if (!on) return 0;
    const sorted = sortFoldersByName(this.nodes, this.#collator);
    if (sorted === this.nodes) return 0;
    this.snapshot(`폴더 가나다순 정렬 전 ${this.#timeLabel()}`);
    this.#commit(sorted);
    return 1;
  }

  #insertInto(folderId: string | null, add: LibraryNode[]): LibraryNode[] | null {
    const target = folderId === '@all' ? null : folderId;
    return mapChildren(this.nodes, target, (kids) => [...kids, ...add]);
  }

  addLinks(folderId: string | null, text: string): ItemNode[] {
    const known = new Set<string>();
    for (const n of this.childrenOf(folderId)) if (isItem(n)) known.add(itemKey(n));
    const added = nodesFromLinks(text, known, this.#newId, this.#now());
    if (added.length === 0) return [];
    const next = this.#insertInto(folderId, added);
    this.#commit(next ?? this.nodes);
    if (!next) return [];
    for (const n of added) void this.enrich(n.id);
    return added;
  }

  /** The new item's id, or null when the folder is gone (nothing was added). */
  addItem(folderId: string | null, item: NewItem): string | null {
    const id = this.#newId();
    const node = { ...item, id, addedAt: this.#now() } as ItemNode;
    const next = this.#insertInto(folderId, [node]);
    this.#commit(next ?? this.nodes);
    return next ? id : null;
  }

  async enrich(id: string): Promise<void> {
    const n = this.find(id);
    if (!n || !isItem(n)) return;
    const b = this.#deps.fill ?? this.#deps.bridge;
    if (n.kind === 'clip') {
      try {
        const m = await b.ytVideoMeta(n.videoId);
        const cur = this.find(id);
        if (!cur || cur.kind !== 'clip') return;
        this.#patch(cur, {
          name: cur.name === cur.videoId && m.title ? m.title : cur.name,
          author: m.channel || cur.author,
          thumb: m.thumb || cur.thumb,
        });
      } catch (e) {
        console.warn('enrich failed', id, e);
      }
      return;
    }
    const [page, meta] = await Promise.all([
      b.ytPlaylistItems(n.listId).catch(() => null),
      b.ytPlaylistMeta(n.listId).catch(() => null),
    ]);
    const cur = this.find(id);
    if (!cur || cur.kind !== 'playlist') return;
    const count = countOf(meta?.videoCount);
    // Without the details the first page's rows are the count, but a page with more after it
    // holds only part of the list: it never lowers a count known before.
    const rows = page && (page.nextPageToken ? Math.max(page.items.length, cur.count ?? 0) : page.items.length);
    this.#patch(cur, {
      name: cur.name === cur.listId && page?.title ? page.title : cur.name,
      author: meta?.channel || cur.author,
      count: count ?? rows ?? cur.count,
      thumb: cur.thumb || page?.items[0]?.thumb || undefined,
    });
  }

  /** Lays fields over an item; nothing is counted when they hold what it has. */
  #patch(node: ItemNode, fields: Record<string, unknown>): void {
    const patch: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(fields)) {
      if (v !== undefined && (node as unknown as Record<string, unknown>)[k] !== v) patch[k] = v;
    }
    if (Object.keys(patch).length) this.update(node.id, patch as Partial<LibraryNode>);
  }

  /** Throws the JSON reader's error on a line that is not JSON. */
  importText(text: string, folderId: string | null): ImportResult | null {
    const parsed = parseLibraryText(text, { repeatId: this.#newId });
    if (!parsed) return null;
    const known = new Set<string>();
    for (const r of flattenTree(this.nodes)) known.add(itemKey(r.node));
    const { nodes, added, skipped } = importNodes(parsed.nodes, known, this.#newId);
    const next = this.#insertInto(folderId, nodes);
    this.#acted();
    this.#commit(next ?? this.nodes);
    return { added, skipped };
  }

  // ---- loading and saving ----------------------------------------------------------------

  /**
   * Starts the reads of the load ahead of it, while the boot waits on other things; the load
   * takes their answers once. Nothing writes these files before the load.
   */
  prefetch(): void {
    for (const name of [LIBRARY_STORE, RECENTS_STORE, SNAPSHOTS_STORE, COLLAPSED_STORE]) {
      if (this.#ahead.has(name)) continue;
      const read = this.#deps.bridge.storeRead(name);
      this.#ahead.set(name, read);
      // A failed read is the load's to tell, whenever it takes it.
      read.catch(() => {});
    }
  }

  /**
   * Parses the library text read ahead once it has come, in a task of its own, so that the
   * big library's load only takes the tree. Called where the boot waits last before the load:
   * parsed as soon as the text came, it held the answer of an earlier wait back. A failed
   * read is the load's to tell.
   */
  parseAhead(): void {
    const read = this.#ahead.get(LIBRARY_STORE);
    if (!read || this.#parseAsked === read) return;
    this.#parseAsked = read;
    void read.then((text) => {
      if (text) setTimeout(() => this.#parseRead(read, text), 0);
    }, () => {});
  }

  #parseRead(read: Promise<string | null>, text: string): void {
    if (this.#ahead.get(LIBRARY_STORE) !== read) return; // the load came first
    try {
      this.#parsedAhead = { text, parsed: parseLibraryText(text, { freshId: this.#newId }) };
    } catch (error) {
      this.#parsedAhead = { text, error };
    }
  }

  /** `text` parsed, by the wait ahead when that was this text. */
  #parse(text: string): ParsedLibrary | null {
    const ahead = this.#parsedAhead;
    this.#parsedAhead = null;
    if (ahead?.text === text) {
      if ('error' in ahead) throw ahead.error;
      return ahead.parsed;
    }
    return parseLibraryText(text, { freshId: this.#newId });
  }

  // A read started ahead, taken by the first read of that file.
  #readStore(name: string): Promise<string | null> {
    const ahead = this.#ahead.get(name);
    this.#ahead.delete(name);
    return ahead ?? this.#deps.bridge.storeRead(name);
  }

  async load(): Promise<void> {
    await this.#loadLibrary();
    this.recents = (await this.#readDevice(RECENTS_STORE, isRecents)) ?? [];
    this.snapshots = (await this.#readDevice(SNAPSHOTS_STORE, isSnapshots)) ?? [];
    this.collapsed = (await this.#readDevice(COLLAPSED_STORE, isObj)) ?? {};
  }

  /** Reads the library file again, after a failed read. */
  async reload(): Promise<void> {
    await this.#loadLibrary();
  }

  async #loadLibrary(): Promise<void> {
    let raw: string | null;
    try {
      raw = await this.#readStore(LIBRARY_STORE);
    } catch (e) {
      console.error('library load failed', e);
      this.#unread = true;
      this.#refuse(`라이브러리 파일을 읽지 못했습니다. 파일을 덮어쓰지 않도록 저장을 멈췄습니다: ${errorText(e)}`);
      return;
    }
    this.#unread = false;
    if (raw === null) {
      this.#seed();
      return;
    }
    if (raw.trim() === '') return;
    this.#fileText = raw;
    this.#fileLength = raw.length;
    this.#fileLines = null;
    let why = '라이브러리 형식이 아닙니다';
    try {
      if (this.loadText(raw, false)) return;
    } catch (e) {
      why = errorText(e);
    }
    console.error('library load failed', why);
    const name = `library.bad-${this.#now()}.jsonl`;
    this.#aside = { name, text: raw };
    const kept = await this.#keepAside();
    this.#refuse(
      kept
        ? `라이브러리 파일을 읽을 수 없어 ${name} 로 따로 보관했습니다 (${why}). 되살리거나 가져오기 전에는 저장하지 않습니다.`
        : `라이브러리 파일을 읽을 수 없고 따로 보관하지도 못해 저장을 멈췄습니다 (${why}).`,
    );
  }

  #refuse(problem: string): void {
    this.#refused = true;
    this.problem = problem;
    this.#saver.cancel();
  }

  /** Something the user chose replaces what could not be read: saving may go on. */
  #acted(): void {
    this.#refused = false;
    this.problem = '';
  }

  /** The user accepts the library as it is now (empty after a failed read) as the library. */
  startEmpty(): void {
    this.#acted();
    this.#writeNow();
  }

  async #keepAside(): Promise<boolean> {
    if (this.#unread) {
      try {
        await this.#deps.bridge.storeKeepAside(LIBRARY_STORE);
        this.#unread = false;
      } catch (e) {
        console.error('library load failed', e);
        this.#refuse(`읽지 못한 라이브러리 파일을 따로 보관하지 못해 저장을 멈췄습니다: ${errorText(e)}`);
        return false;
      }
    }
    const aside = this.#aside;
    if (!aside) return true;
    try {
      await this.#deps.bridge.storeWrite(aside.name, aside.text);
      this.#aside = null;
      return true;
    } catch (e) {
      console.error('library load failed', e);
      return false;
    }
  }

  #seed(): void {
    const now = this.#now();
    this.nodes = SEEDS.map(
      (s): PlaylistNode => ({
        kind: 'playlist',
        id: this.#newId(),
        listId: s.listId,
        name: s.name,
        url: playlistUrl(s.listId),
        count: s.count,
        thumb: thumbUrl(s.video, 'hq'),
        addedAt: now,
      }),
    );
    this.seeded = true;
    this.#writeNow();
  }

  loadText(text: string, force: boolean): boolean {
    const parsed = this.#parse(text);
    if (!parsed) return false;
    this.#acted();
    this.ranks = parsed.ranks;
    this.sortModes = parsed.sortModes;
    const sorted = this.folderByName ? sortFoldersByName(parsed.nodes, this.#collator) : parsed.nodes;
    this.#readLines = parsed.readLines;
    this.#making = null;
    if (force || sorted !== parsed.nodes) {
      this.nodes = sorted;
      this.version += 1;
      this.#scheduleSave();
    } else {
      this.nodes = sorted;
      // A file that reads back as it was is left alone (rewriting it would only cost the
      // start its time); a repaired or migrated one is written at once so the repair holds.
      // Any other text (a sync merge) is written only when the tree's text is not what the
      // file holds: a merge that changed nothing the tree keeps rewrites nothing.
      const stale = text === this.#fileText ? parsed.repaired : this.#differsFromFile();
      if (stale) this.#writeNow();
    }
    return true;
  }

  /**
   * Whether the tree's text is not what the file holds, told by lengths and lines: the tree
   * keeps no text to compare.
   */
  #differsFromFile(): boolean {
    const { length, lines } = this.#write();
    if (length !== this.#fileLength) return true;
    const known = this.#fileLines;
    if (known) {
      // Both texts are their lines each ended by a line break, and no line holds one.
      if (known.length !== lines.length) return true;
      for (let i = 0; i < lines.length; i++) if (lines[i] !== known[i]) return true;
      return false;
    }
    const file = this.#fileText;
    if (file === null) return true;
    let at = 0;
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i];
      if (!file.startsWith(line, at) || file.charCodeAt(at + line.length) !== 10) return true;
      at += line.length + 1;
    }
    // The lines now stand for the file; the text read is kept only where they are pieces of it.
    this.#fileLines = lines;
    this.#fileText = null;
    return false;
  }

  #scheduleSave(): void {
    this.#saver.changed();
  }

  /** `fn` runs after each save of the library file that worked. */
  afterSave(fn: () => void): void {
    this.#afterSave.push(fn);
  }

  /**
   * Whether the library file holds the text of `lines`: the lines of the tree as it stands, or
   * those of the last save.
   */
  fileHolds(lines: readonly string[]): boolean {
    if (lines === this.#fileLines) return true;
    return lines === this.lines && !this.#differsFromFile();
  }

  #writeNow(): Promise<boolean> {
    return this.#saver.now();
  }

  // A failure is told where the library is shown and tried again (the saver's part).
  async #writeLibrary(): Promise<boolean> {
    if (this.#refused || !(await this.#keepAside())) return false;
    const { length, lines } = this.#write();
    await this.#deps.bridge.storeWrite(LIBRARY_STORE, linesText(lines));
    this.#fileText = null;
    this.#fileLength = length;
    this.#fileLines = lines;
    // The file is written whatever a listener does.
    for (const fn of this.#afterSave) {
      try {
        fn();
      } catch (e) {
        console.error('after library save', e);
      }
    }
    return true;
  }

  /** Pending saves, written now (the window is hidden or closing). */
  async flush(): Promise<void> {
    await Promise.all([this.#saver.flush(), ...Object.values(this.#files).map((f) => f.saver.flush())]);
  }

  /**
   * Reads a per-device file. One that does not read as expected is kept aside at once; one
   * whose read failed is kept aside before the first write, so this run's list never takes
   * the place of what the file held. Either is told on the library's failure line.
   */
  async #readDevice<T>(name: string, shape: (v: unknown) => boolean): Promise<T | null> {
    return (await this.#files[name]!.kept.read(shape, () => this.#readStore(name))) as T | null;
  }

  // Written at once with what the list holds when the write starts, so a retry writes the newest.
  #deviceFile(name: string, value: () => unknown): DeviceFile {
    const file: DeviceFile = {
      // The bridge is asked for when used: the files are made before the constructor runs.
      kept: new KeptAside(
        { storeRead: (n) => this.#deps.bridge.storeRead(n), storeKeepAside: (n) => this.#deps.bridge.storeKeepAside(n) },
        name,
        READ_WHAT[name]!,
      ),
      saver: new Saver({
        write: async () => {
          await file.kept.beforeWrite();
          await this.#deps.bridge.storeWrite(name, JSON.stringify(value()));
        },
        delayMs: 0,
        label: 'library save failed',
      }),
    };
    return file;
  }

  #writeDevice(name: string): void {
    this.#files[name]!.saver.changed();
  }

  snapshot(name: string): LibrarySnapshot {
    const snap: LibrarySnapshot = { name, at: this.#now(), text: this.text };
    this.snapshots = [snap, ...this.snapshots].slice(0, SNAPSHOT_MAX);
    this.#writeDevice(SNAPSHOTS_STORE);
    return snap;
  }

  /** Whether the snapshots as they are now reached their file (after any write under way), and if not why. */
  async snapshotsWritten(): Promise<{ written: boolean; error: string }> {
    const saver = this.#files[SNAPSHOTS_STORE]!.saver;
    const written = await saver.flush();
    return { written, error: written ? '' : saver.error };
  }

  restoreSnapshot(snap: LibrarySnapshot): boolean {
    this.snapshot(`복원 전 ${this.#timeLabel()}`);
    return this.loadText(snap.text, true);
  }

  touchRecent(entry: Omit<RecentEntry, 'at'> & { at?: number }, max: number): void {
    const e: RecentEntry = { kind: entry.kind, key: entry.key, name: entry.name, ...(entry.thumb !== undefined ? { thumb: entry.thumb } : {}), at: this.#now() };
    this.recents = [e, ...this.recents.filter((r) => r.key !== e.key)].slice(0, Math.max(0, max));
    this.#writeDevice(RECENTS_STORE);
  }

  setCollapsed(id: string, collapsed: boolean): void {
    this.collapsed = { ...this.collapsed, [id]: collapsed };
    this.#writeDevice(COLLAPSED_STORE);
  }

  loadMeta(rows: readonly LibraryRow[]): Promise<void> {
    const lists: string[] = [];
    const clips: string[] = [];
    for (const { node } of rows) {
      if (node.kind === 'playlist') lists.push(node.listId);
      else clips.push(node.videoId);
    }
    return this.#deps.meta.ensure(lists, clips);
  }

  /** Time label as snapshot names word it. */
  timeLabel(): string {
    return this.#timeLabel();
  }
}

export const library = new LibraryStore({ bridge: shellBridge, fill: backgroundBridge, meta: metaCache });

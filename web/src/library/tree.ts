// The library tree's node records and the repairs that turn file records into a tree.

import { deferredRankMap, validRankKey, type RankMap } from './rank';
import { sortByText } from './text-order';

export interface FolderNode {
  kind: 'folder';
  id: string;
  name: string;
  children: LibraryNode[];
}

interface ItemFields {
  id: string;
  name: string;
  url: string;
  author?: string;
  thumb?: string;
  addedAt?: number;
  fav?: true;
  /** An older favourite flag: carried and written back, never set here. */
  mark?: true;
}

export interface PlaylistNode extends ItemFields {
  kind: 'playlist';
  listId: string;
  count?: number;
}

export interface ClipNode extends ItemFields {
  kind: 'clip';
  videoId: string;
}

export type ItemNode = PlaylistNode | ClipNode;
export type LibraryNode = FolderNode | ItemNode;

export type SortMode = 'manual' | 'name' | 'views';

/**
 * Folder id (the empty key for the top level) to the order its items are shown in.
 * "manual" is never stored. Values read from files are kept as they stand.
 */
export type SortModes = Record<string, string>;

export interface LibraryData {
  nodes: LibraryNode[];
  sortModes: SortModes;
}

export interface LibraryTree extends LibraryData {
  ranks: RankMap;
  /**
   * Set when the tree is not what the records say as they stand: a record dropped or moved
   * to the top level, a cycle broken, keys missing, invalid or repeated among siblings, or
   * records out of id order. Written back, such a file reads differently; one without
   * repairs reads back as it was.
   */
  repaired: boolean;
}

/**
 * The text a tree was read from, and per sibling list where in it each node's line starts
 * (-1 for a node whose line was not taken as it stood).
 */
export interface ReadLines {
  text: string;
  places: WeakMap<readonly LibraryNode[], Int32Array>;
}

/** A record of the line form: any object whose `id` and `kind` are texts. */
export type LibraryRecord = { id: string; kind: string; [field: string]: unknown };

export const isItem = (node: LibraryNode): node is ItemNode => node.kind !== 'folder';

/** Own-property write, so that an id such as "__proto__" is an ordinary key. */
export function setSortMode(modes: SortModes, id: string, mode: string): void {
  Object.defineProperty(modes, id, { value: mode, enumerable: true, writable: true, configurable: true });
}

export function sortModeEntry(modes: SortModes, id: string): string | undefined {
  if (!Object.hasOwn(modes, id)) return undefined;
  const mode = modes[id];
  return typeof mode === 'string' ? mode : undefined;
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** Builds the tree from line-form records, repairing what other writers may have left. */
export function buildLibraryTree(records: readonly LibraryRecord[]): LibraryTree {
  const builder = new LibraryTreeBuilder();
  for (let i = 0; i < records.length; i++) builder.add(records[i]);
  return builder.finish();
}

/**
 * `buildLibraryTree` one record at a time: the reader hands each record over as it is parsed,
 * its node is made at once, and the record can go while the lines are still being read (the
 * web view's collector frees young objects far more cheaply than it carries them). A record is
 * known by its place; per-record state lives in flat arrays, since an object per record costs
 * that engine more than the rest of the build.
 */
export class LibraryTreeBuilder {
  #ids: string[] = [];
  #parents: unknown[] = [];
  #keys: string[] = []; // valid rank key or ""
  #nodes: (LibraryNode | null)[] = [];
  /** Places of the folder records, and the sort mode each names. */
  #folders: number[] = [];
  #folderSorts: unknown[] = [];
  #starts: number[] = [];
  #places: ReadLines['places'] | undefined;
  #withStarts = false;
  // Files this system writes hold their records in id order without repeats.
  #sorted = true;
  #repaired = false;

  /** `start`, when given, is where the record's line starts in the text read (-1: unknown). */
  add(rec: LibraryRecord, start = -1): void {
    const ids = this.#ids;
    const at = ids.length;
    this.#starts.push(start);
    if (start >= 0) this.#withStarts = true;
    const id = rec.id;
    if (this.#sorted) this.#sorted = nonEmptyText(id) && (at === 0 || ids[at - 1] < id);
    ids.push(id);
    this.#parents.push(rec.parent);
    const rank = rec.rank;
    if (validRankKey(rank)) {
      this.#keys.push(rank);
    } else {
      this.#keys.push('');
      this.#repaired = true;
    }
    const node = toNode(rec);
    this.#nodes.push(node);
    if (node !== null && node.kind === 'folder') {
      this.#folders.push(at);
      this.#folderSorts.push(rec.sort);
    }
  }

  /**
   * `renameRepeat`, when given, keeps a later record of an id already taken (or of no id) as a
   * node of its own under the id it answers, in place of dropping it: for an import, where ids
   * are made anew anyway and each record may be an item the file holds. Children stay with the
   * first record of their parent's id.
   */
  finish(renameRepeat?: () => string): LibraryTree {
    const parents = this.#parents;
    const keys = this.#keys;
    const made = this.#nodes;
    const starts = this.#starts;
    const places: ReadLines['places'] | undefined = this.#withStarts ? new WeakMap() : undefined;
    let ids = this.#ids;
    let folders = this.#folders;
    let folderSorts = this.#folderSorts;
    let repaired = this.#repaired;
    if (!this.#sorted) {
      // Duplicates: the first record of each non-empty id stays; the arrays close up over the rest.
      repaired = true;
      const seen = new Set<string>();
      const moved = new Int32Array(ids.length).fill(-1);
      let w = 0;
      // A fresh id never takes one a later record holds.
      const taken = renameRepeat ? new Set(ids) : null;
      for (let r = 0; r < ids.length; r++) {
        let id = ids[r];
        let node = made[r];
        if (!nonEmptyText(id) || seen.has(id)) {
          if (!renameRepeat) continue;
          do id = renameRepeat();
          while (seen.has(id) || taken!.has(id));
          if (node) node = { ...node, id };
        }
        seen.add(id);
        moved[r] = w;
        ids[w] = id;
        parents[w] = parents[r];
        keys[w] = keys[r];
        made[w] = node;
        starts[w] = starts[r];
        w++;
      }
      ids = ids.slice(0, w);
      const keptFolders: number[] = [];
      const keptSorts: unknown[] = [];
      for (let f = 0; f < folders.length; f++) {
        if (moved[folders[f]] < 0) continue;
        keptFolders.push(moved[folders[f]]);
        keptSorts.push(folderSorts[f]);
      }
      folders = keptFolders;
      folderSorts = keptSorts;
    }

    const n = ids.length;
    const folderAt = new Map<string, number>(); // only folders can be parents
    const sortModes: SortModes = {};
    for (let f = 0; f < folders.length; f++) {
      const i = folders[f];
      folderAt.set(ids[i], i);
      const sort = folderSorts[f];
      if (typeof sort === 'string' && sort !== 'manual') setSortMode(sortModes, ids[i], sort);
    }
    const parentOf = new Int32Array(n).fill(-1);
    const kids: (number[] | null)[] = new Array(n).fill(null);
    const top: number[] = [];
    for (let i = 0; i < n; i++) {
      const p = parents[i];
      const above = typeof p === 'string' && p !== ids[i] ? folderAt.get(p) : undefined;
      if (above !== undefined) {
        parentOf[i] = above;
        (kids[above] ??= []).push(i);
      } else {
        if (p !== null) repaired = true;
        top.push(i);
      }
    }

    // Cycles: folders whose parent chain never reaches the top level. Taking the smallest
    // unreached folder to the top level and building again reaches its whole subtree; doing
    // that in id order until nothing is left unreached gives the same tree as rebuilding
    // after each move.
    const reached = new Uint8Array(n);
    let reachedCount = 0;
    const mark = (list: number[]) => {
      const stack = [list];
      while (stack.length) {
        for (const i of stack.pop() as number[]) {
          if (reached[i]) continue;
          reached[i] = 1;
          reachedCount++;
          const below = kids[i];
          if (below) stack.push(below);
        }
      }
    };
    mark(top);
    if (reachedCount < n) {
      repaired = true;
      const stranded = folders.filter((i) => !reached[i]);
      stranded.sort((a, b) => (ids[a] < ids[b] ? -1 : 1));
      for (const i of stranded) {
        if (reached[i]) continue;
        const siblings = kids[parentOf[i]] as number[];
        siblings.splice(siblings.indexOf(i), 1);
        parentOf[i] = -1;
        top.push(i);
        mark([i]);
      }
    }

    const build = (list: number[]): LibraryNode[] => {
      // Records of one list often come in key order already; checking is cheaper than sorting.
      let inOrder = true;
      for (let j = 1; j < list.length && inOrder; j++) {
        const a = list[j - 1];
        const b = list[j];
        inOrder = keys[a] !== keys[b] ? keys[a] < keys[b] : ids[a] < ids[b];
      }
      if (!inOrder) sortByText(list, keys, (a, b) => (ids[a] < ids[b] ? -1 : 1));
      const out: LibraryNode[] = [];
      const read: number[] = [];
      let prev = '';
      for (let j = 0; j < list.length; j++) {
        const i = list[j];
        const key = keys[i];
        // Keys that do not rise strictly along the list are given anew when written.
        if (!(prev < key)) repaired = true;
        prev = key;
        const node = made[i];
        if (!node) {
          repaired = true;
          continue;
        }
        const below = kids[i];
        if (below && node.kind === 'folder') node.children = build(below);
        out.push(node);
        read.push(starts[i]);
      }
      places?.set(out, Int32Array.from(read));
      return out;
    };
    const nodes = build(top);
    // The keys are wanted only when the library is next written.
    let filled = 0;
    const ranks = deferredRankMap((put, limit) => {
      const end = Math.min(n, filled + limit);
      for (; filled < end; filled++) if (keys[filled] !== '') put(ids[filled], keys[filled]);
      return filled < n;
    });
    this.#places = places;
    return { nodes, sortModes, ranks, repaired };
  }

  /** After `finish`, when records came with their lines' places: those places, per built list. */
  linePlaces(): ReadLines['places'] | undefined {
    return this.#places;
  }
}

/** A record's node; a folder's children are filled in by the caller. */
/** Whether a record's fields make a node of the tree (toNode answers one), whatever the rest holds. */
export function recordMakesNode(rec: { kind?: unknown; listId?: unknown; videoId?: unknown }): boolean {
  const kind = rec.kind;
  if (kind === 'folder') return true;
  if (kind !== 'playlist' && kind !== 'clip') return false;
  return nonEmptyText(kind === 'playlist' ? rec.listId : rec.videoId);
}

function toNode(rec: LibraryRecord): LibraryNode | null {
  const { id, kind } = rec;
  if (kind === 'folder') {
    return { kind: 'folder', id, name: nonEmptyText(rec.name) ? rec.name : '폴더', children: [] };
  }
  if (!recordMakesNode(rec)) return null;
  const playlist = kind === 'playlist';
  const ref = (playlist ? rec.listId : rec.videoId) as string;
  const name = nonEmptyText(rec.name) ? rec.name : ref;
  const url = typeof rec.url === 'string' ? rec.url : '';
  const { author, count, thumb, addedAt } = rec;
  let node: ItemNode;
  // Items as this system writes them get their whole shape in one literal; building a node
  // field by field costs the engine a new layout at each step.
  if (nonEmptyText(author) && nonEmptyText(thumb) && typeof addedAt === 'number') {
    if (!playlist) node = { kind: 'clip', id, videoId: ref, name, url, author, thumb, addedAt };
    else if (typeof count === 'number') node = { kind: 'playlist', id, listId: ref, name, url, author, count, thumb, addedAt };
    else node = { kind: 'playlist', id, listId: ref, name, url, author, thumb, addedAt };
  } else {
    node = playlist ? { kind: 'playlist', id, listId: ref, name, url } : { kind: 'clip', id, videoId: ref, name, url };
    if (nonEmptyText(author)) node.author = author;
    if (node.kind === 'playlist' && typeof count === 'number') node.count = count;
    if (nonEmptyText(thumb)) node.thumb = thumb;
    if (typeof addedAt === 'number') node.addedAt = addedAt;
  }
  if (rec.fav === true) node.fav = true;
  if (rec.mark === true) node.mark = true;
  return node;
}

// The library tree's node records and the repairs that turn file records into a tree.

import { validRankKey, type RankMap } from './rank';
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
  // Duplicates: the first record of each non-empty id stays. Files this system writes hold
  // their records in id order without repeats; every record is kept then, as they stand.
  let sorted = true;
  for (let i = 0; i < records.length && sorted; i++) {
    const id = records[i].id;
    sorted = nonEmptyText(id) && (i === 0 || records[i - 1].id < id);
  }
  let recs = records;
  if (!sorted) {
    const seen = new Set<string>();
    const kept: LibraryRecord[] = [];
    for (const rec of records) {
      if (!nonEmptyText(rec.id) || seen.has(rec.id)) continue;
      seen.add(rec.id);
      kept.push(rec);
    }
    recs = kept;
  }
  let repaired = !sorted || recs.length < records.length;

  // A record is known by its place in `recs`; per-record state lives in flat arrays, since
  // an object per record costs the web view's engine more than the rest of the build.
  const n = recs.length;
  const folders = new Map<string, number>(); // only folders can be parents
  for (let i = 0; i < n; i++) if (recs[i].kind === 'folder') folders.set(recs[i].id, i);
  const parentOf = new Int32Array(n).fill(-1);
  const kids: (number[] | null)[] = new Array(n).fill(null);
  const keys: string[] = new Array(n).fill(''); // valid rank key or ""
  const ranks: RankMap = new Map();
  const sortModes: SortModes = {};
  const top: number[] = [];
  for (let i = 0; i < n; i++) {
    const rec = recs[i];
    const p = rec.parent;
    const above = typeof p === 'string' && p !== rec.id ? folders.get(p) : undefined;
    if (above !== undefined) {
      parentOf[i] = above;
      (kids[above] ??= []).push(i);
    } else {
      if (p !== null) repaired = true;
      top.push(i);
    }
    const rank = rec.rank;
    if (validRankKey(rank)) {
      keys[i] = rank;
      ranks.set(rec.id, rank);
    } else {
      repaired = true;
    }
    if (rec.kind === 'folder' && typeof rec.sort === 'string' && rec.sort !== 'manual') {
      setSortMode(sortModes, rec.id, rec.sort);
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
    const stranded: number[] = [];
    for (let i = 0; i < n; i++) if (!reached[i] && recs[i].kind === 'folder') stranded.push(i);
    stranded.sort((a, b) => (recs[a].id < recs[b].id ? -1 : 1));
    for (const i of stranded) {
      if (reached[i]) continue;
      const siblings = kids[parentOf[i]] as number[];
      siblings.splice(siblings.indexOf(i), 1);
      parentOf[i] = -1;
      top.push(i);
      mark([i]);
    }
  }

  // Nodes are made in record order, which is the order the records lie in memory; only then
  // are they put in tree order.
  const made: (LibraryNode | null)[] = new Array(n);
  for (let i = 0; i < n; i++) made[i] = toNode(recs[i]);
  const build = (list: number[]): LibraryNode[] => {
    // Records of one list often come in key order already; checking is cheaper than sorting.
    let inOrder = true;
    for (let j = 1; j < list.length && inOrder; j++) inOrder = slotBefore(recs, keys, list[j - 1], list[j]);
    if (!inOrder) sortByText(list, keys, (a, b) => (recs[a].id < recs[b].id ? -1 : 1));
    const out: LibraryNode[] = [];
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
    }
    return out;
  };
  const nodes = build(top);
  return { nodes, sortModes, ranks, repaired };
}

/** Sibling order: by key (none first), then by id. */
function slotBefore(recs: readonly LibraryRecord[], keys: readonly string[], a: number, b: number): boolean {
  const ka = keys[a];
  const kb = keys[b];
  return ka !== kb ? ka < kb : recs[a].id < recs[b].id;
}

/** A record's node; a folder's children are filled in by the caller. */
function toNode(rec: LibraryRecord): LibraryNode | null {
  const { id } = rec;
  if (rec.kind === 'folder') {
    return { kind: 'folder', id, name: nonEmptyText(rec.name) ? rec.name : '폴더', children: [] };
  }
  if (rec.kind !== 'playlist' && rec.kind !== 'clip') return null;
  const ref = rec.kind === 'playlist' ? rec.listId : rec.videoId;
  if (!nonEmptyText(ref)) return null;
  const node = (
    rec.kind === 'playlist'
      ? { kind: 'playlist', id, listId: ref, name: nonEmptyText(rec.name) ? rec.name : ref }
      : { kind: 'clip', id, videoId: ref, name: nonEmptyText(rec.name) ? rec.name : ref }
  ) as ItemNode;
  node.url = typeof rec.url === 'string' ? rec.url : '';
  if (nonEmptyText(rec.author)) node.author = rec.author;
  if (node.kind === 'playlist' && typeof rec.count === 'number') node.count = rec.count;
  if (nonEmptyText(rec.thumb)) node.thumb = rec.thumb;
  if (typeof rec.addedAt === 'number') node.addedAt = rec.addedAt;
  if (rec.fav === true) node.fav = true;
  if (rec.mark === true) node.mark = true;
  return node;
}

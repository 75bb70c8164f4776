// The library tree's node records and the repairs that turn file records into a tree.

import { validRankKey, type RankMap } from './rank';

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

interface Slot {
  rec: LibraryRecord;
  key: string; // valid rank key or ""
  parent: Slot | null;
  kids: Slot[] | null;
  reached: boolean;
}

function bySlot(a: Slot, b: Slot): number {
  if (a.key !== b.key) return a.key < b.key ? -1 : 1;
  return a.rec.id < b.rec.id ? -1 : a.rec.id > b.rec.id ? 1 : 0;
}

/** Builds the tree from line-form records, repairing what other writers may have left. */
export function buildLibraryTree(records: readonly LibraryRecord[]): LibraryTree {
  // Duplicates: the first record of each non-empty id stays. Files this system writes hold
  // their records in id order without repeats; every record is kept then, and only folders
  // (the only possible parents) are indexed.
  const retained: Slot[] = [];
  let sorted = true;
  for (let i = 0; i < records.length && sorted; i++) {
    const id = records[i].id;
    sorted = nonEmptyText(id) && (i === 0 || records[i - 1].id < id);
  }
  const folders = new Map<string, Slot>();
  if (sorted) {
    for (let i = 0; i < records.length; i++) {
      const rec = records[i];
      const slot: Slot = { rec, key: '', parent: null, kids: null, reached: false };
      retained.push(slot);
      if (rec.kind === 'folder') folders.set(rec.id, slot);
    }
  } else {
    const seen = new Set<string>();
    for (const rec of records) {
      if (!nonEmptyText(rec.id) || seen.has(rec.id)) continue;
      seen.add(rec.id);
      const slot: Slot = { rec, key: '', parent: null, kids: null, reached: false };
      retained.push(slot);
      if (rec.kind === 'folder') folders.set(rec.id, slot);
    }
  }
  let repaired = !sorted;

  const ranks: RankMap = new Map();
  const sortModes: SortModes = {};
  const top: Slot[] = [];
  for (const slot of retained) {
    const { rec } = slot;
    const p = rec.parent;
    const above = typeof p === 'string' && p !== rec.id ? folders.get(p) : undefined;
    if (above) {
      slot.parent = above;
      (above.kids ??= []).push(slot);
    } else {
      if (p !== null) repaired = true;
      top.push(slot);
    }
    if (validRankKey(rec.rank)) {
      slot.key = rec.rank;
      ranks.set(rec.id, rec.rank);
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
  let reached = 0;
  const mark = (list: Slot[]) => {
    const stack = [list];
    while (stack.length) {
      for (const s of stack.pop() as Slot[]) {
        if (s.reached) continue;
        s.reached = true;
        reached++;
        if (s.kids) stack.push(s.kids);
      }
    }
  };
  mark(top);
  if (reached < retained.length) {
    repaired = true;
    const stranded = retained.filter((s) => s.rec.kind === 'folder' && !s.reached);
    stranded.sort((a, b) => (a.rec.id < b.rec.id ? -1 : 1));
    for (const slot of stranded) {
      if (slot.reached) continue;
      const siblings = (slot.parent as Slot).kids as Slot[];
      siblings.splice(siblings.indexOf(slot), 1);
      slot.parent = null;
      top.push(slot);
      mark([slot]);
    }
  }

  const build = (list: Slot[]): LibraryNode[] => {
    // Records of one list often come in key order already; checking is cheaper than sorting.
    let inOrder = true;
    for (let i = 1; i < list.length && inOrder; i++) inOrder = bySlot(list[i - 1], list[i]) < 0;
    if (!inOrder) list.sort(bySlot);
    const out: LibraryNode[] = [];
    let prev = '';
    for (const { rec, kids, key } of list) {
      // Keys that do not rise strictly along the list are given anew when written.
      if (!(prev < key)) repaired = true;
      prev = key;
      const node = toNode(rec, kids, build);
      if (node) out.push(node);
      else repaired = true;
    }
    return out;
  };
  const nodes = build(top);
  return { nodes, sortModes, ranks, repaired: repaired || retained.length < records.length };
}

function toNode(rec: LibraryRecord, kids: Slot[] | null, build: (list: Slot[]) => LibraryNode[]): LibraryNode | null {
  const { id } = rec;
  if (rec.kind === 'folder') {
    return { kind: 'folder', id, name: nonEmptyText(rec.name) ? rec.name : '폴더', children: kids ? build(kids) : [] };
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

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
  // their records in id order without repeats; their ids are found by binary search then,
  // which spares building a hash index.
  const retained: Slot[] = [];
  let find: (id: string) => Slot | undefined;
  let sorted = true;
  for (let i = 0; i < records.length && sorted; i++) {
    const id = records[i].id;
    sorted = nonEmptyText(id) && (i === 0 || records[i - 1].id < id);
  }
  if (sorted) {
    const ids: string[] = new Array(records.length);
    for (let i = 0; i < records.length; i++) {
      ids[i] = records[i].id;
      retained.push({ rec: records[i], key: '', parent: null, kids: null, reached: false });
    }
    find = (id) => {
      let a = 0;
      let b = ids.length - 1;
      while (a <= b) {
        const m = (a + b) >> 1;
        const at = ids[m];
        if (at === id) return retained[m];
        if (at < id) a = m + 1;
        else b = m - 1;
      }
      return undefined;
    };
  } else {
    const index = new Map<string, Slot>();
    for (const rec of records) {
      if (!nonEmptyText(rec.id) || index.has(rec.id)) continue;
      const slot: Slot = { rec, key: '', parent: null, kids: null, reached: false };
      index.set(rec.id, slot);
      retained.push(slot);
    }
    find = (id) => index.get(id);
  }

  const ranks: RankMap = new Map();
  const sortModes: SortModes = {};
  const top: Slot[] = [];
  for (const slot of retained) {
    const { rec } = slot;
    const p = rec.parent;
    const above = typeof p === 'string' && p !== rec.id ? find(p) : undefined;
    if (above && above.rec.kind === 'folder') {
      slot.parent = above;
      (above.kids ??= []).push(slot);
    } else {
      top.push(slot);
    }
    if (validRankKey(rec.rank)) {
      slot.key = rec.rank;
      ranks.set(rec.id, rec.rank);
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
    list.sort(bySlot);
    const out: LibraryNode[] = [];
    for (const { rec, kids } of list) {
      const node = toNode(rec, kids, build);
      if (node) out.push(node);
    }
    return out;
  };
  return { nodes: build(top), sortModes, ranks };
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

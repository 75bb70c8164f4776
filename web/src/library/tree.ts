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
  parent: string | null;
}

function bySlot(a: Slot, b: Slot): number {
  if (a.key !== b.key) return a.key < b.key ? -1 : 1;
  return a.rec.id < b.rec.id ? -1 : a.rec.id > b.rec.id ? 1 : 0;
}

/** Builds the tree from line-form records, repairing what other writers may have left. */
export function buildLibraryTree(records: readonly LibraryRecord[]): LibraryTree {
  // Duplicates: the first record of each non-empty id stays.
  const slots = new Map<string, Slot>();
  for (const rec of records) {
    if (!nonEmptyText(rec.id) || slots.has(rec.id)) continue;
    slots.set(rec.id, { rec, key: '', parent: null });
  }

  const ranks: RankMap = new Map();
  const sortModes: SortModes = {};
  const children = new Map<string | null, Slot[]>();
  children.set(null, []);
  for (const slot of slots.values()) {
    const { rec } = slot;
    const p = rec.parent;
    if (typeof p === 'string' && p !== rec.id && slots.get(p)?.rec.kind === 'folder') slot.parent = p;
    if (validRankKey(rec.rank)) {
      slot.key = rec.rank;
      ranks.set(rec.id, rec.rank);
    }
    if (rec.kind === 'folder' && typeof rec.sort === 'string' && rec.sort !== 'manual') {
      setSortMode(sortModes, rec.id, rec.sort);
    }
    let list = children.get(slot.parent);
    if (!list) children.set(slot.parent, (list = []));
    list.push(slot);
  }

  // Cycles: folders whose parent chain never reaches the top level. Taking the smallest
  // unreached folder to the top level and building again reaches its whole subtree; doing
  // that in id order until nothing is left unreached gives the same tree as rebuilding
  // after each move.
  const reached = new Set<string>();
  const mark = (parent: string | null) => {
    const stack = [parent];
    while (stack.length) {
      const list = children.get(stack.pop() as string | null);
      if (!list) continue;
      for (const s of list) {
        if (reached.has(s.rec.id)) continue;
        reached.add(s.rec.id);
        if (s.rec.kind === 'folder') stack.push(s.rec.id);
      }
    }
  };
  mark(null);
  if (reached.size < slots.size) {
    const stranded = [...slots.values()]
      .filter((s) => s.rec.kind === 'folder' && !reached.has(s.rec.id))
      .map((s) => s.rec.id)
      .sort();
    for (const id of stranded) {
      if (reached.has(id)) continue;
      const slot = slots.get(id) as Slot;
      const old = children.get(slot.parent) as Slot[];
      old.splice(old.indexOf(slot), 1);
      slot.parent = null;
      (children.get(null) as Slot[]).push(slot);
      reached.add(id);
      mark(id);
    }
  }

  for (const list of children.values()) list.sort(bySlot);

  const build = (parent: string | null): LibraryNode[] => {
    const out: LibraryNode[] = [];
    for (const { rec } of children.get(parent) ?? []) {
      const node = toNode(rec, build);
      if (node) out.push(node);
    }
    return out;
  };
  return { nodes: build(null), sortModes, ranks };
}

function toNode(rec: LibraryRecord, build: (parent: string) => LibraryNode[]): LibraryNode | null {
  const { id } = rec;
  if (rec.kind === 'folder') {
    return { kind: 'folder', id, name: nonEmptyText(rec.name) ? rec.name : '폴더', children: build(id) };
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

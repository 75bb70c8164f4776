// The library file's writer and tree builder as they were before their fast paths, kept
// only so that tests and benchmarks can hold the fast ones to the same bytes and trees.

import { libraryHeader, type LibraryLine } from './format';
import { siblingKeys, validRankKey, type RankMap } from './rank';
import { setSortMode, sortModeEntry, type ItemNode, type LibraryData, type LibraryNode, type LibraryRecord, type LibraryTree, type SortModes } from './tree';

const usable = (mode: string | undefined): mode is string => mode !== undefined && mode !== 'manual';
const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

function lineOf(node: LibraryNode, parent: string | null, rank: string, sortModes: SortModes): LibraryLine {
  const line: LibraryLine = { id: node.id, parent, rank, kind: node.kind, name: typeof node.name === 'string' ? node.name : '' };
  if (node.kind === 'folder') {
    const sort = sortModeEntry(sortModes, node.id);
    if (usable(sort)) line.sort = sort;
    return line;
  }
  if (node.kind === 'playlist') {
    if (typeof node.listId === 'string') line.listId = node.listId;
  } else if (typeof node.videoId === 'string') {
    line.videoId = node.videoId;
  }
  // Nodes of an old export may have none; an empty text would read as an address that is empty.
  if (typeof node.url === 'string') line.url = node.url;
  if (nonEmptyText(node.author)) line.author = node.author;
  if (node.kind === 'playlist' && typeof node.count === 'number' && Number.isFinite(node.count)) line.count = node.count;
  if (nonEmptyText(node.thumb)) line.thumb = node.thumb;
  if (typeof node.addedAt === 'number' && Number.isFinite(node.addedAt)) line.addedAt = node.addedAt;
  if (node.fav === true) line.fav = true;
  if (node.mark === true) line.mark = true;
  return line;
}

/** Lines in id order; a repeated id (never written by the store) keeps tree order. */
function sortLinesById(ids: string[], lines: string[]): string[] {
  const order = ids.map((_, i) => i);
  order.sort((a, b) => (ids[a] < ids[b] ? -1 : ids[a] > ids[b] ? 1 : a - b));
  return order.map((i) => lines[i]);
}

/**
 * The file text of a tree. Reranks every sibling list first, so `ranks` is changed in
 * place and afterwards holds a key for every node.
 */
export function referenceWriteLibraryText(data: LibraryData, ranks: RankMap): string {
  const ids: string[] = [];
  const lines: string[] = [];
  const visit = (list: readonly LibraryNode[], parent: string | null) => {
    const nodes = list.filter((n) => typeof n === 'object' && n !== null);
    const keys = siblingKeys(
      nodes.map((n) => n.id),
      ranks,
    );
    for (let i = 0; i < nodes.length; i++) {
      const node = nodes[i];
      ids.push(node.id);
      lines.push(JSON.stringify(lineOf(node, parent, keys[i], data.sortModes)));
      if (node.kind === 'folder') visit(Array.isArray(node.children) ? node.children : [], node.id);
    }
  };
  visit(data.nodes, null);
  let text = JSON.stringify(libraryHeader(data.sortModes)) + '\n';
  for (const line of sortLinesById(ids, lines)) text += line + '\n';
  return text;
}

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
export function referenceBuildLibraryTree(records: readonly LibraryRecord[]): Omit<LibraryTree, 'repaired'> {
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

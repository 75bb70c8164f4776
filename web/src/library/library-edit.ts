// Edits of the library tree as pure functions. The tree is never changed in place: an edit
// copies only the lists on the way down to what it touches and hands back the new top list,
// so the views can tell a change by identity and a 100,000-node library stays cheap to edit.

import { parseCount } from '../shell/format';
import { parsePlaylistId, parseVideoId, playlistUrl, thumbUrl, watchUrl } from './link';
import { isItem, type ClipNode, type FolderNode, type ItemNode, type LibraryNode, type PlaylistNode } from './tree';

/** The deepest folder level the library keeps; a top-level folder is level 1. */
export const MAX_LEVEL = 8;

/** An item with the names of the folders above it. */
export interface LibraryRow {
  node: ItemNode;
  path: string[];
}

/** The library's name order: numeric digit runs, case and accents ignored. */
export function makeNameCollator(locale?: string | string[]): Intl.Collator {
  return new Intl.Collator(locale, { numeric: true, sensitivity: 'base' });
}

/** The items under a list, in tree order, each with its folder path. */
export function flattenTree(list: readonly LibraryNode[], path: readonly string[] = [], deep = true): LibraryRow[] {
  const out: LibraryRow[] = [];
  const walk = (nodes: readonly LibraryNode[], at: string[]) => {
    for (const n of nodes) {
      if (n.kind === 'folder') {
        if (deep) walk(n.children, [...at, n.name]);
      } else out.push({ node: n, path: at });
    }
  };
  walk(list, [...path]);
  return out;
}

/** Where a node sits: the node, the id of its folder (null at the top) and the folders above it, top first. */
export interface Located {
  node: LibraryNode;
  parent: string | null;
  folders: FolderNode[];
}

/** Every node by id, the first of an id in depth-first order winning. */
export function indexTree(list: readonly LibraryNode[]): Map<string, Located> {
  const index = new Map<string, Located>();
  const walk = (nodes: readonly LibraryNode[], folders: FolderNode[]) => {
    const parent = folders.length ? folders[folders.length - 1]!.id : null;
    for (const node of nodes) {
      if (!index.has(node.id)) index.set(node.id, { node, parent, folders });
      if (node.kind === 'folder') walk(node.children, [...folders, node]);
    }
  };
  walk(list, []);
  return index;
}

/** Height below a node: 0 for an item or an empty folder. */
export function subtreeHeight(node: LibraryNode): number {
  if (node.kind !== 'folder' || node.children.length === 0) return 0;
  let h = 0;
  for (const c of node.children) h = Math.max(h, subtreeHeight(c));
  return 1 + h;
}

/**
 * Replaces the first node with the id (depth-first) by what `fn` makes of it; `fn` answering
 * null removes it. Answers the same list when no node has the id.
 */
export function mapNode(list: LibraryNode[], id: string, fn: (node: LibraryNode) => LibraryNode | null): LibraryNode[] {
  let done = false;
  const walk = (nodes: LibraryNode[]): LibraryNode[] => {
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i]!;
      if (n.id === id) {
        done = true;
        const next = fn(n);
        const copy = nodes.slice();
        if (next) copy[i] = next;
        else copy.splice(i, 1);
        return copy;
      }
      if (n.kind === 'folder') {
        const kids = walk(n.children);
        if (done) {
          const copy = nodes.slice();
          copy[i] = { ...n, children: kids };
          return copy;
        }
      }
    }
    return nodes;
  };
  return walk(list);
}

/** Changes the child list of a folder (null: the top level). Answers null when no folder has the id. */
export function mapChildren(list: LibraryNode[], folderId: string | null, fn: (kids: LibraryNode[]) => LibraryNode[]): LibraryNode[] | null {
  if (folderId === null) return fn(list);
  let found = false;
  const next = mapNode(list, folderId, (n) => {
    if (n.kind !== 'folder') return n;
    found = true;
    return { ...n, children: fn(n.children) };
  });
  return found ? next : null;
}

/** Position right after the last folder of a list (0 when it has none). */
export function afterLastFolder(list: readonly LibraryNode[]): number {
  for (let i = list.length - 1; i >= 0; i--) if (list[i]!.kind === 'folder') return i + 1;
  return 0;
}

/**
 * Folders in name order (equal names keep their order), each sorted the same way inside,
 * followed by the list's items as they were. The very same list when nothing moved.
 */
export function sortFoldersByName(list: LibraryNode[], collator: Intl.Collator): LibraryNode[] {
  let changed = false;
  const folders: LibraryNode[] = [];
  const items: LibraryNode[] = [];
  for (const n of list) {
    if (n.kind === 'folder') {
      const kids = sortFoldersByName(n.children, collator);
      if (kids !== n.children) changed = true;
      folders.push(kids === n.children ? n : { ...n, children: kids });
    } else items.push(n);
  }
  const sorted = folders
    .map((n, i) => ({ n, i }))
    .sort((a, b) => collator.compare(a.n.name, b.n.name) || a.i - b.i)
    .map((x) => x.n);
  const next = [...sorted, ...items];
  if (!changed && next.every((n, i) => n === list[i])) return list;
  return next;
}

/** A deep copy with fresh ids; items get `addedAt` = now. */
export function copyNode(node: LibraryNode, newId: () => string, now: number): LibraryNode {
  if (node.kind === 'folder') return { ...node, id: newId(), children: node.children.map((c) => copyNode(c, newId, now)) };
  return { ...node, id: newId(), addedAt: now };
}

/** The identity of an item among items of its kind. */
export const itemKey = (n: ItemNode): string => (n.kind === 'playlist' ? 'L' + n.listId : 'V' + n.videoId);

export function linkPieces(text: string): string[] {
  return text
    .split(/\s*[\n,]\s*/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

const mixOrUploads = (listId: string) => listId.startsWith('RD') || listId.startsWith('UU');

/**
 * New items for the pieces of a pasted text. Ordinary playlists first; a mix or uploads list
 * with a video stands for that video. `known` holds item keys and takes the new ones in.
 */
export function nodesFromLinks(text: string, known: Set<string>, newId: () => string, now: number): ItemNode[] {
  const out: ItemNode[] = [];
  for (const piece of linkPieces(text)) {
    const listId = parsePlaylistId(piece);
    if (listId && !mixOrUploads(listId)) {
      if (known.has('L' + listId)) continue;
      known.add('L' + listId);
      const p: PlaylistNode = { kind: 'playlist', id: newId(), listId, name: listId, url: playlistUrl(listId), addedAt: now };
      out.push(p);
      continue;
    }
    const videoId = parseVideoId(piece);
    if (!videoId || known.has('V' + videoId)) continue;
    known.add('V' + videoId);
    const c: ClipNode = {
      kind: 'clip',
      id: newId(),
      videoId,
      name: videoId,
      url: watchUrl(videoId),
      thumb: thumbUrl(videoId, 'mq'),
      addedAt: now,
    };
    out.push(c);
  }
  return out;
}

/** The whole number a count text starts with ("2 videos · 1,234 views" is 2, "1.2K" 1200); undefined without one. */
export function countOf(text: string | null | undefined): number | undefined {
  const n = parseCount(text);
  return Number.isFinite(n) ? Math.round(n) : undefined;
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export interface ImportResult {
  added: number;
  skipped: number;
}

/**
 * Copies of imported nodes with fresh ids, leaving out items whose key is known (counted as
 * skipped) and folders that end up empty. Old export forms are taken as they stand, so
 * records that cannot be items of this library (no id of their kind) are left out too.
 */
export function importNodes(list: readonly unknown[], known: Set<string>, newId: () => string): { nodes: LibraryNode[] } & ImportResult {
  let added = 0;
  let skipped = 0;
  const walk = (nodes: readonly unknown[]): LibraryNode[] => {
    const out: LibraryNode[] = [];
    for (const raw of nodes) {
      if (!isObj(raw)) continue;
      const n = raw as unknown as LibraryNode;
      if (n.kind === 'folder') {
        const kids = walk(Array.isArray(n.children) ? n.children : []);
        if (kids.length) out.push({ ...n, id: newId(), name: nonEmptyText(n.name) ? n.name : '폴더', children: kids });
        continue;
      }
      const ref = n.kind === 'playlist' ? n.listId : n.kind === 'clip' ? n.videoId : undefined;
      if (!nonEmptyText(ref) || !isItem(n)) continue;
      const key = itemKey(n);
      if (known.has(key)) {
        skipped++;
        continue;
      }
      known.add(key);
      added++;
      out.push({ ...n, id: newId(), name: nonEmptyText(n.name) ? n.name : ref, url: typeof n.url === 'string' ? n.url : '' });
    }
    return out;
  };
  const nodes = walk(list);
  return { nodes, added, skipped };
}

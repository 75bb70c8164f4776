// Shared fixtures of the library tests: a store over an in-memory bridge and node makers.

import { vi } from 'vitest';
import { makeNameCollator } from './library-edit';
import { LibraryStore, type LibraryBridge } from './library.svelte';
import type { ClipNode, FolderNode, LibraryNode, PlaylistNode } from './tree';

/** A seeded source of whole numbers below `n`, so that generated cases repeat. */
export function rng(seed: number): (n: number) => number {
  return (n) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}

export const vid = (s: string): string => s.padEnd(11, '_').slice(0, 11);
export const folder = (id: string, name: string, children: LibraryNode[] = []): FolderNode => ({ kind: 'folder', id, name, children });
export const clip = (id: string, name = id, more: Partial<ClipNode> = {}): ClipNode => ({ kind: 'clip', id, videoId: vid(id), name, url: '', ...more });
export const pl = (id: string, name = id, more: Partial<PlaylistNode> = {}): PlaylistNode => ({
  kind: 'playlist',
  id,
  listId: `PL${id}`.padEnd(18, 'x'),
  name,
  url: '',
  ...more,
});

export function memoryBridge(files: Map<string, string> = new Map()): LibraryBridge {
  return {
    storeRead: async (name) => files.get(name) ?? null,
    storeWrite: async (name, text) => {
      files.set(name, text);
      return null;
    },
    storeKeepAside: async (name) => {
      const text = files.get(name);
      if (text === undefined) return null;
      const aside = name.replace(/(\.[^.]*)?$/, (ext) => `.bad-1${ext}`);
      files.set(aside, text);
      files.delete(name);
      return aside;
    },
    ytVideoMeta: async () => {
      throw 'network: down';
    },
    ytPlaylistMeta: async () => {
      throw 'network: down';
    },
    ytPlaylistItems: async () => {
      throw 'network: down';
    },
  };
}

export function testLibrary(nodes: LibraryNode[] = [], bridge: LibraryBridge = memoryBridge()): LibraryStore {
  let n = 0;
  const store = new LibraryStore({
    bridge,
    meta: { lists: {}, clips: {}, ensure: vi.fn(async () => {}) },
    collator: makeNameCollator('en'),
    newId: () => `n${String(++n).padStart(3, '0')}`,
    now: () => 1_700_000_000_000,
    timeLabel: () => 'T',
  });
  store.nodes = nodes;
  return store;
}

/** A chain of folders f1 › f2 › … › f{depth}; the deepest holds `inside`. */
export function chainOf(depth: number, inside: LibraryNode[] = []): LibraryNode[] {
  let kids = inside;
  for (let i = depth; i >= 1; i--) kids = [folder(`f${i}`, `F${i}`, kids)];
  return kids;
}

// One edit in a 100,000-node library: a rename, timed to the new tree and to the rows the
// library page shows, in whatever engine runs it. Answers one object of figures.

import { LibraryView } from '../../web/src/library/library-view.svelte';
import { LibraryStore } from '../../web/src/library/library.svelte';
import type { FolderNode, LibraryNode } from '../../web/src/library/tree';

function generate(total: number): LibraryNode[] {
  let seed = 20261215;
  const rand = (n: number) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  let made = 0;
  const id = () => `id-${(made++).toString(36).padStart(6, '0')}-${rand(1e9).toString(36)}`;
  const vid = () => rand(36 ** 6).toString(36).padStart(11, 'x');
  // Folders nest up to four deep and hold a few hundred rows each.
  const list = (depth: number, size: number): LibraryNode[] => {
    const out: LibraryNode[] = [];
    for (let i = 0; i < size && made < total; i++) {
      const r = rand(100);
      if (depth < 3 && r < [60, 10, 3][depth]!) out.push({ kind: 'folder', id: id(), name: `Folder ${made}`, children: list(depth + 1, 20 + rand(400)) });
      else if (r < 40) {
        const listId = `PL${vid()}${vid()}`;
        out.push({ kind: 'playlist', id: id(), listId, name: `Playlist ${made}`, url: `https://www.youtube.com/playlist?list=${listId}`, author: 'Some Channel', count: rand(500), addedAt: 1.7e12 + made });
      } else {
        const videoId = vid();
        out.push({ kind: 'clip', id: id(), videoId, name: `Song ${made}`, url: `https://www.youtube.com/watch?v=${videoId}`, author: 'Artist', addedAt: 1.7e12 + made });
      }
    }
    return out;
  };
  const top: LibraryNode[] = [];
  while (made < total) top.push(...list(0, 500));
  return top;
}

const count = (list: readonly LibraryNode[]): number => list.reduce((n, x) => n + 1 + (x.kind === 'folder' ? count(x.children) : 0), 0);

export function run(total = 100_000): Record<string, unknown> {
  const nodes = generate(total);
  const store = new LibraryStore({
    bridge: {
      storeRead: async () => null,
      storeWrite: async () => null,
      ytVideoMeta: async () => Promise.reject('off'),
      ytPlaylistItems: async () => Promise.reject('off'),
      ytPlaylistMeta: async () => Promise.reject('off'),
    },
    meta: { lists: {}, clips: {}, ensure: async () => {} },
  });
  store.nodes = nodes;
  const view = new LibraryView({
    library: store,
    settings: () => ({ libSortRev: {}, folderSortRev: false }),
    ui: { showLibrary() {}, showSearch() {}, contextMenu() {}, toast() {} },
    frame: () => {},
  });
  // A folder some way down, and an item in it to rename.
  const folders: FolderNode[] = [];
  const walk = (list: readonly LibraryNode[]) => list.forEach((n) => n.kind === 'folder' && (folders.push(n), walk(n.children)));
  walk(nodes);
  const shown = folders[Math.floor(folders.length * 0.7)]!;
  const target = shown.children.find((n) => n.kind !== 'folder')!;
  view.go(shown.id);
  void view.rows;
  void view.folders;

  const times = (fn: (i: number) => void, reps: number) => {
    const all: number[] = [];
    for (let i = 0; i < reps; i++) {
      const t0 = performance.now();
      fn(i);
      all.push(performance.now() - t0);
    }
    all.sort((a, b) => a - b);
    return { median: +all[Math.floor(reps / 2)]!.toFixed(1), max: +all[reps - 1]!.toFixed(1) };
  };
  const inFolder = times((i) => {
    store.rename(target.id, `Renamed ${i}`);
    void view.rows;
    void view.folders;
  }, 21);
  const treeOnly = times((i) => store.rename(target.id, `Again ${i}`), 21);
  const folderRows = view.rows.length;
  view.go('@all');
  void view.rows;
  const whole = times((i) => {
    store.rename(target.id, `Whole ${i}`);
    void view.rows;
  }, 11);
  return { nodes: count(nodes), folderRows, treeMs: treeOnly, treeAndFolderRowsMs: inFolder, treeAndAllRowsMs: whole };
}

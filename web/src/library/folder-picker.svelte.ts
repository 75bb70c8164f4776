// Asking the user for a library folder: `pickFolder` holds one pending request and the
// `FolderPicker` dialog shows it. A newer request answers the older one with nothing.

import type { MenuItem } from '../shell/ui-types';
import { ui } from '../shell/ui.svelte';
import { library, type LibraryStore } from './library.svelte';
import type { FolderNode } from './tree';

/** The chosen folder's id, "@all" for the top level, or undefined when nothing was chosen. */
export type PickAnswer = string | undefined;

export interface PickRequest {
  title: string;
  extra: MenuItem[];
  ok: string;
  resolve: (answer: PickAnswer) => void;
}

export interface PickerUi {
  ask(title: string, value?: string, options?: { message?: string; okLabel?: string; placeholder?: string }): Promise<string | null>;
  toast(text: string, kind?: 'info' | 'ok' | 'error'): void;
  readonly promptOpen: boolean;
}

export interface TreeRow {
  folder: FolderNode;
  level: number;
  hasSubs: boolean;
  open: boolean;
}

export interface MatchRow {
  folder: FolderNode;
  path: string;
}

export interface KeyLike {
  key: string;
  isComposing?: boolean;
  metaKey?: boolean;
  ctrlKey?: boolean;
}

export const TOP = '@all';

export class FolderPickRequest {
  req = $state.raw<PickRequest | null>(null);
  chosen = $state<string | null>(null);
  find = $state('');
  expanded = $state.raw<Record<string, boolean>>({});
  /** Asks the dialog to scroll a row into view (its id) or focus the find field ("find"). */
  focusAsk = $state<{ what: string; n: number }>({ what: '', n: 0 });

  #lib: LibraryStore;
  #ui: PickerUi;

  constructor(lib: LibraryStore, ui: PickerUi) {
    this.#lib = lib;
    this.#ui = ui;
  }

  pick(title: string, _event?: unknown, extra: MenuItem[] = [], ok = '선택'): Promise<PickAnswer> {
    return new Promise((resolve) => {
      const old = this.req;
      this.chosen = null;
      this.find = '';
      const open: Record<string, boolean> = {};
      for (const [id, collapsed] of Object.entries(this.#lib.collapsed)) if (collapsed === false) open[id] = true;
      this.expanded = open;
      this.req = { title, extra: extra.filter((e) => !e.sep), ok, resolve };
      old?.resolve(undefined);
    });
  }

  #finish(answer: PickAnswer): void {
    const r = this.req;
    if (!r) return;
    this.req = null;
    r.resolve(answer);
  }

  confirm(id: string | null = this.chosen): void {
    if (id) this.#finish(id);
  }

  cancel(): void {
    this.#finish(undefined);
  }

  runExtra(item: MenuItem): void {
    this.#finish(undefined);
    item.run?.();
  }

  toggle(id: string): void {
    this.expanded = { ...this.expanded, [id]: !this.expanded[id] };
  }

  /** Folders whose name holds the find text, depth-first in library order. */
  matches = $derived.by((): MatchRow[] => {
    const q = this.find.trim().toLowerCase();
    if (!q) return [];
    const out: MatchRow[] = [];
    const walk = (list: readonly import('./tree').LibraryNode[], path: string[]) => {
      for (const n of list) {
        if (n.kind !== 'folder') continue;
        if (n.name.toLowerCase().includes(q)) out.push({ folder: n, path: path.join(' / ') });
        walk(n.children, [...path, n.name]);
      }
    };
    walk(this.#lib.nodes, []);
    return out;
  });

  /** The folder tree as shown: every folder whose parents are all open. */
  rows = $derived.by((): TreeRow[] => {
    const out: TreeRow[] = [];
    const walk = (list: readonly import('./tree').LibraryNode[], level: number) => {
      for (const n of list) {
        if (n.kind !== 'folder') continue;
        const hasSubs = n.children.some((c) => c.kind === 'folder');
        const open = hasSubs && !!this.expanded[n.id];
        out.push({ folder: n, level, hasSubs, open });
        if (open) walk(n.children, level + 1);
      }
    };
    walk(this.#lib.nodes, 0);
    return out;
  });

  chosenName = $derived.by(() => (this.chosen === TOP ? '최상위' : this.chosen ? (this.#lib.find(this.chosen)?.name ?? '') : ''));

  /** The ids of the rows the list shows, in order: the matches, or the top level and the tree. */
  #shownIds(): string[] {
    return this.find.trim() ? this.matches.map((m) => m.folder.id) : [TOP, ...this.rows.map((r) => r.folder.id)];
  }

  /**
   * Keys on the window while a request is pending; answers whether the key acted. `inText`:
   * the focus is in the find field, whose caret the side arrows move.
   */
  key(e: KeyLike, inText = false): boolean {
    // A key that is part of a syllable being composed (Korean input) is the input method's.
    if (!this.req || this.#ui.promptOpen || e.isComposing) return false;
    if (e.key === 'Escape') {
      if (this.find) this.find = '';
      else this.cancel();
      return true;
    }
    if (e.key === 'Enter') {
      const m = this.matches;
      if (this.find.trim() && m.length === 1) this.confirm(m[0]!.folder.id);
      else if (this.chosen) this.confirm();
      return true;
    }
    if ((e.metaKey || e.ctrlKey) && (e.key === 'f' || e.key === 'F')) {
      this.focusAsk = { what: 'find', n: this.focusAsk.n + 1 };
      return true;
    }
    // The arrows choose among the rows shown, so that a folder can be chosen without a pointer.
    if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !e.metaKey && !e.ctrlKey) {
      const ids = this.#shownIds();
      if (!ids.length) return true;
      const down = e.key === 'ArrowDown';
      const at = this.chosen ? ids.indexOf(this.chosen) : -1;
      const next = at < 0 ? (down ? 0 : ids.length - 1) : Math.max(0, Math.min(ids.length - 1, at + (down ? 1 : -1)));
      this.chosen = ids[next]!;
      this.focusAsk = { what: this.chosen, n: this.focusAsk.n + 1 };
      return true;
    }
    if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && !inText && !this.find.trim()) {
      const row = this.rows.find((r) => r.folder.id === this.chosen);
      if (row?.hasSubs && row.open !== (e.key === 'ArrowRight')) this.toggle(row.folder.id);
      return true;
    }
    return false;
  }

  async newFolder(): Promise<void> {
    const parentId = this.chosen && this.chosen !== TOP ? this.chosen : null;
    const parent = parentId ? this.#lib.find(parentId) : null;
    const where = parent ? `「${parent.name}」 안` : '최상위';
    const name = await this.#ui.ask('새 폴더', '', { placeholder: '폴더 이름', message: `${where}에 만듭니다`, okLabel: '만들기' });
    if (name === null || !name.trim()) return;
    const id = this.#lib.addFolder(parentId, name);
    if (!id) {
      this.#ui.toast('폴더는 8단계까지만 만들 수 있습니다', 'error');
      return;
    }
    if (parentId) this.expanded = { ...this.expanded, [parentId]: true };
    this.find = '';
    this.chosen = id;
    this.focusAsk = { what: id, n: this.focusAsk.n + 1 };
  }
}

export const folderPick = new FolderPickRequest(library, {
  ask: (title, value, options) => ui.ask(title, value, options),
  toast: (text, kind) => ui.toast(text, kind),
  get promptOpen() {
    return ui.prompt !== null;
  },
});

/** Asks for a folder: its id, "@all" for the top level, or nothing. */
export function pickFolder(title: string, event?: unknown, extra: MenuItem[] = [], ok = '선택'): Promise<PickAnswer> {
  return folderPick.pick(title, event, extra, ok);
}

// A fake sync folder for the sync bridge's tests: the four sync commands over in-memory logs,
// with answers that a test can hold back or fail, and a device made of a real library store.

import type { OpIn } from '../shell/bridge-types';
import type { OldSyncSettings } from '../shell/settings-defaults';
import type { LibraryStore } from '../library/library.svelte';
import { toRecords } from './records';
import { SyncStore, type ReadResult, type SyncBridge, type SyncSettings } from './sync.svelte';

export type Cmd = 'libsyncRead' | 'libsyncWrite' | 'libsyncSig' | 'libsyncAdopt';

/**
 * The four sync commands over an in-memory folder: one log of operations per device and
 * root, merged in the order they were written (the stamps of the real store).
 */
export class FakeFolder {
  logs = new Map<string, Map<string, { seq: number; op: OpIn }[]>>();
  seq = 0;
  calls: { dev: string; cmd: Cmd; root: string; ops?: OpIn[] }[] = [];
  /** Told of each call as it arrives, before its answer. */
  onCall: ((cmd: Cmd, dev: string) => void) | null = null;
  #held = new Map<Cmd, { wait: Promise<void> }>();
  #fail = new Map<Cmd, string>();

  #root(root: string) {
    let m = this.logs.get(root);
    if (!m) this.logs.set(root, (m = new Map()));
    return m;
  }

  /** Empties the logs under `root`, as a drive that is not mounted leaves an empty mount point in
   *  the folder's place; the answer brings the folder back as it was, and what was written into the
   *  stand-in meanwhile is gone, hidden under the mount. */
  takeAway(root = ''): () => void {
    const logs = this.#root(root);
    const saved = new Map([...logs].map(([d, log]) => [d, [...log]]));
    logs.clear();
    return () => {
      logs.clear();
      for (const [d, log] of saved) logs.set(d, log);
    };
  }

  /** The next calls of `cmd` wait until the answer is released. */
  hold(cmd: Cmd): () => void {
    let release!: () => void;
    this.#held.set(cmd, { wait: new Promise<void>((r) => (release = r)) });
    return () => {
      this.#held.delete(cmd);
      release();
    };
  }
  fail(cmd: Cmd, text: string | null): void {
    if (text === null) this.#fail.delete(cmd);
    else this.#fail.set(cmd, text);
  }

  read(root: string, dev: string): ReadResult {
    const devices = this.#root(root);
    const all = [...devices.values()].flat().sort((a, b) => a.seq - b.seq);
    const records: Record<string, Record<string, unknown>> = {};
    const gone = new Set<string>();
    for (const { op } of all) {
      if (op.f === undefined || op.f === null) {
        delete records[op.r];
        gone.add(op.r);
      } else {
        gone.delete(op.r);
        if (op.v === null) {
          if (records[op.r]) delete records[op.r][op.f];
        } else {
          (records[op.r] ??= {})[op.f] = op.v;
        }
      }
    }
    const names = [...devices.keys()].sort();
    return {
      records,
      bad: 0,
      files: names.map((d) => `${d}.jsonl`),
      skipped: 0,
      own: devices.has(dev),
      dev,
      dir: `${root}/apps/qlr/library`,
      // As the store makes it: each log's name, size and time.
      sig: names.map((d) => `${d}.jsonl:${devices.get(d)!.length}:${devices.get(d)!.at(-1)?.seq ?? 0};`).join(''),
      gone: [...gone].sort(),
    };
  }

  bridge(dev: string, stores = new Map<string, string>(), files = new Map<string, string>()): SyncBridge {
    const gate = async (cmd: Cmd, root: string, ops?: OpIn[]) => {
      this.calls.push({ dev, cmd, root, ops });
      this.onCall?.(cmd, dev);
      const held = this.#held.get(cmd);
      if (held) await held.wait;
      const err = this.#fail.get(cmd);
      if (err) throw new Error(err);
    };
    return {
      libsyncRead: async (root) => {
        await gate('libsyncRead', root);
        return structuredClone(this.read(root, dev));
      },
      libsyncWrite: async (root, _ds, ops) => {
        await gate('libsyncWrite', root, ops);
        if (ops.length === 0) return 0;
        const devices = this.#root(root);
        const log = devices.get(dev) ?? [];
        for (const op of ops) log.push({ seq: ++this.seq, op: structuredClone(op) });
        devices.set(dev, log);
        return ops.length;
      },
      libsyncSig: async (root) => {
        await gate('libsyncSig', root);
        return this.read(root, dev).sig;
      },
      libsyncAdopt: async (from, to) => {
        await gate('libsyncAdopt', to);
        const target = this.#root(to);
        for (const [d, log] of this.#root(from)) target.set(d, [...(target.get(d) ?? []), ...log]);
        return this.#root(from).size;
      },
      storeRead: async (name) => stores.get(name) ?? null,
      storeWrite: async (name, text) => {
        stores.set(name, text);
        return null;
      },
      storeDelete: async (name) => {
        stores.delete(name);
        return null;
      },
      resolveLibraryPath: async (raw) => `/abs/${raw}`,
      fileStat: async (path) => ({ exists: files.has(path), size: 0, mtime: 0 }),
      fileRead: async (path) => files.get(path) ?? '',
    } as SyncBridge;
  }
}

export const oldSync = (mode = 'none', filePath = ''): OldSyncSettings => ({
  mode,
  filePath,
  gh: { owner: '', repo: '', branch: 'main', path: 'quillora.jsonl' },
  auto: true,
});

export interface Device {
  store: SyncStore;
  lib: LibraryStore;
  settings: SyncSettings;
  stores: Map<string, string>;
}

export function device(folderModel: FakeFolder, dev: string, lib: LibraryStore, opts: { files?: Map<string, string>; stores?: Map<string, string>; sync?: OldSyncSettings } = {}): Device {
  const settings: SyncSettings = { cindralRoot: '', sync: opts.sync ?? oldSync() };
  const stores = opts.stores ?? new Map();
  const store = new SyncStore({
    bridge: folderModel.bridge(dev, stores, opts.files),
    library: lib,
    settings: () => settings,
    enabled: true,
    now: () => 1_700_000_000_000,
    timeLabel: () => 'T',
  });
  return { store, lib, settings, stores };
}

export const names = (lib: LibraryStore) => [...toRecords(lib.text)].map(([id, r]) => `${id}:${String(r.name ?? '')}`).sort();
export const writes = (f: FakeFolder, dev: string) => f.calls.filter((c) => c.dev === dev && c.cmd === 'libsyncWrite');

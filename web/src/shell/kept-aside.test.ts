import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AiChatStore } from '../ai/chat.svelte';
import { COLLAPSED_STORE, LibraryStore, RECENTS_STORE, SNAPSHOTS_STORE } from '../library/library.svelte';
import { keyStatus } from '../ai/key-status.svelte';
import { resetAltBases } from '../ai/registry';
import { PlayerStore } from '../player/player.svelte';
import { makeTrack } from '../player/queue';
import type { CommandBridge } from './bridge';
import { freshDefaults } from './settings-defaults';
import { settings } from './settings.svelte';

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const settle = () => vi.advanceTimersByTimeAsync(0);

type StoreBridge = Pick<CommandBridge, 'storeRead' | 'storeWrite' | 'storeKeepAside'>;

/** One of the library's per-device files, through the library store that keeps it. */
function libraryFile(name: string, edit: (lib: LibraryStore) => void) {
  return (bridge: StoreBridge): Subject => {
    const offline = async () => {
      throw 'network: down';
    };
    const lib = new LibraryStore({
      bridge: { ...bridge, ytVideoMeta: offline, ytPlaylistItems: offline, ytPlaylistMeta: offline },
      meta: { lists: {}, clips: {}, ensure: async () => {} },
    });
    return {
      load: () => lib.load(),
      change: async () => {
        edit(lib);
        await settle();
      },
      problem: () => {
        // The line the library page shows is the one of this file.
        const line = lib.readProblemOf(name);
        expect(lib.readProblems).toEqual(line ? [line] : []);
        return line;
      },
      saveError: () => lib.saveFailures.find((f) => f.name === name)?.error ?? '',
    };
  };
}

/** The data folder: reads or moves the native side refuses, as a disk error or a locked file does. */
function folder(files: Record<string, string>) {
  const store = new Map(Object.entries(files));
  const failRead = new Set<string>();
  const failAside = new Set<string>();
  const bridge: StoreBridge = {
    storeRead: async (name) => {
      if (failRead.has(name)) throw 'Input/output error (os error 5)';
      return store.get(name) ?? null;
    },
    storeWrite: async (name, text) => {
      store.set(name, text);
      return null;
    },
    storeKeepAside: async (name) => {
      if (failAside.has(name)) throw 'Permission denied (os error 13)';
      const text = store.get(name);
      if (text === undefined) return null;
      const aside = name.replace(/\.json$/, `.bad-${Date.now()}.json`);
      store.delete(name);
      store.set(aside, text);
      return aside;
    },
  };
  return { store, failRead, failAside, bridge };
}

interface Subject {
  load(): Promise<void>;
  /** A change of what the file keeps, written after the store's wait. */
  change(): Promise<void>;
  problem(): string;
  saveError(): string;
}

const STORES: {
  name: string;
  /** What this run writes, to be told from what the file held. */
  mark: string;
  held: string;
  /** JSON that is not this file's shape. */
  wrongShape: string;
  make(bridge: StoreBridge): Subject;
}[] = [
  {
    name: 'ai-threads.json',
    mark: '새 답',
    held: JSON.stringify({ 'old|song': { at: 1, threads: [{ key: 'q:1', label: '옛 질문', promptId: '', turns: [] }] } }),
    wrongShape: '[1, 2]',
    make(bridge) {
      const chat = new AiChatStore({
        bridge: {
          ...bridge,
          aiChatStream: () => ({ id: 1, done: Promise.resolve('새 답') }),
          aiCancel: async () => null,
        },
        context: { songKey: 'a|b', trackId: 't', artist: 'A', title: 'B', video: '', channel: '', lyrics: '', wantPlay: false },
      });
      return {
        load: async () => {
          chat.follow('a|b', 't');
          await settle();
        },
        change: async () => {
          chat.askFree('무슨 곡?');
          await vi.advanceTimersByTimeAsync(1000);
        },
        problem: () => chat.readProblem,
        saveError: () => chat.saveError,
      };
    },
  },
  {
    name: 'queue.json',
    mark: 'NEWTRACK___',
    held: JSON.stringify({ tracks: [{ videoId: 'OLDTRACK___', title: 'old' }], order: [0], pos: 0 }),
    wrongShape: '{"tracks": "none"}',
    make(bridge) {
      const p = new PlayerStore({
        bridge: { ...bridge, ytPlaylistItems: async () => ({ items: [], nextPageToken: '', title: '' }), playerPort: async () => 0 },
        hostPresent: false,
        ui: { videoOnce: false, hideVideo: false, videoSlot: null },
      });
      return {
        load: () => p.restore(),
        change: async () => {
          p.load([makeTrack({ videoId: 'NEWTRACK___', title: 'new', channel: '', thumb: '' }, { kind: 'clip', name: 'c' })]);
          await vi.advanceTimersByTimeAsync(5000);
        },
        problem: () => p.readProblem,
        saveError: () => p.saveError,
      };
    },
  },
  {
    name: RECENTS_STORE,
    mark: 'NEWCLIP____',
    held: JSON.stringify([{ kind: 'clip', key: 'OLDCLIP____', name: '옛 곡', at: 1 }]),
    wrongShape: '[{"kind": "clip", "name": "키 없는 곡", "at": 1}]',
    make: libraryFile(RECENTS_STORE, (lib) => lib.touchRecent({ kind: 'clip', key: 'NEWCLIP____', name: '새 곡' }, 30)),
  },
  {
    name: SNAPSHOTS_STORE,
    mark: '새 백업',
    held: JSON.stringify([{ name: '옛 백업', at: 1, text: '{"t":"lib"}\n' }]),
    wrongShape: '{"name": "옛 백업", "at": 1, "text": ""}',
    make: libraryFile(SNAPSHOTS_STORE, (lib) => void lib.snapshot('새 백업')),
  },
  {
    name: COLLAPSED_STORE,
    mark: 'NEWFOLDER',
    held: JSON.stringify({ OLDFOLDER: true }),
    wrongShape: '["OLDFOLDER"]',
    make: libraryFile(COLLAPSED_STORE, (lib) => lib.setCollapsed('NEWFOLDER', true)),
  },
];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.stubGlobal('document', { visibilityState: 'visible', hasFocus: () => true });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  settings.s = freshDefaults();
  settings.s.aiProviders.push({ id: 'fa', name: 'Fake', baseUrl: 'http://127.0.0.1:9/v1', models: ['m1'], free: true });
  settings.s.aiServices = ['prov:fa:m1'];
  settings.s.aiAutoPromptId = '';
  keyStatus.has = {};
  resetAltBases();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe.each(STORES)('a store file the page cannot read: $name', (s) => {
  const aside = s.name.replace('.json', `.bad-${NOW}.json`);
  const kept = (f: ReturnType<typeof folder>) => [...f.store.keys()].filter((k) => k.startsWith(s.name.replace('.json', '.bad-')));

  it.each([
    ['that is not JSON', '{"cut off'],
    ['of another shape', s.wrongShape],
  ])('keeps one %s aside at the load and tells where, then writes this run', async (_, text) => {
    const f = folder({ [s.name]: text });
    const t = s.make(f.bridge);
    await t.load();
    expect(f.store.get(aside)).toBe(text);
    expect(t.problem()).toContain(aside);
    await t.change();
    expect(f.store.get(s.name)).toContain(s.mark);
    expect(f.store.get(aside)).toBe(text);
  });

  it('keeps a file whose read failed aside before the first write replaces it', async () => {
    const f = folder({ [s.name]: s.held });
    f.failRead.add(s.name);
    const t = s.make(f.bridge);
    await t.load();
    expect(t.problem()).not.toBe('');
    expect(f.store.get(s.name)).toBe(s.held);
    await t.change();
    const names = kept(f);
    expect(names.map((k) => f.store.get(k))).toEqual([s.held]);
    expect(f.store.get(s.name)).toContain(s.mark);
    expect(t.problem()).toContain(names[0]);
  });

  it('writes nothing while the unread file cannot be kept aside, and tries again', async () => {
    const f = folder({ [s.name]: s.held });
    f.failRead.add(s.name);
    f.failAside.add(s.name);
    const t = s.make(f.bridge);
    await t.load();
    await t.change();
    expect(f.store.get(s.name)).toBe(s.held);
    expect(t.saveError()).toContain('Permission denied');
    expect(t.problem()).toContain('Permission denied');

    f.failAside.clear();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(kept(f).map((k) => f.store.get(k))).toEqual([s.held]);
    expect(f.store.get(s.name)).toContain(s.mark);
    expect(t.saveError()).toBe('');
    expect(t.problem()).toContain(kept(f)[0]);
  });
});

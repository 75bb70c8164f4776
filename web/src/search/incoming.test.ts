import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MenuItem, MenuItems } from '../shell/ui-types';
import { IncomingLinks, type IncomingDeps } from './incoming.svelte';
import { clip, folder, testLibrary } from '../library/test-kit';

function setup(opened: unknown = []) {
  const library = testLibrary([folder('a', 'Rock', [folder('b', 'Live', [clip('deep', 'Deep one', { videoId: 'dQw4w9WgXcQ' })])])]);
  const toasts: { text: string; kind?: string }[] = [];
  const menus: { items: MenuItems; title?: string }[] = [];
  const listeners = new Map<string, () => void>();
  const search = { q: '', run: vi.fn(async () => {}) };
  const deps: IncomingDeps = {
    library,
    bridge: {
      // The title comes only for the list the link names.
      ytPlaylistItems: vi.fn(async (listId: string) => ({ title: listId === 'PLnewnewnewnew' ? 'Fetched list' : '', items: [], nextPageToken: '' })),
      ytVideoMeta: vi.fn(async () => {
        throw 'network: down';
      }),
    },
    search,
    ui: { openSearch: vi.fn(), toast: (text, kind) => toasts.push({ text, kind }), error: vi.fn(), contextMenu: (_e, items, title) => menus.push({ items, title }), npCol: false, npOpen: false },
    player: { load: vi.fn(), playNext: vi.fn(), playPlaylist: vi.fn(async () => {}) },
    pickFolder: vi.fn(async () => '@all'),
    go: vi.fn(),
    openExternal: vi.fn(async () => {}),
    hostPresent: true,
    takeOpened: vi.fn(async () => opened),
    listen: (ev, fn) => listeners.set(ev, fn),
  };
  const links = new IncomingLinks(deps);
  const rows = (i = -1) => {
    const m = menus.at(i)!;
    return typeof m.items === 'function' ? m.items() : m.items;
  };
  return { links, deps, library, toasts, menus, search, listeners, rows };
}

const labels = (items: MenuItem[]) => items.map((i) => i.label);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('incoming links', () => {
  it('holds texts that come before the start and handles them after the shell’s own', async () => {
    const { links, search, menus } = setup(['https://youtu.be/dQw4w9WgXcQ']);
    links.receive('queen live');
    expect(search.run).not.toHaveBeenCalled();
    await links.start();
    expect(menus).toHaveLength(1);
    expect(search.q).toBe('queen live');
    expect(search.run).toHaveBeenCalledTimes(1);
  });

  it('asks the shell again on every opened-urls event and takes a failure as no links', async () => {
    const { links, deps, listeners, toasts } = setup();
    await links.start();
    (deps.takeOpened as ReturnType<typeof vi.fn>).mockRejectedValueOnce('boom');
    listeners.get('opened-urls')!();
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.takeOpened).toHaveBeenCalledTimes(2);
    expect(toasts).toEqual([]);
  });

  it('says so when a text holds no link and no words', async () => {
    const { links, toasts } = setup();
    await links.start();
    links.receive('https://www.youtube.com/playlist?list=RDabcdefghij');
    expect(toasts).toEqual([{ text: '받은 내용에서 유튜브 링크를 찾지 못했습니다', kind: 'info' }]);
  });

  it('shows where a link already in the library lies, two folders deep', async () => {
    const { links, rows, deps } = setup();
    await links.start();
    links.receive('https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLabcdefghij');
    const items = rows();
    expect(labels(items)).toEqual(['Deep one', '지금 재생', '다음에 재생', '재생목록 전체 재생', '라이브러리에 있음 — Rock › Live', '유튜브에서 열기']);
    items[4]!.run!();
    expect(deps.go).toHaveBeenCalledWith('b');
    items[2]!.run!();
    expect((deps.player.playNext as ReturnType<typeof vi.fn>).mock.calls[0]![0]).toMatchObject({ videoId: 'dQw4w9WgXcQ', title: 'Deep one', src: { kind: 'clip', libId: 'deep' } });
  });

  it('fills in a fetched title while the menu is open and saves into the chosen folder', async () => {
    const { links, rows, library, toasts } = setup();
    await links.start();
    links.receive('https://www.youtube.com/playlist?list=PLnewnewnewnew');
    expect(labels(rows())[0]).toBe('재생목록');
    await vi.advanceTimersByTimeAsync(0);
    expect(labels(rows())).toEqual(['Fetched list', '지금 재생', '라이브러리에 저장…', '유튜브에서 열기']);
    rows()[2]!.run!();
    await vi.advanceTimersByTimeAsync(0);
    expect(library.nodes.at(-1)).toMatchObject({ kind: 'playlist', listId: 'PLnewnewnewnew' });
    expect(toasts.at(-1)).toEqual({ text: '라이브러리에 저장했습니다', kind: 'ok' });
  });

  it('opens the link menu for a pasted link outside text fields only', async () => {
    const { links, menus } = setup();
    await links.start();
    const paste = (target: unknown, text: string) => {
      const e = { target, clipboardData: { getData: () => text }, preventDefault: vi.fn() } as unknown as ClipboardEvent;
      links.onPaste(e);
      return e.preventDefault as ReturnType<typeof vi.fn>;
    };
    const field = { closest: () => ({}) };
    const page = { closest: () => null };
    expect(paste(field, 'https://youtu.be/dQw4w9WgXcQ')).not.toHaveBeenCalled();
    expect(paste(page, 'just words')).not.toHaveBeenCalled();
    expect(menus).toHaveLength(0);
    expect(paste(page, 'https://youtu.be/dQw4w9WgXcQ')).toHaveBeenCalled();
    expect(menus).toHaveLength(1);
  });
});

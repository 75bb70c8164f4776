import { describe, expect, it, vi } from 'vitest';
import { bootSteps, nextLibAt, runBoot, type BootDeps } from './boot';
import type { LibraryPlace } from './settings-defaults';

/** Deps that log each call, and for waited steps log again when they finish. */
function recorder(fail: Partial<Record<keyof BootDeps, 'throw' | 'reject'>> = {}) {
  const log: string[] = [];
  const later = (name: string) => new Promise<void>((r) => setTimeout(() => (log.push(`${name} done`), r()), 5));
  const deps = new Proxy({} as BootDeps, {
    get: (_t, key: string) => () => {
      log.push(key);
      if (fail[key as keyof BootDeps] === 'throw') throw new Error(`${key} broke`);
      if (fail[key as keyof BootDeps] === 'reject') return Promise.reject(new Error(`${key} broke`));
      return ['probePlatform', 'loadSettings', 'keyStatus', 'keyStatusAgain', 'libraryLoad', 'queueRestore', 'syncStart', 'linksStart'].includes(key)
        ? later(key)
        : undefined;
    },
  });
  return { log, deps };
}

describe('boot sequence', () => {
  it('runs in the fixed order, awaiting what must finish and only starting sync and links', async () => {
    const { log, deps } = recorder();
    await runBoot(bootSteps(deps), () => {});
    expect(log).toEqual([
      'probePlatform', 'probePlatform done',
      'loadSettings', 'loadSettings done',
      'videoVisibility',
      'readingResume',
      'folderOrder',
      'keyStatus', 'keyStatus done',
      'pruneKeyless',
      'customFirst',
      'keyStatusAgain', 'keyStatusAgain done',
      'quickKeys',
      'libraryLoad', 'libraryLoad done',
      'libraryResume',
      'nowPlaying',
      'lyrics',
      'aiChat',
      'lyricsTranslation',
      'queueRestore', 'queueRestore done',
      'booted',
      'syncStart',
      'linksStart',
    ]);
    // The first sync round and the links were not waited for.
    await new Promise((r) => setTimeout(r, 20));
    expect(log.slice(-2).sort()).toEqual(['linksStart done', 'syncStart done']);
  });

  it('a failing step is reported and the boot still reaches the layout and the later steps', async () => {
    const { log, deps } = recorder({ loadSettings: 'reject', pruneKeyless: 'throw', libraryLoad: 'reject', syncStart: 'reject' });
    const onFail = vi.fn();
    await runBoot(bootSteps(deps), onFail);
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toContain('booted');
    expect(log.at(-1)).toBe('linksStart');
    expect(onFail.mock.calls.map((c) => c[0])).toEqual(['settings', 'prune-keyless', 'library', 'sync start']);
  });
});

describe('library place', () => {
  const place = (p: Partial<LibraryPlace>): LibraryPlace => ({
    sel: null, open: null, query: '', fav: false, onlyPl: false, onlyClip: false, top: 0, ...p,
  });

  it('stores a moved place, keeping the scroll offset only within the same folder and item', () => {
    expect(nextLibAt(place({ sel: 'a', top: 120 }), place({ sel: 'a', top: 0 }))).toBeNull();
    expect(nextLibAt(place({ sel: 'a', top: 120 }), place({ sel: 'a', query: 'x' }))).toEqual(place({ sel: 'a', query: 'x', top: 120 }));
    expect(nextLibAt(place({ sel: 'a', top: 120 }), place({ sel: 'b' }))).toEqual(place({ sel: 'b', top: 0 }));
    expect(nextLibAt(place({ sel: 'a', open: 'p1', top: 50 }), place({ sel: 'a', open: 'p2', top: 9 }))).toEqual(
      place({ sel: 'a', open: 'p2', top: 0 }),
    );
    expect(nextLibAt(undefined, place({ sel: '@all', top: 7 }))).toEqual(place({ sel: '@all', top: 0 }));
  });
});

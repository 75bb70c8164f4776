// The page's boot sequence as one ordered list. "wait" steps finish before the next starts,
// "sync" steps run at once, "start" steps are started and left running.

import type { LibraryPlace } from './settings-defaults';

export type BootMode = 'wait' | 'sync' | 'start';

export interface BootStep {
  name: string;
  mode: BootMode;
  run: () => unknown;
}

export interface BootDeps {
  probePlatform(): Promise<void>;
  loadSettings(): Promise<void>;
  videoVisibility(): void;
  readingResume(): void;
  folderOrder(): void;
  keyStatus(): Promise<void>;
  pruneKeyless(): void;
  customFirst(): void;
  keyStatusAgain(): Promise<void>;
  quickKeys(): void;
  libraryLoad(): Promise<void>;
  libraryResume(): void;
  nowPlaying(): void;
  lyrics(): void;
  aiChat(): void;
  lyricsTranslation(): void;
  queueRestore(): Promise<void>;
  booted(): void;
  syncStart(): Promise<void>;
  linksStart(): Promise<void>;
}

export function bootSteps(d: BootDeps): BootStep[] {
  const s = (name: string, mode: BootMode, run: () => unknown): BootStep => ({ name, mode, run });
  return [
    s('platform', 'wait', () => d.probePlatform()),
    s('settings', 'wait', () => d.loadSettings()),
    s('video visibility', 'sync', () => d.videoVisibility()),
    s('reading mode', 'sync', () => d.readingResume()),
    s('folder order', 'sync', () => d.folderOrder()),
    s('key status', 'wait', () => d.keyStatus()),
    s('prune-keyless', 'sync', () => d.pruneKeyless()),
    s('custom-first', 'sync', () => d.customFirst()),
    s('key status again', 'wait', () => d.keyStatusAgain()),
    s('qs-keys-1', 'sync', () => d.quickKeys()),
    s('library', 'wait', () => d.libraryLoad()),
    s('library place', 'sync', () => d.libraryResume()),
    s('now playing', 'sync', () => d.nowPlaying()),
    s('lyrics', 'sync', () => d.lyrics()),
    s('ai chat', 'sync', () => d.aiChat()),
    s('lyrics translation', 'sync', () => d.lyricsTranslation()),
    s('queue', 'wait', () => d.queueRestore()),
    s('booted', 'sync', () => d.booted()),
    s('sync start', 'start', () => d.syncStart()),
    s('links', 'start', () => d.linksStart()),
  ];
}

/**
 * Runs the steps in order. A step that fails is reported and the boot goes on, so the splash
 * always gives way and the stores that did start keep working.
 */
export async function runBoot(steps: readonly BootStep[], onFail: (step: string, err: unknown) => void): Promise<void> {
  for (const step of steps) {
    try {
      const r = step.run();
      if (step.mode === 'wait') await r;
      else if (step.mode === 'start') Promise.resolve(r).catch((e: unknown) => onFail(step.name, e));
    } catch (e) {
      onFail(step.name, e);
    }
  }
}

type PlaceKey = 'sel' | 'open' | 'query' | 'fav' | 'onlyPl' | 'onlyClip';
const PLACE_KEYS: PlaceKey[] = ['sel', 'open', 'query', 'fav', 'onlyPl', 'onlyClip'];
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The place to store after the library view moved, or null when the stored one still holds. */
export function nextLibAt(stored: LibraryPlace | undefined, place: LibraryPlace): LibraryPlace | null {
  if (stored && PLACE_KEYS.every((k) => same(stored[k], place[k]))) return null;
  const keepTop = !!stored && same(stored.sel, place.sel) && same(stored.open, place.open);
  return { ...place, top: keepTop ? stored.top : 0 };
}

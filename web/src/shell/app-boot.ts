// The page's start and its life across hide, show and close: the boot steps in their order,
// the writes and sync pushes when the window hides, and the flush the shell waits for on close.

import { bootSteps, runBoot } from './boot';
import { platformInfo, probePlatform } from './platform.svelte';
import { seams } from './seams.svelte';
import { settings, SETTINGS_SAVE_FAILED } from './settings.svelte';
import { treadmill } from './treadmill.svelte';
import { ui } from './ui.svelte';

export const SYNC_POLL_MS = 6000;

function bootFailed(step: string, err: unknown): void {
  console.error('boot step failed', step, err);
  ui.error(err, `시작 중 오류 (${step})`);
}

/**
 * Resolves once the frame after the call has been painted, or after `limit` ms at the latest:
 * a hidden window paints no frame.
 */
export function afterNextPaint(limit = 1000): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limit);
    // Frame callbacks run before the frame is painted; a task queued from one runs after it.
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

/** Runs every boot step in order; `booted` is called where the splash gives way to the page. */
export async function bootApp(booted: () => void): Promise<void> {
  const b = seams.boot;
  await runBoot(
    bootSteps({
      probePlatform,
      // The library's files are read while the key status steps wait on the keychain, and the
      // library text is parsed in the second wait, once the keychain has been asked again.
      loadSettings: async () => {
        await settings.load();
        b.libraryPrefetch?.();
      },
      videoVisibility: () => {
        ui.videoHidden = settings.s.npVisual !== 'video';
      },
      readingResume: () => treadmill.resume(),
      folderOrder: () => b.folderOrder?.(settings.s.folderSort === 'name'),
      keyStatus: async () => b.keyStatusRefresh?.(),
      keyStatusAgain: async () => {
        const asked = b.keyStatusRefresh?.();
        b.libraryParseAhead?.();
        await asked;
      },
      pruneKeyless: () => b.pruneKeylessProviders?.(platformInfo.mobile),
      customFirst: () => b.migrateCustomFirst?.(platformInfo.mobile),
      quickKeys: () => b.migrateQuickKeys?.(),
      libraryLoad: async () => b.libraryLoad?.(),
      libraryResume: () => b.libraryResume?.(settings.s.libAt),
      nowPlaying: () => b.nowPlayingInit?.(),
      lyrics: () => b.lyricsInit?.(),
      aiChat: () => b.aiChatInit?.(),
      lyricsTranslation: () => b.watchLyricsTranslation?.(),
      queueRestore: async () => b.playerRestore?.(),
      booted,
      // The first round builds and compares the whole library's records: begun before the
      // first frame, it could hold the rows off the screen.
      syncStart: async () => {
        await afterNextPaint();
        await seams.sync?.run('start');
      },
      linksStart: async () => b.linksStart?.(),
    }),
    bootFailed,
  );
}

export async function onVisibility(): Promise<void> {
  const sync = seams.sync;
  if (document.hidden) {
    await settings.flush();
    if (sync) {
      await sync.pushNow().catch(() => {});
      sync.background();
    }
    return;
  }
  void sync?.run('resume');
  treadmill.resume();
}

const CLOSE_QUESTION = '지금 닫으면 저장하지 못한 변경이 사라집니다. 닫을까요?';

/**
 * Everything with a delayed write is written now; the shell waits for this before closing.
 * A text answered is a question the shell asks first: stores could not write what they hold.
 */
export async function flushAll(): Promise<string | null> {
  await Promise.allSettled([settings.flush(), ...seams.flushers.map((f) => Promise.resolve().then(f))]);
  const lost = [...seams.closeHolds.map((hold) => hold()), settings.saveError ? `${SETTINGS_SAVE_FAILED}: ${settings.saveError}` : null].filter((l) => !!l);
  return lost.length ? `${lost.join('\n')}\n${CLOSE_QUESTION}` : null;
}

// The rules of playback control that need no player: the recovery timings, what to do about a
// pause nobody asked for, the clamps of seek and volume and the texts of player errors.

export const DEFAULT_NUDGES = [0, 300, 1000, 2500] as const;
export const WATCH_NUDGES = [2500, 6000, 12000] as const;
export const START_WATCH_MS = 20_000;
export const OFF_PAUSE_GIVEUP_MS = 60_000;
/** A pause this soon after the document was hidden is the system's doing. */
export const HIDDEN_PAUSE_MS = 4000;
/** The document hidden this soon after an unexpected pause: the hiding caused it. */
export const PAUSE_THEN_HIDDEN_MS = 2000;
/** An unexpected pause on screen is taken as the user's after this long. */
export const ACCEPT_PAUSE_MS = 2500;
export const AUTO_SKIP_MS = 2500;
/** A time report this long after the last queue write saves the position. */
export const TIME_SAVE_MS = 10_000;
export const SAVE_DELAY_MS = 300;
/** Seeks stop this short of the known duration, so a seek never ends the track. */
export const SEEK_END_MARGIN = 0.5;
/** `prev` restarts the track after this many seconds. */
export const PREV_RESTART_S = 3;

export type PauseAction = 'nudge' | 'giveup' | 'accept' | 'none';

export interface PauseFacts {
  keepPlaying: boolean;
  /** Milliseconds since the document became hidden; null while it is visible. */
  hiddenAgoMs: number | null;
  /** Hidden document or the host's screen-off flag. */
  offscreen: boolean;
  /** A start watchdog runs for the current entry. */
  watching: boolean;
  docHidden: boolean;
}

/** What an unexpected pause calls for: the first rule that fits. */
export function pauseAction(f: PauseFacts): PauseAction {
  if (f.keepPlaying && f.hiddenAgoMs !== null && f.hiddenAgoMs < HIDDEN_PAUSE_MS) return 'nudge';
  if (f.offscreen && f.keepPlaying && f.watching) return 'nudge';
  if (f.offscreen && f.keepPlaying) return 'giveup';
  if (!f.docHidden) return 'accept';
  return 'none';
}

export function seekTarget(seconds: number, duration: number): number {
  if (duration > 0) return Math.max(0, Math.min(seconds, duration - SEEK_END_MARGIN));
  return Math.max(0, seconds);
}

export function clampVolume(v: number): number {
  return Math.max(0, Math.min(100, Math.round(v)));
}

const EMBED_BLOCKED = '영상 소유자가 다른 앱에서의 재생(임베드)을 막아 두었습니다';

/** The text the video slot shows for a player error code. */
export function embedErrorText(code: number): string {
  switch (code) {
    case 101:
    case 150:
      return EMBED_BLOCKED;
    case 100:
      return '영상을 찾을 수 없습니다(삭제 또는 비공개)';
    case 2:
      return '잘못된 영상 ID입니다';
    case 5:
      return '이 기기에서 재생할 수 없는 영상입니다';
    default:
      return `재생 오류 (${code})`;
  }
}

/** The high-quality thumbnail of a medium one, for media controls. */
export const highThumb = (thumb: string): string => thumb.replace('mqdefault', 'hqdefault');

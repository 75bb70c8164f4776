// The window messages between the main page and the player page (web/public/player.html).
// Every message is a plain object whose `tt` names its type; both sides post with the target
// origin "*" and each acts only on messages from the one window it talks to.

/** Player states of the video site's IFrame player. */
export const PlayerState = {
  unstarted: -1,
  ended: 0,
  playing: 1,
  paused: 2,
  buffering: 3,
  cued: 5,
} as const;

/** Commands of the main page. In "vol", `v` is the volume (0-100), not a video id. */
export type PlayerCommand =
  | { tt: 'load'; v: string; start: number; autoplay: boolean }
  | { tt: 'vol'; v: number }
  | { tt: 'play' }
  | { tt: 'pause' }
  | { tt: 'stop' }
  | { tt: 'seek'; t: number }
  | { tt: 'rate'; r: number };

/** Reports of the player page; each carries the id of the video it last loaded as `v`. */
export type PlayerReport =
  | { tt: 'ready'; v: string }
  | { tt: 'state'; v: string; s: number; buf: number }
  | { tt: 'meta'; v: string; title: string; author: string }
  | { tt: 'time'; v: string; t: number; d: number }
  | { tt: 'err'; v: string; code: number }
  | { tt: 'diag'; v: string; k: 'q'; q: string }
  | { tt: 'diag'; v: string; k: 'tickgap'; ms: number }
  | { tt: 'diag'; v: string; k: 'stall'; ms: number; t: number; buf: number }
  /** The IFrame player API could not be loaded (no network): nothing will play. */
  | { tt: 'diag'; v: string; k: 'api' };

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

export function isVideoId(v: unknown): v is string {
  return typeof v === 'string' && VIDEO_ID.test(v);
}

/** The player page's address: the loopback server when it has a port, else the page's own asset. */
export function playerPageUrl(port: number | null | undefined): string {
  return typeof port === 'number' && port > 0 ? `http://localhost:${port}/player` : '/player.html';
}

export const PLAYER_FRAME_TITLE = 'YouTube player';
/** The player page's own words when the video site's player script does not load. */
export const PLAYER_UNAVAILABLE = 'YouTube 플레이어를 불러오지 못했습니다. 인터넷 연결을 확인해 주세요.';
export const PLAYER_FRAME_ALLOW = 'autoplay; encrypted-media; picture-in-picture; fullscreen';

/**
 * The data of a window message when it comes from the player frame's window and is an
 * object; null otherwise, so other frames and windows cannot pose as the player.
 */
export function reportFrom(
  e: { source: unknown; data: unknown },
  playerWindow: unknown,
): Record<string, unknown> | null {
  if (playerWindow == null || e.source !== playerWindow) return null;
  const d = e.data;
  return d !== null && typeof d === 'object' && !Array.isArray(d) ? (d as Record<string, unknown>) : null;
}

/** Posts one command to the player window; without a window, or when posting fails, nothing happens. */
export function sendToPlayer(win: Pick<Window, 'postMessage'> | null, cmd: PlayerCommand): void {
  if (!win) return;
  try {
    win.postMessage(cmd, '*');
  } catch {
    /* the frame is gone or not ready: the engine's watchdogs cover a lost command */
  }
}

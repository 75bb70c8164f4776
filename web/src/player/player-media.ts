// What the engine reads of the page's surroundings (visibility, the host's screen-off flag, the
// connection) and what it tells them back: the web view's media session and the host's
// now-playing report. Every global is read at call time, so tests can stand in for them.

import { compact, type NetInfo } from './player-logs';
import { highThumb } from './playback';
import type { QueueTrack } from './queue';

interface MediaSessionLike {
  metadata: unknown;
  playbackState: string;
  setActionHandler(action: string, handler: ((d: { seekOffset?: number }) => void) | null): void;
}

type MediaMetadataCtor = new (init: Record<string, unknown>) => unknown;

export interface HostWindow {
  __qlrOff?: boolean;
  __media?: (action: string, arg?: unknown) => void;
  QlrNative?: { nowPlaying?: (json: string) => void };
}

export const doc = (): Document | undefined => (typeof document === 'undefined' ? undefined : document);
const win = (): HostWindow | undefined => (typeof window === 'undefined' ? undefined : (window as unknown as HostWindow));
const nav = (): { mediaSession?: MediaSessionLike; connection?: Record<string, unknown> } | undefined =>
  typeof navigator === 'undefined' ? undefined : (navigator as unknown as { mediaSession?: MediaSessionLike });

/** The document is hidden or the host reports the screen off; false without a document. */
export function isOffscreen(): boolean {
  const d = doc();
  if (!d) return false;
  return d.visibilityState === 'hidden' || win()?.__qlrOff === true;
}

export function netInfo(): NetInfo | undefined {
  const c = nav()?.connection;
  if (!c) return undefined;
  return compact({
    type: typeof c.type === 'string' ? c.type : undefined,
    eff: typeof c.effectiveType === 'string' ? c.effectiveType : undefined,
    dl: typeof c.downlink === 'number' ? c.downlink : undefined,
    rtt: typeof c.rtt === 'number' ? c.rtt : undefined,
  });
}

/** What the media controls show of the engine. */
export interface NowPlayingFacts {
  current: QueueTrack | null;
  /** The queue's name, shown as the album. */
  album: string;
  playing: boolean;
  keepPlaying: boolean;
  time: number;
  duration: number;
  hasNext: boolean;
}

export type MediaHandlers = Record<string, (d: { seekOffset?: number }) => void>;

/** Brings the media session and the host's report up to date with `f`. */
export function publishNowPlaying(f: NowPlayingFacts, handlers: MediaHandlers): void {
  const ms = nav()?.mediaSession;
  const cur = f.current;
  if (ms) {
    try {
      const Meta = (globalThis as { MediaMetadata?: MediaMetadataCtor }).MediaMetadata;
      ms.metadata =
        cur && Meta
          ? new Meta({
              title: cur.title,
              artist: cur.channel,
              album: f.album,
              artwork: [{ src: highThumb(cur.thumb), sizes: '480x360', type: 'image/jpeg' }],
            })
          : null;
      ms.playbackState = f.playing ? 'playing' : 'paused';
      for (const [action, fn] of Object.entries(handlers)) {
        try {
          ms.setActionHandler(action, fn);
        } catch {
          /* an action this web view does not know */
        }
      }
    } catch {
      /* media controls are a courtesy */
    }
  }
  reportToHost(f);
}

function reportToHost(f: NowPlayingFacts): void {
  const hostObj = win()?.QlrNative;
  if (!hostObj || typeof hostObj.nowPlaying !== 'function') return;
  const cur = f.current;
  try {
    hostObj.nowPlaying(
      JSON.stringify({
        active: !!cur && (f.keepPlaying || f.playing),
        playing: f.playing,
        title: cur?.title ?? '',
        artist: cur?.channel ?? '',
        album: f.album,
        art: cur ? highThumb(cur.thumb) : '',
        pos: f.time,
        dur: f.duration,
        hasNext: f.hasNext,
      }),
    );
  } catch {
    /* the host hook failed: nothing to do */
  }
}

import { describe, expect, it, vi } from 'vitest';
import { FollowBurst, frameStyle, placeFrame, resolvePlayerUrl, type Placement } from './player-frame';

const slotAt = (left: number, top: number, width: number, height: number, isConnected = true) => ({
  isConnected,
  getBoundingClientRect: () => ({ left, top, width, height }) as DOMRect,
});

describe('frame placement', () => {
  const base: Placement = { slot: slotAt(10, 20, 640, 360), hideVideo: false, offscreen: false, hasTrack: true, error: null };
  it('lays the frame over a visible slot of the current track', () => {
    expect(placeFrame(base)).toEqual({ left: 10, top: 20, width: 640, height: 360 });
    expect(frameStyle(placeFrame(base))).toBe('left:10px;top:20px;width:640px;height:360px');
  });
  it.each<[string, Partial<Placement>]>([
    ['no slot', { slot: null }],
    ['the video hidden', { hideVideo: true }],
    ['off-screen', { offscreen: true }],
    ['a slot no longer in the document', { slot: slotAt(0, 0, 640, 360, false) }],
    ['no current track', { hasTrack: false }],
    ['a player error', { error: 150 }],
    ['an error of -1 is still an error', { error: -1 }],
    ['a slot 2 px wide', { slot: slotAt(0, 0, 2, 360) }],
    ['a slot 2 px high', { slot: slotAt(0, 0, 640, 2) }],
    ['a collapsed slot', { slot: slotAt(0, 0, 0, 0) }],
  ])('parks the frame with %s', (_, change) => {
    expect(placeFrame({ ...base, ...change })).toBeNull();
    expect(frameStyle(null)).toBe('');
  });
  it('places a slot just over 2 px', () => {
    expect(placeFrame({ ...base, slot: slotAt(0, 0, 2.5, 2.5) })).toEqual({ left: 0, top: 0, width: 2.5, height: 2.5 });
  });
});

describe('player page address', () => {
  it('uses the loopback server inside the application and the asset outside it', async () => {
    const port = vi.fn(async () => 40123);
    await expect(resolvePlayerUrl(true, port)).resolves.toBe('http://localhost:40123/player');
    await expect(resolvePlayerUrl(true, async () => 0)).resolves.toBe('/player.html');
    await expect(resolvePlayerUrl(false, port)).resolves.toBe('/player.html');
    expect(port).toHaveBeenCalledTimes(1);
  });
  it('gives no address when the server cannot start', async () => {
    await expect(resolvePlayerUrl(true, () => Promise.reject('player server bind: denied'))).rejects.toBe(
      'player server bind: denied',
    );
  });
});

describe('following the slot', () => {
  function frames() {
    let now = 0;
    let queued: (() => void)[] = [];
    return {
      clock: {
        now: () => now,
        raf: (fn: () => void) => queued.push(fn),
        caf: () => (queued = []),
      },
      /** Runs one animation frame, 16 ms after the last. */
      frame() {
        now += 16;
        const run = queued;
        queued = [];
        run.forEach((f) => f());
      },
      get pending() {
        return queued.length;
      },
    };
  }

  it('steps now and at every frame for 700 ms, and a newer burst extends it', () => {
    const f = frames();
    const step = vi.fn();
    const burst = new FollowBurst(step, 700, f.clock);
    burst.start();
    expect(step).toHaveBeenCalledTimes(1);
    let n = 0;
    while (f.pending && n < 100) {
      f.frame();
      n++;
      if (n === 20) burst.start(); // at 320 ms: runs until 1020 ms, with no second frame loop
      expect(f.pending).toBeLessThanOrEqual(1);
    }
    expect(n).toBe(64); // frames up to the first one past 1020 ms
    expect(step).toHaveBeenCalledTimes(1 + 64 + 1);
  });

  it('stops at once when told', () => {
    const f = frames();
    const step = vi.fn();
    const burst = new FollowBurst(step, 700, f.clock);
    burst.start();
    f.frame();
    burst.stop();
    f.frame();
    expect(step).toHaveBeenCalledTimes(2);
    expect(f.pending).toBe(0);
  });
});

import { afterEach, beforeAll, expect, it, vi } from 'vitest';
import { installFakeHost } from './fake-host';

beforeAll(async () => {
  installFakeHost();
  await import('./app-boot');
}, 60_000);

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// Work that must not hold the first screen back waits for the frame after it, and never for
// longer than the limit: a hidden window paints no frame.
it.each([
  ['the frame is painted', true, 20],
  ['no frame comes', false, 1000],
])('waits until %s', async (_what, frames, settlesAt) => {
  vi.useFakeTimers();
  const callbacks: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => callbacks.push(cb));
  const { afterNextPaint } = await import('./app-boot');
  let settled = -1;
  const start = Date.now();
  void afterNextPaint(1000).then(() => (settled = Date.now() - start));
  expect(callbacks).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(20);
  expect(settled).toBe(-1);
  if (frames) callbacks[0](performance.now());
  await vi.advanceTimersByTimeAsync(2000);
  expect(settled).toBe(settlesAt);
});

// Closing waits for every flush; the stores that still could not write what they hold make
// the question the shell asks before the window goes, and nothing is asked once they could.
it('answers the question of the stores that could not save, after every flush', async () => {
  const { flushAll } = await import('./app-boot');
  const { seams } = await import('./seams.svelte');
  let saved = false;
  let flushed = 0;
  seams.flushers.push(async () => {
    await Promise.resolve();
    flushed++;
  });
  seams.closeHolds.push(() => (saved ? null : '라이브러리를 저장하지 못했습니다: disk full'));
  seams.closeHolds.push(() => null);
  seams.closeHolds.push(() => (saved ? null : '백업을 저장하지 못했습니다: disk full'));
  try {
    expect(await flushAll()).toBe('라이브러리를 저장하지 못했습니다: disk full\n백업을 저장하지 못했습니다: disk full\n지금 닫으면 저장하지 못한 변경이 사라집니다. 닫을까요?');
    expect(flushed).toBe(1);
    saved = true;
    expect(await flushAll()).toBeNull();
    expect(flushed).toBe(2);
  } finally {
    seams.flushers.pop();
    seams.closeHolds.splice(-3);
  }
});

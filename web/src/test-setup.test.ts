import { describe, expect, inject, it, vi } from 'vitest';

const later = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

describe('waits in page tests', () => {
  // Something that takes longer than the 1 s these waits give by default, as a busy machine can.
  it.each<[string, (met: () => boolean) => Promise<unknown>]>([
    ['vi.waitFor', (met) => vi.waitFor(() => expect(met()).toBe(true))],
    ['vi.waitUntil', (met) => vi.waitUntil(met)],
    ['expect.poll', (met) => expect.poll(met).toBe(true)],
  ])('%s waits out something slower than a second', async (_what, wait) => {
    let met = false;
    setTimeout(() => (met = true), 1_200);
    await wait(() => met);
    expect(met).toBe(true);
  });

  // A check meant to give up early still does, long before the suite's limit, with its own failure.
  it.each<[string, () => Promise<unknown>, RegExp]>([
    ['vi.waitFor with a number', () => vi.waitFor(() => expect('never').toBe('met'), 100), /expected 'never' to be 'met'/],
    ['vi.waitFor with options', () => vi.waitFor(() => expect('never').toBe('met'), { timeout: 100 }), /expected 'never' to be 'met'/],
    ['vi.waitUntil', () => vi.waitUntil(() => false, { timeout: 100 }), /Timed out in waitUntil/],
    ['expect.poll', () => expect.poll(() => 'never', { timeout: 100 }).toBe('met'), /expected 'never' to be 'met'/],
  ])('%s given its own limit keeps it', async (_what, wait, failure) => {
    const outcome = await Promise.race([
      wait().then(() => 'met', (e: unknown) => e),
      later(inject('waitLimitMs') / 2).then(() => 'still waiting'),
    ]);
    expect(String(outcome)).toMatch(failure);
  });
});

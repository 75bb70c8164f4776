import { describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { LazyCode, lazyModule, lazyView, preloadView, viewReady } from './lazy.svelte';

const Plain = (() => {}) as unknown as Component;

describe('split-off views', () => {
  it('fetches once however often it is asked, and tries again after a failed fetch', async () => {
    const fetch = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValue('code');
    const code = new LazyCode(fetch);
    await expect(code.load()).rejects.toThrow('offline');
    expect(code.value).toBeNull();
    const [a, b] = await Promise.all([code.load(), code.load()]);
    expect([a, b, code.value]).toEqual(['code', 'code', 'code']);
    await code.load();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('is ready only once its code is here; a view that is not split off is ready at once', async () => {
    const view = lazyView(async () => ({ default: Plain }));
    expect([viewReady(view), viewReady(Plain), viewReady(undefined)]).toEqual([false, true, false]);
    await preloadView(view);
    await preloadView(Plain);
    await preloadView(undefined);
    expect(viewReady(view)).toBe(true);
  });

  it('fetches a module of several views once for all of them', async () => {
    const load = vi.fn(async () => ({ A: Plain, B: Plain }));
    const mod = lazyModule(load);
    const a = mod.view('A');
    const b = mod.view('B');
    await Promise.all([preloadView(a), preloadView(b), mod.load()]);
    expect([viewReady(a), viewReady(b), load.mock.calls.length]).toEqual([true, true, 1]);
  });
});

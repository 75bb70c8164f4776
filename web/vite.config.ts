import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';

const WAIT_LIMIT_MS = 20_000;

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  plugins: [svelte()],
  // The program serves the built page from its own scheme, so every reference is absolute.
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'safari16',
    modulePreload: { polyfill: false },
  },
  server: { port: 1430, strictPort: true, host: '127.0.0.1' },
  // Under Vitest a test in a page environment (jsdom) would get Svelte's server build, which
  // cannot mount a component.
  ...(process.env.VITEST ? { environments: { client: { resolve: { conditions: ['browser', 'module', 'development|production'] } } } } : {}),
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Some tests walk thousands of cases; on a busy two-core machine that is many seconds.
    testTimeout: 120_000,
    // A wait for something to happen (vi.waitFor, vi.waitUntil, expect.poll) gives up after
    // this long instead of their 1 s: enough for a busy two-core machine, and well inside the
    // test's own limit, so a wait that is never met still fails with what it was waiting for.
    // src/test-setup.ts gives it to the vi waits, which have no setting of their own.
    provide: { waitLimitMs: WAIT_LIMIT_MS },
    expect: { poll: { timeout: WAIT_LIMIT_MS } },
    setupFiles: ['src/test-setup.ts'],
  },
});

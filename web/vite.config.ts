import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';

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
  },
});

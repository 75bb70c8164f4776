// What the page benchmarks share: bundling an entry of the page's code into one script, and
// running a script in a bare WebKitGTK web view (the page's own engine) that reports one JSON text.
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '../web');

/** Bundles `entry` as the global `name` into `outDir`/bench.js and answers the script's text. */
export async function bundle(entry, name, outDir, { svelte = null } = {}) {
  const { build } = await import(pathToFileURL(join(web, 'node_modules/vite/dist/node/index.js')).href);
  const plugins = [];
  if (svelte) {
    const plugin = await import(pathToFileURL(join(web, 'node_modules/@sveltejs/vite-plugin-svelte/src/index.js')).href);
    plugins.push(plugin.svelte(svelte));
  }
  await build({
    configFile: false,
    root: web,
    logLevel: 'warn',
    publicDir: false,
    plugins,
    build: {
      outDir,
      emptyOutDir: false,
      target: 'safari16',
      lib: { entry, formats: ['iife'], name, fileName: () => 'bench.js' },
    },
  });
  return readFileSync(join(outDir, 'bench.js'), 'utf8');
}

/**
 * Runs `outDir`/bench.js in a bare web view and calls `call` with `report` in scope (a function
 * taking one object); answers that object, or { error } when no figures came within
 * `timeoutSeconds`; `size` is the window's [width, height] (800 by 600 when not given). The page also has `benchCpuTime()`, answering (as a promise) the CPU time in ms
 * the web process's main thread has used so far.
 */
export function runInBareWebView(outDir, call, { timeoutSeconds = 600, size = null } = {}) {
  const page = join(outDir, 'bench.html');
  writeFileSync(
    page,
    `<!doctype html><meta charset="utf-8"><body><script src="bench.js"></script><script>
      const report = (r) => webkit.messageHandlers.bench.postMessage(JSON.stringify(r));
      // The CPU time the web process's main thread has used so far, in ms.
      globalThis.benchCpuTime = () => webkit.messageHandlers.cpu.postMessage('');
      setTimeout(() => {
        try { ${call}; }
        catch (e) { report({ error: String(e) }); }
      }, 100);
    </script></body>`,
  );
  const runner = join(outDir, 'webview_run');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', runner, join(here, 'library-format/webview_run.c'), ...flags], { stdio: 'inherit' });
  const cmd = [runner, page, String(timeoutSeconds), ...(size ? size.map(String) : [])];
  if (!process.env.DISPLAY) cmd.unshift('xvfb-run', '-a');
  const out = spawnSync(cmd[0], cmd.slice(1), {
    encoding: 'utf8',
    env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    timeout: (timeoutSeconds + 300) * 1000,
  });
  const line = out.stdout.trim().split('\n').pop() ?? '';
  if (out.status !== 0 || !line.startsWith('{')) return { error: `no figures (${out.stderr.trim().split('\n').pop() ?? out.status})` };
  return JSON.parse(line);
}

// Rendering a streamed AI answer in a WebKitGTK web view (the page's own engine): a 6,000-
// character answer with tables and code, arriving in 200 pieces, rendered again after each piece
// (see bench.svelte.ts for what each figure holds). Target: the whole answer's rendering and
// sanitising, summed over the 200 pieces, at most 100 ms.
// Usage: node bench/ai/run.mjs   (needs the web packages installed, a C compiler, the WebKitGTK
// development files, and a display or xvfb-run)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '../../web');
const work = mkdtempSync(join(tmpdir(), 'qlr-aibench-'));

try {
  const { build } = await import(pathToFileURL(join(web, 'node_modules/vite/dist/node/index.js')).href);
  const { svelte } = await import(pathToFileURL(join(web, 'node_modules/@sveltejs/vite-plugin-svelte/src/index.js')).href);
  await build({
    configFile: false,
    root: web,
    logLevel: 'warn',
    publicDir: false,
    plugins: [svelte({ configFile: false, compilerOptions: { runes: true } })],
    build: {
      outDir: work,
      emptyOutDir: false,
      target: 'safari16',
      lib: { entry: join(here, 'bench.svelte.ts'), formats: ['iife'], name: 'aiBench', fileName: () => 'bench.js' },
    },
  });
  readFileSync(join(work, 'bench.js'));
  const page = join(work, 'bench.html');
  writeFileSync(
    page,
    `<!doctype html><meta charset="utf-8"><body><script src="bench.js"></script><script>
      setTimeout(() => {
        try { aiBench.runBench((r) => webkit.messageHandlers.bench.postMessage(JSON.stringify(r))); }
        catch (e) { webkit.messageHandlers.bench.postMessage(JSON.stringify({ error: String(e) })); }
      }, 100);
    </script></body>`,
  );
  // The bare web view runner of the library file figures.
  const runner = join(work, 'webview_run');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', runner, join(here, '../library-format/webview_run.c'), ...flags], { stdio: 'inherit' });
  const load = loadavg()[0].toFixed(1);
  const cmd = process.env.DISPLAY ? [runner, page] : ['xvfb-run', '-a', runner, page];
  const out = spawnSync(cmd[0], cmd.slice(1), {
    encoding: 'utf8',
    env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    timeout: 900_000,
  });
  const line = out.stdout.trim().split('\n').pop() ?? '';
  if (out.status !== 0 || !line.startsWith('{')) {
    console.log(`web view: no figures (${out.stderr.trim().split('\n').pop() ?? out.status})`);
  } else {
    const r = JSON.parse(line);
    if (r.error) {
      console.log(`web view: ${r.error}`);
    } else {
      const ms = (v) => `${v.toFixed(1)} ms`;
      console.log(`streamed answer: ${r.chars} characters (${r.tables} tables, ${r.codeBlocks} code blocks) in ${r.pieces} pieces, whole text rendered after each piece`);
      console.log(`  rendering and sanitising, summed over the pieces:   median ${ms(r.renderMs)} of ${r.runs} runs (min ${ms(r.renderMin)}, max ${ms(r.renderMax)})  target <= 100 ms`);
      console.log(`  the Markdown component, its DOM updated each piece: median ${ms(r.componentMs)}`);
      console.log(`  ... and the page laid out after each piece:         median ${ms(r.layoutMs)}`);
      console.log(`  machine: ${cpus().length} cores, load average ${load} at the start, ${loadavg()[0].toFixed(1)} at the end`);
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

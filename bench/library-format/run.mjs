// Library file figures in Node and in a WebKitGTK web view (the page's own engine).
// Usage: node bench/library-format/run.mjs   (needs the web packages installed; the web view
// part needs a C compiler and the WebKitGTK development files, and a display or xvfb-run)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '../../web');
const work = mkdtempSync(join(tmpdir(), 'qlr-libbench-'));

try {
  const { build } = await import(pathToFileURL(join(web, 'node_modules/vite/dist/node/index.js')).href);
  await build({
    configFile: false,
    root: web,
    logLevel: 'warn',
    publicDir: false,
    build: {
      outDir: work,
      emptyOutDir: false,
      target: 'safari16',
      lib: { entry: join(here, 'bench.ts'), formats: ['iife'], name: 'libBench', fileName: () => 'bench.js' },
    },
  });
  const script = readFileSync(join(work, 'bench.js'), 'utf8');

  const show = (engine, r) => {
    console.log(`${engine}: ${r.nodes} nodes, ${(r.bytes / 1e6).toFixed(1)} MB of text`);
    console.log(`  read  (parse + tree build) ${r.parseMs} ms, JSON.parse of the lines ${r.jsonParseMs} ms: ${r.parseRatio}x (target < 2x)`);
    console.log(`  write (keys kept)          ${r.writeMs} ms, JSON.stringify of the lines ${r.jsonStringifyMs} ms: ${r.writeRatio}x (target < 2x)`);
    console.log(`  write (all keys new)       ${r.writeFreshKeysMs} ms`);
  };

  const lib = new Function(`${script}; return libBench;`)();
  lib.runBench((r) => show(`Node ${process.version}`, r));

  const page = join(work, 'bench.html');
  writeFileSync(
    page,
    `<!doctype html><meta charset="utf-8"><script src="bench.js"></script><script>
      setTimeout(() => {
        try { libBench.runBench((r) => webkit.messageHandlers.bench.postMessage(JSON.stringify(r))); }
        catch (e) { webkit.messageHandlers.bench.postMessage(JSON.stringify({ error: String(e) })); }
      }, 100);
    </script>`,
  );
  const runner = join(work, 'webview_run');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', runner, join(here, 'webview_run.c'), ...flags], { stdio: 'inherit' });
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
    if (r.error) console.log(`web view: ${r.error}`);
    else show('WebKitGTK web view', { ...r });
    if (!r.error) console.log(`  web view target: each under 300 ms`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

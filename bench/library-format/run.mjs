// Library file figures in Node and in a WebKitGTK web view (the page's own engine).
// Usage: node bench/library-format/run.mjs   (needs the web packages installed; the web view
// part needs a C compiler and the WebKitGTK development files, and a display or xvfb-run)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle, runInBareWebView } from '../webview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'qlr-libbench-'));

try {
  const script = await bundle(join(here, 'bench.ts'), 'libBench', work);

  const show = (engine, r) => {
    console.log(`${engine}: ${r.nodes} nodes, ${(r.bytes / 1e6).toFixed(1)} MB of text`);
    console.log(`  read  (parse + tree build) ${r.parseMs} ms, JSON.parse of the lines ${r.jsonParseMs} ms: ${r.parseRatio}x (target < 2x)`);
    console.log(`  write (keys kept)          ${r.writeMs} ms, JSON.stringify of the lines ${r.jsonStringifyMs} ms: ${r.writeRatio}x (target < 2x)`);
    console.log(`  write (all keys new)       ${r.writeFreshKeysMs} ms`);
  };

  const lib = new Function(`${script}; return libBench;`)();
  lib.runBench((r) => show(`Node ${process.version}`, r));

  const r = runInBareWebView(work, 'libBench.runBench(report)');
  if (r.error) {
    console.log(`web view: ${r.error}`);
  } else {
    show('WebKitGTK web view', r);
    console.log(`  web view target: each under 300 ms`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

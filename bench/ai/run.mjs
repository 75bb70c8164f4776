// Rendering a streamed AI answer in a WebKitGTK web view (the page's own engine): a 6,000-
// character answer with tables and code, arriving in 200 pieces, rendered again after each piece
// (see bench.svelte.ts for what each figure holds). Target: the whole answer's rendering and
// sanitising, summed over the 200 pieces, at most 100 ms.
// Usage: node bench/ai/run.mjs   (needs the web packages installed, a C compiler, the WebKitGTK
// development files, and a display or xvfb-run)
import { mkdtempSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle, runInBareWebView } from '../webview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'qlr-aibench-'));

try {
  await bundle(join(here, 'bench.svelte.ts'), 'aiBench', work, { svelte: { configFile: false, compilerOptions: { runes: true } } });
  const load = loadavg()[0].toFixed(1);
  const r = runInBareWebView(work, 'aiBench.runBench(report)');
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
} finally {
  rmSync(work, { recursive: true, force: true });
}

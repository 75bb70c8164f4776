// A long AI answer streamed into the answer card in a WebKitGTK web view (the page's own engine):
// 60,000 characters in 2,000 pieces, one every 10 ms, while frames and click-like tasks are timed
// (see stream.svelte.ts for what each figure holds). Three answers in rounds: one paragraph with no
// blank line, one code block, and as the baseline the same paragraph lines with a blank line after
// every fourth. Target: frame gap p95 <= 50 ms and every click answered within 100 ms.
// Usage: node bench/ai/stream.mjs [ROUNDS]   (needs the web packages installed, a C compiler, the
// WebKitGTK development files, and a display or xvfb-run)
import { mkdtempSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle, runInBareWebView } from '../webview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'qlr-aistream-'));
const rounds = Number(process.argv[2]) || 2;

try {
  await bundle(join(here, 'stream.svelte.ts'), 'aiStream', work, { svelte: { configFile: false, compilerOptions: { runes: true, css: 'injected' } } });
  const load = loadavg()[0].toFixed(1);
  const r = runInBareWebView(work, `aiStream.runBench(report, ${rounds}).catch((e) => report({ error: String(e) }))`, { size: [800, 700] });
  if (r.error) {
    console.log(`web view: ${r.error}`);
  } else {
    const ms = (v) => `${Math.round(v)} ms`;
    console.log(`streamed answers: ${r.chars} characters in ${r.pieces} pieces, one every ${r.pieceMs} ms, ${r.rounds} rounds`);
    for (const [k, label] of [['paragraph', 'one paragraph, no blank line'], ['code', 'one code block'], ['blank', 'baseline: blank line every 4 lines']]) {
      const a = r[k];
      console.log(
        `  ${label.padEnd(36)} frame gap p95 ${ms(a.frameP95)} (max ${ms(a.frameMax)}, ${a.frames} frames)  ` +
          `click p95 ${ms(a.clickP95)} (max ${ms(a.clickMax)}, ${a.clicks} clicks)  ` +
          `stream ${a.streamMs.map((v) => (v / 1000).toFixed(1)).join(' / ')} s  end ${a.endMs.map(ms).join(' / ')}  final = renderMarkdown: ${a.exact}`,
      );
    }
    console.log(`  target: frame gap p95 <= 50 ms, clicks within 100 ms`);
    console.log(`  machine: ${cpus().length} cores, load average ${load} at the start, ${loadavg()[0].toFixed(1)} at the end`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

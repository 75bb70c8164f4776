// Library file figures in Node and in a WebKitGTK web view (the page's own engine).
// Usage: node bench/library-format/run.mjs
//   BEFORE=REV   also times the reader and writer as they stand at git revision REV, in the
//                same rounds (web/src/library taken from that revision into a temporary folder)
//   ROUNDS=N     timed rounds (default 15); ENGINES=webview or ENGINES=node runs only one engine
//   DETAIL=1     also prints every round's times
//   GC=1         a full collection before each timed call (in the web view through the
//                web-process extension gc_extension.c; see timeRounds in bench.ts for why not by default)
// (needs the web packages installed; the web view part needs a C compiler and the WebKitGTK
// development files, and a display or xvfb-run)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle, runInBareWebView } from '../webview.mjs';
import { loadAverage } from '../processes.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '../..');
const work = mkdtempSync(join(tmpdir(), 'qlr-libbench-'));
const rounds = Number(process.env.ROUNDS ?? 15);
const engines = (process.env.ENGINES ?? 'node,webview').split(',');
const collect = process.env.GC === '1';

try {
  const builds = { now: join(repo, 'web/src/library/format') };
  if (process.env.BEFORE) {
    const rev = process.env.BEFORE;
    const dir = join(work, 'before');
    mkdirSync(dir);
    const tar = execFileSync('git', ['-C', repo, 'archive', rev, 'web/src/library'], { maxBuffer: 1 << 28 });
    execFileSync('tar', ['-x', '-C', dir], { input: tar });
    builds[`at ${rev}`] = join(dir, 'web/src/library/format');
  }
  const entry = join(work, 'entry.ts');
  writeFileSync(
    entry,
    [
      `export { runBench } from ${JSON.stringify(join(here, 'bench'))};`,
      ...Object.values(builds).map((path, i) => `import * as b${i} from ${JSON.stringify(path)};`),
      `export const builds = { ${Object.keys(builds).map((name, i) => `${JSON.stringify(name)}: b${i}`).join(', ')} };`,
    ].join('\n'),
  );
  const script = await bundle(entry, 'libBench', work);

  const show = (engine, r) => {
    console.log(`${engine}: ${r.nodes} nodes, ${(r.bytes / 1e6).toFixed(1)} M characters of text, ${r.rounds} rounds, ${r.collected ? 'a full collection before each timed call' : 'no forced collections'}`);
    const a = r.agreement;
    console.log(`  this writer and tree builder against the plain ones on all ${r.nodes} nodes: ${a.differs.length ? `DIFFER in ${a.differs.join(', ')}` : 'the same bytes, keys and tree'} (checked in ${a.ms} ms)`);
    console.log(`  JSON.parse of the lines ${r.jsonParseMs} ms, JSON.stringify of the lines ${r.jsonStringifyMs} ms (medians)`);
    const line = (what, f) =>
      `      ${what.padEnd(18)} ${String(f.ms).padStart(7)} ms: ${f.ratio}x the baseline's median; each round against its own baseline: median ${f.roundRatio}x, ${f.roundRatioMin}-${f.roundRatioMax}x`;
    const block = (title, f) => {
      console.log(`    ${title}:`);
      console.log(line('wall clock', f.wall));
      if (f.cpu) console.log(line('CPU, main thread', f.cpu));
      if (f.faults) console.log(`      page faults, main thread (medians): ${f.faults.build}, the baseline ${f.faults.baseline}`);
    };
    for (const [name, b] of Object.entries(r.builds)) {
      console.log(`  ${name}:`);
      block('read (parse + tree build) against JSON.parse of each line, records only (target <= 2x)', b.read);
      block('write (keys kept, lines taken from the text read) against JSON.stringify of each record, a line each (target <= 2x)', b.write);
      block('plain write (keys kept, no text read, nothing made ahead) against the same JSON.stringify', b.plain);
      console.log(`    first write after a read (rank map filled then) ${b.writeFirstMs} ms, write (all keys new) ${b.writeFreshKeysMs} ms`);
      block('save after an edit, the lines made ahead in idle time, not timed (one item renamed) against the same JSON.stringify', b.edited);
    }
    if (process.env.DETAIL) {
      for (const [what, all] of Object.entries(r.samples)) {
        for (const [clock, byName] of Object.entries(all)) {
          for (const [name, ms] of Object.entries(byName)) console.log(`  ${what} ${clock} ${name}: ${ms.map((x) => Math.round(x)).join(' ')}`);
        }
      }
    }
  };
  const call = `libBench.runBench(report, libBench.builds, ${rounds}, ${collect}).catch((e) => report({ error: String(e) }))`;

  if (engines.includes('node')) {
    console.log(`load average ${loadAverage(1)}`);
    const lib = new Function(`${script}; return libBench;`)();
    await lib.runBench((r) => show(`Node ${process.version}`, r), lib.builds, rounds, collect);
  }
  if (engines.includes('webview')) {
    console.log(`load average ${loadAverage(1)}`);
    if (collect) {
      const extensions = join(work, 'extensions');
      mkdirSync(extensions);
      const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-web-extension-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
      execFileSync('cc', ['-O2', '-shared', '-fPIC', '-o', join(extensions, 'libbenchgc.so'), join(here, 'gc_extension.c'), ...flags], { stdio: 'inherit' });
      process.env.WEBVIEW_RUN_EXTENSIONS = extensions;
    }
    const r = runInBareWebView(work, call, { timeoutSeconds: 3600 });
    if (r.error) console.log(`web view: ${r.error}`);
    else show('WebKitGTK web view', r);
  }
  console.log(`load average ${loadAverage(1)}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}

// Memory at rest, 30 s after start, interleaved in rounds. Each round and library size starts
// together, each with a HOME of its own:
//  - the program (a test build) with a generated library of N nodes (bench/startup/library.mjs),
//  - the program with an empty library (a library file without nodes),
//  - a bare WebKitGTK window (bench_bare_page) and Chromium (--app, software rendering), both
//    showing the same page: a copy of the program's page as it showed that library (its
//    document with its styles and fonts, without its scripts and frames), taken once before
//    the rounds and served from a loopback server.
// Figures at 30 s: the UI process's anonymous memory (the goal: N nodes <= empty + 5x the
// library file), and each whole program counted as it would be alone (private pages, plus each
// mapping that shares pages counted once, whole: see aloneOf), with total PSS beside it. Every
// process of an arm's group counts, also those outside its tree (Chromium's crash handlers).
// Median of ROUNDS (10) rounds for every figure, and the rounds' own ratios. With BEFORE set,
// that build's program (with the library and with the empty one) starts in every round too.
// With MAPPINGS=DIR set, every process's mappings at the measurement are kept there, for
// bench/idle-memory/mappings.mjs to tell where the arms differ.
// Usage: [ROUNDS=N] [SIZES=1000,10000,100000] [AT_S=30] [BEFORE=BUILD-DIR] [MAPPINGS=DIR] node bench/idle-memory/run.mjs BUILD-DIR
//   (a test build with bench_bare_page built; needs a display; Chromium from /usr/bin/chromium)
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { has, sleep, startProgram, withOwnBus } from '../../tests/e2e/webdriver.mjs';
import { libraryText } from '../startup/library.mjs';
import { aloneOf, groupOf, loadAverage, memoryOf } from '../processes.mjs';
import { median } from '../stats.mjs';

// One bus with an unlocked keyring for the whole run, so no start waits on a keyring prompt.
const [busCmd, busArgs] = withOwnBus(process.execPath, process.argv.slice(1));
if (busCmd !== process.execPath) process.exit(spawnSync(busCmd, busArgs, { stdio: 'inherit' }).status ?? 1);

const build = resolve(process.argv[2] ?? 'build-test');
const program = join(build, 'src/quillora');
const before = process.env.BEFORE ? join(resolve(process.env.BEFORE), 'src/quillora') : null;
const bare = join(build, 'bench/idle-memory/bench_bare_page');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
if (!has(chromium)) throw new Error(`${chromium} is not installed (apt-get install chromium)`);
const rounds = Number(process.env.ROUNDS ?? 10);
const sizes = (process.env.SIZES ?? '1000,10000,100000').split(',').map(Number);
const atMs = Number(process.env.AT_S ?? 30) * 1000;
const [WIDTH, HEIGHT] = [1320, 860];
const dist = resolve(build, '../dist');
const work = mkdtempSync(join(tmpdir(), 'qlr-bench-idle-'));
const mib = (kb) => (kb / 1024).toFixed(0);
const EMPTY = `${JSON.stringify({ t: 'lib', app: 'harrowmint', kind: 'quillora', version: 3 })}\n`;
const libraries = new Map([[0, EMPTY], ...sizes.map((n) => [n, libraryText(n)])]);

function homeWith(text) {
  const home = mkdtempSync(join(work, 'home-'));
  const data = join(home, 'data/com.harrowmint.quillora');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, '.window-state.json'), JSON.stringify({ main: { width: WIDTH, height: HEIGHT, x: 0, y: 0 } }));
  if (text !== null) writeFileSync(join(data, 'library.jsonl'), text);
  return home;
}
const envOf = (home) => ({
  ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
  XDG_CONFIG_HOME: join(home, 'config'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1',
});

// ---- the page as the program showed it, once per size ----
const pages = new Map();
for (const n of sizes) {
  const home = homeWith(libraries.get(n));
  const { session } = await startProgram(program, { home, env: { XDG_DATA_HOME: join(home, 'data') } });
  try {
    await session.cmd('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    await session.waitFor(`return document.querySelectorAll('.lib .row').length > 0`, 120000);
    await sleep(2000);
    pages.set(n, await session.eval(`const doc = document.documentElement.cloneNode(true);
      for (const el of doc.querySelectorAll('script, iframe, link[rel="modulepreload"]')) el.remove();
      return '<!doctype html>\\n' + doc.outerHTML;`));
  } finally {
    await session.close();
  }
}
const types = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const page = /^\/page-(\d+)\.html$/.exec(path);
  if (page && pages.has(Number(page[1]))) {
    res.writeHead(200, { 'content-type': types['.html'] });
    return res.end(pages.get(Number(page[1])));
  }
  const file = normalize(join(dist, path));
  try {
    if (!file.startsWith(dist) || !statSync(file).isFile()) throw new Error('not here');
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  } catch {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pageUrl = (n) => `http://127.0.0.1:${server.address().port}/page-${n}.html`;

// ---- the rounds ----
function start(kind, n) {
  const home = homeWith(kind.startsWith('program') ? libraries.get(n) : null);
  const env = envOf(home);
  const args = {
    program: [program, []],
    'program before': [before, []],
    bare: [bare, [pageUrl(n), String(WIDTH), String(HEIGHT)]],
    chromium: [chromium, ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${join(home, 'chromium')}`, `--window-size=${WIDTH},${HEIGHT}`,
      '--window-position=0,0', `--app=${pageUrl(n)}`]],
  }[kind];
  const child = spawn(args[0], args[1], { env, stdio: 'ignore', detached: true });
  return { kind, n, child, home };
}
const mappingsDir = process.env.MAPPINGS ? resolve(process.env.MAPPINGS) : null;
if (mappingsDir) mkdirSync(mappingsDir, { recursive: true });
function keepMappings(run, pids, round) {
  for (const pid of pids) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim().replace(/[^\w.-]/g, '_');
      const threads = /^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? '?';
      const role = pid === run.child.pid ? 'ui' : comm;
      writeFileSync(join(mappingsDir, `r${round}-${run.n}-${run.kind.replace(' ', '_')}-${role}-${pid}.smaps`),
        `# threads ${threads}\n` + readFileSync(`/proc/${pid}/smaps`, 'utf8'));
    } catch { /* gone */ }
  }
}
function measure(run, round) {
  // Each arm is started as a group of its own: all of its processes, in its tree or not.
  const pids = groupOf(run.child.pid);
  if (mappingsDir) keepMappings(run, pids, round);
  return {
    ui: memoryOf(run.child.pid).anon,
    alone: aloneOf(pids),
    pss: pids.reduce((s, p) => s + memoryOf(p).pss, 0),
  };
}
async function stop(run) {
  const gone = new Promise((r) => run.child.once('exit', r));
  try {
    process.kill(-run.child.pid, 'SIGTERM');
  } catch { /* gone */ }
  await Promise.race([gone, sleep(10000)]);
  try {
    process.kill(-run.child.pid, 'SIGKILL');
  } catch { /* gone */ }
  await sleep(200);
  rmSync(run.home, { recursive: true, force: true });
}

const got = new Map();
const put = (key, value) => got.set(key, [...(got.get(key) ?? []), value]);
const loads = [];
console.log(`load average before: ${loadAverage()}`);
try {
  for (let round = 0; round < rounds; round++) {
    for (const n of sizes) {
      const runs = [start('program', 0), start('program', n), start('bare', n), start('chromium', n)];
      if (before) runs.push(start('program before', 0), start('program before', n));
      await sleep(atMs);
      loads.push(loadAverage());
      const [empty, ours, plain, browser, emptyBefore, oursBefore] = runs.map((r) => measure(r, round));
      if (before) {
        put(`${n} before ui`, oursBefore.ui);
        put(`${n} before empty ui`, emptyBefore.ui);
        put(`${n} before alone`, oursBefore.alone);
        put(`${n} before pss`, oursBefore.pss);
      }
      put(`empty ui`, empty.ui);
      put(`${n} ui`, ours.ui);
      put(`${n} empty ui`, empty.ui);
      for (const [name, m] of [['program', ours], ['bare', plain], ['chromium', browser]]) {
        put(`${n} ${name} alone`, m.alone);
        put(`${n} ${name} pss`, m.pss);
      }
      console.log(`round ${round + 1}, ${n} nodes (load ${loads.at(-1)}): UI anonymous ${mib(ours.ui)} MiB (empty library ${mib(empty.ui)}); ` +
        `alone: program ${mib(ours.alone)}, bare ${mib(plain.alone)}, Chromium ${mib(browser.alone)} MiB; ` +
        `PSS: program ${mib(ours.pss)}, bare ${mib(plain.pss)}, Chromium ${mib(browser.pss)} MiB` +
        (before ? `; before: UI anonymous ${mib(oursBefore.ui)} MiB (empty ${mib(emptyBefore.ui)}), alone ${mib(oursBefore.alone)} MiB` : ''));
      await Promise.all(runs.map(stop));
    }
  }
} finally {
  server.close();
  rmSync(work, { recursive: true, force: true });
}

console.log(`\nMemory at rest ${atMs / 1000} s after start, ${WIDTH}x${HEIGHT}, medians of ${rounds} rounds (each round's arms started together):`);
console.log('  the program runs its page with the library; the bare WebKitGTK window and Chromium show a static copy of what that page drew ' +
  '(its document, styles and fonts, without its scripts and frames), so they hold no script heap for the library');
for (const n of sizes) {
  const file = Buffer.byteLength(libraries.get(n));
  const ui = got.get(`${n} ui`), empty = got.get(`${n} empty ui`);
  const bound = median(empty) + 5 * file / 1024;
  console.log(`${n} nodes (library file ${(file / 1048576).toFixed(1)} MiB):`);
  console.log(`  UI process anonymous memory ${mib(median(ui))} MiB; empty library ${mib(median(empty))} MiB; ` +
    `goal <= empty + 5x file = ${mib(bound)} MiB: ${median(ui) <= bound ? 'met' : 'NOT met'} ` +
    `(per round ${ui.map(mib).join(' ')} | empty ${empty.map(mib).join(' ')})`);
  const alone = (k) => got.get(`${n} ${k} alone`), pss = (k) => got.get(`${n} ${k} pss`);
  const ratio = (a, b) => median(alone(a).map((x, i) => x / alone(b)[i])).toFixed(2);
  console.log(`  whole program alone ${mib(median(alone('program')))} MiB (PSS ${mib(median(pss('program')))}); ` +
    `bare WebKitGTK window, static copy of the page ${mib(median(alone('bare')))} MiB (PSS ${mib(median(pss('bare')))}); ` +
    `Chromium, static copy of the page ${mib(median(alone('chromium')))} MiB (PSS ${mib(median(pss('chromium')))})`);
  console.log(`  program / Chromium ${(median(alone('program')) / median(alone('chromium'))).toFixed(2)}x alone ` +
    `(rounds' own ratios ${ratio('program', 'chromium')}x; goal <= 0.8x), ${(median(pss('program')) / median(pss('chromium'))).toFixed(2)}x by PSS; ` +
    `program / bare window ${(median(alone('program')) / median(alone('bare'))).toFixed(2)}x alone ` +
    `(rounds' own ratios ${ratio('program', 'bare')}x; goal <= 1.3x), ${(median(pss('program')) / median(pss('bare'))).toFixed(2)}x by PSS`);
  if (before) {
    const b = (k) => got.get(`${n} before ${k}`);
    console.log(`  ${process.env.BEFORE}: UI anonymous ${mib(median(b('ui')))} MiB (empty ${mib(median(b('empty ui')))}); alone ${mib(median(b('alone')))} MiB ` +
      `(PSS ${mib(median(b('pss')))}), ${(median(b('alone')) / median(alone('chromium'))).toFixed(2)}x Chromium, ${(median(b('alone')) / median(alone('bare'))).toFixed(2)}x the bare window ` +
      `(per round UI ${b('ui').map(mib).join(' ')})`);
  }
  console.log(`    per round alone: program ${alone('program').map(mib).join(' ')} | bare ${alone('bare').map(mib).join(' ')} | Chromium ${alone('chromium').map(mib).join(' ')}`);
}
console.log(`load average at each measurement: ${loads.join(' | ')}`);
console.log(`load average after: ${loadAverage()}`);

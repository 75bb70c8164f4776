// Whole-program figures against bare WebKitGTK baselines, interleaved in one run:
//  - process start to the first answered command, against a bare window's first message;
//  - process start to the library rows' first metadata request with a 10,000-node library,
//    against the same bare window (the request is sent from an effect once the rows are in the
//    page, before they are painted: the figure is that request, not the rows on screen);
//  - in the page, once it is up and a second has passed: the trivial round trip (the command
//    app_platform, which answers the text "linux"; 50 to warm up, then 20 batches of 500, the
//    median of the batches' means) against the bare channel's one-character round trip in the
//    same batches, then a 1 MiB text argument echoed back (resolve_library_path; 3 to warm up,
//    then 15 groups of 5, the median of the groups' means) against the bare channel carrying
//    the same text (the page's clock counts whole milliseconds: a figure is a batch's mean). Both pages run the same
//    timing script, but for the call it times, started by their own window once the page has
//    loaded (QUILLORA_BENCH_SCRIPT in the program), with nothing driving either from outside;
//    each prints the script's answer. The arms take turns at going first from round to round;
//  - memory with the first page shown, after those calls.
// Usage: node bench/startup/run.mjs BUILD-DIR   (a test build; needs a display). RUNS=10.
//   ONLY=echo runs the in-page calls alone, ONLY=start the start-up figures alone; ECHO_ROUNDS (default RUNS)
//   rounds of them, and BEFORE=OTHER-BUILD-DIR puts that build's program beside this one in every round
//   (start-up, echo and round trip alike; for the in-page calls a build that has QUILLORA_BENCH_SCRIPT). WIDTH=400 starts the program's window that wide (its stored
//   window size), for the figures of another layout than the default width's; HEIGHT (default 860) that
//   tall, so that the rows below the folder tiles are on screen (the display must be as tall).
//   The bare windows open at the program's size.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { withOwnBus } from '../../tests/e2e/webdriver.mjs';
import { libraryText } from './library.mjs';
import { childMap, memoryOf, loadAverage } from '../processes.mjs';
import { median } from '../stats.mjs';

// One bus with an unlocked keyring for the whole run, so that no start pays for making one.
const [busCmd, busArgs] = withOwnBus(process.execPath, process.argv.slice(1));
if (busCmd !== process.execPath) process.exit(spawnSync(busCmd, busArgs, { stdio: 'inherit' }).status ?? 1);

const build = resolve(process.argv[2] ?? 'build-test');
const program = join(build, 'src/quillora');
const bare = join(build, 'bench/startup/bench_bare_window');
const bareEcho = join(build, 'bench/startup/bench_bare_echo');
const runs = Number(process.env.RUNS ?? 10);
const bigLibrary = libraryText(10_000);

// The program's web and network processes may still write their caches for a moment after it
// is gone: the folder is taken away once they are done, and a failure costs nothing but the folder.
function removeSoon(dir, tries = 20) {
  try {
    rmSync(dir, { recursive: true, force: true });
  } catch {
    if (tries > 0) setTimeout(() => removeSoon(dir, tries - 1), 500).unref();
  }
}

// Starts a program with a HOME of its own and answers what its first report line says: a
// start-up time (ms from the spawn), or the in-page script's answer. `atReport` runs while a
// program that reports "bench" is still up (it stays until it is ended here).
function spawnTimed(binary, args, env, setup, atReport) {
  return new Promise((resolveRun, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'qlr-bench-'));
    setup?.(home);
    const t0 = Date.now();
    const p = spawn(binary, args, {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
        XDG_CONFIG_HOME: join(home, 'config'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    let done = false;
    const timer = setTimeout(() => { p.kill(); reject(new Error(`${binary} did not report`)); }, 180000);
    p.stdout.on('data', (d) => {
      out += d;
      if (done) return;
      const m = out.match(/(?:^|\n)(ready|answered \S+|bench) (.*)\n/);
      if (!m) return;
      done = true;
      clearTimeout(timer);
      p.on('exit', () => removeSoon(home));
      if (m[1] !== 'bench') {
        p.on('exit', () => resolveRun(Number(BigInt(m[2]) / 1000000n) - t0));
        return;
      }
      let value;
      try {
        value = JSON.parse(m[2]);
      } catch {
        value = { error: m[2] };
      }
      try {
        atReport?.(p.pid);
      } finally {
        p.on('exit', () => (value.error ? reject(new Error(`${binary}: ${value.error}`)) : resolveRun(value)));
        p.kill('SIGTERM');
      }
    });
  });
}
const width = process.env.WIDTH ? Number(process.env.WIDTH) : null;
const height = Number(process.env.HEIGHT ?? 860);
const dataDir = (home) => {
  const data = join(home, 'data/com.harrowmint.quillora');
  mkdirSync(data, { recursive: true });
  if (width) writeFileSync(join(data, '.window-state.json'), JSON.stringify({ main: { width, height, x: 0, y: 0 } }));
  return data;
};
// The bare window opens as large as the program's: a taller window costs its first frame more.
const bareSize = width ? [String(width), String(height)] : [];
const withLibrary = (home) => writeFileSync(join(dataDir(home), 'library.jsonl'), bigLibrary);

console.log(`load average before: ${loadAverage()}`);
const onlyEcho = process.env.ONLY === 'echo';
const before = process.env.BEFORE ? join(resolve(process.env.BEFORE), 'src/quillora') : null;
const first = [], rows = [], bareStart = [], firstBefore = [], rowsBefore = [];
for (let i = 0; i < (onlyEcho ? 0 : runs); i++) {
  bareStart.push(await spawnTimed(bare, bareSize, {}));
  first.push(await spawnTimed(program, [], { QUILLORA_EXIT_AFTER: 'app_platform' }, dataDir));
  rows.push(await spawnTimed(program, [], { QUILLORA_EXIT_AFTER: 'yt_playlist_meta' }, withLibrary));
  if (before) {
    firstBefore.push(await spawnTimed(before, [], { QUILLORA_EXIT_AFTER: 'app_platform' }, dataDir));
    rowsBefore.push(await spawnTimed(before, [], { QUILLORA_EXIT_AFTER: 'yt_playlist_meta' }, withLibrary));
  }
}
const mb = median(bareStart);
if (!onlyEcho) {
console.log(`bare WebKitGTK window, first message: median ${mb} ms over ${runs} runs`);
console.log(`start-up to first app_platform answer: median ${median(first)} ms, ${(median(first) / mb).toFixed(2)}x (goal <= 1.3x)`);
console.log(`start-up to the library rows' first metadata request (sent before the rows are painted), 10,000 nodes: median ${median(rows)} ms, ${(median(rows) / mb).toFixed(2)}x (goal <= 2x)`);
console.log(`  samples: bare ${bareStart.join(' ')} | first ${first.join(' ')} | rows ${rows.join(' ')}`);
if (before) {
  console.log(`  ${process.env.BEFORE}: first answer median ${median(firstBefore)} ms, ${(median(firstBefore) / mb).toFixed(2)}x; rows median ${median(rowsBefore)} ms, ${(median(rowsBefore) / mb).toFixed(2)}x`);
  console.log(`    samples: first ${firstBefore.join(' ')} | rows ${rowsBefore.join(' ')}`);
}
}

function tree(root) {
  const kids = childMap();
  const out = [];
  const walk = (p) => { out.push(p); for (const k of kids.get(p) ?? []) walk(k); };
  walk(root);
  return out;
}

// The timing script both pages run, the same text but for `arm`'s calls: `setup` (what they
// need made once), `ready` (the page is up), `trip` (the trivial call) and its `answer`, `echo`
// (the 1 MiB call) and the length it answers. Its answer is a JSON text.
const inPageScript = (arm) => `
  ${arm.setup ?? ''}
  const ready = () => ${arm.ready};
  const trip = () => ${arm.trip};
  const echo = (big) => ${arm.echo};
  try {
    while (!ready()) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 1000));
    for (let i = 0; i < 50; i++) await trip();
    // The page's clock counts whole milliseconds: each figure is the mean of a batch long
    // enough for that step to be small beside it.
    const batches = [];
    for (let b = 0; b < 20; b++) {
      const t = performance.now();
      for (let i = 0; i < 500; i++) if ((await trip()) !== ${JSON.stringify(arm.answer)}) throw new Error('bad answer');
      batches.push((performance.now() - t) / 500);
    }
    const big = '/' + 'a'.repeat(1 << 20);
    for (let i = 0; i < 3; i++) await echo(big);
    const times = [];
    for (let g = 0; g < 15; g++) {
      const t = performance.now();
      for (let i = 0; i < 5; i++) if ((await echo(big)).length !== big.length + ${arm.echoExtra}) throw new Error('bad echo');
      times.push((performance.now() - t) / 5);
    }
    const med = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    return JSON.stringify({ trip: med(batches), echo: med(times) });
  } catch (e) {
    return JSON.stringify({ error: String(e) });
  }`;
const work = mkdtempSync(join(tmpdir(), 'qlr-bench-scripts-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
const programScript = join(work, 'program.js');
writeFileSync(programScript, inPageScript({
  ready: `document.querySelector('[data-platform]')?.textContent === 'linux'`,
  trip: `window.__QLR__.invoke('app_platform')`,
  answer: 'linux',
  echo: `window.__QLR__.invoke('resolve_library_path', { raw: big })`,
  echoExtra: '/quillora.jsonl'.length,
}));
const bareScript = join(work, 'bare.js');
// A long text comes back as its UTF-8 bytes, read in one pass, as the program's bridge reads a
// long answer.
writeFileSync(bareScript, inPageScript({
  setup: `const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const textOf = (x) => (typeof x === 'string' ? x : decoder.decode(x));`,
  ready: 'true',
  trip: `new Promise((r) => window.__benchSend('a', (x) => r(textOf(x))))`,
  answer: 'a',
  echo: `new Promise((r) => window.__benchSend(big, (x) => r(textOf(x))))`,
  echoExtra: 0,
}));

const rounds = process.env.ONLY === 'start' ? 0 : Number(process.env.ECHO_ROUNDS ?? runs);
const ours = [], theirs = [], trips = [], bareTrips = [], earlier = [], earlierTrips = [];
let memory = '';
function measureMemory(pid) {
  let total = 0;
  const parts = [];
  for (const p of tree(pid)) {
    const kb = memoryOf(p).pss;
    total += kb;
    parts.push(`${readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${(kb / 1024).toFixed(0)} MiB`);
  }
  memory = `memory with the first page shown, after those calls: PSS ${(total / 1024).toFixed(0)} MiB (${parts.join(', ')})`;
}
const inPage = (binary, atReport) =>
  spawnTimed(binary, [], { QUILLORA_BENCH_SCRIPT: programScript }, dataDir, atReport);
for (let round = 0; round < rounds; round++) {
  const arms = [
    async () => {
      const r = await spawnTimed(bareEcho, [join(build, 'bench/startup/echo-extension'), bareScript, ...bareSize], {});
      theirs.push(r.echo);
      bareTrips.push(r.trip);
    },
    async () => {
      const r = await inPage(program, round === 0 ? measureMemory : null);
      ours.push(r.echo);
      trips.push(r.trip);
    },
  ];
  if (before) arms.push(async () => {
    const r = await inPage(before, null);
    earlier.push(r.echo);
    earlierTrips.push(r.trip);
  });
  // Each arm goes first in turn, so none always meets the machine as the one before left it.
  for (let k = 0; k < arms.length; k++) await arms[(round + k) % arms.length]();
}
// Each program beside the bare channel of its own round: less swayed by load that comes and goes.
const own = (xs, base) => {
  const r = xs.map((x, i) => x / base[i]);
  return `${median(r).toFixed(2)}x (range ${Math.min(...r).toFixed(2)}-${Math.max(...r).toFixed(2)}x)`;
};
if (rounds > 0) {
  console.log(`in the page, the same timing script in both pages, each run by its own window once its page is up, neither driven from outside; ${rounds} rounds, the arms taking turns at going first:`);
  const tp = median(trips), tb = median(bareTrips);
  console.log(`trivial round trip: the program's app_platform (answers "linux") through its page bridge, median ${tp.toFixed(3)} ms; ` +
    `bare channel, one character through a bare page extension (a JavaScriptCore C function, no check) and back unchanged, same batches: ${tb.toFixed(3)} ms; ${(tp / tb).toFixed(2)}x (goal <= 1.1x)`);
  console.log(`  median of the rounds' own ratios: ${own(trips, bareTrips)}; per round (each the median of 20 batches of 500): ` +
    `program ${trips.map((x) => x.toFixed(3)).join(' ')} | bare ${bareTrips.map((x) => x.toFixed(3)).join(' ')}`);
  if (before) {
    const te = median(earlierTrips);
    console.log(`  ${process.env.BEFORE}, same command and batches: median ${te.toFixed(3)} ms, ${(te / tb).toFixed(2)}x (rounds' own ratios ${own(earlierTrips, bareTrips)}); per round ${earlierTrips.map((x) => x.toFixed(3)).join(' ')}`);
  }
  const eo = median(ours), eb = median(theirs);
  console.log(`1 MiB text echoed back: the program's resolve_library_path (answers the text and "/quillora.jsonl"), median ${eo.toFixed(1)} ms; ` +
    `bare channel, same text and back unchanged, as bytes read with a TextDecoder like the program's long answers: ${eb.toFixed(1)} ms; ${(eo / eb).toFixed(2)}x (goal <= 1.3x)`);
  console.log(`  median of the rounds' own ratios: ${own(ours, theirs)}; per round (each the median of 15 groups of 5): ` +
    `program ${ours.map((x) => x.toFixed(1)).join(' ')} | bare ${theirs.map((x) => x.toFixed(1)).join(' ')}`);
  if (before) {
    const ee = median(earlier);
    console.log(`  ${process.env.BEFORE}: median ${ee.toFixed(1)} ms, ${(ee / eb).toFixed(2)}x (rounds' own ratios ${own(earlier, theirs)}); per round ${earlier.map((x) => x.toFixed(1)).join(' ')}`);
  }
  console.log(memory);
}
console.log(`load average after: ${loadAverage()}`);

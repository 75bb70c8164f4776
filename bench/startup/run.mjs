// Whole-program figures against bare WebKitGTK baselines, interleaved in one run:
//  - process start to the first answered command, against a bare window's first message;
//  - process start to the library rows' first metadata request with a 10,000-node library,
//    against the same bare window (the request is sent from an effect once the rows are in the
//    page, before they are painted: the figure is that request, not the rows on screen);
//  - a 1 MiB text argument echoed back, against the bare channel carrying the same text;
//  - the trivial round trip (a command answering a small object, 20 batches of 100), against
//    the bare channel's one-character round trip in the same batches, in the same round;
//  - memory with the first page shown.
// Usage: node bench/startup/run.mjs BUILD-DIR   (a test build; needs a display). RUNS=10.
//   ONLY=echo runs the echo alone, ONLY=start the start-up figures alone; ECHO_ROUNDS (default RUNS) programs are started for it, and
//   BEFORE=OTHER-BUILD-DIR puts that build's program beside this one in every round (start-up,
//   echo and round trip alike). WIDTH=400 starts the program's window that wide (its stored window size), for
//   the figures of another layout than the default width's; HEIGHT (default 860) that tall, so
//   that the rows below the folder tiles are on screen (the display must be as tall).
//   With WIDTH set, the bare window opens at the same size.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startProgram, withOwnBus } from '../../tests/e2e/webdriver.mjs';
import { libraryText } from './library.mjs';
import { childMap, memoryOf, loadAverage } from '../processes.mjs';

// One bus with an unlocked keyring for the whole run, so that no start pays for making one.
const [busCmd, busArgs] = withOwnBus(process.execPath, process.argv.slice(1));
if (busCmd !== process.execPath) process.exit(spawnSync(busCmd, busArgs, { stdio: 'inherit' }).status ?? 1);

const build = resolve(process.argv[2] ?? 'build-test');
const program = join(build, 'src/quillora');
const bare = join(build, 'bench/startup/bench_bare_window');
const bareEcho = join(build, 'bench/startup/bench_bare_echo');
const runs = Number(process.env.RUNS ?? 10);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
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

function spawnTimed(binary, args, env, setup) {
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
    const timer = setTimeout(() => { p.kill(); reject(new Error(`${binary} did not report`)); }, 60000);
    p.stdout.on('data', (d) => {
      out += d;
      // A whole line: the bare channel's line carries two figures.
      const m = out.match(/(ready|answered \S+|echo) ([\d.]+)(?: trip ([\d.]+))?\n/);
      if (m) {
        clearTimeout(timer);
        const value = m[1] === 'echo' ? { echo: Number(m[2]), trip: Number(m[3]) } : Number(BigInt(m[2]) / 1000000n) - t0;
        p.on('exit', () => { removeSoon(home); resolveRun(value); });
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

const echoScript = `const done = arguments[0];
  (async () => {
    const q = window.__QLR__;
    for (let i = 0; i < 50; i++) await q.invoke('app_platform');
    const batches = [];
    for (let b = 0; b < 20; b++) {
      const t = performance.now();
      for (let i = 0; i < 100; i++) await q.invoke('app_platform');
      batches.push((performance.now() - t) / 100);
    }
    const big = '/' + 'a'.repeat(1 << 20);
    for (let i = 0; i < 3; i++) await q.invoke('resolve_library_path', { raw: big });
    const echo = [];
    for (let i = 0; i < 15; i++) {
      const t = performance.now();
      const r = await q.invoke('resolve_library_path', { raw: big });
      if (r.length !== big.length + 15) throw new Error('bad echo');
      echo.push(performance.now() - t);
    }
    const med = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    done({ trip: med(batches), echo: med(echo) });
  })().catch((e) => done({ error: String(e) }));`;

const rounds = process.env.ONLY === 'start' ? 0 : Number(process.env.ECHO_ROUNDS ?? runs);
const ours = [], theirs = [], trips = [], bareTrips = [], earlier = [], earlierTrips = [];
let memory = '';
async function echoRound(binary, measureMemory) {
  const { session } = await startProgram(binary);
  try {
    await session.waitFor(`return document.querySelector('[data-platform]')?.textContent === 'linux'`);
    const r = await session.run(echoScript);
    if (r.error) throw new Error(r.error);
    if (measureMemory) {
      const pids = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
        try { return readFileSync(`/proc/${d}/cmdline`, 'utf8').startsWith(binary); } catch { return false; }
      });
      let total = 0;
      const parts = [];
      for (const p of pids) for (const pid of tree(Number(p))) {
        const kb = memoryOf(pid).pss;
        total += kb;
        parts.push(`${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()} ${(kb / 1024).toFixed(0)} MiB`);
      }
      memory = `memory with the first page shown: PSS ${(total / 1024).toFixed(0)} MiB (${parts.join(', ')})`;
    }
    return r;
  } finally {
    await session.close();
  }
}
for (let round = 0; round < rounds; round++) {
  const channel = await spawnTimed(bareEcho, [join(build, 'bench/startup/echo-extension')], {});
  theirs.push(channel.echo);
  bareTrips.push(channel.trip);
  // The two programs take turns at going first after the bare channel, so neither always
  // meets the machine as the one before left it.
  const beforeFirst = before && round % 2 === 1;
  const runBefore = async () => {
    const e = await echoRound(before, false);
    earlier.push(e.echo);
    earlierTrips.push(e.trip);
  };
  if (beforeFirst) await runBefore();
  const r = await echoRound(program, round === 0);
  ours.push(r.echo);
  trips.push(r.trip);
  if (before && !beforeFirst) await runBefore();
}
if (rounds > 0) {
const eo = median(ours), eb = median(theirs);
console.log(`1 MiB text echoed back: median ${eo.toFixed(1)} ms; bare channel, same text: ${eb.toFixed(1)} ms; ${(eo / eb).toFixed(2)}x (goal <= 1.3x)`);
console.log(`  per round (each the median of 15): program ${ours.map((x) => x.toFixed(1)).join(' ')} | bare ${theirs.map((x) => x.toFixed(1)).join(' ')}`);
// Each program beside the bare channel of its own round: less swayed by load that comes and goes.
console.log(`  median of the rounds' own ratios: ${median(ours.map((x, i) => x / theirs[i])).toFixed(2)}x`);
if (before) {
  const ee = median(earlier);
  console.log(`  ${process.env.BEFORE}: median ${ee.toFixed(1)} ms, ${(ee / eb).toFixed(2)}x (rounds' own ratios ${median(earlier.map((x, i) => x / theirs[i])).toFixed(2)}x); per round ${earlier.map((x) => x.toFixed(1)).join(' ')}`);
}
const tp = median(trips), tb = median(bareTrips);
console.log(`bridge round trip, trivial sync command: median ${tp.toFixed(3)} ms; bare channel, one character, same batches: ${tb.toFixed(3)} ms; ${(tp / tb).toFixed(2)}x (goal <= 1.1x)`);
console.log(`  median of the rounds' own ratios: ${median(trips.map((x, i) => x / bareTrips[i])).toFixed(2)}x; per round (each the median of 20 batches of 100): program ${trips.map((x) => x.toFixed(3)).join(' ')} | bare ${bareTrips.map((x) => x.toFixed(3)).join(' ')}`);
if (before) {
  const te = median(earlierTrips);
  console.log(`  ${process.env.BEFORE}, same command and batches: median ${te.toFixed(3)} ms, ${(te / tb).toFixed(2)}x (rounds' own ratios ${median(earlierTrips.map((x, i) => x / bareTrips[i])).toFixed(2)}x); per round ${earlierTrips.map((x) => x.toFixed(3)).join(' ')}`);
}
console.log(memory);
}
console.log(`load average after: ${loadAverage()}`);

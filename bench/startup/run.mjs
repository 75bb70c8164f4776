// Whole-program figures: start-up against a bare WebKitGTK window, bridge round trips, memory.
// Usage: node bench/startup/run.mjs BUILD-DIR   (a test build; needs a display)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram } from '../../tests/e2e/webdriver.mjs';

const build = process.argv[2] ?? 'build-test';
const program = join(build, 'src/quillora');
const bare = join(build, 'bench/startup/bench_bare_window');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function timeToLine(binary, env) {
  return new Promise((resolve, reject) => {
    const home = mkdtempSync(join(tmpdir(), 'qlr-bench-'));
    const t0 = Date.now();
    const p = spawn(binary, [], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
        WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => { p.kill(); reject(new Error(`${binary} did not report`)); }, 20000);
    p.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/(?:ready|answered \S+) (\d+)/);
      if (m) {
        clearTimeout(timer);
        const ms = Number(BigInt(m[1]) / 1000000n) - t0;
        p.on('exit', () => { rmSync(home, { recursive: true, force: true }); resolve(ms); });
      }
    });
  });
}

const runs = Number(process.env.RUNS ?? 10);
const ours = [];
const theirs = [];
for (let i = 0; i < runs; i++) {
  theirs.push(await timeToLine(bare, {}));
  ours.push(await timeToLine(program, { QUILLORA_EXIT_AFTER: 'app_platform' }));
}
const mo = median(ours);
const mb = median(theirs);
console.log(`start-up to first app_platform answer: median ${mo} ms over ${runs} runs`);
console.log(`bare WebKitGTK window, custom-scheme page: median ${mb} ms`);
console.log(`ratio: ${(mo / mb).toFixed(2)}x (target <= 1.3x)`);

function pss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
}
function tree(root) {
  const kids = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (p) => { out.push(p); for (const k of kids.get(p) ?? []) walk(k); };
  walk(root);
  return out;
}

const { session } = await startProgram(join(process.cwd(), program));
try {
  await session.waitFor(`return document.querySelector('[data-platform]')?.textContent === 'linux'`);
  const trip = await session.run(`const done = arguments[0];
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
      const echo = [];
      for (let i = 0; i < 15; i++) {
        const t = performance.now();
        const r = await q.invoke('resolve_library_path', { raw: big });
        if (r.length !== big.length + 15) throw new Error('bad echo');
        echo.push(performance.now() - t);
      }
      const med = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      done({ trip: med(batches), echo: med(echo) });
    })().catch((e) => done({ error: String(e) }));`);
  console.log(`bridge round trip, trivial sync command: median ${trip.trip.toFixed(3)} ms (target <= 1 ms)`);
  console.log(`bridge round trip, 1 MiB text echoed back: median ${trip.echo.toFixed(1)} ms (target <= 20 ms)`);
  const pids = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
    try { return readFileSync(`/proc/${d}/cmdline`, 'utf8').startsWith(join(process.cwd(), program)); } catch { return false; }
  });
  let total = 0;
  const parts = [];
  for (const p of pids) for (const pid of tree(Number(p))) {
    const kb = pss(pid);
    total += kb;
    const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    parts.push(`${name} ${(kb / 1024).toFixed(0)} MiB`);
  }
  console.log(`memory with the first page shown: PSS ${(total / 1024).toFixed(0)} MiB (${parts.join(', ')})`);
} finally {
  await session.close();
}

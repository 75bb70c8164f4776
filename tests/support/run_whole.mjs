// Runs each GoogleTest program of the test build once whole, as a person runs it, where CTest runs
// it check by check: a check that leaves the process changed (a clock moved, a cell filled) fails
// a later check only in the whole run.
// Usage: node tests/support/run_whole.mjs BUILD-DIR [JOBS]
// Prints "ok"/"not ok" per program and the closing count line; ends 1 when a program failed.
import { execFileSync, spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { basename } from 'node:path';

const [build, jobsArg] = process.argv.slice(2);
if (!build) {
  console.error('usage: run_whole.mjs BUILD-DIR [JOBS]');
  process.exit(2);
}
const jobs = Math.max(1, Number(jobsArg) || availableParallelism());
// Only a program that hangs meets this: an hour, whatever the machine.
const LIMIT_MS = 3600_000;

// The programs behind the listed checks: a listed check runs its program with a filter of one.
const listed = JSON.parse(execFileSync('ctest', ['--test-dir', build, '--show-only=json-v1'], { encoding: 'utf8', maxBuffer: 1 << 28 }));
const programs = new Map();
for (const t of listed.tests) {
  const [program, filter] = t.command ?? [];
  if (!program || !filter?.startsWith('--gtest_filter=') || filter.includes('*')) continue;
  const prop = (name) => t.properties?.find((p) => p.name === name)?.value;
  const p = programs.get(program) ?? { program, cwd: prop('WORKING_DIRECTORY') ?? build, env: new Set(), checks: 0 };
  for (const e of prop('ENVIRONMENT') ?? []) p.env.add(e);
  p.checks++;
  programs.set(program, p);
}

function runWhole(p) {
  return new Promise((resolve) => {
    const env = { ...process.env };
    for (const e of p.env) {
      const at = e.indexOf('=');
      env[e.slice(0, at)] = e.slice(at + 1);
    }
    const child = spawn(p.program, [], { cwd: p.cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), LIMIT_MS);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out });
    });
  });
}

let passed = 0;
let failed = 0;
let skipped = 0;
const queue = [...programs.values()];
async function worker() {
  for (let p; (p = queue.shift()); ) {
    const { code, signal, out } = await runWhole(p);
    const name = `${basename(p.program)} (${p.checks} checks)`;
    const skips = /^\[  SKIPPED \] \d+ tests?, listed below/m.test(out);
    if (code === 0 && !skips) {
      passed++;
      console.log(`ok - ${name}`);
    } else if (code === 0) {
      skipped++;
      console.log(`ok - ${name} # SKIP some checks were skipped`);
      for (const l of out.split('\n').filter((l) => /^\[  SKIPPED \] \S+\.\S+/.test(l))) console.log(`  ${l}`);
    } else {
      failed++;
      console.log(`not ok - ${name}\n  ${signal ? `ended by ${signal}` : `exit code ${code}`}`);
      const said = out.split('\n').filter((l) => /^\[  FAILED  \] \S+\.\S+ \(|: Failure$/.test(l));
      for (const l of said.slice(0, 20)) console.log(`  ${l.slice(0, 300)}`);
    }
  }
}
await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, worker));
console.log(`native programs whole: ${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed || passed + skipped === 0 ? 1 : 0);

// Two copies of the real program, each with a data folder and sync folder of its own,
// joined only by the fake relay: an edit written and pushed on one reaches the other's
// log through the live stream within 2 s, with a "relay-changed" event on its page.
// Usage: node live_e2e.mjs PROGRAM FAKE-RELAY
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dataDirOf, sleep, startProgram, waitForValue } from '../e2e/webdriver.mjs';

const [binary, fakeBinary] = process.argv.slice(2);
if (!binary || !fakeBinary) {
  console.error('usage: live_e2e.mjs PROGRAM FAKE-RELAY');
  process.exit(2);
}

const invoke = `const [cmd, args, done] = arguments;
  window.__QLR__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;
// A dataset of its own: the page keeps the library's dataset in step with the library, and
// its lines would be pushed and read along with the one this test writes.
const ds = 'apps/qlr/relay-e2e';
let passed = 0;
let failed = 0;
const check = (name, ok, detail) => {
  if (ok) {
    passed++;
    console.log(`ok - ${name}`);
  } else {
    failed++;
    console.log(`not ok - ${name}\n  ${detail}`);
  }
};

const fake = spawn(fakeBinary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => createInterface({ input: fake.stdout }).once('line', resolve));
// Empty libraries, so the only line on the relay is the one written here.
const homes = [0, 1].map(() => {
  const home = mkdtempSync(join(tmpdir(), 'qlr-relay-e2e-'));
  writeFileSync(join(dataDirOf(home), 'library.jsonl'), '');
  return home;
});
const a = await startProgram(binary, { home: homes[0] });
const b = await startProgram(binary, { home: homes[1] });
try {
  const call = (p, cmd, args) => p.session.run(invoke, cmd, args);
  for (const p of [a, b]) {
    await p.session.waitFor('return !!window.__QLR__');
    await waitForValue('the sync folder to answer', () => call(p, 'libsync_sig', { root: '', ds }), (r) => !r.err);
  }
  await b.session.eval(`window.__relaySeen = [];
    window.__QLR__.listen('relay-changed', (e) => window.__relaySeen.push([Date.now(), e.payload]));`);
  const started = await call(b, 'relay_stream_start', { root: '', ds, url });
  check('b starts the live stream', started.ok === null, JSON.stringify(started));
  await sleep(500);

  const wrote = await call(a, 'libsync_write', { root: '', ds, ops: [{ r: 'n1', f: 'name', v: '실시간' }] });
  const pushed = await call(a, 'relay_round', { root: '', ds, url });
  const pushedAt = Date.now();
  check('a writes and pushes one line', wrote.ok === 1 && pushed.ok?.up === 1, JSON.stringify([wrote, pushed]));

  const seen = await b.session.waitFor(`return window.__relaySeen.length ? window.__relaySeen : null`).catch(() => null);
  // Live means seconds, not the next round; the margin holds on a loaded machine.
  check('b hears relay-changed with the count within seconds', seen && seen[0][1] === 1 && seen[0][0] - pushedAt < 10000,
    JSON.stringify(seen));
  const read = await call(b, 'libsync_read', { root: '', ds });
  check('b reads a\'s edit from its own folder', read.ok?.records?.n1?.name === '실시간' && read.ok?.own === false,
    JSON.stringify(read));

  check('b stops the stream', (await call(b, 'relay_stream_stop', {})).ok === null, 'stop');
} catch (e) {
  failed++;
  console.log(`not ok - relay session\n  ${e.message}`);
} finally {
  await a.session.close();
  await b.session.close();
  fake.stdin.end();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
}
console.log(`relay live e2e: ${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || !passed ? 1 : 0);

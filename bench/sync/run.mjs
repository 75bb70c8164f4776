// The sync pass in the real program's web view: a 10,000-node library kept in step with a
// sync folder that another device filled, 200 records changed through the library store,
// then one pass of the sync store timed in the page (diff against the baseline, the write
// through libsync_write and its signature, the read of the merged dataset, its load into the
// library and the new baseline). Between timed passes runs a pass with nothing changed (the
// cost of a poll that found news), as a figure of its own and so that no two timed passes
// follow each other straight.
// A benchmark prints figures and never fails a build.
// Usage: DISPLAY=:N node bench/sync/run.mjs PATH-TO-BINARY [TIMED-ROUNDS]
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { libraryText } from '../startup/library.mjs';
import { dataDirOf, sleep, startProgram, WAIT_MS } from '../../tests/e2e/webdriver.mjs';
import { median } from '../stats.mjs';

const [binary, roundsArg] = process.argv.slice(2);
if (!binary || !process.env.DISPLAY) {
  console.error('usage: DISPLAY=:N run.mjs BINARY [TIMED-ROUNDS]');
  process.exit(2);
}
const NODES = 10_000;
const CHANGED = 200;
const WARM = 3;
const ROUNDS = Math.max(10, Number(roundsArg) || 12);
const OTHER = 'bench-other';

const fig = (xs) => `median ${median(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`;

/** The other device's log: every field of every record, as that device wrote them an hour ago. */
function otherDeviceLog(text) {
  const lines = [JSON.stringify({ cindral: 'log', v: 1, ds: 'qlr.library', dev: OTHER })];
  let ms = Date.now() - 3_600_000;
  for (const raw of text.trim().split('\n')) {
    const { id, t, ...fields } = JSON.parse(raw);
    if (t !== undefined) continue;
    ms += 1;
    let counter = 0;
    for (const [f, v] of Object.entries(fields)) {
      const stamp = `${new Date(ms).toISOString()}/${String(counter++).padStart(4, '0')}/${OTHER}`;
      lines.push(JSON.stringify({ r: id, f, v, t: stamp }));
    }
  }
  return lines.join('\n') + '\n';
}

const logLines = (dir) =>
  Object.fromEntries(
    readdirSync(dir)
      .filter((n) => n.endsWith('.jsonl'))
      .map((n) => [n, readFileSync(join(dir, n), 'utf8').split('\n').filter((l) => l !== '').length]),
  );

// Installed once in the page: the phases of a pass, by wrapping the bridge calls and the load.
const INSTRUMENT = `
  const q = window.__qlrSync;
  if (!q) return 'no sync hooks (is this the test build under the driver?)';
  const phases = (window.__qlrSyncPhases = []);
  const wrap = (obj, name, note) => {
    const orig = obj[name].bind(obj);
    obj[name] = (...args) => {
      const t0 = performance.now();
      const out = orig(...args);
      const end = (v) => (phases.push({ name, start: t0, ms: performance.now() - t0, ...(note ? note(args) : {}) }), v);
      return out && typeof out.then === 'function' ? out.then(end) : end(out);
    };
  };
  wrap(q.bridge, 'libsyncWrite', ([, , ops]) => ({ ops: ops.length, records: new Set(ops.map((o) => o.r)).size }));
  wrap(q.bridge, 'libsyncSig');
  wrap(q.bridge, 'libsyncRead');
  wrap(q.library, 'loadText');
  // The library's writer, through its text; a text kept for an unchanged tree counts nearly nothing.
  const text = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(q.library), 'text');
  Object.defineProperty(q.library, 'text', {
    configurable: true,
    get() {
      const t0 = performance.now();
      const v = text.get.call(this);
      phases.push({ name: 'text', start: t0, ms: performance.now() - t0 });
      return v;
    },
  });
  return 'ok';`;

// One round in the page: a pass with nothing to write, then 200 records changed and the
// timed pass. The changes differ from round to round; the library keeps its size.
const ROUND = `
  const [round, changed, done] = arguments;
  const { sync, library } = window.__qlrSync;
  const phases = window.__qlrSyncPhases;
  const items = [];
  const folders = [];
  const walk = (nodes, parent) => {
    for (const n of nodes) {
      if (n.kind === 'folder') {
        folders.push(n.id);
        walk(n.children, n.id);
      } else items.push({ id: n.id, parent, name: n.name });
    }
  };
  (async () => {
    while (sync.running) await new Promise((r) => setTimeout(r, 50));
    phases.length = 0;
    let t0 = performance.now();
    await sync.run('bench');
    const idle = { ms: performance.now() - t0, state: sync.state, message: sync.message, phases: phases.splice(0) };
    await new Promise((r) => setTimeout(r, 300));

    walk(library.nodes, null);
    const picked = new Set();
    for (let k = 0; picked.size < changed; k++) picked.add(items[(round * 7919 + k * 97) % items.length]);
    const e0 = performance.now();
    [...picked].forEach((it, k) => {
      if (k < 150) library.rename(it.id, it.name.replace(/ ~\\d+$/, '') + ' ~' + round);
      else if (k < 180) library.toggleFav(it.id);
      else if (k < 190) {
        const to = folders[(k + round) % folders.length];
        library.move(it.id, to === it.parent ? null : to);
      } else if (k < 195) library.remove(it.id);
      else {
        const videoId = ('bench' + round + 'x' + k + 'zzzzzz').slice(0, 11);
        library.addItem(it.parent, { kind: 'clip', name: 'Bench clip ' + round + '-' + k, videoId, url: 'https://www.youtube.com/watch?v=' + videoId });
      }
    });
    const editMs = performance.now() - e0;
    // What the edits set off in the page (its views, the flush they schedule) runs before the
    // timed pass starts; the pass's own flush takes over the scheduled one.
    await new Promise((r) => requestAnimationFrame(() => r()));

    t0 = performance.now();
    await sync.run('bench');
    const ms = performance.now() - t0;
    const passPhases = phases.splice(0);
    await new Promise((r) => requestAnimationFrame(() => r()));
    const painted = performance.now() - t0;
    // The library's own writer, which every pass calls for its text.
    const w0 = performance.now();
    void library.text;
    const textMs = performance.now() - w0;
    phases.length = 0;
    done({ idle, t0, ms, painted, editMs, textMs, state: sync.state, message: sync.message, phases: passPhases, nodes: items.length + folders.length });
  })().catch((e) => done({ error: String(e?.stack ?? e) }));`;

const top = mkdtempSync(join(tmpdir(), 'qlr-sync-bench-'));
const shared = join(top, 'shared');
const logDir = join(shared, 'apps/qlr/library/log');
mkdirSync(logDir, { recursive: true });
const library = libraryText(NODES);
writeFileSync(join(logDir, `${OTHER}.jsonl`), otherDeviceLog(library));
const home = join(top, 'home');
const data = dataDirOf(home);
writeFileSync(join(data, 'library.jsonl'), library);
// Nothing but the shared folder carries the library; no AI or translation service is asked.
writeFileSync(join(data, 'settings.json'), JSON.stringify({ cindralRoot: shared, aiProviders: [], aiServices: [], transServices: [] }));

const before = loadavg();
const rounds = [];
let prog = null;
try {
  prog = await startProgram(binary, { home });
  const s = prog.session;
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`const q = window.__qlrSync; return !!q && q.sync.joined && !q.sync.running && q.sync.state === 'ok'`, WAIT_MS * 2);
  const joined = await s.eval(`const q = window.__qlrSync; return { devices: q.sync.devices, text: q.library.text.length }`);
  console.log(`# joined: ${joined.devices} device logs, library text ${(joined.text / 1e6).toFixed(2)} MB`);
  const inst = await s.eval(INSTRUMENT);
  if (inst !== 'ok') throw new Error(inst);
  for (let i = 0; i < WARM + ROUNDS; i++) {
    const r = await s.run(ROUND, i, CHANGED);
    if (r.error) throw new Error(r.error);
    if (r.state !== 'ok' || r.idle.state !== 'ok') throw new Error(`pass ended ${r.state}/${r.idle.state}: ${r.message || r.idle.message}`);
    if (i >= WARM) rounds.push(r);
    // The library's save and the flush its edits scheduled run here, outside the timed passes.
    await sleep(1500);
  }
} finally {
  if (prog) {
    await prog.session.closeWindow();
    await prog.session.close().catch(() => {});
  }
}
const after = loadavg();
const lines = logLines(logDir);
rmSync(top, { recursive: true, force: true });

const phase = (r, name) => r.phases.filter((p) => p.name === name).reduce((a, p) => a + p.ms, 0);
const written = rounds.map((r) => r.phases.find((p) => p.name === 'libsyncWrite') ?? { ops: 0, records: 0 });
const page = rounds.map((r) => r.ms - ['libsyncWrite', 'libsyncSig', 'libsyncRead', 'loadText'].reduce((a, n) => a + phase(r, n), 0));
console.log(`sync pass, ${rounds[0].nodes} nodes, ${CHANGED} records changed, ${rounds.length} passes: ${fig(rounds.map((r) => r.ms))} (target <= 150 ms)`);
console.log(`  each: ${rounds.map((r) => r.ms.toFixed(0)).join(' ')} ms`);
console.log(`  written per pass: ${median(written.map((w) => w.ops))} ops over ${median(written.map((w) => w.records))} records`);
console.log(`  write (libsync_write)     ${fig(rounds.map((r) => phase(r, 'libsyncWrite')))}`);
console.log(`  signature (libsync_sig)   ${fig(rounds.map((r) => phase(r, 'libsyncSig')))}`);
console.log(`  read (libsync_read)       ${fig(rounds.map((r) => phase(r, 'libsyncRead')))}`);
console.log(`  load (library.loadText)   ${fig(rounds.map((r) => phase(r, 'loadText')))}`);
console.log(`  the rest in the page: ${fig(page)}, of which`);
const at = (r, name) => r.phases.find((p) => p.name === name);
const seg = (fn) => fig(rounds.map(fn));
console.log(`    to the write (library text, its records, diff):      ${seg((r) => at(r, 'libsyncWrite').start - r.t0)}`);
console.log(`    library.text over the pass (the writer; ${median(rounds.map((r) => r.phases.filter((p) => p.name === 'text').length))} calls, a kept text costs nothing): ${seg((r) => phase(r, 'text'))}`);
const readEnd = (r) => at(r, 'libsyncRead').start + at(r, 'libsyncRead').ms;
const loaded = rounds.filter((r) => at(r, 'loadText'));
console.log(`  passes that loaded the merge: ${loaded.length} of ${rounds.length}`);
if (loaded.length) {
  const lseg = (fn) => fig(loaded.map(fn));
  console.log(`    read to load (library text, text of the records):     ${lseg((r) => at(r, 'loadText').start - readEnd(r))}`);
  console.log(`    after the load (library text, new baseline, views):   ${lseg((r) => r.t0 + r.ms - (at(r, 'loadText').start + at(r, 'loadText').ms))}`);
}
if (loaded.length < rounds.length) {
  console.log(`    after the read, no load (merge compared with the library): ${fig(rounds.filter((r) => !at(r, 'loadText')).map((r) => r.t0 + r.ms - readEnd(r)))}`);
}
console.log(`  library.text asked again after the pass (kept per tree; the first call after an edit writes): ${fig(rounds.map((r) => r.textMs))}`);
console.log(`  to the next frame after the pass: ${fig(rounds.map((r) => r.painted))}`);
console.log(`  the 200 edits themselves (not in the pass): ${fig(rounds.map((r) => r.editMs))}`);
console.log(`pass with nothing changed: ${fig(rounds.map((r) => r.idle.ms))}`);
console.log(`log lines at the end: ${Object.entries(lines).map(([n, c]) => `${n} ${c}`).join(', ')}`);
console.log(`machine: ${cpus().length} cores, load average ${before.map((x) => x.toFixed(1)).join(' ')} before, ${after.map((x) => x.toFixed(1)).join(' ')} after`);

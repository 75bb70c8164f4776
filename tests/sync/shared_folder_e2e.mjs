// Two copies of the real program, each with a HOME and data folder of its own, sharing one
// sync folder: what one writes through libsync_write the other reads back with libsync_read.
// Usage: node shared_folder_e2e.mjs PROGRAM
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram } from '../e2e/webdriver.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: shared_folder_e2e.mjs PROGRAM');
  process.exit(2);
}

const invoke = `const [cmd, args, done] = arguments;
  window.__QLR__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;
const ds = 'apps/qlr/library';
const shared = mkdtempSync(join(tmpdir(), 'qlr-shared-sync-'));
let passed = 0;
let failed = 0;
// WebDriver hands results back through a map that does not keep member order.
const canon = (v) => Array.isArray(v) ? v.map(canon)
  : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
const check = (name, got, want) => {
  if (JSON.stringify(canon(got)) === JSON.stringify(canon(want))) {
    passed++;
    console.log(`ok - ${name}`);
  } else {
    failed++;
    console.log(`not ok - ${name}\n  got  ${JSON.stringify(got)}\n  want ${JSON.stringify(want)}`);
  }
};

const a = await startProgram(binary);
const b = await startProgram(binary);
try {
  await a.session.waitFor('return !!window.__QLR__');
  await b.session.waitFor('return !!window.__QLR__');
  const call = (p, cmd, args) => p.session.run(invoke, cmd, args);
  // The data folder is set by the setup hook, which may run after the page has loaded.
  for (const p of [a, b])
    for (let i = 0; i < 50 && (await call(p, 'libsync_sig', { root: shared, ds })).err; i++) await new Promise((r) => setTimeout(r, 100));
  const sigA = async () => (await call(a, 'libsync_sig', { root: shared, ds })).ok;

  check('a writes two ops', await call(a, 'libsync_write', {
    root: shared, ds, ops: [{ r: 'n1', f: 'name', v: '폴더' }, ['n1', 'kind', 'folder']],
  }), { ok: 2 });
  const readB = await call(b, 'libsync_read', { root: shared, ds });
  check('b reads what a wrote', readB.ok?.records, { n1: { kind: 'folder', name: '폴더' } });
  check('b sees a log that is not its own', [readB.ok?.files.length, readB.ok?.own], [1, false]);

  check('b renames and adds', await call(b, 'libsync_write', {
    root: shared, ds, ops: [{ r: 'n1', f: 'name', v: '새 이름' }, { r: 'n2', f: 'name', v: 'x' }, ['n2', null, null]],
  }), { ok: 3 });
  const readA = await call(a, 'libsync_read', { root: shared, ds });
  check('a reads the merge of both logs', readA.ok?.records, { n1: { kind: 'folder', name: '새 이름' } });
  check('two device logs, one of them a\'s', [readA.ok?.files.length, readA.ok?.own, readA.ok?.dev !== readB.ok?.dev], [2, true, true]);
  check('the signature a polls matches its read', await sigA(), readA.ok?.sig);
} catch (e) {
  failed++;
  console.log(`not ok - shared folder session\n  ${e.message}`);
} finally {
  await a.session.close();
  await b.session.close();
  rmSync(shared, { recursive: true, force: true });
}
console.log(`sync shared folder e2e: ${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || !passed ? 1 : 0);

// The relay set up the way a person would, through the settings page of two copies of the real
// program (each with its own HOME and sync folder) and the fake relay: the live stream comes
// up on both, the second device receives the first one's library, and a rename on one shows
// on the other. Screenshots of the sync section go to the screenshot folder.
// Usage: node settings_e2e.mjs PROGRAM FAKE-RELAY [SCREENSHOT-DIR]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startProgram } from '../e2e/webdriver.mjs';

const [binary, fakeBinary, shots] = process.argv.slice(2);
if (!binary || !fakeBinary) {
  console.error('usage: settings_e2e.mjs PROGRAM FAKE-RELAY [SCREENSHOT-DIR]');
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Generous limits: a loaded machine may take many seconds; the time taken is printed.
const WAIT_MS = 60_000;
let passed = 0;
let failed = 0;
const ok = (name) => (passed++, console.log(`ok - ${name}`));
const notOk = (name, e) => (failed++, console.log(`not ok - ${name}\n  ${e?.message ?? e}`));

const top = mkdtempSync(join(tmpdir(), 'qlr-relay-settings-'));
const header = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3}';
const clipLine = (id, rank, name, v) => JSON.stringify({ id, parent: null, rank, kind: 'clip', name, videoId: v, url: `https://youtu.be/${v}` });
function homeWith(name, library) {
  const home = join(top, name);
  const data = join(home, '.local/share/com.harrowmint.quillora');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'library.jsonl'), library);
  return home;
}

const CTRL = '\uE009';
const chord = (s, key) =>
  s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [['keyDown', CTRL], ['keyDown', key], ['keyUp', key], ['keyUp', CTRL]].map(([type, value]) => ({ type, value })) }],
  });
const shownNames = `[...document.querySelectorAll('.lib .row .nm')].map((e) => e.textContent).sort().join('|')`;
// A spinner kept on screen makes the web view paint frames, which its screenshot waits for.
const NUDGE = `if (!document.getElementById('qlr-nudge')) { const d = document.createElement('div');
  d.id = 'qlr-nudge'; d.className = 'spinner';
  d.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;border-width:1px;opacity:0.02;pointer-events:none;z-index:2147483647';
  document.body.appendChild(d); }`;
async function shoot(s, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await s.eval(`document.querySelector('[data-sync-section]')?.scrollIntoView({ block: 'start' })`);
  await s.eval(NUDGE);
  await sleep(300);
  writeFileSync(join(shots, `${name}.png`), await s.screenshot());
}
async function openSyncSection(s) {
  await chord(s, ',');
  await s.waitFor(`return !!document.querySelector('[data-settings-page]')`, WAIT_MS);
  await s.eval(`document.querySelector('[data-fold="sync"]').click()`);
  await s.waitFor(`return !!document.querySelector('[data-sync-relay-url]')`, WAIT_MS);
}
async function setRelay(s, url) {
  await s.eval(`const f = document.querySelector('[data-sync-relay-url]'); f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`, url);
  await s.eval(`[...document.querySelectorAll('[data-sync-relay] .btn')].find((b) => b.textContent.trim() === '적용').click()`);
  await s.waitFor(`return document.querySelector('[data-sync-relay-status]')?.textContent.includes('실시간 연결됨')`, WAIT_MS);
}

const fake = spawn(fakeBinary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => createInterface({ input: fake.stdout }).once('line', resolve));
const pa = await startProgram(binary, { home: homeWith('a', [header, clipLine('c1', '1', 'First clip', 'dQw4w9WgXcQ'), clipLine('c2', '2', 'Second clip', 'fJ9rUzIMcZQ')].join('\n') + '\n') });
const pb = await startProgram(binary, { home: homeWith('b', '') });
const a = pa.session;
const b = pb.session;
try {
  await a.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await b.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await a.waitFor(`return ${shownNames} === 'First clip|Second clip'`, WAIT_MS);

  const n1 = 'the relay is set up through the settings page and its live stream comes up on both';
  try {
    await openSyncSection(a);
    await shoot(a, 'sync-section-empty');
    await setRelay(a, `${url}///`);
    const field = await a.eval(`return document.querySelector('[data-sync-relay-url]').value`);
    if (field !== url) throw new Error(`the field shows ${field}`);
    await openSyncSection(b);
    await setRelay(b, url);
    await a.eval(`[...document.querySelectorAll('[data-sync-relay] .btn')].find((b) => b.textContent.trim() === '연결 확인').click()`);
    await a.waitFor(`return document.querySelector('[data-sync-relay-test]')?.textContent.startsWith('✓ 중계 서버')`, WAIT_MS);
    await shoot(a, 'sync-section-relay');
    ok(n1);
  } catch (e) {
    notOk(n1, e);
  }

  const n2 = 'the second device receives the first one’s library through the relay';
  try {
    await chord(b, ',');
    await b.waitFor(`return ${shownNames} === 'First clip|Second clip'`, WAIT_MS);
    ok(n2);
  } catch (e) {
    notOk(n2, e);
  }

  const n3 = 'a rename on one shows on the other through the live stream';
  try {
    await chord(a, ',');
    await a.waitFor(`return !!document.querySelector('.lib .row')`, WAIT_MS);
    await a.eval(`const row = [...document.querySelectorAll('.lib .row')].find((r) => r.querySelector('.nm')?.textContent === 'First clip');
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));`);
    await a.waitFor(`const el = [...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent.includes('이름 변경')); if (!el) return false; el.click(); return true;`, WAIT_MS);
    await a.waitFor(`return !!document.querySelector('.dlg .field')`, WAIT_MS);
    await a.eval(`const f = document.querySelector('.dlg .field'); f.value = 'Live rename'; f.dispatchEvent(new Event('input', { bubbles: true })); document.querySelector('.dlg .btn.primary').click();`);
    const t0 = Date.now();
    await b.waitFor(`return ${shownNames} === 'Live rename|Second clip'`, WAIT_MS);
    console.log(`# the rename showed on the other device ${Date.now() - t0} ms after it was made (300 ms write delay and 1 s relay delay included)`);
    ok(n3);
  } catch (e) {
    notOk(n3, e);
  }
  await chord(b, ',');
  await b.eval(`document.querySelector('[data-fold="sync"]')?.getAttribute('aria-expanded') === 'true' || document.querySelector('[data-fold="sync"]')?.click()`);
  await sleep(500);
  await shoot(b, 'sync-section-second-device');

  const n4 = 'with the relay gone the sync section says the live stream is cut and being reconnected';
  try {
    fake.stdin.end(); // the fake relay ends: the stream's reconnections are refused
    await b.waitFor(`return document.querySelector('[data-sync-relay-live]')?.textContent.startsWith('⚠ 실시간 연결이 끊겨 다시 잇는 중 — 중계에 닿지 못함: ')`, WAIT_MS);
    const status = await b.eval(`return document.querySelector('[data-sync-relay-status]')?.textContent ?? ''`);
    if (status.includes('실시간 연결됨')) throw new Error(`the relay line still says connected: ${status}`);
    const summary = await b.eval(`return document.querySelector('[data-fold="sync"]')?.textContent ?? ''`);
    if (summary.includes('실시간')) throw new Error(`the summary still says live: ${summary}`);
    for (const width of [400, 900, 1320]) {
      await b.cmd('POST', '/window/rect', { width, height: 860 });
      await sleep(800);
      // Another layout builds the page again, its folds closed.
      await b.eval(`document.querySelector('[data-sync-relay-live]') || document.querySelector('[data-fold="sync"]')?.click()`);
      await b.waitFor(`return !!document.querySelector('[data-sync-relay-live]')`, WAIT_MS);
      if (!shots) continue;
      await b.eval(`document.querySelector('[data-sync-relay-live]').scrollIntoView({ block: 'center' })`);
      await b.eval(NUDGE);
      await sleep(300);
      writeFileSync(join(shots, `sync-section-relay-cut-${width}.png`), await b.screenshot());
    }
    ok(n4);
  } catch (e) {
    notOk(n4, e);
  }
} catch (e) {
  notOk('relay set-up session', e);
} finally {
  await pa.session.close().catch(() => {});
  await pb.session.close().catch(() => {});
  fake.stdin.end();
  rmSync(top, { recursive: true, force: true });
}
console.log(`relay settings e2e: ${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || !passed ? 1 : 0);

// Two copies of the real program, each with a HOME (data folder, device id) of its own, share
// one sync folder of nine items:
// - both edit within one poll period, and each still takes the other's edits;
// - the folder is moved away while both run and one of them renames an item: the folder is not
//   made again, neither library loses an item, the failure is shown on the sync chip, and once
//   the folder is back both end with the same library, the rename included;
// - an empty folder stands in its place (a drive's mount point) while one of them renames an
//   item: what it wrote there is hidden once the folder is back, and the rename still reaches
//   both libraries;
// - one of them renames an item while the folder is away and is closed before it is back: its
//   next start writes the rename, which both libraries then hold;
// - the folder is emptied on purpose: the sync section says to choose another folder, and the
//   folder chosen there takes the whole library.
// Usage: node tests/e2e/sync_folder_faults_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { filesUnder, namesOf, shownNames, syncHome, windowShots } from './sync-kit.mjs';
import { answerPrompt, clickText, has, rowMenu, sleep, startProgram, underCi, waitUntil, WAIT_MS } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: sync_folder_faults_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
const POLL_MS = 6000;
const top = mkdtempSync(join(tmpdir(), 'qlr-sync-faults-'));
const shared = join(top, 'shared');
const away = join(top, 'shared-away');
mkdirSync(shared);

const header = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3}';
const clips = Array.from({ length: 9 }, (_, i) => {
  const videoId = `vid${i}`.padEnd(11, 'x');
  return JSON.stringify({ id: `c${i}`, parent: null, rank: String(i + 1), kind: 'clip', name: `Clip ${i}`, videoId, url: `https://youtu.be/${videoId}` });
});
const startLibrary = [header, ...clips].join('\n') + '\n';

const homeWith = (name, library) => syncHome(top, name, library, shared);
const fileNames = (file) => namesOf(readFileSync(file, 'utf8'));
const chip = (s) => s.eval(`const c = document.querySelector('.lib .chip.sync'); return c ? [c.classList.contains('bad'), c.title] : null`);

/** Shots of one program's window, the other moved out of the way (both open on one display). */
async function shoot(s, other, prefix, prepare) {
  if (!shots) return;
  if (!has('import')) {
    if (underCi()) fail('screenshots', 'imagemagick is missing');
    return;
  }
  await other.cmd('POST', '/window/rect', { x: 2000, y: 0 });
  await s.cmd('POST', '/window/rect', { x: 0, y: 0 });
  await windowShots(s, shots, [['compact', 400, 800], ['medium', 900, 760], ['expanded', 1320, 860]], prefix, prepare);
}

async function rename(s, from, to) {
  await rowMenu(s, from);
  await clickText(s, '[role="menuitem"]', '이름 변경');
  await answerPrompt(s, to);
}

// Waits until both devices' library files are the same text, all nine items in it, `name` among them.
const sameLibrariesWith = (what, name) =>
  waitUntil(`identical library files with ${what}`, () => {
    const ta = readFileSync(a.libFile, 'utf8');
    const tb = readFileSync(b.libFile, 'utf8');
    return ta === tb && namesOf(ta).includes(name) && namesOf(ta).length === 9 ? true : [namesOf(ta), namesOf(tb)];
  });

let passed = 0;
let failed = 0;
const ok = (name) => {
  passed++;
  console.log(`ok - ${name}`);
};
const fail = (name, e) => {
  failed++;
  console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
};
async function step(name, fn) {
  try {
    await fn();
    ok(name);
  } catch (e) {
    fail(name, e);
  }
}

const a = homeWith('a', startLibrary);
const b = homeWith('b', '');
let progA = null;
let progB = null;
try {
  progA = await startProgram(binary, { home: a.home });
  const sa = progA.session;
  await sa.waitFor(`return document.querySelectorAll('.lib .row').length === 9`, WAIT_MS);
  await waitUntil('the first device’s log in the sync folder', () => filesUnder(shared).some((f) => String(f).endsWith('.jsonl')));
  progB = await startProgram(binary, { home: b.home });
  const sb = progB.session;
  const nine = clips.map((l) => JSON.parse(l).name).sort().join('|');
  await sb.waitFor(`return ${shownNames} === ${JSON.stringify(nine)}`, WAIT_MS);

  await step('edits on both devices within one poll period reach both', async () => {
    await rename(sa, 'Clip 0', 'Renamed on a');
    await rename(sb, 'Clip 1', 'Renamed on b');
    const t0 = Date.now();
    const both = nine.replace('Clip 0', 'Renamed on a').replace('Clip 1', 'Renamed on b').split('|').sort().join('|');
    for (const s of [sa, sb]) await s.waitFor(`return ${shownNames} === ${JSON.stringify(both)}`, WAIT_MS);
    console.log(`# both devices showed both edits ${Date.now() - t0} ms after the second (the poll runs every ${POLL_MS} ms)`);
    await waitUntil('identical library files', () => {
      const ta = readFileSync(a.libFile, 'utf8');
      const tb = readFileSync(b.libFile, 'utf8');
      return ta === tb ? true : [namesOf(ta), namesOf(tb)];
    });
  });

  await step('a sync folder moved away is not made again and empties neither library', async () => {
    const before = fileNames(b.libFile);
    renameSync(shared, away);
    await rename(sa, 'Clip 2', 'Renamed while away');
    // Two poll periods and a manual pass on each device.
    await sleep(2 * POLL_MS + 2000);
    for (const s of [sa, sb]) await s.eval(`document.querySelector('.lib .chip.sync')?.click()`);
    await sleep(3000);
    if (existsSync(shared)) throw new Error(`the folder was made again: ${JSON.stringify(filesUnder(shared))}`);
    const afterA = fileNames(a.libFile);
    const afterB = fileNames(b.libFile);
    if (afterA.length !== 9 || !afterA.includes('Renamed while away')) throw new Error(`device a's library: ${afterA}`);
    if (JSON.stringify(afterB) !== JSON.stringify(before)) throw new Error(`device b's library: ${before} → ${afterB}`);
    for (const [s, n] of [[sa, 'a'], [sb, 'b']]) {
      const rows = await s.eval(`return document.querySelectorAll('.lib .row').length`);
      if (rows !== 9) throw new Error(`device ${n} shows ${rows} rows`);
      // The manual pass may still be running on a loaded machine: the chip shows the failure once it ends.
      const shown = await s.waitFor(`return !!document.querySelector('.lib .chip.sync')?.classList.contains('bad')`, WAIT_MS).catch(() => false);
      const [, title] = await chip(s);
      console.log(`# device ${n}'s sync chip: ${title}`);
      if (!shown) throw new Error(`device ${n} shows no sync failure`);
    }
    const shownA = await sa.eval(`return ${shownNames}`);
    if (!shownA.includes('Renamed while away')) throw new Error(`device a shows ${shownA}`);
    const [, titleA] = await chip(sa);
    if (!titleA.includes('동기화 폴더가 없습니다')) throw new Error(`device a's chip says: ${titleA}`);
    await shoot(sa, sb, 'sync-folder-away-writer');
    await shoot(sb, sa, 'sync-folder-away-other');
  });

  await step('once the folder is back both devices end with the same library, the rename included', async () => {
    renameSync(away, shared);
    for (const s of [sa, sb]) await s.eval(`document.querySelector('.lib .chip.sync')?.click()`);
    await sameLibrariesWith('the rename', 'Renamed while away');
    for (const s of [sa, sb]) {
      await s.waitFor(`return ${shownNames}.includes('Renamed while away') && document.querySelectorAll('.lib .row').length === 9`, WAIT_MS);
      await s.waitFor(`return !document.querySelector('.lib .chip.sync')?.classList.contains('bad')`, WAIT_MS);
    }
  });

  await step('a rename written into an empty folder in its place is not lost once the folder is back', async () => {
    renameSync(shared, away);
    mkdirSync(shared);
    await rename(sa, 'Clip 4', 'Renamed on the mount point');
    await waitUntil('the rename written into the stand-in folder', () => filesUnder(shared).some((f) => String(f).endsWith('.jsonl')));
    await sa.waitFor(`return !!document.querySelector('.lib .chip.sync')?.classList.contains('bad')`, WAIT_MS);
    const [, title] = await chip(sa);
    console.log(`# device a's sync chip over the stand-in: ${title}`);
    // The drive is back: the stand-in's files are out of sight under it.
    rmSync(shared, { recursive: true, force: true });
    renameSync(away, shared);
    console.log(`# the folder back: ${readdirSync(shared).join(', ')}`);
    await sleep(POLL_MS + 2000);
    for (const s of [sa, sb]) await s.eval(`document.querySelector('.lib .chip.sync')?.click()`);
    await sameLibrariesWith('the rename made over the stand-in', 'Renamed on the mount point');
    for (const s of [sa, sb]) {
      await s.waitFor(`return ${shownNames}.includes('Renamed on the mount point')`, WAIT_MS);
      await s.waitFor(`return !document.querySelector('.lib .chip.sync')?.classList.contains('bad')`, WAIT_MS);
    }
  });

  await step('a rename made while the folder is away and then closed is written by the next start', async () => {
    renameSync(shared, away);
    await rename(progA.session, 'Clip 3', 'Renamed before closing');
    await waitUntil('the rename in the library file', () => fileNames(a.libFile).includes('Renamed before closing'));
    await progA.session.waitFor(`return !!document.querySelector('.lib .chip.sync')?.classList.contains('bad')`, WAIT_MS);
    const closing = progA;
    progA = null;
    await closing.session.closeWindow();
    await closing.session.close().catch(() => {});
    renameSync(away, shared);
    progA = await startProgram(binary, { home: a.home });
    await sameLibrariesWith('the rename made before closing', 'Renamed before closing');
    for (const s of [progA.session, sb]) await s.waitFor(`return ${shownNames}.includes('Renamed before closing')`, WAIT_MS);
  });

  await step('a folder emptied on purpose says how to go on, and another folder chosen takes the whole library', async () => {
    const sa = progA.session;
    const before = fileNames(a.libFile);
    rmSync(join(shared, 'apps'), { recursive: true, force: true });
    await sa.eval(`document.querySelector('.lib .chip.sync')?.click()`);
    await sa.waitFor(`return document.querySelector('.lib .chip.sync')?.title.includes('일부러 비운 폴더라면') ?? false`, WAIT_MS);
    const status = `document.querySelector('[data-sync-status]')`;
    // The settings page from its button, its sync fold open (a change of layout builds the page anew).
    const openSync = async () => {
      await sa.waitFor(`if (document.querySelector('[data-settings-page]')) return true;
        [...document.querySelectorAll('button[aria-label="설정"], [data-tab="settings"]')].find((b) => b.offsetParent)?.click(); return false;`);
      await sa.waitFor(`const f = document.querySelector('button[data-fold="sync"]'); if (!f) return false;
        if (f.getAttribute('aria-expanded') !== 'true') f.click(); return !!${status};`);
    };
    await openSync();
    const said = await sa.waitFor(`const l = ${status}; return l?.classList.contains('bad') && l.textContent.includes('다른 폴더로 바꿔 주세요') ? l.textContent : false`, WAIT_MS);
    console.log(`# the sync section says: ${said}`);
    await shoot(sa, sb, 'sync-folder-emptied', async () => {
      await openSync();
      await sa.eval(`${status}.scrollIntoView({ block: 'center' })`);
    });
    await openSync();
    const fresh = join(top, 'fresh');
    await sa.eval(`const f = document.querySelector('[data-sync-folder]'); f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`, fresh);
    await clickText(sa, '.sync-sec .btn.primary', '적용');
    await clickText(sa, '.dlg .btn', '바꾸기');
    await waitUntil('the library written into the folder chosen', () => filesUnder(join(fresh, 'apps/qlr/library/log')).some((f) => String(f).endsWith('.jsonl')));
    await sa.waitFor(`const l = ${status}; return !!l && !l.classList.contains('bad') && l.textContent.startsWith('✓')`, WAIT_MS);
    if (JSON.stringify(fileNames(a.libFile)) !== JSON.stringify(before)) throw new Error(`device a's library: ${before} → ${fileNames(a.libFile)}`);
    if (existsSync(join(shared, 'apps'))) throw new Error(`the emptied folder was written to: ${JSON.stringify(filesUnder(shared))}`);
  });
} catch (e) {
  fail('the programs start and show their libraries', e);
} finally {
  for (const p of [progA, progB]) {
    if (!p) continue;
    await p.session.closeWindow();
    await p.session.close().catch(() => {});
  }
  rmSync(top, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed === 0 && passed > 0 ? 0 : 1);

// Two copies of the real program, each with a HOME (data folder, device id) of its own, share
// one sync folder: a folder made, an item renamed and an item deleted on one show on the
// other, both end with the same library file, and removing the sync folder while both run
// loses neither library an item.
// Usage: node tests/e2e/sync_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { filesUnder, namesOf, shownNames, syncHome, windowShots } from './sync-kit.mjs';
import { answerPrompt, clickText, has, rowMenu, sleep, startProgram, underCi, waitUntil, WAIT_MS } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: sync_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
const top = mkdtempSync(join(tmpdir(), 'qlr-sync-e2e-'));
const shared = join(top, 'shared');
mkdirSync(shared);

const V1 = 'dQw4w9WgXcQ';
const V2 = 'fJ9rUzIMcZQ';
const header = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3}';
const line = (o) => JSON.stringify(o);
const startLibrary = [
  header,
  line({ id: 'c1', parent: null, rank: '1', kind: 'clip', name: 'First clip', videoId: V1, url: `https://youtu.be/${V1}` }),
  line({ id: 'c2', parent: null, rank: '2', kind: 'clip', name: 'Second clip', videoId: V2, url: `https://youtu.be/${V2}` }),
].join('\n') + '\n';

const homeWith = (name, library) => syncHome(top, name, library, shared);

/** Screenshots of one program's window, cropped from the display, for a person to look at. */
async function shoot(s, sizes, prefix) {
  if (!shots) return;
  if (!has('import')) {
    if (underCi()) fail('screenshots', 'imagemagick is missing');
    return;
  }
  await windowShots(s, shots, sizes, prefix);
}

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

const a = homeWith('a', startLibrary);
const b = homeWith('b', '');
let progA = null;
let progB = null;
try {
  progA = await startProgram(binary, { home: a.home });
  const sa = progA.session;
  await sa.waitFor(`return document.querySelectorAll('.lib .row').length === 2`, WAIT_MS);
  // The first pass joins the empty dataset with every record of this library.
  await waitUntil('the first device’s log in the sync folder', () => filesUnder(shared).some((f) => String(f).endsWith('.jsonl')));
  progB = await startProgram(binary, { home: b.home });
  const sb = progB.session;

  const name1 = 'the second device takes the library of the first when it joins';
  try {
    await sb.waitFor(`return ${shownNames} === 'First clip|Second clip'`, WAIT_MS);
    ok(name1);
  } catch (e) {
    fail(name1, e);
  }

  const name2 = 'a folder made, an item renamed and an item deleted on one show on the other';
  try {
    await sa.eval(`document.querySelector('.lib .icon-btn[title="추가"]').click()`);
    await clickText(sa, '[role="menuitem"]', '새 폴더');
    await answerPrompt(sa, 'Synced folder');
    await rowMenu(sa, 'First clip');
    await clickText(sa, '[role="menuitem"]', '이름 변경');
    await answerPrompt(sa, 'Renamed clip');
    await rowMenu(sa, 'Second clip');
    await clickText(sa, '[role="menuitem"]', '삭제');
    await answerPrompt(sa, null);
    const t0 = Date.now();
    await sb.waitFor(`return ${shownNames} === 'Renamed clip|Synced folder'`, WAIT_MS);
    console.log(`# the other device showed the edits ${Date.now() - t0} ms after the last one`);
    ok(name2);
  } catch (e) {
    fail(name2, e);
  }

  const name3 = 'both devices end with the same library file';
  try {
    await waitUntil('identical library files', () => {
      const ta = readFileSync(a.libFile, 'utf8');
      const tb = readFileSync(b.libFile, 'utf8');
      return ta === tb && namesOf(ta).join('|') === 'Renamed clip|Synced folder' ? true : [namesOf(ta), namesOf(tb)];
    });
    ok(name3);
  } catch (e) {
    fail(name3, e);
  }

  await shoot(sb, [['expanded', 1320, 860]], 'sync-second-device');

  const name4 = 'removing the sync folder while both run loses neither library an item';
  try {
    const before = [namesOf(readFileSync(a.libFile, 'utf8')), namesOf(readFileSync(b.libFile, 'utf8'))];
    // Each change of the sync chip on one device: once it shows the folder's failure, the polls that
    // look again keep it on show rather than flipping to syncing and back.
    await sa.eval(`window.__chips = [];
      const note = () => {
        const c = document.querySelector('.lib .chip.sync');
        const t = !c ? 'none' : c.classList.contains('bad') ? 'error' : 'other: ' + c.textContent;
        if (window.__chips.at(-1) !== t) window.__chips.push(t);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    rmSync(shared, { recursive: true, force: true });
    // Two polls and a manual pass on each: every pass sees no logs and must leave the library alone.
    await sleep(14_000);
    const chips = await sa.eval(`return window.__chips`);
    const firstError = chips.indexOf('error');
    if (firstError < 0 || chips.slice(firstError).some((t) => t !== 'error')) throw new Error(`the sync chip went ${chips.join(' → ')}`);
    for (const s of [sa, sb]) {
      await s.eval(`document.querySelector('.lib .chip.sync')?.click()`);
    }
    await sleep(3000);
    const after = [namesOf(readFileSync(a.libFile, 'utf8')), namesOf(readFileSync(b.libFile, 'utf8'))];
    if (JSON.stringify(after) !== JSON.stringify(before)) throw new Error(`lost items: ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
    for (const s of [sa, sb]) {
      const shown = await s.eval(`return ${shownNames}`);
      if (shown !== 'Renamed clip|Synced folder') throw new Error(`the page shows ${shown}`);
    }
    const chip = await sa.eval(`return document.querySelector('.lib .chip.sync')?.title ?? ''`);
    console.log(`# the sync chip says: ${chip}`);
    ok(name4);
  } catch (e) {
    fail(name4, e);
  }
  await shoot(sb, [
    ['compact', 400, 800],
    ['medium', 900, 760],
    ['expanded', 1320, 860],
  ], 'sync-folder-gone');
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

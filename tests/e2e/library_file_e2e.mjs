// The library file is never lost, in the real program: a file that cannot be read (one byte
// that is not UTF-8) is kept aside whole before "빈 라이브러리로 시작" replaces it; a backups
// file it cannot read and a settings file of the wrong shape are told on the library's line and
// the settings page's line and kept aside before what is written next replaces them; a rename, a
// backup and a settings change on a data folder that refuses writes each show their failure
// where their store is shown (the library's line, the settings page's status line), are
// written once the folder takes writes again and are there after a restart; a window closed
// while a save fails asks first. Screenshots of the read and save failure lines at three widths
// go to the screenshot folder.
// Usage: node tests/e2e/library_file_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerPrompt, Cases, check, clickText, dataDirOf, KEY, nodeId, press, rankKey, readJson, rowMenu, saveWindowShot, sleep, startProgram, waitForValue, writeLibrary } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: library_file_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}

const V1 = 'dQw4w9WgXcQ';
const V2 = 'fJ9rUzIMcZQ';
const clipLine = (n, name, videoId) => ({ id: nodeId(n), parent: null, rank: rankKey(n), kind: 'clip', name, videoId, url: `https://www.youtube.com/watch?v=${videoId}` });
const cases = new Cases();
const visibleWindows = () =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.*']).stdout.toString().trim().split('\n').filter(Boolean);
const shownWindows = () =>
  visibleWindows().map((id) => {
    const g = spawnSync('xdotool', ['getwindowgeometry', '--shell', id]).stdout.toString();
    const v = (k) => Number(new RegExp(`^${k}=(\\d+)`, 'm').exec(g)?.[1] ?? 0);
    return { id, x: v('X'), y: v('Y'), width: v('WIDTH'), height: v('HEIGHT') };
  });
/** The largest window shown that is not one of `before`, with its place and size, or null. */
function biggestNew(before) {
  const shown = shownWindows()
    .filter((w) => !before.includes(w.id) && w.width > 50 && w.height > 50)
    .sort((a, b) => b.width * b.height - a.width * a.height);
  return shown[0] ?? null;
}

// ---- a file that cannot be read ----

await cases.run('an unreadable library file is kept aside whole before an empty library replaces it', async () => {
  const home = mkdtempSync(join(tmpdir(), 'qlr-libfile-e2e-'));
  const data = dataDirOf(home);
  writeLibrary(data, [clipLine(0, '지켜야 할 곡', V1), clipLine(1, 'second', V2)]);
  const file = join(data, 'library.jsonl');
  // One byte changed to 0xFF, as a disk error or an edit in another encoding leaves it.
  const bytes = readFileSync(file);
  bytes[bytes.indexOf('second') + 1] = 0xff;
  writeFileSync(file, bytes);
  const { session: s } = await startProgram(binary, { home });
  try {
    await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
    await s.waitFor(`return document.querySelector('.lib .problem')?.textContent.includes('stream did not contain valid UTF-8')`);
    check(Buffer.compare(readFileSync(file), bytes) === 0, 'the unread file was changed before anyone chose');
    await clickText(s, '.lib .problem button', '빈 라이브러리로 시작');
    const said = await s.waitFor(`return document.querySelector('.dlg')?.textContent`);
    check(said.includes('읽지 못한 파일은 따로 보관되어 있습니다'), `the dialog says ${said}`);
    await answerPrompt(s, null);
    await s.waitFor(`return !document.querySelector('.lib .problem')`);
    const aside = await waitForValue('the unread file kept aside', () => readdirSync(data).filter((n) => /^library\.bad-\d+\.jsonl$/.test(n)), (l) => l.length === 1);
    check(Buffer.compare(readFileSync(join(data, aside[0])), bytes) === 0, 'the copy kept aside is not the unread file, byte for byte');
    const now = await waitForValue('the empty library written', () => (existsSync(file) ? readFileSync(file, 'utf8') : ''), (t) => t.startsWith('{"t":"lib"') && t.trim().split('\n').length === 1);
    check(!now.includes('지켜야 할 곡'), 'the new file holds the old items');
  } finally {
    await s.close();
    rmSync(home, { recursive: true, force: true });
  }
});

// ---- a backups file and a settings file that cannot be read ----

const CTRL = '\uE009';
const lineOf = (css) => `return document.querySelector('${css}')?.textContent.replace(/\\s+/g, ' ').trim()`;
/** Where a failure line lies against the window; it must be in sight whole. */
const boxOf = (s, css) =>
  s.eval(`const r = document.querySelector('${css}').getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, inner: innerWidth, innerH: innerHeight }`);
const inSight = (b) => b.left >= 0 && b.right <= b.inner && b.top >= 0 && b.bottom <= b.innerH && b.bottom > b.top;
// The settings page's switch for a single translation, as a page expression.
const single = `[...document.querySelectorAll('[data-settings-page] [role="switch"]')].find((e) => e.textContent.includes('번역은 하나만 보기'))`;

await cases.run('a backups file the program cannot read and a settings file of the wrong shape are kept aside and told on their pages; what is written next does not take the copies\' place', async () => {
  const home = mkdtempSync(join(tmpdir(), 'qlr-libfile-e2e-unread-'));
  const data = dataDirOf(home);
  writeLibrary(data, [clipLine(0, '첫 곡', V1)]);
  // A backups list with one byte that is not UTF-8 (the native read refuses it), and a
  // settings file that holds a list.
  const snaps = Buffer.from(JSON.stringify([{ name: '지난달 백업 X', at: 1, text: '{"t":"lib"}\n' }]));
  snaps[snaps.indexOf('X')] = 0xff;
  const badSettings = '["설정이 아닌 목록"]\n';
  writeFileSync(join(data, 'snapshots.json'), snaps);
  writeFileSync(join(data, 'settings.json'), badSettings);
  const copies = (re) => readdirSync(data).filter((n) => re.test(n));
  const { session: s } = await startProgram(binary, { home });
  try {
    await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
    await s.waitFor(`return [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '첫 곡')`);
    // Told at once; the file stays where it is until something is to be written over it.
    const before = await s.waitFor(lineOf('.lib .read-failed'));
    check(before.includes('백업 파일을 읽지 못했습니다 (stream did not contain valid UTF-8)') && before.includes('저장하기 전에 원래 파일을 따로 보관합니다'), `the library's line reads ${before}`);
    check(Buffer.compare(readFileSync(join(data, 'snapshots.json')), snaps) === 0, 'the unread backups file was changed before anything was written');

    // A backup made now: the unread file is moved aside whole first, the new list holds the
    // new backup, and the line says where the old one went.
    await s.eval(`document.querySelector('.lib .icon-btn[title="더 보기"]').click()`);
    await clickText(s, '[role="menuitem"]', '백업 만들기');
    await waitForValue('the new backup written', () => (readJson(join(data, 'snapshots.json')) ?? []).map((x) => x.name), (l) => l.length === 1 && l[0].startsWith('수동 백업'));
    const aside = copies(/^snapshots\.bad-\d+\.json$/);
    check(aside.length === 1 && Buffer.compare(readFileSync(join(data, aside[0])), snaps) === 0, `the unread file kept aside as ${aside}`);
    const after = await s.waitFor(`const t = document.querySelector('.lib .read-failed')?.textContent.replace(/\\s+/g, ' ').trim(); return t?.includes('보관했습니다') && t`);
    check(after.includes(`원래 파일을 ${aside[0]} 로 보관했습니다`), `the library's line reads ${after}`);

    // The line at each width: in sight whole, and a control focused beside it keeps the focus.
    for (const width of [400, 900, 1320]) {
      await s.cmd('POST', '/window/rect', { width, height: 820 });
      await s.waitFor(`return innerWidth === ${width} && !!document.querySelector('.lib .read-failed')`);
      // Reached by the keyboard, from the search field back to the header's last button.
      await s.eval(`document.querySelector('.lib input').focus()`);
      await press(s, [KEY.shift, KEY.tab]);
      await sleep(300);
      const box = await boxOf(s, '.lib .read-failed');
      check(inSight(box), `the library's read line at ${width} px lies at ${JSON.stringify(box)}`);
      const focus = await s.eval(`const a = document.activeElement; return a?.getAttribute('title') ?? a?.tagName`);
      check(focus === '더 보기', `the focus at ${width} px is on ${focus}`);
      await saveWindowShot(s, shots, `library-read-failed-${width}`);
    }

    // The settings file: its copy written before anything else, the line on the settings page.
    const settingsCopy = await waitForValue('the settings file kept aside', () => copies(/^settings\.bad-\d+\.json$/), (l) => l.length === 1);
    check(readFileSync(join(data, settingsCopy[0]), 'utf8') === badSettings, 'the settings copy is not the file');
    await press(s, [CTRL, ',']);
    for (const width of [400, 900, 1320]) {
      await s.cmd('POST', '/window/rect', { width, height: 820 });
      await s.waitFor(`return innerWidth === ${width} && !!${single}`);
      const was = await s.eval(`const b = ${single}; b.scrollIntoView({ block: 'end' }); b.focus(); return b.getAttribute('aria-checked')`);
      await press(s, ' ');
      await s.waitFor(`return ${single}.getAttribute('aria-checked') !== '${was}'`);
      const status = await s.waitFor(lineOf('[data-settings-page] .save-status .read-failed'));
      check(status.includes('설정 파일을 읽을 수 없어') && status.includes(settingsCopy[0]), `the settings line reads ${status}`);
      await sleep(300);
      const box = await boxOf(s, '[data-settings-page] .save-status');
      check(inSight(box), `the settings line at ${width} px lies at ${JSON.stringify(box)}`);
      check(await s.eval(`return document.activeElement === ${single}`), `the switch lost the focus at ${width} px`);
      await saveWindowShot(s, shots, `settings-read-failed-${width}`);
    }
    const now = await s.eval(`return ${single}.getAttribute('aria-checked') === 'true'`);
    await waitForValue('the setting written', () => readJson(join(data, 'settings.json'))?.transSingle, (v) => v === now);
    check(readFileSync(join(data, settingsCopy[0]), 'utf8') === badSettings, 'the settings written changed the copy');
  } finally {
    await s.close();
    rmSync(home, { recursive: true, force: true });
  }
});

// ---- a data folder that refuses writes ----

/**
 * Makes the folder refuse writes as a user's read-only disk does. Root passes over permission
 * bits, so as root the folder is mounted over itself read-only (or made immutable where
 * mounting is not allowed); answers the function that makes it writable again.
 */

function refuseWrites(dir) {
  if (process.getuid?.() !== 0) {
    chmodSync(dir, 0o555);
    return { undo: () => chmodSync(dir, 0o755), error: 'Permission denied (os error 13)' };
  }
  if (spawnSync('mount', ['--bind', '-o', 'ro', dir, dir]).status === 0) {
    const probe = spawnSync('touch', [join(dir, '.probe')]);
    if (probe.status !== 0) return { undo: () => spawnSync('umount', [dir]), error: 'Read-only file system (os error 30)' };
    spawnSync('umount', [dir]);
  }
  if (spawnSync('chattr', ['+i', dir]).status === 0) return { undo: () => spawnSync('chattr', ['-i', dir]), error: 'Operation not permitted (os error 1)' };
  return null;
}

await cases.run('a save that fails is shown, asked about at closing, written once the folder takes writes, and kept across a restart', async () => {
  const home = mkdtempSync(join(tmpdir(), 'qlr-libfile-e2e-ro-'));
  const data = dataDirOf(home);
  writeLibrary(data, [clipLine(0, '첫 곡', V1), clipLine(1, '두 번째 곡', V2)]);
  const file = join(data, 'library.jsonl');
  let readOnly = null;
  let settingNow = null;
  let { session: s } = await startProgram(binary, { home });
  try {
    await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
    await s.waitFor(`return [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '첫 곡')`);
    // The start's sync pass is over before the folder refuses writes, so the refusal meets
    // only the edits below and never a join half done.
    await s.waitFor(`const x = window.__qlrSync?.sync; return !!x && (!x.enabled || (!x.running && x.state !== 'off'))`);
    readOnly = refuseWrites(data);
    if (!readOnly) return { skipped: 'no way to make a folder refuse writes here' };

    await rowMenu(s, '첫 곡');
    await clickText(s, '[role="menuitem"]', '이름 변경');
    await answerPrompt(s, '다시 쓴 이름');
    const line = await s.waitFor(`return document.querySelector('.lib .save-failed')?.textContent.replace(/\\s+/g, ' ').trim()`);
    check(line.includes(`라이브러리를 저장하지 못했습니다: ${readOnly.error}`), `the line reads ${line}`);
    check(!readFileSync(file, 'utf8').includes('다시 쓴 이름'), 'the rename reached a folder that refuses writes');
    // The edit stays on the page while the save fails.
    await s.waitFor(`return [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '다시 쓴 이름')`);
    // Closing now asks first: the shell gets the question instead of closing.
    const question = await s.eval(`return await window.__QLR_CLOSE__()`);
    check(typeof question === 'string' && question.includes('라이브러리를 저장하지 못했습니다') && question.includes('닫을까요?'), `closing asks ${JSON.stringify(question)}`);
    // A backup on the same folder: not told as made, and named on the same line.
    await s.eval(`document.querySelector('.lib .icon-btn[title="더 보기"]').click()`);
    await clickText(s, '[role="menuitem"]', '백업 만들기');
    const told = await s.waitFor(`const t = [...document.querySelectorAll('.toast')].map((e) => e.textContent).find((x) => x.includes('백업')); return t ?? false`);
    check(told.includes(`백업을 만들었지만 저장하지 못했습니다: ${readOnly.error}`), `the backup's toast reads ${told}`);
    const parts = await s.waitFor(`const l = [...document.querySelectorAll('.lib .save-failed .what')].map((e) => e.textContent.replace(/\\s+/g, ' ').trim()); return l.length === 2 && l`);
    check(parts[1].includes(`백업을 저장하지 못했습니다: ${readOnly.error}`), `the line's parts read ${parts}`);
    for (const width of [400, 900, 1320]) {
      await s.cmd('POST', '/window/rect', { width, height: 820 });
      await s.waitFor(`return innerWidth === ${width} && !!document.querySelector('.lib .save-failed')`);
      // The line is in the page's width, and nothing of it is cut off.
      const box = await boxOf(s, '.lib .save-failed');
      check(inSight(box), `the line at ${width} px lies at ${JSON.stringify(box)}`);
      await saveWindowShot(s, shots, `library-save-failed-${width}`);
    }

    // A settings change, made with the keyboard far down the settings page, at each width: the
    // status line at the top is in sight whole, and the switch keeps the focus.
    await press(s, [CTRL, ',']);
    for (const width of [400, 900, 1320]) {
      await s.cmd('POST', '/window/rect', { width, height: 820 });
      await s.waitFor(`return innerWidth === ${width} && !!${single}`);
      const was = await s.eval(`const b = ${single}; b.scrollIntoView({ block: 'end' }); b.focus(); return b.getAttribute('aria-checked')`);
      await press(s, ' ');
      const status = await s.waitFor(lineOf('[data-settings-page] .save-status'));
      check(status.includes(`설정을 저장하지 못했습니다: ${readOnly.error}`), `the settings status reads ${status}`);
      await s.waitFor(`return ${single}.getAttribute('aria-checked') !== '${was}'`);
      await sleep(300);
      const box = await boxOf(s, '[data-settings-page] .save-status');
      check(inSight(box), `the settings status at ${width} px lies at ${JSON.stringify(box)}`);
      check(await s.eval(`return document.activeElement === ${single}`), `the switch lost the focus at ${width} px`);
      await saveWindowShot(s, shots, `settings-save-failed-${width}`);
    }
    settingNow = (await s.eval(`return ${single}.getAttribute('aria-checked')`)) === 'true';
    const both = await s.eval(`return await window.__QLR_CLOSE__()`);
    check(['라이브러리를', '백업을', '설정을'].every((w) => both?.includes(`${w} 저장하지 못했습니다`)), `closing asks ${JSON.stringify(both)}`);
    await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
    await s.waitFor(`return innerWidth === 1000`);
    await press(s, [CTRL, ',']);
    await s.waitFor(`return !document.querySelector('[data-settings-page]') && !!document.querySelector('.lib .save-failed')`);
    // Away from the settings page with the setting still unsaved, a toast says so where the
    // user is; each time they leave that page again it says so again. At each width it is in
    // sight whole.
    const toast = `return [...document.querySelectorAll('.toast')].map((e) => e.textContent.replace(/\\s+/g, ' ').trim()).find((t) => t.includes('설정을 저장하지 못했습니다')) ?? false`;
    const first = await s.waitFor(toast);
    check(first.includes(`설정을 저장하지 못했습니다: ${readOnly.error}`), `the toast reads ${first}`);
    for (const width of [400, 900, 1320]) {
      await s.cmd('POST', '/window/rect', { width, height: 820 });
      await s.waitFor(`return innerWidth === ${width}`);
      await press(s, [CTRL, ',']);
      await s.waitFor(`return !!document.querySelector('[data-settings-page]')`);
      await press(s, [CTRL, ',']);
      await s.waitFor(`return !document.querySelector('[data-settings-page]')`);
      await s.waitFor(toast);
      await sleep(300);
      const box = await boxOf(s, '.toast');
      check(inSight(box), `the toast at ${width} px lies at ${JSON.stringify(box)}`);
      await saveWindowShot(s, shots, `settings-save-failed-toast-${width}`);
    }
    await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
    await s.waitFor(`return innerWidth === 1000`);

    readOnly.undo();
    readOnly = null;
    // Writable again: the retries write the rename, the backup and the setting without another
    // edit, and the lines go.
    await s.waitFor(`return !document.querySelector('.lib .save-failed')`);
    await waitForValue('the rename written', () => readFileSync(file, 'utf8'), (t) => t.includes('다시 쓴 이름'));
    await waitForValue('the backup written', () => (readJson(join(data, 'snapshots.json')) ?? []).map((x) => x.name), (l) => l.some((n) => n.startsWith('수동 백업')));
    await waitForValue('the setting written', () => readJson(join(data, 'settings.json'))?.transSingle, (v) => v === settingNow);
    await press(s, [CTRL, ',']);
    await s.waitFor(`return !!document.querySelector('[data-settings-page]') && !document.querySelector('[data-settings-page] .save-status')`);
    await press(s, [CTRL, ',']);
    // The sync write that failed with it is tried again by the next poll; until then the
    // folder's log lacks the rename, and a start would read the older name back. (A device whose
    // first join never wrote has no log yet: its next start writes the whole library.)
    await s.waitFor(`const x = window.__qlrSync?.sync; return !!x && (x.state === 'ok' || !x.joined)`);
    const after = await s.eval(`return await window.__QLR_CLOSE__()`);
    check(after === null, `closing with everything saved asks ${JSON.stringify(after)}`);

    // Refused again, one more edit, and the window's own close: the shell asks first and
    // keeps the window past its grace time; "닫기" closes it, the edit lost as it said.
    readOnly = refuseWrites(data);
    await rowMenu(s, '두 번째 곡');
    await clickText(s, '[role="menuitem"]', '이름 변경');
    await answerPrompt(s, '버려질 이름');
    await s.waitFor(`return !!document.querySelector('.lib .save-failed')`);
    const before = visibleWindows();
    // The program's window: the one of the size the driver gave it.
    const rect = await s.cmd('GET', '/window/rect');
    const main = shownWindows().find((w) => w.width === rect.width && w.height === rect.height);
    check(main, `no window of ${rect.width} by ${rect.height}`);
    void s.closeWindow();
    const dialog = await waitForValue('the question before closing', () => biggestNew(before), (w) => w !== null);
    await sleep(3000);
    check(visibleWindows().includes(main.id), 'the window closed while the question was open');
    if (shots) spawnSync('import', ['-window', 'root', join(shots, 'library-close-question.png')]);
    // "닫기" is the right-hand button of the row at the dialog's foot.
    execFileSync('xdotool', ['mousemove', String(dialog.x + Math.round(dialog.width * 0.75)), String(dialog.y + dialog.height - 16), 'click', '1']);
    await waitForValue('the window gone', () => visibleWindows().includes(main.id), (shown) => !shown);
    readOnly.undo();
    readOnly = null;
  } finally {
    readOnly?.undo();
    await s.close();
  }
  // Leftovers of writes killed between their text and their rename: the start removes them.
  writeFileSync(join(data, 'library.jsonl.tmp'), '');
  writeFileSync(join(data, 'settings.json.tmp'), '{"half');
  try {
    ({ session: s } = await startProgram(binary, { home }));
    await s.waitFor(`return [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '다시 쓴 이름')`);
    const names = await s.eval(`return [...document.querySelectorAll('.lib .row .nm')].map((e) => e.textContent)`);
    check(names.includes('두 번째 곡') && !names.includes('첫 곡') && !names.includes('버려질 이름'), `after the restart the rows are ${names}`);
    await s.eval(`document.querySelector('.lib .icon-btn[title="더 보기"]').click()`);
    await clickText(s, '[role="menuitem"]', '백업에서 되돌리기 (1)');
    await s.waitFor(`return [...document.querySelectorAll('[role="menuitem"]')].some((e) => e.textContent.includes('수동 백업'))`);
    await press(s, KEY.escape);
    await press(s, [CTRL, ',']);
    const kept = await s.waitFor(`const b = [...document.querySelectorAll('[data-settings-page] [role="switch"]')].find((e) => e.textContent.includes('번역은 하나만 보기')); return b ? b.getAttribute('aria-checked') : false`);
    check(kept === String(settingNow), `after the restart the setting reads ${kept}`);
    // The planted leftovers are gone; a temporary name of a write the new start is making (its
    // device file, say) goes with its rename, while a leftover the start missed stays.
    const tmps = () => readdirSync(data).filter((n) => n.endsWith('.tmp'));
    const planted = tmps().filter((n) => n === 'library.jsonl.tmp' || n === 'settings.json.tmp');
    check(planted.length === 0, `temporary files left after the start: ${planted}`);
    await waitForValue('no temporary file left after the start', tmps, (l) => l.length === 0);
  } finally {
    await s.close();
    rmSync(home, { recursive: true, force: true });
  }
});

// A sync join cut after its write: the data folder refuses writes from the start while the
// chosen sync folder takes them, so the start's join writes this device's log and fails on the
// data folder right after. A rename made before the join is tried again must be what the
// library and the log hold once the folder takes writes, never the log's older names.
await cases.run('a rename made while the start\'s join is cut after its write is kept by the retried join', async () => {
  const home = mkdtempSync(join(tmpdir(), 'qlr-libfile-e2e-join-'));
  const data = dataDirOf(home);
  const root = join(home, 'shared-sync');
  mkdirSync(root);
  writeLibrary(data, [clipLine(0, '첫 곡', V1), clipLine(1, '두 번째 곡', V2)]);
  // The device's id is there already: its log is written into the sync folder, not the data folder.
  writeFileSync(join(data, 'cindral-device.json'), '{"dev":"e2e-j01n","host":"e2e"}\n');
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ cindralRoot: root }) + '\n');
  const file = join(data, 'library.jsonl');
  const logText = () => {
    const dir = join(root, 'apps/qlr/library/log');
    return existsSync(dir) ? readdirSync(dir).map((n) => readFileSync(join(dir, n), 'utf8')).join('') : '';
  };
  const readOnly = refuseWrites(data);
  if (!readOnly) return { skipped: 'no way to make a folder refuse writes here' };
  let undone = false;
  const { session: s } = await startProgram(binary, { home });
  try {
    await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
    await s.waitFor(`return [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '첫 곡')`);
    const join1 = await s.waitFor(`const x = window.__qlrSync?.sync; return !!x && !x.running && x.state !== 'off' && x.state !== 'syncing' && { state: x.state, joined: x.joined, message: x.message }`);
    if (join1.joined || !logText().includes('첫 곡')) return { skipped: `the start's join was not cut after its write here: ${JSON.stringify(join1)}` };
    await rowMenu(s, '첫 곡');
    await clickText(s, '[role="menuitem"]', '이름 변경');
    await answerPrompt(s, '다시 쓴 이름');
    await s.waitFor(`return !!document.querySelector('.lib .save-failed')`);
    readOnly.undo();
    undone = true;
    // The poll tries the join again; once it is over, the rename is what the page, the library
    // file and this device's log hold.
    await s.waitFor(`const x = window.__qlrSync?.sync; return !!x && x.joined && !x.running && x.state === 'ok'`);
    await s.waitFor(`return !document.querySelector('.lib .save-failed')`);
    const rows = await s.eval(`return [...document.querySelectorAll('.lib .row .nm')].map((e) => e.textContent)`);
    check(rows.includes('다시 쓴 이름') && !rows.includes('첫 곡'), `after the retried join the rows are ${rows}`);
    await waitForValue('the rename in the library file', () => readFileSync(file, 'utf8'), (t) => t.includes('다시 쓴 이름') && !t.includes('첫 곡'));
    check(logText().includes('다시 쓴 이름'), 'the retried join did not write the rename to the log');
  } finally {
    if (!undone) readOnly.undo();
    await s.close();
    rmSync(home, { recursive: true, force: true });
  }
});

cases.finish();

// The library page inside the real program, driven as a person would: a new folder, links
// added, an item moved into the folder, a delete and its undo, then the library exported to a
// file through the save dialog and imported back through the open dialog; then a folder of
// thousands of folders in a library of its own. Screenshots of the page in the three layouts
// go to the screenshot folder.
// Usage: node tests/e2e/library_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerPrompt, Cases, cannotRun, check, clickText, dataDirOf, has, KEY, nodeId, press, rankKey, rowMenu, sleep, startProgram, waitForValue, writeLibrary } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: library_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), 'qlr-lib-e2e-'));
const data = join(home, '.local/share/com.harrowmint.quillora');
mkdirSync(data, { recursive: true });
// An empty library file: an empty library, nothing seeded.
writeFileSync(join(data, 'library.jsonl'), '');
const libFile = join(data, 'library.jsonl');
const exported = join(home, 'exported.jsonl');

const V1 = 'dQw4w9WgXcQ';
const V2 = 'fJ9rUzIMcZQ';
const PL = 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE';

const rowNames = (s) => s.eval(`return [...document.querySelectorAll('.lib .row .nm')].map((e) => e.textContent)`);
const fileLines = (text) =>
  text
    .trim()
    .split('\n')
    .slice(1)
    .map((l) => JSON.parse(l));
/** The library as names: folders with what they hold, items with their video or list id. */
function shape(text) {
  const lines = fileLines(text);
  const byId = new Map(lines.map((l) => [l.id, l]));
  const where = (l) => (l.parent ? `${where(byId.get(l.parent))}/${byId.get(l.parent).name}` : '');
  return lines.map((l) => `${where(l)}|${l.kind}|${l.name}|${l.listId ?? l.videoId ?? ''}`).sort();
}
const visibleWindows = () =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--name', '.*']).stdout.toString().trim().split('\n').filter(Boolean);
/** Answers the GTK file dialog that opened after `before` was taken, as a person typing a path would. */
async function answerFileDialog(before, path) {
  const win = await waitForValue('the file dialog to open', () => visibleWindows().filter((w) => !before.includes(w)).pop() ?? '', (w) => w !== '');
  await sleep(500);
  execFileSync('xdotool', ['windowfocus', '--sync', win]);
  await sleep(300);
  execFileSync('xdotool', ['key', '--window', win, 'ctrl+l']);
  await sleep(200);
  execFileSync('xdotool', ['key', '--window', win, 'ctrl+a']);
  execFileSync('xdotool', ['type', '--window', win, '--delay', '20', path]);
  await sleep(300);
  execFileSync('xdotool', ['key', '--window', win, 'Return']);
}

const cases = new Cases();
const test = (name, fn) => cases.test(name, fn);

test('builds a small library by hand: a folder, links, a move, a delete and its undo', async (s) => {
  await s.waitFor(`return document.querySelector('.lib .empty')?.textContent.includes('라이브러리가 비어 있습니다')`);
  await s.eval(`document.querySelector('.lib .icon-btn[title="추가"]').click()`);
  await clickText(s, '[role="menuitem"]', '새 폴더');
  await answerPrompt(s, 'Rock');
  await s.waitFor(`return [...document.querySelectorAll('.lib .tile .nm')].some((e) => e.textContent === 'Rock')`);

  await s.eval(`document.querySelector('.lib .icon-btn[title="더 보기"]').click()`);
  await clickText(s, '[role="menuitem"]', '링크 추가');
  await answerPrompt(s, `https://youtu.be/${V1}\nhttps://www.youtube.com/watch?v=${V2}\nhttps://www.youtube.com/playlist?list=${PL}`);
  await s.waitFor(`return document.querySelectorAll('.lib .row').length === 3`);

  await rowMenu(s, V1);
  await clickText(s, '[role="menuitem"]', '다른 폴더로 옮기기');
  await clickText(s, '.picker [role="treeitem"]', 'Rock');
  await s.eval(`document.querySelector('.picker .ok').click()`);
  await s.waitFor(`return document.querySelectorAll('.lib .row').length === 2`);

  await rowMenu(s, V2);
  await clickText(s, '[role="menuitem"]', '삭제');
  await answerPrompt(s, null);
  await s.waitFor(`return document.querySelectorAll('.lib .row').length === 1`);
  await clickText(s, '.toast .act', '되돌리기');
  await s.waitFor(`return document.querySelectorAll('.lib .row').length === 2`);
  const names = await rowNames(s);
  if (!names.includes(V2)) throw new Error(`the undo did not bring the video back: ${names}`);

  // The 500 ms save lands on disk.
  const want = [`/Rock|clip|${V1}|${V1}`, `|clip|${V2}|${V2}`, '|folder|Rock|', `|playlist|${PL}|${PL}`].sort();
  await waitForValue(`the library file to hold ${JSON.stringify(want)}`, () => shape(readFileSync(libFile, 'utf8')), (got) => JSON.stringify(got) === JSON.stringify(want));
});

test('a question asked from the keyboard: Tab stays in it, Enter on 취소 and Escape cancel, the focus goes back', async (s) => {
  const adder = '.lib .icon-btn[title="추가"]';
  const focused = () => s.eval(`const a = document.activeElement;
    return a?.closest('.dlg') ? 'dialog:' + (a.classList.contains('field') ? 'field' : a.textContent.trim()) : a?.matches(arguments[0]) ? 'opener' : a?.tagName`, adder);
  const ask = async () => {
    await s.eval(`document.querySelector(arguments[0]).focus()`, adder);
    await press(s, KEY.enter);
    await s.waitFor(`return [...document.querySelectorAll('[role="menuitem"]')].some((r) => r.textContent.includes('새 폴더'))`);
    await clickText(s, '[role="menuitem"]', '새 폴더');
    await s.waitFor(`return document.activeElement?.matches('.dlg .field')`);
  };
  await ask();
  const seen = [];
  for (const key of [KEY.tab, KEY.tab, KEY.tab, [KEY.shift, KEY.tab]]) {
    await press(s, key);
    seen.push(await focused());
  }
  check(JSON.stringify(seen) === JSON.stringify(['dialog:취소', 'dialog:확인', 'dialog:field', 'dialog:확인']), `Tab went ${seen.join(' > ')}`);
  await press(s, KEY.escape);
  await s.waitFor(`return !document.querySelector('.dlg')`);
  await s.waitFor(`return document.activeElement?.matches(${JSON.stringify(adder)})`);
  // A name typed, then Enter on 취소: nothing is made.
  await ask();
  await s.eval(`const f = document.querySelector('.dlg .field'); f.value = 'Never'; f.dispatchEvent(new Event('input', { bubbles: true }))`);
  await press(s, KEY.tab);
  check((await focused()) === 'dialog:취소', `focus ${await focused()}`);
  await press(s, KEY.enter);
  await s.waitFor(`return !document.querySelector('.dlg')`);
  await sleep(500);
  check(!(await s.eval(`return [...document.querySelectorAll('.lib .tile .nm, .lib .row .nm')].some((e) => e.textContent === 'Never')`)), 'Enter on 취소 made the folder');
  check((await focused()) === 'opener', `focus after the dialog: ${await focused()}`);
  // The folder picker is modal too.
  await rowMenu(s, V2);
  await clickText(s, '[role="menuitem"]', '다른 폴더로 옮기기');
  await s.waitFor(`return !!document.querySelector('.picker')`);
  const where = [];
  for (let i = 0; i < 6; i++) {
    await press(s, i % 3 === 2 ? [KEY.shift, KEY.tab] : KEY.tab);
    where.push(await s.eval(`return document.activeElement?.closest('.picker') ? 'picker' : document.activeElement?.tagName`));
  }
  check(where.every((w) => w === 'picker'), `Tab left the folder picker: ${where.join(' > ')}`);
  await press(s, KEY.escape);
  await s.waitFor(`return !document.querySelector('.picker')`);
});

test('a page changed by keyboard takes the focus, and going back gives it to the row that was opened', async (s) => {
  const focused = () =>
    s.eval(`const a = document.activeElement;
      if (a?.matches('[data-page-heading]')) return 'heading:' + a.textContent.trim();
      if (a?.matches('.tile.folder')) return 'tile:' + a.querySelector('.nm').textContent;
      if (a?.matches('.row')) return 'row:' + a.querySelector('.nm').textContent;
      return a?.tagName + (a?.className ? '.' + a.className : '');`);
  const focusOn = (css, name = '') =>
    s.waitFor(`const e = [...document.querySelectorAll(${JSON.stringify(css)})].find((e) => !${JSON.stringify(name)} || e.querySelector('.nm')?.textContent === ${JSON.stringify(name)});
      e?.focus(); return !!e && document.activeElement === e;`);
  const expectFocus = (want, what) => waitForValue(`${what}: the focus on ${want}`, focused, (got) => got === want);
  const backByKey = async () => {
    await focusOn('.lib [aria-label="이전"]');
    await press(s, KEY.enter);
  };
  // A folder tile opened with Enter, and back.
  await focusOn('.lib .tile.folder', 'Rock');
  await press(s, KEY.enter);
  await expectFocus('heading:Rock', 'the folder opened');
  await backByKey();
  await expectFocus('tile:Rock', 'back from the folder');
  // A playlist row opened with Enter, and back.
  await focusOn('.lib .row', PL);
  await press(s, KEY.enter);
  await s.waitFor(`return !!document.querySelector('.lib [data-page-heading]')?.closest('.body')`);
  await expectFocus(`heading:${PL}`, 'the playlist opened');
  await backByKey();
  await expectFocus(`row:${PL}`, 'back from the playlist');
  // The bottom tabs of the compact layout.
  await s.cmd('POST', '/window/rect', { width: 400, height: 860 });
  await s.waitFor(`return innerWidth === 400 && !!document.querySelector('.tabbar')`);
  for (const [tab, want] of [
    ['search', 'heading:찾기'],
    ['settings', 'heading:설정'],
    ['library', 'heading:라이브러리'],
  ]) {
    await focusOn(`.tabbar [data-tab="${tab}"]`);
    await press(s, KEY.enter);
    await expectFocus(want, `the ${tab} tab`);
  }
  // The filter chips run past the edge at this width: the row fades where more chips are.
  const chips = await s.waitFor(`const c = document.querySelector('.lib .bar .chips');
    return c && { over: c.scrollWidth > c.clientWidth + 1, fade: getComputedStyle(c).webkitMaskImage || getComputedStyle(c).maskImage };`);
  check(chips.over && /gradient/.test(chips.fade), `filter chips ${JSON.stringify(chips)}`);
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return innerWidth === 1320`);
});

test('exports the library to a file through the save dialog and imports it back', async (s) => {
  if (!has('xdotool')) return { skipped: 'xdotool is needed to answer the file dialogs' };
  const saved = shape(readFileSync(libFile, 'utf8'));
  await s.eval(`document.querySelector('.lib .icon-btn[title="더 보기"]').click()`);
  let before = visibleWindows();
  await clickText(s, '[role="menuitem"]', '내보내기 (파일)');
  await answerFileDialog(before, exported).catch(async (e) => {
    throw new Error(`${e.message}; toast: ${await s.eval(`return document.querySelector('.toast')?.textContent ?? ''`)}`);
  });
  await s.waitFor(`return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('내보냈습니다'))`);
  const out = readFileSync(exported, 'utf8');
  if (JSON.stringify(shape(out)) !== JSON.stringify(saved)) throw new Error(`export differs: ${shape(out)}`);

  // Empty the library, then bring everything back from the file.
  await s.eval(`document.querySelector('.lib .chip[title^="여러 개"]').click()`);
  await s.eval(`[...document.querySelectorAll('.selbar .btn')].find((b) => b.textContent.trim() === '모두').click()`);
  await s.eval(`document.querySelector('.selbar .btn.danger').click()`);
  await answerPrompt(s, null);
  const tile = `[...document.querySelectorAll('.lib .tile.folder')].find((t) => t.textContent.includes('Rock'))`;
  await s.eval(`const t = ${tile}; const b = t.getBoundingClientRect();
    t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 20, clientY: b.top + 10 }));`);
  await clickText(s, '[role="menuitem"]', '삭제');
  await answerPrompt(s, null);
  await s.waitFor(`return document.querySelector('.lib .empty')?.textContent.includes('라이브러리가 비어 있습니다')`);

  await s.eval(`document.querySelector('.lib .icon-btn[title="더 보기"]').click()`);
  before = visibleWindows();
  await clickText(s, '[role="menuitem"]', '가져오기 (파일)');
  await answerFileDialog(before, exported);
  await s.waitFor(`return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('3개 추가 · 0개는 이미 있어 건너뜀'))`);
  await waitForValue(`the imported library to be ${JSON.stringify(saved)}`, () => shape(readFileSync(libFile, 'utf8')), (after) => JSON.stringify(after) === JSON.stringify(saved));
});

// In every layout the page scrolls in its own box under its header: a column around it that
// grows with the page would scroll the header away and lose the saved scroll place.
test('the library page scrolls in its own box in the compact, medium and expanded layouts', async (s) => {
  const ids = Array.from({ length: 24 }, (_, i) => `scrollTest${String.fromCharCode(65 + i)}`);
  await s.eval(`document.querySelector('.lib .icon-btn[title="더 보기"]').click()`);
  await clickText(s, '[role="menuitem"]', '링크 추가');
  await answerPrompt(s, ids.map((id) => `https://youtu.be/${id}`).join('\n'));
  for (const width of [400, 900, 1320]) {
    await s.cmd('POST', '/window/rect', { width, height: 600 });
    const where = await s.waitFor(`const lib = document.querySelector('.lib');
      if (!lib || innerWidth !== ${width}) return null;
      const scrolls = (el) => el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(el).overflowY);
      const inside = [...lib.querySelectorAll('*')].filter(scrolls).map((e) => e.className);
      const outside = [];
      for (let el = lib.parentElement; el; el = el.parentElement) if (scrolls(el) || el.scrollHeight > el.clientHeight + 1) outside.push(el.className || el.tagName);
      return inside.length ? { inside, outside } : null;`);
    if (where.outside.length) throw new Error(`at ${width} px a box around the page grows with it: ${where.outside.join(', ')}`);
  }
});

test('shows the library page in the compact, medium and expanded layouts', async (s) => {
  if (!shots) return { skipped: 'no screenshot folder was given' };
  if (!has('import')) return { skipped: 'imagemagick is needed for the screenshots' };
  mkdirSync(shots, { recursive: true });
  for (const [name, width, height] of [
    ['compact', 400, 800],
    ['medium', 900, 760],
    ['expanded', 1320, 860],
  ]) {
    await s.cmd('POST', '/window/rect', { width, height });
    await sleep(800);
    const r = await s.cmd('GET', '/window/rect');
    execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '+repage', join(shots, `library-${name}.png`)]);
  }
});

// ---- a folder of 3,000 folders, in a library of its own ----

const SUBFOLDERS = 3000;
const bigHome = mkdtempSync(join(tmpdir(), 'qlr-lib-e2e-big-'));
const BIG = nodeId(0);
writeLibrary(
  dataDirOf(bigHome),
  [
    { id: BIG, parent: null, rank: rankKey(0), kind: 'folder', name: '폴더가 많은 폴더' },
    ...Array.from({ length: SUBFOLDERS }, (_, i) => ({ id: nodeId(i + 1), parent: BIG, rank: rankKey(i), kind: 'folder', name: `하위 폴더 ${i + 1}` })),
    { id: nodeId(SUBFOLDERS + 1), parent: BIG, rank: rankKey(SUBFOLDERS), kind: 'clip', name: '폴더 뒤의 곡', videoId: V1, url: `https://www.youtube.com/watch?v=${V1}` },
  ].sort((a, b) => (a.id < b.id ? -1 : 1)),
);
// The box that scrolls the library page, and the folder tile at a height of the window.
const pageBox = `let box = document.querySelector('.lib .tiles');
  while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;`;
const tileAt = (fraction) => `${pageBox}
  const r = box.getBoundingClientRect();
  // Inside the first column (the middle may fall between two), and past the space between lines.
  const tile = [0, 12, 24].map((dy) => document.elementFromPoint(r.left + 60, r.top + r.height * ${fraction} + dy)?.closest('.tile.folder')).find(Boolean);
  return tile ? { name: tile.querySelector('.nm').textContent, top: Math.round(tile.getBoundingClientRect().top) } : null;`;
const drawnTiles = `return document.querySelectorAll('.lib .tile.folder').length`;

const bigCases = new Cases();
bigCases.test('a folder of 3,000 folders draws the tiles near the screen and reaches the last, in the three layouts', async (s) => {
  for (const [name, width, height] of [
    ['expanded', 1320, 860],
    ['medium', 900, 760],
    ['compact', 400, 800],
  ]) {
    await s.cmd('POST', '/window/rect', { width, height });
    await s.waitFor(`return innerWidth === ${width} && document.querySelectorAll('.lib .tile.folder').length > 0`);
    const drawn = await s.eval(drawnTiles);
    if (drawn >= 300) throw new Error(`at ${width} px ${drawn} tiles are drawn`);
    // The middle of the list: the screen is tiled from its top to its bottom, nothing blank.
    await s.eval(`${pageBox} box.scrollTop = box.scrollHeight / 2;`);
    for (const f of [0.1, 0.5, 0.9]) await s.waitFor(tileAt(f)).catch(() => { throw new Error(`at ${width} px nothing is drawn at ${f * 100}% of the screen`); });
    if (shots) {
      await sleep(800);
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, `library-many-folders-${name}.png`), await s.screenshot());
    }
    // Down to the end: the last tile, and the song after the tiles.
    await s.waitFor(`${pageBox} box.scrollTop = box.scrollHeight;
      return [...document.querySelectorAll('.lib .tile.folder .nm')].some((n) => n.textContent === '하위 폴더 ${SUBFOLDERS}') &&
        [...document.querySelectorAll('.lib .row .nm')].some((n) => n.textContent === '폴더 뒤의 곡')`).catch(() => { throw new Error(`at ${width} px the end is not drawn`); });
    await s.eval(`${pageBox} box.scrollTop = 0;`);
    await s.waitFor(tileAt(0.1));
  }
});

bigCases.test('a page drawn anew draws the tiles of the next screen too, once its first frame is shown', async (s) => {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return innerWidth === 1320`);
  // Settings and back: the library page is built again.
  await s.eval(`document.querySelector('.gear').click()`);
  await s.waitFor(`return !!document.querySelector('[data-settings-page]') && !document.querySelector('.lib')`);
  await s.eval(`document.querySelector('.gear').click()`);
  await s.waitFor(`return [...document.querySelectorAll('.lib .tile.folder')].some((t) => t.getBoundingClientRect().top > innerHeight + 500)`).catch(() => {
    throw new Error('no tile is drawn beyond the screen');
  });
});

// The side column's tree with the folder of 3,000 folders open in it.
const treeRows = `return [...document.querySelectorAll('.side .ftree .frow .nm')].map((n) => n.textContent)`;
bigCases.test('the side tree draws the folders near the screen and reaches the last; the focused one keeps the focus', async (s) => {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`const t = [...document.querySelectorAll('.side .ftree .frow')].find((r) => r.textContent.includes('폴더가 많은 폴더'));
    if (!t) return false; if (t.getAttribute('aria-expanded') !== 'true') t.querySelector('.tog').click(); return true;`);
  await s.waitFor(`return document.querySelectorAll('.side .ftree .frow').length > 20`);
  const drawn = (await s.eval(treeRows)).length;
  if (drawn >= 300) throw new Error(`${drawn} folders are drawn in the tree`);
  await s.waitFor(`const r = [...document.querySelectorAll('.side .ftree .frow')].find((e) => e.textContent.includes('하위 폴더 3'));
    r?.focus(); return !!r && document.activeElement === r;`);
  const tree = `const box = document.querySelector('.side .ftree');`;
  await s.waitFor(`${tree} box.scrollTop = box.scrollHeight; return [...box.querySelectorAll('.frow .nm')].some((n) => n.textContent === '하위 폴더 ${SUBFOLDERS}')`).catch(() => {
    throw new Error('the last folder is not drawn in the tree');
  });
  // The middle of the tree: rows from the top of the box to its bottom, nothing blank.
  await s.eval(`${tree} box.scrollTop = box.scrollHeight / 2;`);
  for (const f of [0.1, 0.5, 0.9])
    await s.waitFor(`${tree} const r = box.getBoundingClientRect(); return !!document.elementFromPoint(r.left + 60, r.top + r.height * ${f})?.closest('.frow');`).catch(() => {
      throw new Error(`nothing is drawn at ${f * 100}% of the tree`);
    });
  await sleep(500);
  const focused = await s.eval(`return document.activeElement?.querySelector?.('.nm')?.textContent ?? null`);
  if (focused !== '하위 폴더 3') throw new Error(`the focus is on ${focused}`);
  await s.eval(`${tree} box.scrollTop = 0;`);
  await s.waitFor(`const t = [...document.querySelectorAll('.side .ftree .frow')].find((r) => r.textContent.includes('폴더가 많은 폴더'));
    if (!t) return false; t.querySelector('.tog').click(); return true;`);
  await s.waitFor(`return document.querySelectorAll('.side .ftree .frow').length === 1`);
});

bigCases.test('the focused tile keeps the focus when the page scrolls far from it', async (s) => {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return innerWidth === 1320`);
  await s.eval(`${pageBox} box.scrollTop = 0;`);
  await s.waitFor(`const t = [...document.querySelectorAll('.lib .tile.folder')].find((t) => t.querySelector('.nm').textContent === '하위 폴더 2');
    t?.focus(); return !!t && document.activeElement === t;`);
  await s.eval(`${pageBox} box.scrollTop = box.scrollHeight;`);
  await s.waitFor(`return [...document.querySelectorAll('.lib .tile.folder .nm')].some((n) => n.textContent === '하위 폴더 ${SUBFOLDERS}')`);
  await sleep(500);
  const focused = await s.eval(`return document.activeElement?.querySelector?.('.nm')?.textContent ?? null`);
  if (focused !== '하위 폴더 2') throw new Error(`the focus is on ${focused}`);
  // Enter on it opens it, far as it is from the screen.
  await s.eval(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))`);
  await s.waitFor(`return [...document.querySelectorAll('.lib .crumbs *, .lib header *')].some((e) => e.textContent.trim() === '하위 폴더 2')`);
  // The crumb of the folder above, with the blank before its mark.
  const crumbs = await s.waitFor(`return document.querySelector('.lib .crumbs')?.textContent.trim()`);
  if (crumbs !== '폴더가 많은 폴더 ›') throw new Error(`the crumbs read ${JSON.stringify(crumbs)}`);
  await s.eval(`document.querySelector('.lib [aria-label="이전"]').click()`);
  await s.waitFor(`return document.querySelectorAll('.lib .tile.folder').length > 0`);
});

bigCases.test('back from a folder opened in the middle shows the tiles where they were', async (s) => {
  await s.eval(`${pageBox} box.scrollTop = box.scrollHeight / 2;`);
  await sleep(500);
  const before = await s.waitFor(tileAt(0.5));
  await s.eval(`[...document.querySelectorAll('.lib .tile.folder')].find((t) => t.querySelector('.nm').textContent === arguments[0]).click()`, before.name);
  await s.waitFor(`return !document.querySelector('.lib .tile.folder')`);
  await s.eval(`document.querySelector('.lib [aria-label="이전"]').click()`);
  const after = await s.waitFor(`const t = (() => { ${tileAt(0.5)} })(); return t?.name === ${JSON.stringify(before.name)} ? t : null`);
  if (Math.abs(after.top - before.top) > 4) throw new Error(`the tile moved from ${before.top} to ${after.top}`);
});

const { session: s } = await startProgram(binary, { home });
let mounted = true;
try {
  await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
  await s.waitFor(`return !!document.querySelector('.app .main')`);
  await sleep(500);
  mounted = await s.eval(`return !!document.querySelector('.lib')`);
  if (mounted) await cases.runAll(s);
} catch (e) {
  cases.fail('the program could not be driven', e);
} finally {
  await s.close();
  rmSync(home, { recursive: true, force: true });
}
if (!mounted) cannotRun('this build does not mount the library page');

const big = await startProgram(binary, { home: bigHome });
try {
  const b = big.session;
  await b.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await b.waitFor(`const t = [...document.querySelectorAll('.lib .tile.folder')].find((t) => t.textContent.includes('폴더가 많은 폴더'));
    if (!t) return false; t.click(); return true;`);
  await b.waitFor(drawnTiles);
  for (const c of bigCases.list) await cases.run(c.name, () => c.fn(b));
} catch (e) {
  cases.fail('the program with a folder of 3,000 folders could not be driven', e);
} finally {
  await big.session.close();
  rmSync(bigHome, { recursive: true, force: true });
}
// ---- a window left wide: the program opens on the three columns ----

const wideHome = mkdtempSync(join(tmpdir(), 'qlr-lib-e2e-wide-'));
const wideData = dataDirOf(wideHome);
writeLibrary(wideData, [{ id: nodeId(0), parent: null, rank: rankKey(0), kind: 'clip', name: '넓은 창의 곡', videoId: V1, url: `https://www.youtube.com/watch?v=${V1}` }]);
writeFileSync(join(wideData, '.window-state.json'), JSON.stringify({ main: { width: 1320, height: 860, x: 0, y: 0 } }));
await cases.run('a window left wide opens on the library beside the now-playing column', async () => {
  const wide = await startProgram(binary, { home: wideHome });
  try {
    await wide.session.waitFor(`return !document.querySelector('.splash') && innerWidth >= 1300 &&
      !!document.querySelector('.np .npcol .deck') && [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '넓은 창의 곡')`);
  } finally {
    await wide.session.close();
    rmSync(wideHome, { recursive: true, force: true });
  }
});
cases.finish();

// The folder picker and a toast in the real program: at three window widths, with enough
// folders to fill the picker, a toast raised while it is open (a new folder refused below the
// deepest level) must not cover any part of the picker the user is choosing in. A screenshot
// of each goes to the screenshot folder. Keys on the picker's new-folder question are its alone.
// Usage: node tests/e2e/picker_toast_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerPrompt, Cases, check, clickText, dataDirOf, KEY, nodeId, press, rankKey, rowMenu, saveWindowShot, startProgram, writeLibrary } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: picker_toast_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), 'qlr-picker-toast-e2e-'));
const V1 = 'dQw4w9WgXcQ';
// Twenty folders at the top, the first of them eight levels deep, and one clip to move.
const lines = [];
for (let i = 0; i < 20; i++) lines.push({ id: nodeId(i), parent: null, rank: rankKey(i), kind: 'folder', name: `폴더 ${i + 1}` });
for (let d = 2; d <= 8; d++) lines.push({ id: nodeId(100 + d), parent: d === 2 ? nodeId(0) : nodeId(100 + d - 1), rank: rankKey(0), kind: 'folder', name: `깊이 ${d}` });
lines.push({ id: nodeId(200), parent: null, rank: rankKey(30), kind: 'clip', name: '옮길 곡', videoId: V1, url: `https://www.youtube.com/watch?v=${V1}` });
writeLibrary(dataDirOf(home), lines);

const boxes = `const box = (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
  const p = document.querySelector('.picker'); const t = document.querySelector('.toast');
  return p && t && t.getAnimations().length === 0 ? { picker: box(p), toast: box(t), text: t.textContent.trim(), height: innerHeight } : false`;
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** At that width, the folder picker to move the clip, opened from its row's menu and settled. */
async function openPicker(w) {
  await s.cmd('POST', '/window/rect', { width: w, height: 800 });
  await s.waitFor(`return !document.querySelector('.splash') && Math.abs(innerWidth - ${w}) < 24
    && [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '옮길 곡')`);
  await rowMenu(s, '옮길 곡');
  await clickText(s, '.row', '다른 폴더로 옮기기');
  await s.waitFor(`const p = document.querySelector('.picker'); return !!p && p.getAnimations({ subtree: true }).length === 0`);
}
async function closePicker() {
  await s.eval(`document.querySelector('.picker header .icon-btn').click()`);
  await s.waitFor(`return !document.querySelector('.picker')`);
}

const cases = new Cases();
const { session: s } = await startProgram(binary, { home });
try {
  for (const w of [400, 900, 1320]) {
    await cases.run(`at ${w} px a toast raised while the folder picker is open covers none of it`, async () => {
      await openPicker(w);
      // The deepest folder, found by name, then the find field cleared so the list fills the picker.
      await s.eval(`const f = document.querySelector('.picker .find input'); f.value = '깊이 8'; f.dispatchEvent(new Event('input', { bubbles: true }))`);
      await clickText(s, '.picker [role="treeitem"]', '깊이 8');
      await s.eval(`document.querySelector('.picker .clear').click()`);
      await s.waitFor(`return document.querySelectorAll('.picker [role="treeitem"]').length > 15`);
      await clickText(s, '.picker footer .btn', '새 폴더');
      await answerPrompt(s, '더 깊이');
      const at = await s.waitFor(boxes);
      check(at.text.includes('8단계'), `another toast: ${at.text}`);
      await saveWindowShot(s, shots, `picker-toast-${w}`);
      check(!overlap(at.picker, at.toast), `the toast covers the picker at ${w}: ${JSON.stringify(at)}`);
      check(at.toast.top >= 0 && at.toast.bottom <= at.height, `the toast is out of the window at ${w}: ${JSON.stringify(at)}`);
      await closePicker();
    });
  }
  // Keys from the keyboard on the question the picker asks for a new folder: the question is
  // gone by the time the window hears them, and the picker once took them as its own too.
  await cases.run('at 900 px Escape and Enter in the new-folder question answer it alone, the picker stays open', async () => {
    await openPicker(900);
    await clickText(s, '.picker [role="treeitem"]', '폴더 2');
    const ask = async (name) => {
      await clickText(s, '.picker footer .btn', '새 폴더');
      await s.waitFor(`const f = document.querySelector('.dlg .field'); return !!f && document.activeElement === f`);
      if (name) await s.eval(`const f = document.querySelector('.dlg .field'); f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }))`, name);
      await press(s, name ? KEY.enter : KEY.escape);
      return s.waitFor(`if (document.querySelector('.dlg')) return false;
        return { picker: !!document.querySelector('.picker'), chosen: [...document.querySelectorAll('.picker [aria-selected="true"]')].map((r) => r.textContent.trim()).join('|') }`);
    };
    const escaped = await ask(null);
    check(escaped.picker && escaped.chosen.includes('폴더 2'), `after Escape in the question: ${JSON.stringify(escaped)}`);
    const entered = await ask('키로 만든 폴더');
    check(entered.picker && entered.chosen.includes('키로 만든 폴더'), `after Enter in the question: ${JSON.stringify(entered)}`);
    await closePicker();
  });
} catch (e) {
  cases.fail('the program could not be driven', e);
} finally {
  await s.close();
  rmSync(home, { recursive: true, force: true });
}
cases.finish();

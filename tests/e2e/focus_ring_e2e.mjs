// Keyboard focus in the real program: at three window widths Tab reaches the library's
// "더 보기" button and the web view draws its ring; in the narrow window every control Tab
// reaches on the library page, the player bar and the bottom tab bar shows its ring, and Tab
// goes round the now-playing sheet's controls and the folder picker's, each ringed, and the
// library row the picker gives the focus back to is ringed. A screenshot of the ringed button
// goes to the screenshot folder at each width.
// Usage: node tests/e2e/focus_ring_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Cases, check, clickText, dataDirOf, KEY, needTools, nodeId, press, rankKey, rowMenu, saveWindowShot, serveStubIframeApi, sleep, startProgram, startStubPlayer, writeEndpoints, writeLibrary, writeQueue } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: focus_ring_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
// The program's window gets the keyboard through it; without it no ring could be told apart.
needTools('xdotool');

const home = mkdtempSync(join(tmpdir(), 'qlr-ring-e2e-'));
const V1 = 'dQw4w9WgXcQ';
writeLibrary(dataDirOf(home), [
  { id: nodeId(0), parent: null, rank: rankKey(0), kind: 'folder', name: '모음' },
  { id: nodeId(1), parent: null, rank: rankKey(1), kind: 'clip', name: '첫 곡', videoId: V1, url: `https://www.youtube.com/watch?v=${V1}` },
]);
// A song in the queue, so that the narrow window's player bar has its card and buttons.
writeQueue(dataDirOf(home), [{ videoId: V1, title: 'Harborline - Paper Lanterns', channel: 'Harborline' }]);
// No outside site answers: the sheet's lyrics tab shows its failure, with nothing to scroll.
const endpoints = join(home, 'endpoints.json');
writeEndpoints(endpoints);

const MORE = '.lib .page-head .icon-btn[title="더 보기"]';
// What the focused control looks like: the ring is the drawn outline (or a shadow) of the
// control; text fields show the focus by their border instead, and the seek bar by its knob.
const focusedLook = `const a = document.activeElement;
  if (!a || a === document.body) return null;
  const cs = getComputedStyle(a);
  const where = a.closest('.npsheet') ? 'sheet' : a.closest('.picker') ? 'picker' : a.closest('.tabbar') ? 'tabbar' : a.closest('.lib') ? 'lib' : a.closest('.mini, .pbar') ? 'bar' : 'other';
  return { name: (a.getAttribute('aria-label') || a.dataset.tab || a.querySelector('.nm')?.textContent || a.textContent.trim() || a.tagName).slice(0, 24), where,
    visible: a.matches(':focus-visible') || a.classList.contains('kbd-focus'),
    row: a.matches('.row, .frow'),
    outline: cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) >= 1 ? cs.outlineStyle + ' ' + cs.outlineWidth : '',
    shadow: cs.boxShadow !== 'none', drawsOwn: a.matches('input, textarea'),
    // The seek bar shows its focus by its knob, which grows from nothing (run to its end here).
    knob: a.matches('[role="slider"]') && (() => {
      const k = a.querySelector('.knob');
      k?.getAnimations().forEach((x) => x.finish());
      const t = k ? getComputedStyle(k).transform : 'none';
      return t !== 'none' && !t.startsWith('matrix(0, 0, 0, 0');
    })(),
    more: a.matches(${JSON.stringify(MORE)}), pageFocused: document.hasFocus() }`;
const ringed = (f) => f.visible && (f.outline !== '' || f.shadow || f.drawsOwn || f.knob);

async function atWidth(s, w) {
  await s.cmd('POST', '/window/rect', { width: w, height: 800 });
  await s.waitFor(`return !document.querySelector('.splash') && Math.abs(innerWidth - ${w}) < 24 && !!document.querySelector(${JSON.stringify(MORE)})
    && [...document.querySelectorAll('.lib .row .nm')].some((e) => e.textContent === '첫 곡')`);
  // Start from nothing focused, as after a click on the page's background.
  await s.eval(`document.activeElement?.blur()`);
  await sleep(300);
}

/** Presses Tab until `stop` holds over the focused control's look (or the focus comes round); answers every look on the way. */
async function tabUntil(s, stop, most = 60) {
  const seen = [];
  for (let i = 0; i < most; i++) {
    await press(s, KEY.tab);
    const f = await s.waitFor(`const f = (() => { ${focusedLook} })(); return f ?? { none: true }`);
    if (f.none) break;
    seen.push(f);
    if (stop(f, seen)) break;
  }
  return seen;
}

/** Moves the open menu's highlight down to the entry that holds `words` and takes it, by keys. */
async function pickMenuEntry(s, words) {
  for (let i = 0; i < 30; i++) {
    await press(s, KEY.down);
    const hi = await s.waitFor(`const h = document.querySelector('.row.hi'); return h ? h.textContent.trim() : false`);
    if (hi.includes(words)) break;
  }
  await press(s, KEY.enter);
}

/** Tabs through the settings page, each text field wholly in view once the page settles around it. */
async function fieldsInView() {
  const where = `const a = document.activeElement;
    let sc = a.parentElement;
    while (sc && !/auto|scroll/.test(getComputedStyle(sc).overflowY)) sc = sc.parentElement;
    const r = a.getBoundingClientRect(), v = sc.getBoundingClientRect();
    const mini = document.querySelector('.mini')?.getBoundingClientRect();
    const bottom = Math.min(v.bottom, mini ? mini.top : innerHeight);
    return { field: a.placeholder || a.getAttribute('aria-label') || a.tagName, top: r.top, bottom: r.bottom, shownTop: v.top, shownBottom: bottom,
      inView: r.top >= v.top - 0.5 && r.bottom <= bottom + 0.5 }`;
  const fields = [];
  const seen = [];
  for (let i = 0; i < 90; i++) {
    await press(s, KEY.tab);
    const f = await s.waitFor(`const f = (() => { ${focusedLook} })(); return f ?? { none: true }`);
    if (f.none || f.where === 'tabbar') break;
    seen.push(f);
    if (!f.drawsOwn) continue;
    // The field once the page has settled around it (or as it stays).
    const at = await s.waitFor(`const w = (() => { ${where} })(); return w.inView ? w : false`).catch(async () => s.eval(where));
    fields.push(at);
    if (!at.inView) await saveWindowShot(s, shots, 'focus-field-cut-400');
  }
  check(fields.length > 0, `Tab reached no text field in the settings: ${seen.map((x) => x.name).join(' > ')}`);
  const cut = fields.filter((f) => !f.inView);
  check(cut.length === 0, `text fields left partly hidden at 400: ${JSON.stringify(cut)}`);
  console.log(`# text fields at 400: ${fields.map((f) => f.field).join(', ')}`);
}

const cases = new Cases();
const stub = await serveStubIframeApi();
const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
try {
  // The player frame gets the stand-in of the video site's player, on the loopback.
  await startStubPlayer(s, stub.url);
  for (const w of [400, 900, 1320]) {
    await cases.run(`Tab reaches the library's 더 보기 button at ${w} px and it is ringed`, async () => {
      await atWidth(s, w);
      const seen = await tabUntil(s, (f) => f.more);
      const f = seen.at(-1);
      check(f?.more, `Tab never reached 더 보기 at ${w}: ${seen.map((x) => x.name).join(' > ')}`);
      check(ringed(f) && f.outline !== '', `no ring on 더 보기 at ${w}: ${JSON.stringify(f)}`);
      await saveWindowShot(s, shots, `focus-ring-more-${w}`);
    });
  }

  await cases.run('at 400 px every control Tab reaches on the library page, the player bar and the tab bar is ringed', async () => {
    await atWidth(s, 400);
    const seen = await tabUntil(s, (f, all) => all.filter((x) => x.where === 'tabbar').length >= 4 || (all.length > 1 && f.name === all[0].name && f.where === all[0].where));
    const bare = seen.filter((f) => !ringed(f));
    check(bare.length === 0, `controls with no ring at 400: ${JSON.stringify(bare)}`);
    const tabs = seen.filter((f) => f.where === 'tabbar').map((f) => f.name);
    check(JSON.stringify(tabs) === JSON.stringify(['library', 'np', 'search', 'settings']), `tab bar reached as ${JSON.stringify(tabs)} after ${seen.map((x) => x.name).join(' > ')}`);
    const walk = seen.map((x) => `${x.where}:${x.name}`).join(' > ');
    check(seen.some((f) => f.more) && seen.some((f) => f.where === 'lib' && f.row), `the walk missed library controls: ${walk}`);
    check(seen.some((f) => f.where === 'bar'), `the walk missed the player bar: ${walk}`);
    console.log(`# at 400: ${walk}`);
  });

  // The folder picker, opened by keys from a library row, keeps Tab among its controls; when it
  // goes, the focus goes back to the row, which the web view itself would not ring then.
  for (const w of [400, 900, 1320]) {
    await cases.run(`at ${w} px Tab goes round the folder picker opened from a row, and the row is ringed again after`, async () => {
      await atWidth(s, w);
      const to = await tabUntil(s, (f) => f.row && f.name === '첫 곡');
      check(to.at(-1)?.name === '첫 곡', `Tab never reached the row: ${to.map((x) => x.name).join(' > ')}`);
      await rowMenu(s, '첫 곡');
      await pickMenuEntry(s, '다른 폴더로 옮기기');
      await s.waitFor(`const p = document.querySelector('.picker'); return !!p && p.getAnimations({ subtree: true }).length === 0 && p.contains(document.activeElement)`);
      const seen = await tabUntil(s, (f, all) => all.length > 1 && f.name === all[0].name && f.where === all[0].where, 40);
      const walk = seen.map((x) => `${x.where}:${x.name}`).join(' > ');
      check(seen.length > 3 && seen.every((f) => f.where === 'picker'), `Tab left the picker or did not go round it: ${walk}`);
      const bare = seen.filter((f) => !ringed(f));
      check(bare.length === 0, `controls with no ring in the picker at ${w}: ${JSON.stringify(bare)}`);
      // The arrows choose a folder, with no pointer: the top level first, then 모음.
      await press(s, KEY.down);
      await press(s, KEY.down);
      const chosen = await s.waitFor(`return [...document.querySelectorAll('.picker [aria-selected="true"]')].map((r) => r.textContent.trim()).join('|') || false`).catch(() => '');
      check(chosen === '모음', `the arrows chose ${JSON.stringify(chosen)} in the picker at ${w}`);
      await saveWindowShot(s, shots, `focus-ring-picker-${w}`);
      await press(s, KEY.escape);
      const back = await s.waitFor(`if (document.querySelector('.picker')) return false; const f = (() => { ${focusedLook} })(); return f ?? false`);
      check(back.row && back.name === '첫 곡', `the focus did not come back to the row: ${JSON.stringify(back)}`);
      check(ringed(back), `the row the picker gave the focus back to shows no ring at ${w}: ${JSON.stringify(back)}`);
      await saveWindowShot(s, shots, `focus-ring-picker-back-${w}`);
      console.log(`# picker at ${w}: ${walk}`);
    });
  }

  // The folder picker opened by keys from a folder-tree row gives the focus back to the row.
  await cases.run('at 1320 px the folder-tree row the folder picker gives the focus back to is ringed', async () => {
    await atWidth(s, 1320);
    const to = await tabUntil(s, (f) => f.row && f.where !== 'lib' && f.name.includes('모음'));
    check(to.at(-1)?.row && to.at(-1).name.includes('모음'), `Tab never reached the tree's row: ${to.map((x) => `${x.where}:${x.name}`).join(' > ')}`);
    await s.eval(`const row = document.activeElement, b = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 40, clientY: b.top + 10 }))`);
    await pickMenuEntry(s, '다른 폴더로 옮기기');
    await s.waitFor(`const p = document.querySelector('.picker'); return !!p && p.getAnimations({ subtree: true }).length === 0 && p.contains(document.activeElement)`);
    await press(s, KEY.escape);
    const back = await s.waitFor(`if (document.querySelector('.picker')) return false; const f = (() => { ${focusedLook} })(); return f ?? false`);
    check(back.row && back.name.includes('모음'), `the focus did not come back to the tree's row: ${JSON.stringify(back)}`);
    check(ringed(back), `the tree's row shows no ring once the picker is gone: ${JSON.stringify(back)}`);
    await saveWindowShot(s, shots, 'focus-ring-tree-back-1320');
  });

  // The web view scrolls a text field's caret into view, not the field: one Tab reaches at the
  // scroller's bottom edge (the sync fold's folder field, above the mini player) stayed half hidden.
  await cases.run('at 400 px every text field Tab reaches in the settings is wholly in view', async () => {
    await atWidth(s, 400);
    await s.eval(`document.querySelector('[data-tab="settings"]').click()`);
    await clickText(s, '.spage button', '동기화');
    await s.waitFor(`return !!document.querySelector('.spage input[type="text"], .spage input:not([type])')`);
    await s.eval(`document.activeElement?.blur()`);
    try {
      await fieldsInView();
    } finally {
      await s.eval(`document.querySelector('[data-tab="library"]').click()`);
    }
  });
  // The sheet keeps Tab among its own controls; one kept in place but hidden (the auto-scroll
  // button while nothing can scroll) once held the focus on the control before it.
  await cases.run('at 400 px Tab goes round the now-playing sheet, every control ringed', async () => {
    await atWidth(s, 400);
    await s.eval(`document.querySelector('[data-tab="np"]').click()`);
    await s.waitFor(`const d = document.querySelector('.npsheet'); return !!d && d.getAnimations().length === 0 && d.contains(document.activeElement)`);
    const seen = await tabUntil(s, (f, all) => all.length > 1 && f.name === all[0].name, 80);
    const walk = seen.map((x) => `${x.where}:${x.name}`).join(' > ');
    check(seen.length > 10 && seen.at(-1).name === seen[0].name, `Tab did not come round the sheet: ${walk}`);
    check(seen.every((f) => f.where === 'sheet'), `Tab left the sheet: ${walk}`);
    check(seen.some((f) => f.name === '재생') && seen.some((f) => f.name.startsWith('가사')), `the walk missed the sheet's player buttons or tabs: ${walk}`);
    const bare = seen.filter((f) => !ringed(f));
    check(bare.length === 0, `controls with no ring in the sheet: ${JSON.stringify(bare)}`);
    await saveWindowShot(s, shots, 'focus-ring-sheet-400');
    console.log(`# sheet at 400: ${walk}`);
  });
} catch (e) {
  cases.fail('the program could not be driven', e);
} finally {
  await s.close();
  stub.close();
  rmSync(home, { recursive: true, force: true });
}
cases.finish();

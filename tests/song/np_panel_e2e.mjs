// The now-playing panel in the real program, used by hand: the column at deck widths of 320,
// 640 and 960 px (its grip and the side column's grip dragged) with one, two and three panes;
// the video moved into the middle column and back with the move handle; the video height
// dragged and snapped, hidden and shown again; the treadmill controls in the compact and
// medium sheets; the sheet's text size label at the largest text; a question asked from the
// sheet and cancelled by Escape. Screenshots of each.
// Usage: node tests/song/np_panel_e2e.mjs BINARY FAKE-YOUTUBE-SERVICE [SCREENSHOT-DIR]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, dataDirOf, KEY, needTools, press, readJson, saveWindowShot, startFakeProcess, startProgram, waitUntil, writeEndpoints, writeQueue } from '../e2e/webdriver.mjs';
import { click, closeSheet, ensureDisplay, pickNpTab, playStub, resize, runCases, showNowPlaying, sleep, songScriptArgs, stubPlayerServer } from './e2e-helpers.mjs';

const { binary, fakeBin, shots, captures } = songScriptArgs('np_panel_e2e.mjs');
needTools('WebKitWebDriver');
await ensureDisplay();

// The window is wider than the expanded layout needs, so the column can reach 960 px.
const W = 1400;
const H = 860;
const VIDEO = 'GJLlxj_dtq8';
const work = mkdtempSync(join(tmpdir(), 'qlr-np-e2e-'));
writeFileSync(join(work, 'manifest.json'), JSON.stringify({ watches: { [VIDEO]: join(captures, 'watch-page-1.html') }, results: { '*': join(captures, 'search-page-1.html') } }));
const yt = startFakeProcess(fakeBin, [join(work, 'manifest.json')]);
const base = await yt.base;
writeEndpoints(join(work, 'endpoints.json'), base);

const { url: stubUrl, server: stub } = await stubPlayerServer();

const home = mkdtempSync(join(tmpdir(), 'qlr-np-home-'));
const data = dataDirOf(home);
// A column stored at 321 px for this window width (its 1 px line leaves a 320 px deck):
// narrower than its grip goes, the narrowest deck that still holds a pane.
writeFileSync(join(data, 'settings.json'), JSON.stringify({ npTab: 'info', npWidth: 321, colsW: W, aiServices: [], transServices: [] }));
writeQueue(data, [{ videoId: VIDEO, title: 'Surface Go Review', channel: 'Dave2D', src: { kind: 'clip', name: 'Reviews' } }]);

const shot = async (s, name) => {
  await sleep(300);
  await saveWindowShot(s, shots, name);
};
const saved = () => readJson(join(data, 'settings.json')) ?? {};
async function savedSoon(what, pick) {
  let v;
  await waitUntil(`${what} saved`, () => Boolean((v = pick(saved()))) || saved());
  return v;
}
const rect = (s, css) =>
  s.eval(`const r = document.querySelector(arguments[0])?.getBoundingClientRect();
    return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: r.width, h: r.height } : null;`, css);
const at = (x, y, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });
const pointer = (s, steps) => s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] });
const drag = (s, from, to) =>
  pointer(s, [at(from.x, from.y), { type: 'pointerDown', button: 0 }, at(from.x + (to.x - from.x) / 4, from.y + (to.y - from.y) / 4, 120), at(to.x, to.y, 250), { type: 'pointerUp', button: 0 }]);
const centre = (r) => ({ x: r.left + r.w / 2, y: r.top + r.h / 2 });
const deck = (s) => s.eval(`const d = document.querySelector('.np .npcol .deck'); return { w: d.clientWidth, panes: d.querySelectorAll(':scope > .pane').length, split: !!d.querySelector('.split') }`);
const toggleMid = (s) => s.eval(`window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Backslash', key: '\\\\', ctrlKey: true, bubbles: true }))`);

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test('the column at 320, 640 and 960 px holds one, two and three panes', async (s) => {
  await resize(s, W, H);
  await s.waitFor(`return !!document.querySelector('.np .npcol .deck > .pane .tab.on') && !!document.querySelector('.np .ident .title')`);
  const narrow = await deck(s);
  check(Math.abs(narrow.w - 320) <= 2 && narrow.panes === 1 && !narrow.split, `320: ${JSON.stringify(narrow)}`);
  await shot(s, 'np-col-320');

  // The column's grip, dragged left until the deck is 640 px: room for a split.
  const grip = await rect(s, '.np .np-grip');
  const inner = await s.eval('return innerWidth');
  await drag(s, centre(grip), { x: inner - 641, y: grip.top + grip.h / 2 });
  await s.waitFor(`return document.querySelector('.np .npcol .deck').clientWidth === 640`);
  check((await deck(s)).split, 'a 640 px deck has the split button');
  await click(s, '.np [data-pane="1"] .split');
  await s.waitFor(`return document.querySelectorAll('.np .npcol .deck > .pane').length === 2`);
  await savedSoon('the split', (v) => v.npSplit === true);
  check(!(await s.eval(`return !!document.querySelector('.np [data-pane="1"] .split')`)) && (await s.eval(`return !!document.querySelector('.np [data-pane="2"] .split')`)), 'the split button moved to the last pane');
  await shot(s, 'np-col-640');

  // The middle column hidden and the side column widened until the deck is 960 px: a third pane.
  await toggleMid(s);
  await s.waitFor(`return !document.querySelector('.np .np-grip')`);
  const side = await rect(s, '.side');
  await drag(s, { x: side.right, y: side.top + side.h / 2 }, { x: inner - 961, y: side.top + side.h / 2 });
  await s.waitFor(`return document.querySelector('.np .npcol .deck').clientWidth === 960`);
  await s.waitFor(`return document.querySelectorAll('.np .npcol .deck > .pane').length === 3`);
  const tabs = await s.eval(`return [...document.querySelectorAll('.np .npcol .deck > .pane .tab.on')].map((t) => t.dataset.npTab)`);
  check(new Set(tabs).size === 3, `three panes, three tabs: ${JSON.stringify(tabs)}`);
  await shot(s, 'np-col-960');
  // The middle column back: its 380 px and the wider side column leave the column under
  // 640 px, too narrow for a split, which is switched off for good.
  await toggleMid(s);
  await s.waitFor(`return document.querySelectorAll('.np .npcol .deck > .pane').length === 1`);
  check((await deck(s)).w < 640, `deck ${JSON.stringify(await deck(s))}`);
  await savedSoon('the split off', (v) => v.npSplit === false);
});

test('a view switched away from stays as it was and comes back without being made again', async (s) => {
  const info = `.np [data-pane="1"] [data-tab-view="info"]`;
  await s.waitFor(`return !!document.querySelector('${info} .info')`);
  await s.eval(`document.querySelector('${info} .info').dataset.seen = 'yes'`);
  await click(s, '.np [data-pane="1"] [data-np-tab="queue"]');
  await s.waitFor(`return document.querySelector('.np [data-pane="1"] [data-tab-view="queue"]')?.dataset.shown === 'true'`);
  check((await s.eval(`return document.querySelector('${info}')?.dataset.shown`)) === 'false', 'the info view is kept, hidden');
  // The hidden view takes no clicks: the queue row under the pointer gets them.
  const hit = await s.eval(`const r = document.querySelector('.np [data-pane="1"] [data-tab-view="queue"]').getBoundingClientRect();
    return !!document.elementFromPoint(r.left + r.width / 2, r.top + 40)?.closest('[data-tab-view="queue"]')`);
  check(hit, 'the point is in the queue view');
  // Nor keyboard focus: Tab from the tab bar goes through the queue to the player bar and
  // Shift+Tab back again, never into the hidden info view.
  check(await s.eval(`return !!document.querySelector('${info} button, ${info} a[href]')`), 'the hidden info view has buttons to reach');
  await s.eval(`document.querySelector('.np [data-pane="1"] [data-np-tab="queue"]').focus()`);
  for (const [key, end] of [[KEY.tab, '.bar'], [[KEY.shift, KEY.tab], '.np [data-pane="1"] .tab']]) {
    const path = [];
    for (let i = 0; i < 60; i++) {
      await press(s, key);
      const at = await s.eval(`const a = document.activeElement;
        return { where: a?.closest('[data-tab-view]')?.dataset.tabView ?? (a?.closest(arguments[0]) ? 'end' : a?.tagName), hidden: !!a?.closest('[data-shown="false"]') }`, end);
      path.push(at.where);
      check(!at.hidden, `focus reached a hidden view: ${path.join(' > ')}`);
      if (at.where === 'end') break;
    }
    check(path.at(-1) === 'end' && path.includes('queue'), `focus path ${path.join(' > ')}`);
  }
  await click(s, '.np [data-pane="1"] [data-np-tab="info"]');
  await s.waitFor(`return document.querySelector('${info}')?.dataset.shown === 'true'`);
  check((await s.eval(`return document.querySelector('${info} .info')?.dataset.seen`)) === 'yes', 'the info view was made again');
});

test('the move handle takes the video into the middle column and back', async (s) => {
  const handle = centre(await rect(s, '.np .handle'));
  const main = await rect(s, 'main.main');
  // The drop zones show while the handle is held.
  await pointer(s, [at(handle.x, handle.y), { type: 'pointerDown', button: 0 }, at(handle.x - 40, handle.y + 10, 100)]);
  const zones = await s.waitFor(`const z = document.querySelectorAll('.zones .zone'); return z.length ? z.length : null`);
  check(zones >= 3, `drop zones ${zones}`);
  await pointer(s, [at(main.left + main.w / 2, main.top + main.h / 6, 250), { type: 'pointerUp', button: 0 }]);
  await s.waitFor(`return !!document.querySelector('main .stage') && !document.querySelector('.np .stage') && !document.querySelector('.zones')`);
  const vidAt = await savedSoon('vidAt mid', (v) => v.vidAt?.col === 'mid' && v.vidAt);
  check(vidAt.pos === 'top', `vidAt ${JSON.stringify(vidAt)}`);
  await shot(s, 'np-video-mid');
  // Dropped on the zone it is in already: nothing changes.
  const h2 = centre(await rect(s, 'main .handle'));
  await drag(s, h2, { x: main.left + main.w / 2, y: main.top + 30 });
  await sleep(600);
  check(!!(await s.eval(`return !!document.querySelector('main .stage')`)), 'still in the middle column');
  // Back to the top of the now-playing column.
  const np = await rect(s, 'section.np');
  await drag(s, centre(await rect(s, 'main .handle')), { x: np.left + np.w / 2, y: np.top + np.h / 6 });
  await s.waitFor(`return !!document.querySelector('.np .stage') && !document.querySelector('main .stage')`);
  await savedSoon('vidAt np', (v) => v.vidAt?.col === 'np');
});

test('the video height snaps when dragged, hides below the threshold and comes back', async (s) => {
  const height = () => s.eval(`return document.querySelector('.np .stage').getBoundingClientRect().height`);
  const stage = await rect(s, '.np .stage');
  const full = (stage.w * 9) / 16;
  check(Math.abs(stage.h - full) <= 3, `full height ${stage.h} of ${full}`);
  let g = centre(await rect(s, '.np .vgrip'));
  // To 0.53 of the full height: within 0.06 of a half, so it rests at 0.5.
  await drag(s, g, { x: g.x, y: g.y - 0.47 * full });
  await savedSoon('a half', (v) => v.npVideoH?.column === 0.5);
  await s.waitFor(`return Math.abs(document.querySelector('.np .stage').getBoundingClientRect().height - ${full / 2}) <= 3`);
  await shot(s, 'np-video-half');
  // To 0.15: under the threshold the video goes, and the pill brings it back.
  g = centre(await rect(s, '.np .vgrip'));
  await drag(s, g, { x: g.x, y: g.y - 0.35 * full });
  await savedSoon('hidden', (v) => v.npVideoH?.column === 0);
  await s.waitFor(`return !!document.querySelector('.np .showvid.pill')`);
  check((await height()) <= 2, `hidden stage ${await height()}`);
  await shot(s, 'np-video-hidden');
  await click(s, '.np .showvid.pill');
  await savedSoon('shown again', (v) => v.npVideoH?.column === 0.5);
  // A double tap on the grip: full height.
  g = centre(await rect(s, '.np .vgrip'));
  await pointer(s, [at(g.x, g.y), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 80 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
  await savedSoon('full', (v) => v.npVideoH?.column === 1);
});

test('the treadmill controls in the compact and medium sheets', async (s) => {
  // Playing, so the runner has a length to run along.
  await playStub(s, stubUrl, VIDEO);
  for (const [w, tall] of [
    [400, 60],
    [900, 76],
  ]) {
    await resize(s, w, H);
    await showNowPlaying(s);
    if (!(await s.eval(`return !!document.querySelector('.npsheet .tmctl')`)))
      await click(s, '.npsheet .sheethead [title="런닝머신 모드 — 글 크게, 큰 버튼, 화면 켜 둠"]');
    await s.waitFor(`return !!document.querySelector('.npsheet .tmctl') && !document.querySelector('.npsheet .sheethead')`);
    const seen = await s.eval(`const c = document.querySelector('.npsheet .tmctl');
      return { buttons: [...c.querySelectorAll('.tmbtns button')].map((b) => b.getAttribute('aria-label')),
        h: c.querySelector('.tmbtns button').getBoundingClientRect().height,
        tabs: [...document.querySelectorAll('.npsheet .tmtabs button')].map((b) => b.textContent.trim()),
        clocks: [...c.querySelectorAll('.tmclock')].map((e) => e.textContent),
        runner: c.querySelector('.runner .left')?.textContent ?? '',
        below: c.getBoundingClientRect().top >= document.querySelector('.npsheet .deck').getBoundingClientRect().bottom - 1,
        over: document.querySelector('.npsheet').scrollWidth - document.querySelector('.npsheet').clientWidth };`);
    check(seen.buttons.length === 8 && seen.buttons[0] === '셔플' && seen.buttons[3] === '일시정지' && seen.buttons[7] === '반복 끔', `buttons ${JSON.stringify(seen.buttons)}`);
    check(Math.abs(seen.h - tall) <= 1, `buttons ${seen.h} px high at ${w}`);
    check(JSON.stringify(seen.tabs) === '["가사","AI","댓글","팩트"]', `reading tabs ${JSON.stringify(seen.tabs)}`);
    check(seen.clocks[1] === '10:00' && /^-9:\d\d$/.test(seen.runner) && seen.below && seen.over <= 1, `time row ${JSON.stringify(seen)}`);
    await shot(s, `np-treadmill-${w}`);
  }
  await click(s, '.npsheet .tmctl [aria-label="런닝머신 모드 끄기"]');
  await s.waitFor(`return !document.querySelector('.npsheet .tmctl') && !!document.querySelector('.npsheet .sheethead')`);
});

test('the sheet opened from the keyboard keeps Tab inside it and gives the focus back to the bar', async (s) => {
  await resize(s, 900, H);
  await closeSheet(s);
  await s.eval(`document.querySelector('.bar .now').focus()`);
  await press(s, KEY.enter);
  await s.waitFor(`return document.activeElement?.matches('.npsheet')`);
  const out = [];
  for (let i = 0; i < 12; i++) {
    await press(s, i < 8 ? KEY.tab : [KEY.shift, KEY.tab]);
    if (!(await s.eval(`return !!document.activeElement?.closest('.npsheet')`))) out.push(await s.eval(`return document.activeElement?.outerHTML.slice(0, 80)`));
  }
  check(out.length === 0, `focus left the sheet: ${out.join(' | ')}`);
  await press(s, KEY.escape);
  await s.waitFor(`return !document.querySelector('.npsheet') && document.activeElement?.matches('.bar .now')`);
});

test('the sheet keeps its text size label on one line beside its buttons at the largest text', async (s) => {
  await resize(s, 400, H);
  await showNowPlaying(s);
  await pickNpTab(s, 'lyrics');
  const label = `return document.querySelector('.npsheet .zoom .ga')?.textContent ?? null`;
  await s.waitFor(label);
  // Up until the percentage stops growing: the largest step. The label is a flex item, one
  // box however many lines it holds; its text's line boxes tell them apart.
  for (let last = null, now = await s.eval(label); now !== last; last = now, now = await s.eval(label)) {
    await s.eval(`document.querySelector('.npsheet [title="전체 글자 크게"]').click()`);
    await sleep(200);
  }
  const seen = await s.eval(`const g = document.querySelector('.npsheet .zoom .ga'); const box = (e) => e.getBoundingClientRect();
    return { text: g.textContent, lines: (() => { const r = document.createRange(); r.selectNodeContents(g.querySelector('small')); return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; })(), over: g.scrollWidth - g.clientWidth,
      gapL: box(g).left - box(g.previousElementSibling).right, gapR: box(g.nextElementSibling).left - box(g).right };`);
  await shot(s, 'np-zoom-largest-400');
  check(seen.lines === 1 && seen.over <= 0 && seen.gapL >= 0 && seen.gapR >= 0, `zoom label ${JSON.stringify(seen)}`);
  while ((await s.eval(label)) !== '가100%') await s.eval(`document.querySelector('.npsheet [title="전체 글자 작게"]').click()`);
});

test('Escape cancels a question asked from the sheet: the sheet stays, the focus is back on the opener with its ring', async (s) => {
  await resize(s, 400, H);
  await showNowPlaying(s);
  await pickNpTab(s, 'ai');
  const opener = `[...document.querySelectorAll('.npsheet button')].find((b) => b.textContent.includes('새 프롬프트'))`;
  await s.waitFor(`return !!${opener}`);
  await s.eval(`${opener}.focus()`);
  await press(s, KEY.enter);
  await s.waitFor(`return !!document.activeElement?.matches('.dlg .field')`);
  await press(s, KEY.escape);
  await s.waitFor(`return !document.querySelector('.dlg')`);
  // The box gives the focus back in a task after it is gone; the ring comes with it.
  await s.waitFor(`return document.activeElement === ${opener}`);
  const seen = await s.eval(`const a = document.activeElement;
    return { sheet: !!document.querySelector('.npsheet'), back: a === ${opener}, ring: !!a && (a.matches(':focus-visible') || a.classList.contains('kbd-focus')) };`);
  await shot(s, 'np-question-cancelled-400');
  check(seen.sheet && seen.back && seen.ring, `after Escape ${JSON.stringify(seen)}`);
});

const { session: s } = await startProgram(binary, { env: { QUILLORA_ENDPOINTS: join(work, 'endpoints.json') }, home });
const ok = await runCases(s, cases, (s, n) => shot(s, `np-failed-${n}`), () => {
  yt.stop();
  stub.close();
  rmSync(work, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});
process.exit(ok ? 0 : 1);

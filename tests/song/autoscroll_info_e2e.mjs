// The info panel and auto-scroll in the real program. A stub track whose video the fake video
// site knows (the real watch page capture, its description given a chapter list) shows its
// song, tracklist and related rows (the real results page capture); a long reading pane
// scrolls by itself at two speeds; the floating bar drags, stays inside its pane and goes
// back to its place on a double tap. Screenshots at 400, 900 and 1320 px.
// Usage: node tests/song/autoscroll_info_e2e.mjs BINARY FAKE-YOUTUBE-SERVICE [SCREENSHOT-DIR]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { check, requireDriverAndDisplay, inPlayerFrame as inPlayer, readJson, serveStubIframeApi, sleep, startProgram, waitForValue, writeEndpoints } from '../e2e/webdriver.mjs';
import { click, playStub, reloadAt, resize, runCases, showNowPlaying, songScriptArgs } from './e2e-helpers.mjs';

const { binary, fakeBin, shots, captures } = songScriptArgs('autoscroll_info_e2e.mjs');
await requireDriverAndDisplay();
if (shots) mkdirSync(shots, { recursive: true });

// The captured watch page is a review without chapters: its description gets a chapter list
// in front, the one change made to the capture.
const VIDEO = 'GJLlxj_dtq8';
const CHAPTERS = ['0:00 Intro', '1:10 Design', '2:30 Performance', '4:05 Verdict'];
const work = mkdtempSync(join(tmpdir(), 'qlr-song-e2e-'));
const watch = readFileSync(join(captures, 'watch-page-1.html'), 'utf8');
const marker = '"shortDescription":"';
if (watch.split(marker).length !== 2) throw new Error('the watch page capture changed: one description expected');
writeFileSync(join(work, 'watch.html'), watch.replace(marker, marker + CHAPTERS.join('\\n') + '\\n\\n'));
writeFileSync(
  join(work, 'manifest.json'),
  JSON.stringify({ watches: { [VIDEO]: join(work, 'watch.html') }, results: { '*': join(captures, 'search-page-1.html') } }),
);
const fake = spawn(fakeBin, [join(work, 'manifest.json')], { stdio: ['pipe', 'pipe', 'inherit'] });
const base = await new Promise((resolve, reject) => {
  createInterface({ input: fake.stdout }).once('line', resolve);
  fake.once('exit', (code) => reject(new Error(`the fake video site ended (${code})`)));
});
// The lyrics and album-art lookups of the playing song go to the same fake (and miss there).
writeEndpoints(join(work, 'endpoints.json'), base);

const { url: stubUrl, close: closeStub } = await serveStubIframeApi();

const home = mkdtempSync(join(tmpdir(), 'qlr-song-home-'));
const data = join(home, '.local/share/com.harrowmint.quillora');
mkdirSync(data, { recursive: true });
// The info tab is the one shown; the lyrics tab comes first otherwise.
writeFileSync(join(data, 'settings.json'), JSON.stringify({ npTab: 'info' }));
writeFileSync(
  join(data, 'queue.json'),
  JSON.stringify({
    tracks: [{ key: 'k0', videoId: VIDEO, title: 'Surface Go Review', channel: 'Dave2D', thumb: '', src: { kind: 'clip', name: 'Reviews' } }],
    order: [0],
    pos: 0,
    queued: 0,
    title: '',
    time: 0,
    duration: 0,
  }),
);

const NUDGE = `if (!document.getElementById('qlr-nudge')) { const d = document.createElement('div');
  d.id = 'qlr-nudge'; d.className = 'spinner';
  d.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;border-width:1px;opacity:0.02;pointer-events:none;z-index:2147483647';
  document.body.appendChild(d); }`;
async function shot(s, name) {
  if (!shots) return;
  await s.eval(NUDGE);
  await sleep(300);
  writeFileSync(join(shots, `${name}.png`), await s.screenshot());
}
const rect = (s, css) => s.eval(`const r = document.querySelector(arguments[0])?.getBoundingClientRect();
  return r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom, w: r.width, h: r.height } : null;`, css);
const pointer = (s, steps) =>
  s.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }],
  });
const at = (x, y, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test('the info panel shows the song, the tracklist and related rows from the video site', async (s) => {
  await resize(s, 1320, 860);
  await s.waitFor(`return !!document.querySelector('.np .info .hero .song')`);
  await s.waitFor(`return document.querySelectorAll('.info .tracks .chapter').length === ${CHAPTERS.length}`);
  const chapters = await s.eval(`return [...document.querySelectorAll('.info .chapter')].map((r) => r.textContent.replace(/\\s+/g, ' ').trim())`);
  check(chapters[2] === '2:30 Performance', `chapters ${JSON.stringify(chapters)}`);
  check((await s.eval(`return document.querySelector('.info .tracks h3').textContent`)).includes('4곡'), 'the count');
  const channel = await s.eval(`return document.querySelectorAll('.info .hero .line')[1].textContent`);
  check(channel.includes('📺 Dave2D') && channel.includes('조회 '), `channel line ${channel}`);
  // The first button ran by itself; the results page capture is a list of Superman theme videos.
  const rows = await s.waitFor(`const r = [...document.querySelectorAll('.info .row .title')].map((t) => t.textContent);
    return r.length >= 5 ? r : null;`);
  check(rows.some((t) => /superman/i.test(t)), `related rows ${JSON.stringify(rows)}`);
  check(await s.eval(`return document.querySelector('.info .chip.on')?.textContent === '관련 영상'`), 'the first chip is marked');
  check(await s.eval(`return !!document.querySelector('.info .desc .dtext.clamped')`), 'the description is clamped');
  await shot(s, 'info-1320');
});

test('a chapter row seeks the player; a related row opens its menu and queues next', async (s) => {
  await playStub(s, stubUrl, VIDEO);
  await s.eval(`document.querySelectorAll('.info .chapter')[2].click()`);
  await inPlayer(s, () => s.waitFor(`return window.__stubCalls.includes('seek 150')`));
  await s.waitFor(`return document.querySelectorAll('.info .chapter')[2].classList.contains('now')`);
  // The chapter is a new song: the first button runs again for it.
  await s.waitFor(`return !!document.querySelector('.info .row') && !document.querySelector('.info .spinner')`);
  await s.eval(`document.querySelector('.info .row').click()`);
  const labels = await s.waitFor(`const r = [...document.querySelectorAll('.box .row')].map((b) => b.textContent.trim());
    return r.length ? r : null;`);
  for (const want of ['지금 재생', '다음에 재생', '라이브러리에 저장…', 'YouTube에서 열기'])
    check(labels.some((l) => l.includes(want)), `row menu ${JSON.stringify(labels)}`);
  await s.eval(`[...document.querySelectorAll('.box .row')].find((b) => b.textContent.includes('다음에 재생')).click()`);
  await s.waitFor(`return [...document.querySelectorAll('.toast .tx')].some((e) => e.textContent === '다음에 재생합니다')`);
});

test('the info panel in the medium and compact sheets', async (s) => {
  for (const [w, name] of [
    [900, 'info-900'],
    [400, 'info-400'],
  ]) {
    await resize(s, w, 860);
    await showNowPlaying(s);
    await s.waitFor(`return !!document.querySelector('.npsheet .info .hero')`);
    const overflow = await s.eval(`const i = document.querySelector('.npsheet .info'); return i.scrollWidth - i.clientWidth;`);
    check(overflow <= 1, `the panel scrolls sideways by ${overflow}px at ${w}`);
    await shot(s, name);
    await s.eval(`document.querySelector('.npsheet .close').click()`);
    await s.waitFor(`return !document.querySelector('.npsheet')`);
  }
});

/** Scroll distance of the reading pane over `ms`, and whether it came to an end. */
const distance = (s, ms) =>
  s.run(`const [ms, done] = arguments; const el = document.querySelector('.probe .list');
    const a = el.scrollTop; const t0 = performance.now();
    setTimeout(() => done({ d: el.scrollTop - a, ms: performance.now() - t0 }), ms);`, ms);

test('a long reading pane scrolls by itself, slower and faster, and keeps going at a slow level', async (s) => {
  await resize(s, 1320, 860);
  await reloadAt(s, '#qlr-reading=200');
  await s.waitFor(`return document.querySelectorAll('.np .probe .block').length === 200`);
  await click(s, '.autoscroll-toggle');
  await s.waitFor(`return !!document.querySelector('.asbar.measured')`);
  check(await s.eval(`return document.querySelector('.autoscroll-toggle').getAttribute('aria-pressed') === 'true'`), 'the toggle is pressed');
  // It waits 3 s at the top first.
  const still = await distance(s, 1500);
  check(still.d === 0, `moved ${still.d}px during the top wait`);
  for (let i = 0; i < 6; i++) await click(s, '.asbar .slower');
  check((await s.eval(`return document.querySelector('.asbar .level').textContent`)) === '4', 'level 4');
  await sleep(2000);
  const slow = await distance(s, 4000);
  for (let i = 0; i < 16; i++) await click(s, '.asbar .faster');
  check(await s.eval(`return document.querySelector('.asbar .faster').disabled`), '+ is disabled at 20');
  await sleep(300);
  const fast = await distance(s, 4000);
  console.log(`# level 4: ${slow.d}px in ${Math.round(slow.ms)} ms; level 20: ${fast.d}px in ${Math.round(fast.ms)} ms`);
  check(slow.d >= 4, `level 4 barely moved: ${slow.d}px`);
  check(fast.d > slow.d * 2.5, `level 20 (${fast.d}px) is not much faster than level 4 (${slow.d}px)`);
  // A frame late at either end (a loaded machine) may fold up to a quarter second more scrolling in.
  check(fast.d <= (75 * (fast.ms + 250)) / 1000 + 3, `level 20 went past 75 px/s: ${fast.d}px`);
  await shot(s, 'autoscroll-1320');
  await click(s, '.asbar .pause');
  const paused = await distance(s, 800);
  check(paused.d === 0, `moved ${paused.d}px while paused`);
  check((await s.eval(`return document.querySelector('.asbar .pause').title`)) === '계속', 'the pause button reads 계속');
  await click(s, '.asbar .pause');
});

test('the bar drags within its pane, and a double tap puts it back', async (s) => {
  const home = await rect(s, '.asbar');
  const pane = await rect(s, '.np .probe');
  check(Math.abs(home.right - (pane.right - 10)) <= 1.5 && Math.abs(home.bottom - (pane.bottom - 12)) <= 1.5, `default place ${JSON.stringify(home)} in ${JSON.stringify(pane)}`);
  const grip = await rect(s, '.asbar .grip');
  const gx = grip.left + grip.w / 2;
  const gy = grip.top + grip.h / 2;
  await pointer(s, [at(gx, gy), { type: 'pointerDown', button: 0 }, at(gx - 30, gy - 40, 100), at(1, 1, 200), { type: 'pointerUp', button: 0 }]);
  const moved = await rect(s, '.asbar');
  check(Math.abs(moved.left - (pane.left + 6)) <= 1.5, `dragged far left: ${JSON.stringify(moved)} in ${JSON.stringify(pane)}`);
  check(moved.top >= Math.min(pane.top, (await rect(s, '.np')).top) + 5, `dragged far up: ${JSON.stringify(moved)}`);
  const savedPlace = () => readJson(join(data, 'settings.json'))?.autoScrollAt ?? null;
  await waitForValue('the far top left saved as the place', savedPlace, (at) => at?.x === 0 && at?.y === 0);
  await shot(s, 'autoscroll-bar-moved');
  const g2 = await rect(s, '.asbar .grip');
  const x2 = g2.left + g2.w / 2;
  const y2 = g2.top + g2.h / 2;
  await pointer(s, [at(x2, y2), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 80 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
  await s.waitFor(`const r = document.querySelector('.asbar').getBoundingClientRect(); return Math.abs(r.left - ${home.left}) < 1.5 && Math.abs(r.top - ${home.top}) < 1.5;`);
});

test('the reading pane in the medium and compact sheets, and switched off from the bar', async (s) => {
  for (const [w, name] of [
    [900, 'autoscroll-900'],
    [400, 'autoscroll-400'],
  ]) {
    await resize(s, w, 860);
    await showNowPlaying(s);
    await s.waitFor(`return !!document.querySelector('.npsheet .probe .block') && !!document.querySelector('.asbar.measured')`);
    const bar = await rect(s, '.asbar');
    const pane = await rect(s, '.npsheet .probe');
    check(bar.left >= pane.left && bar.right <= pane.right + 0.5 && bar.bottom <= pane.bottom, `bar ${JSON.stringify(bar)} outside ${JSON.stringify(pane)} at ${w}`);
    await shot(s, name);
    if (w === 400) {
      await click(s, '.asbar .close');
      await s.waitFor(`return !document.querySelector('.asbar')`);
    }
    await s.eval(`document.querySelector('.npsheet .close').click()`);
    await s.waitFor(`return !document.querySelector('.npsheet')`);
  }
});

// Every auto-scroll toolbar in the page, hidden views included, and where the shown one sits.
const bars = (s) => s.eval(`return [...document.querySelectorAll('[role="toolbar"][aria-label="자동 스크롤"]')].map((b) => ({
  pane: b.closest('[data-pane]')?.dataset.pane ?? null, inView: !!b.closest('.tabview') }))`);

test('over the comments and the facts the panel draws one bar, and the views none', async (s) => {
  await resize(s, 900, 860);
  await reloadAt(s, '');
  await s.waitFor(`return !!document.querySelector('.bar')`, 30000);
  for (const w of [900, 400, 1320]) {
    await resize(s, w, 860);
    // The sheet in the compact and medium layouts, the now-playing column in the expanded one.
    const where = w === 1320 ? '.np .npcol' : '.npsheet';
    if (w === 1320) await s.waitFor(`return !!document.querySelector('.np .npcol [data-pane="1"] .tab.on')`, 10000);
    else await showNowPlaying(s);
    await click(s, `${where} [data-pane="1"] [data-np-tab="comments"]`);
    await s.waitFor(`return document.querySelector('${where} [data-pane="1"] .tab.on')?.dataset.npTab === 'comments'`, 5000);
    await click(s, w === 1320 ? '.autoscroll-toggle' : '.npsheet .icon-btn[title="자동 스크롤 켜기"]');
    await s.waitFor(`return !!document.querySelector('.asbar.measured')`, 5000);
    const overComments = await bars(s);
    check(overComments.length === 1 && overComments[0].pane === '1' && !overComments[0].inView, `bars over the comments at ${w}: ${JSON.stringify(overComments)}`);
    await click(s, `${where} [data-pane="1"] [data-np-tab="facts"]`);
    await s.waitFor(`return document.querySelector('${where} [data-pane="1"] .tab.on')?.dataset.npTab === 'facts'`, 5000);
    await sleep(300);
    // The comments view stays mounted, hidden, behind the facts.
    const overFacts = await bars(s);
    check(overFacts.length === 1 && overFacts[0].pane === '1' && !overFacts[0].inView, `bars over the facts at ${w}: ${JSON.stringify(overFacts)}`);
    await shot(s, `autoscroll-facts-${w}`);
    // Candidate chips that run past the edge fade there.
    const cands = await s.eval(`const c = document.querySelector('${where} .cands');
      return c && { over: c.scrollWidth > c.clientWidth + 1, fade: getComputedStyle(c).webkitMaskImage || getComputedStyle(c).maskImage };`);
    if (cands?.over) check(/gradient/.test(cands.fade), `facts candidates at ${w}: ${JSON.stringify(cands)}`);
    await click(s, '.asbar .close');
    await s.waitFor(`return !document.querySelector('.asbar')`);
    await click(s, `${where} [data-pane="1"] [data-np-tab="info"]`);
    if (w !== 1320) {
      await s.eval(`document.querySelector('.npsheet .close').click()`);
      await s.waitFor(`return !document.querySelector('.npsheet')`);
    }
  }
  // The next case reloads and waits for the column, which must not be found before the reload.
  await resize(s, 900, 860);
});

const panes = (s, where) => s.eval(`return [...document.querySelectorAll(arguments[0] + ' .deck > .pane')].map((p) => p.querySelector('.tab.on')?.dataset.npTab)`, where);
const toggleMid = (s) => s.eval(`window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Backslash', key: '\\\\', ctrlKey: true, bubbles: true }))`);

test('the now-playing column with one, two and three panes; tabs swapped between panes; the queue tab', async (s) => {
  await resize(s, 1320, 860);
  await reloadAt(s, '');
  await s.waitFor(`return !!document.querySelector('.np .npcol .deck > .pane .tab.on')`, 30000);
  check(JSON.stringify(await panes(s, '.np .npcol')) === '["info"]', `one pane: ${JSON.stringify(await panes(s, '.np .npcol'))}`);
  // The middle column and the side column show their strips over their pages.
  check(await s.eval(`return !!document.querySelector('main .strip [data-np-tab="lyrics"]') && !!document.querySelector('.side .strip')`), 'the strips');
  await shot(s, 'np-col-1-1320');
  await toggleMid(s);
  await s.waitFor(`return document.querySelectorAll('.np .npcol .deck > .pane').length === 2`, 5000);
  const two = await panes(s, '.np .npcol');
  check(two[0] === 'info' && two[1] === 'ai', `two panes ${JSON.stringify(two)}`);
  await shot(s, 'np-col-2-1320');
  // Pane 1 takes the tab of pane 2, which gets pane 1's.
  check(await s.eval(`return document.querySelector('[data-pane="1"] [data-np-tab="ai"]').classList.contains('busy')`), 'ai is busy in pane 1');
  await click(s, '[data-pane="1"] [data-np-tab="ai"]');
  await s.waitFor(`return document.querySelector('[data-pane="2"] .tab.on')?.dataset.npTab === 'info'`, 5000);
  check((await panes(s, '.np .npcol'))[0] === 'ai', 'pane 1 shows ai');
  await click(s, '.np [data-pane="2"] .split');
  await s.waitFor(`return document.querySelectorAll('.np .npcol .deck > .pane').length === 3`, 5000);
  const three = await panes(s, '.np .npcol');
  check(new Set(three).size === 3, `three panes, three tabs: ${JSON.stringify(three)}`);
  await shot(s, 'np-col-3-1320');
  // The queue tab shows the queue with the stub track.
  await click(s, '[data-pane="3"] [data-np-tab="queue"]');
  await s.waitFor(`return !!document.querySelector('[data-pane="3"] .qv') && document.querySelector('[data-pane="3"] .qv').textContent.includes('Surface Go Review')`, 5000);
  await shot(s, 'np-queue-1320');
  await click(s, '.np [data-pane="3"] .split');
  await toggleMid(s);
  await s.waitFor(`return document.querySelectorAll('.np .npcol .deck > .pane').length === 1`, 5000);
  // A tab put into the middle column takes that column's place.
  await click(s, 'main .strip [data-np-tab="facts"]');
  await s.waitFor(`return document.querySelector('main [data-pane="4"] .tab.on')?.dataset.npTab === 'facts'`, 5000);
  await shot(s, 'np-mid-facts-1320');
  await click(s, 'main [data-pane="4"] .tab[title="라이브러리"]');
  await s.waitFor(`return !document.querySelector('main [data-pane="4"]')`, 5000);
});

test('the sheet in the compact and medium layouts', async (s) => {
  for (const w of [400, 900]) {
    await resize(s, w, 860);
    await showNowPlaying(s);
    await s.waitFor(`return !!document.querySelector('.npsheet .deck > .pane .tab.on') && !!document.querySelector('.npsheet .ident .title')`, 10000);
    const overflow = await s.eval(`const d = document.querySelector('.npsheet'); return d.scrollWidth - d.clientWidth;`);
    check(overflow <= 1, `the sheet scrolls sideways by ${overflow}px at ${w}`);
    // The split button needs room for two 320 px panes in the deck (the wide sheet keeps the stage beside it).
    const deck = await s.eval(`return document.querySelector('.npsheet .deck').clientWidth`);
    check((await s.eval(`return document.querySelectorAll('.npsheet .split').length`)) === (deck >= 640 ? 1 : 0), `split button at ${w} with a ${deck} px deck`);
    await shot(s, `np-sheet-${w}`);
    await click(s, '.npsheet .sheethead .more');
    const labels = await s.waitFor(`const r = [...document.querySelectorAll('.box .row')].map((b) => b.textContent.trim());
      return r.length ? r : null;`, 5000);
    check(labels.some((l) => l.includes('링크 복사')) && labels.some((l) => l.includes('런닝머신 모드')), `more menu ${JSON.stringify(labels)}`);
    await shot(s, `np-sheet-menu-${w}`);
    // Escape closes the menu, and the sheet too when nothing else is open.
    await s.eval(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))`);
    await sleep(300);
    await s.eval(`document.querySelector('.npsheet .close')?.click()`);
    await s.waitFor(`return !document.querySelector('.npsheet')`, 5000);
  }
});

const { session: s } = await startProgram(binary, { env: { QUILLORA_ENDPOINTS: join(work, 'endpoints.json') }, home });
const ok = await runCases(s, cases, (s, n) => shot(s, `failed-${n}`), () => {
  fake.stdin.end();
  closeStub();
  rmSync(work, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});
process.exit(ok ? 0 : 1);

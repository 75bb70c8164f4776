// Frame cost of the auto-scroll loop in the real program's web view: level 10 on a pane of
// 500 comment-sized blocks, with the translation wait on (so every frame looks for pending
// items). The web view's clock steps by 1 ms, so frames are timed in batches: each batch runs
// 200 of the controller's frames back to back; the figure is the median per-frame time over
// 30 batches. Then the live loop runs for 10 s on real animation frames and reports the
// controller's mean time per frame.
// Usage: node bench/autoscroll/run.mjs BUILD-DIR   (a test build; needs a display)
import { join } from 'node:path';
import { startProgram } from '../../tests/e2e/webdriver.mjs';
import { median } from '../stats.mjs';

const build = process.argv[2] ?? 'build-test';
const program = join(build, 'src/quillora');
const BLOCKS = 500;
const BATCH = 200;
const BATCHES = 30;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function open(mode) {
  const { session: s } = await startProgram(program);
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('#app')`, 30000);
  await s.eval(`location.hash = '#qlr-reading=${BLOCKS}&bench=${mode}'; location.reload();`);
  await sleep(500);
  await s.waitFor(`return Math.abs(innerWidth - 1320) < 40`, 10000);
  await s.waitFor(`return document.querySelectorAll('.np .probe .block').length === ${BLOCKS} && !!window.__qlrScrollBench`, 30000);
  // Off the very top, so that the top wait does not shorten the first frames; then on through
  // the pane's reading menu (with nothing queued the player bar and its switch are not shown).
  await s.eval(`document.querySelector('.probe .list').scrollTop = 1; document.querySelector('.probe .menu').click();`);
  await s.waitFor(`return [...document.querySelectorAll('.box .row')].some((r) => r.textContent.includes('자동 스크롤'))`, 5000);
  await s.eval(`[...document.querySelectorAll('.box .row')].find((r) => r.textContent.includes('자동 스크롤')).click()`);
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
  await s.waitFor(`return !!document.querySelector('.asbar') && !document.querySelector('.box')`, 5000);
  return s;
}

const batch = await open('batch');
let perFrame = [];
let moved = 0;
try {
  const level = await batch.eval(`return document.querySelector('.asbar .level').textContent`);
  if (level !== '10') throw new Error(`level ${level}, not 10`);
  const start = await batch.eval(`return document.querySelector('.probe .list').scrollTop`);
  for (let i = 0; i < BATCHES; i++) perFrame.push((await batch.eval(`return window.__qlrScrollBench.batch(${BATCH})`)) / BATCH);
  moved = (await batch.eval(`return document.querySelector('.probe .list').scrollTop`)) - start;
} finally {
  await batch.close();
}

const live = await open('live');
let liveFigure;
try {
  await sleep(10_000);
  liveFigure = await live.eval(`return window.__qlrScrollBench.live`);
} finally {
  await live.close();
}

console.log(`auto-scroll frame cost at level 10, ${BLOCKS} blocks: median ${median(perFrame).toFixed(4)} ms per frame over ${BATCHES} batches of ${BATCH} frames (moved ${moved}px, expected about ${Math.round((BATCHES * BATCH * 37.5) / 60)}px)`);
console.log(`  batches: min ${Math.min(...perFrame).toFixed(4)} ms, max ${Math.max(...perFrame).toFixed(4)} ms`);
console.log(`live loop, 10 s: ${liveFigure.frames} frames, mean ${(liveFigure.ms / Math.max(1, liveFigure.frames)).toFixed(4)} ms per frame in the controller`);

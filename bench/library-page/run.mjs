// The library page of a 10,000-node library in the real program: rows drawn, and frame times
// while scrolling the top level and "전체" (median and 95th percentile of the gaps between
// frames while the list scrolls 40 px a frame), each against its floor measured in the same
// round: a static copy of the program's own drawn rows over its page, repeated only as far as
// the scroll passes over, scrolled the same way with nothing done on scroll ("static"; the ratio
// printed is to this floor). Beside them, for reference only, the same number of plain rows all in the page of
// a bare web view, in a box where the program's list scrolls ("bare"): it holds every row while
// the program draws a few dozen, so it is no floor of the program's work.
// With BEFORE set, a second build is measured in the same rounds, the order alternating.
// Figures per round, then the median of the rounds. With a folder argument, screenshots of
// "전체" in the compact, medium and expanded layouts go there (from the first round).
// Usage: [BEFORE=BUILD-DIR] [ROUNDS=N] node bench/library-page/run.mjs BUILD-DIR [SCREENSHOT-DIR]
//   (needs a display)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { dataDirOf, sleep, startProgram } from '../../tests/e2e/webdriver.mjs';
import { libraryText } from '../startup/library.mjs';
import { runInBareWebView } from '../webview.mjs';
import { plainRowsScript, scrollSteps } from './plain-rows.mjs';
import { loadAverage } from '../processes.mjs';

const builds = [['after', resolve(process.argv[2] ?? 'build-test')]];
if (process.env.BEFORE) builds.push(['before', resolve(process.env.BEFORE)]);
const rounds = Number(process.env.ROUNDS ?? 1);
const shots = process.argv[3];
const WIDTH = 1320;
const HEIGHT = 860;
const library = libraryText(10_000);
const work = mkdtempSync(join(tmpdir(), 'qlr-libpage-'));
console.log(`load average before: ${loadAverage()}`);

// The box that scrolls the library's rows: their own, or a column around them.
const scrollBox = `let el = document.querySelector('.lib .rows');
  while (el && !(el.scrollHeight > el.clientHeight && /auto|scroll/.test(getComputedStyle(el).overflowY))) el = el.parentElement;`;

const measure = `const done = arguments[0];
  ${scrollBox}
  (${scrollSteps})(el).then((r) => done({ ...r, drawn: document.querySelectorAll('.lib .row').length }));`;

// The rows drawn now, copied (their scoped classes with them) in a box over the program's own
// scrolling box: the page's styles, fonts and the rest of the page as they are, with nothing
// done on scroll. As many copies as the scroll passes over (120 frames of 40 px and the box's
// height), at most `n`: a page no bigger than the program's needs to be.
const measureStatic = `const [most, done] = arguments;
  ${scrollBox}
  const drawn = [...document.querySelectorAll('.lib .row')];
  const rows = drawn.map((r) => r.outerHTML);
  const r = el.getBoundingClientRect();
  const pitch = (drawn.at(-1).getBoundingClientRect().bottom - drawn[0].getBoundingClientRect().top) / drawn.length;
  const n = Math.min(most, Math.max(rows.length, Math.ceil((120 * 40 + r.height) / pitch) + 1));
  const box = document.createElement('div');
  Object.assign(box.style, { position: 'fixed', left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px',
    overflowY: 'auto', background: getComputedStyle(document.querySelector('.app')).backgroundColor, zIndex: 1000 });
  const content = document.querySelector('.lib .content');
  const parts = [];
  for (let i = 0; i < n; i++) parts.push(rows[i % rows.length]);
  box.innerHTML = '<div class="' + content.className + '"><div class="' + document.querySelector('.lib .rows').className + '">' + parts.join('') + '</div></div>';
  document.body.append(box);
  setTimeout(() => (${scrollSteps})(box).then((f) => { box.remove(); done({ ...f, drawn: n }); }), 1500);`;

/** One run of a build: both lists and their static copies; answers the figures and the box. */
async function programRound(binary, shotsDir) {
  const home = join(work, 'home');
  rmSync(home, { recursive: true, force: true });
  const data = dataDirOf(home);
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'library.jsonl'), library);
  const { session: s } = await startProgram(binary, { home });
  try {
    await s.cmd('POST', '/window/rect', { width: WIDTH, height: HEIGHT });
    // Laying out ten thousand static rows on a loaded machine takes a while.
    await s.cmd('POST', '/timeouts', { script: 300_000 });
    await s.waitFor(`return document.querySelectorAll('.lib .row').length > 0`);
    // A new device's first sync pass turns the whole library into its log, once: that is no
    // part of scrolling, and it is over before the figures are taken.
    await s.waitFor(`const sync = window.__qlrSync?.sync; return !!sync && !sync.running && sync.lastAt > 0`);
    await sleep(1500);
    const out = {};
    out.top = await s.run(measure);
    out.topStatic = await s.run(measureStatic, 250);
    out.rect = await s.eval(`${scrollBox} const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height };`);
    await s.eval(`[...document.querySelectorAll('button')].find((b) => /^\\W*전체$/.test(b.textContent.trim()))?.click()`);
    await s.waitFor(`return document.querySelector('.lib .caption')?.textContent.startsWith('9')`);
    await sleep(1500);
    out.all = await s.run(measure);
    out.count = await s.eval(`return document.querySelector('.lib .caption')?.textContent`);
    out.allStatic = await s.run(measureStatic, Number.parseInt(out.count.replace(/\D/g, ''), 10));
    if (shotsDir) {
      mkdirSync(shotsDir, { recursive: true });
      await s.eval(`${scrollBox} el.scrollTop = el.scrollHeight / 2;`);
      for (const [name, width, height] of [['expanded', 1320, 860], ['medium', 900, 760], ['compact', 400, 800]]) {
        await s.cmd('POST', '/window/rect', { width, height });
        await sleep(4000);
        const r = await s.cmd('GET', '/window/rect');
        execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '+repage', join(shotsDir, `library-all-${name}.png`)]);
      }
    }
    return out;
  } finally {
    await s.close();
  }
}

function bareRound(rect, counts) {
  const dir = join(work, 'bare');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'bench.js'), plainRowsScript);
  const r = runInBareWebView(dir, `plainRows.run(report, ${JSON.stringify({ rect, counts, path: true })})`, { size: [WIDTH, HEIGHT] });
  if (r.error) throw new Error(`bare web view: ${r.error}`);
  return r;
}

const fmt = (f) => `median ${f.median.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms over ${f.frames} frames (${f.drawn} rows drawn)`;
const series = {}; // "subject list" → [{ median, p95 }]
const note = (subject, list, f) => (series[`${subject}|${list}`] ??= []).push(f);

let counts = null;
try {
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 ? [...builds].reverse() : builds;
    let rect = null;
    for (const [name, dir] of order) {
      const r = await programRound(join(dir, 'src/quillora'), round === 0 && name === 'after' ? shots : null);
      rect ??= r.rect;
      counts ??= [250, Number.parseInt(r.count.replace(/\D/g, ''), 10)];
      console.log(`round ${round + 1} ${name}: top level (250 rows, 25 tiles) ${fmt(r.top)}; its static copy ${fmt(r.topStatic)}`);
      console.log(`round ${round + 1} ${name}: "전체" (${r.count}) ${fmt(r.all)}; its static copy ${fmt(r.allStatic)}`);
      note(name, 'top', r.top);
      note(`${name} static`, 'top', r.topStatic);
      note(name, 'all', r.all);
      note(`${name} static`, 'all', r.allStatic);
    }
    const bare = bareRound(rect, counts);
    console.log(`round ${round + 1} bare web view: ${counts[0]} plain rows ${fmt(bare[counts[0]])}; ${counts[1]} plain rows ${fmt(bare[counts[1]])}`);
    note('bare', 'top', bare[counts[0]]);
    note('bare', 'all', bare[counts[1]]);
    console.log(`load average: ${loadAverage()}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const mid = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Each build against the static copy of its own drawn rows, taken in the same round.
console.log(`\nmedian of ${rounds} round(s): frame gap median / p95, ms; a build's p95 against the static copy of its own drawn rows (median of the rounds' own ratios)`);
for (const list of ['top', 'all']) {
  const label = list === 'top' ? 'top level' : '"전체"';
  const show = (subject) => {
    const fs = series[`${subject}|${list}`];
    return `${mid(fs.map((f) => f.median)).toFixed(1)} / ${mid(fs.map((f) => f.p95)).toFixed(1)}`;
  };
  console.log(`  ${label} bare web view, every row in the page (reference, no floor): ${show('bare')}`);
  for (const [name] of builds) {
    const own = series[`${name}|${list}`], floor = series[`${name} static|${list}`];
    const ratios = own.map((f, i) => f.p95 / floor[i].p95);
    console.log(`  ${label} ${name} static copy: ${show(`${name} static`)}; ${name}: ${show(name)} (p95 ${mid(ratios).toFixed(2)}× the static copy's; rounds ${ratios.map((x) => x.toFixed(2)).join(' ')})`);
  }
}
console.log(`load average after: ${loadAverage()}`);

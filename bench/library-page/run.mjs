// The library page of a 10,000-node library in the real program: rows drawn, and frame times
// while scrolling the top level and "전체" (median and 95th percentile of the gaps between
// frames while the list scrolls 40 px a frame). With a folder argument, screenshots of "전체"
// in the compact, medium and expanded layouts go there.
// Usage: node bench/library-page/run.mjs BUILD-DIR [SCREENSHOT-DIR]   (needs a display)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { dataDirOf, sleep, startProgram } from '../../tests/e2e/webdriver.mjs';
import { libraryText } from '../startup/library.mjs';

const build = resolve(process.argv[2] ?? 'build-test');
const shots = process.argv[3];
const home = mkdtempSync(join(tmpdir(), 'qlr-libpage-'));
const data = dataDirOf(home);
mkdirSync(data, { recursive: true });
writeFileSync(join(data, 'library.jsonl'), libraryText(10_000));
console.log(`load average before: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);

const scrollFrames = `const done = arguments[0];
  // The box that scrolls the page: its own body, or a column around it.
  let el = document.querySelector('.lib .rows');
  while (el && !(el.scrollHeight > el.clientHeight && /auto|scroll/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
  el.scrollTop = 0;
  const gaps = [];
  let last = 0, frames = 0;
  const step = (t) => {
    if (last) gaps.push(t - last);
    last = t;
    el.scrollTop += 40;
    if (++frames < 120 && el.scrollTop + el.clientHeight < el.scrollHeight - 1) requestAnimationFrame(step);
    else {
      gaps.sort((a, b) => a - b);
      done({ frames: gaps.length, median: gaps[Math.floor(gaps.length / 2)], p95: gaps[Math.floor(gaps.length * 0.95)],
        drawn: document.querySelectorAll('.lib .row').length });
    }
  };
  requestAnimationFrame(step);`;

const { session: s } = await startProgram(join(build, 'src/quillora'), { home });
try {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return document.querySelectorAll('.lib .row').length > 0`);
  await sleep(1500);
  const top = await s.run(scrollFrames);
  console.log(`top level (250 rows, 25 tiles): ${top.drawn} rows drawn; frame gap median ${top.median.toFixed(1)} ms, p95 ${top.p95.toFixed(1)} ms over ${top.frames} frames`);
  await s.eval(`[...document.querySelectorAll('button')].find((b) => /^\\W*전체$/.test(b.textContent.trim()))?.click()`);
  await s.waitFor(`return document.querySelector('.lib .caption')?.textContent.startsWith('9')`);
  await sleep(1500);
  const all = await s.run(scrollFrames);
  const count = await s.eval(`return document.querySelector('.lib .caption')?.textContent`);
  console.log(`"전체" (${count}): ${all.drawn} rows drawn; frame gap median ${all.median.toFixed(1)} ms, p95 ${all.p95.toFixed(1)} ms over ${all.frames} frames`);
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await s.eval(`let el = document.querySelector('.lib .rows');
      while (el && !(el.scrollHeight > el.clientHeight && /auto|scroll/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
      el.scrollTop = el.scrollHeight / 2;`);
    for (const [name, width, height] of [['expanded', 1320, 860], ['medium', 900, 760], ['compact', 400, 800]]) {
      await s.cmd('POST', '/window/rect', { width, height });
      await sleep(4000);
      const r = await s.cmd('GET', '/window/rect');
      execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '+repage', join(shots, `library-all-${name}.png`)]);
    }
  }
} finally {
  await s.close();
  rmSync(home, { recursive: true, force: true });
}
console.log(`load average after: ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);

// Page steps a user waits for, in the real program at 1320 px against the fake video site fed
// from the real captures (it answers at once, so the figures are the page's and the native
// side's own time): opening a playlist of 150 videos, "전체" of a library of 1,000 items, and
// a search with 40 results. Each is timed in the page from the click to the first animation
// frame after its rows are there (the frame that paints them); median of RUNS (10) runs.
// Then the native commands of those steps alone, to tell the page's time from the native side's.
// Usage: node bench/page-steps/run.mjs BUILD-DIR   (a test build; needs a display)
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { asPage, dataDirOf, grow, nodeId, pageData, rankKey, sharedFixtures, sleep, startFakeProcess, startProgram, writeLibrary } from '../../tests/e2e/webdriver.mjs';
import { median } from '../stats.mjs';

const build = resolve(process.argv[2] ?? 'build-test');
const runs = Number(process.env.RUNS ?? 10);
const captures = sharedFixtures('youtube');
if (!captures) throw new Error('the video site captures (../shared/fixtures/youtube) are not here');
const vid = (n) => createHash('md5').update(`v ${n}`).digest('base64url').slice(0, 11);

const work = mkdtempSync(join(tmpdir(), 'qlr-bench-steps-'));
writeFileSync(join(work, 'playlist.html'), asPage(grow(pageData(readFileSync(join(captures, 'playlist-page-1.html'), 'utf8')), 'playlistVideoRenderer', 150)));
const search = JSON.parse(readFileSync(join(captures, 'search-first-1.json'), 'utf8'));
writeFileSync(join(work, 'results.html'), asPage(grow(search, 'videoRenderer', 40)));
writeFileSync(
  join(work, 'manifest.json'),
  JSON.stringify({
    results: { '*': join(work, 'results.html') },
    playlist_results: { '*': join(captures, 'search-page-empty-1.html') },
    playlists: { '*': join(work, 'playlist.html') },
  }),
);

// 1,000 items: one playlist of 150 videos at the top, the rest in 10 folders.
const lines = [];
const LIST_ROW = nodeId(0);
lines.push({ id: LIST_ROW, parent: null, rank: rankKey(0), kind: 'playlist', name: '150곡 재생목록', listId: 'PLbench150000000000000000000000000', url: 'https://www.youtube.com/playlist?list=PLbench150000000000000000000000000', count: 150 });
const folders = Array.from({ length: 10 }, (_, f) => {
  const id = nodeId(1 + f);
  lines.push({ id, parent: null, rank: rankKey(1 + f), kind: 'folder', name: `폴더 ${f + 1}` });
  return id;
});
for (let i = 1; i < 1000; i++) {
  const v = vid(10_000 + i);
  lines.push({ id: nodeId(100 + i), parent: folders[i % 10], rank: rankKey(Math.floor(i / 10)), kind: 'clip', name: `Artist ${i % 37} - Song ${i} (Official Video)`, videoId: v,
    url: `https://www.youtube.com/watch?v=${v}`, author: `Artist ${i % 37}`, thumb: `https://i.ytimg.com/vi/${v}/mqdefault.jpg`, addedAt: 1765000000000 + i });
}
const home = join(work, 'home');
writeLibrary(dataDirOf(home), lines);

const site = startFakeProcess(join(build, 'tests/song/fake_youtube_service'), [join(work, 'manifest.json')]);
writeFileSync(join(work, 'endpoints.json'), JSON.stringify({ youtube: await site.base }));

// Clicks `target` (a script answering the element) and answers the milliseconds until the frame
// after `rows` matches at least `want` elements.
const timed = (target) => `const [rows, want, done] = arguments;
  const el = (() => { ${target} })();
  const t0 = performance.now();
  el.click();
  const tick = () => {
    if (document.querySelectorAll(rows).length >= want) requestAnimationFrame(() => done(performance.now() - t0));
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;
const steps = [
  {
    name: 'opening a playlist of 150 videos',
    reset: `document.querySelector('.lib [data-row="${LIST_ROW}"]') || document.querySelector('.side .lbl')?.click()`,
    ready: `return !!document.querySelector('.lib [data-row="${LIST_ROW}"]')`,
    target: `return document.querySelector('.lib [data-row="${LIST_ROW}"]')`,
    rows: '.pv .vrow',
    want: 12,
  },
  {
    name: '"전체" of 1,000 items',
    reset: `document.querySelector('.side .frow')?.click()`,
    ready: `return !document.querySelector('.lib .row[data-row="${LIST_ROW}"]')`,
    target: `return [...document.querySelectorAll('.side .top')].find((b) => b.textContent.includes('전체'))`,
    rows: '.lib .row',
    want: 12,
  },
  {
    name: 'a search with 40 results',
    // A new query empties the rows at once, so each run waits for its own rows.
    reset: `void 0`,
    ready: `return !!document.querySelector('.search .box input')`,
    target: `const i = document.querySelector('.search .box input'); i.value = 'queen ' + Math.random().toString(36).slice(2, 6);
      i.dispatchEvent(new Event('input', { bubbles: true })); return i.form.querySelector('button[type="submit"]') ?? { click: () => i.form.requestSubmit() };`,
    rows: '.search .row',
    want: 12,
  },
];

const { session: s } = await startProgram(join(build, 'src/quillora'), { home, env: { QUILLORA_ENDPOINTS: join(work, 'endpoints.json') } });
const out = [];
console.log(`The real program at 1320 px, driven through WebKitWebDriver, against the fake video site (it answers at once); each step timed
in the page from the click to the animation frame after the one in which 12 of its rows are first in the page; a first run
left out, then ${runs} runs (no baseline: the figures are the page's and the native side's own time):`);
try {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return Math.abs(innerWidth - 1320) < 40 && !!document.querySelector('.lib')`);
  await s.waitFor(`return document.querySelectorAll('.side .frow').length === 10`);
  for (const step of steps) {
    if (step.name.startsWith('a search')) {
      await s.eval(`document.querySelector('button[title="찾기"]')?.click()`);
      await s.waitFor(`return !!document.querySelector('.search .box input')`);
    }
    const times = [];
    for (let i = 0; i < runs + 1; i++) {
      await s.eval(step.reset);
      await s.waitFor(step.ready);
      await sleep(400);
      const ms = await s.run(timed(step.target), step.rows, step.want);
      if (i > 0) times.push(ms); // the first run warms the caches and is left out
      // Back to where the next run starts.
      if (step.rows === '.pv .vrow') await s.eval(`document.querySelector('.lib [aria-label="이전"]')?.click()`);
    }
    out.push(`${step.name}: median ${median(times).toFixed(0)} ms (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}) over ${runs} runs`);
    console.log(out.at(-1));
  }
  // The native side's share of those steps: the commands alone, through the page bridge.
  const invoke = `const [cmd, args, done] = arguments; const t0 = performance.now();
    window.__QLR__.invoke(cmd, args).then(() => done(performance.now() - t0), (e) => done(String(e)));`;
  for (const [cmd, args] of [
    ['yt_playlist_items', { listId: 'PLbench150000000000000000000000000', pageToken: '' }],
    ['yt_search', { query: 'queen', pageToken: '' }],
    ['yt_search_playlists', { query: 'queen', pageToken: '' }],
  ]) {
    const times = [];
    for (let i = 0; i < runs; i++) times.push(await s.run(invoke, cmd, args));
    if (times.some((t) => typeof t !== 'number')) throw new Error(`${cmd}: ${times.find((t) => typeof t !== 'number')}`);
    console.log(`  command ${cmd} alone, through the page bridge, timed in the page from the call to its answer: median ${median(times).toFixed(0)} ms over ${runs} calls`);
  }
} finally {
  await s.close();
  site.stop();
  rmSync(work, { recursive: true, force: true });
}

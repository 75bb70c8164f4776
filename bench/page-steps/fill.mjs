// Opening a playlist while the start-up fill runs, against the same step with nothing to fill.
// A 1,000-item library (a playlist of 150 videos first, 999 clips beside it at the top level),
// the real program at 1320 px against the fake video site fed from the real captures. Each run
// starts the program afresh, waits until the rows are on screen and 1 s more, then clicks the
// playlist and times, in the page, the click to the first animation frame that paints 12 of
// its videos. Arms:
//  - fill: no facts stored, so the library page's first rows ask for theirs (1 playlist and
//    60 videos, six at a time); the site answers each watch page 400 ms late, as the real one
//    takes its time, so the fill is still running when the click comes;
//  - no fill: the same, with every row's facts fresh in "meta-cache.json" (nothing is asked).
// The playlist page itself is answered at once in both. The arms alternate, RUNS (10) rounds;
// with BEFORE=OTHER-BUILD-DIR that build's program runs both arms in the same rounds too.
// Usage: [RUNS=N] [BEFORE=BUILD-DIR] node bench/page-steps/fill.mjs BUILD-DIR   (a test build; needs a display)
import { createHash } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { asPage, dataDirOf, grow, nodeId, pageData, rankKey, sharedFixtures, sleep, startFakeProcess, startProgram, writeLibrary } from '../../tests/e2e/webdriver.mjs';
import { loadAverage } from '../processes.mjs';
import { median } from '../stats.mjs';

const build = resolve(process.argv[2] ?? 'build-test');
const runs = Number(process.env.RUNS ?? 10);
const WATCH_DELAY_MS = 400;
const captures = sharedFixtures('youtube');
if (!captures) throw new Error('the video site captures (../shared/fixtures/youtube) are not here');
const vid = (n) => createHash('md5').update(`v ${n}`).digest('base64url').slice(0, 11);

const work = mkdtempSync(join(tmpdir(), 'qlr-bench-fill-'));
writeFileSync(join(work, 'playlist.html'), asPage(grow(pageData(readFileSync(join(captures, 'playlist-page-1.html'), 'utf8')), 'playlistVideoRenderer', 150)));
writeFileSync(
  join(work, 'manifest.json'),
  JSON.stringify({
    playlists: { '*': join(work, 'playlist.html') },
    watches: { '*': join(captures, 'watch-page-1.html') },
    delay_ms: { watch: WATCH_DELAY_MS },
    report: true,
  }),
);

const LIST_ID = 'PLbench150000000000000000000000000';
const LIST_ROW = nodeId(0);
const lines = [
  { id: LIST_ROW, parent: null, rank: rankKey(0), kind: 'playlist', name: '150곡 재생목록', listId: LIST_ID, url: `https://www.youtube.com/playlist?list=${LIST_ID}`, count: 150 },
];
for (let i = 1; i < 1000; i++) {
  const v = vid(20_000 + i);
  lines.push({ id: nodeId(100 + i), parent: null, rank: rankKey(i), kind: 'clip', name: `Artist ${i % 37} - Song ${i} (Official Video)`, videoId: v,
    url: `https://www.youtube.com/watch?v=${v}`, author: `Artist ${i % 37}`, thumb: `https://i.ytimg.com/vi/${v}/mqdefault.jpg`, addedAt: 1765000000000 + i });
}
// One prepared data folder per arm, copied for every run.
const homes = { fill: join(work, 'fill'), 'no fill': join(work, 'no-fill') };
for (const home of Object.values(homes)) writeLibrary(dataDirOf(home), lines);
const fresh = { lists: {}, clips: {} };
const now = Date.now();
for (const l of lines) {
  if (l.listId) fresh.lists[l.listId] = { videoCount: '150 videos', viewCount: '1,234 views', updated: 'Updated today', at: now };
  if (l.videoId) fresh.clips[l.videoId] = { views: '1,234', likes: '56', published: '2024. 08. 14', length: 213, at: now };
}
writeFileSync(join(dataDirOf(homes['no fill']), 'meta-cache.json'), JSON.stringify(fresh));

const site = startFakeProcess(join(build, 'tests/song/fake_youtube_service'), [join(work, 'manifest.json')]);
writeFileSync(join(work, 'endpoints.json'), JSON.stringify({ youtube: await site.base }));
// Watch pages the site answered between two wall-clock times.
const watchesBetween = (from, to) =>
  site.requests().filter((l) => {
    const [kind, , ms] = l.split(' ');
    return kind === 'watch' && Number(ms) >= from && Number(ms) <= to;
  }).length;

const step = `const [row, done] = arguments;
  const el = document.querySelector('.lib [data-row="' + row + '"]');
  const at = () => performance.timeOrigin + performance.now();
  const t0 = at();
  el.click();
  const tick = () => {
    if (document.querySelectorAll('.pv .vrow').length >= 12) requestAnimationFrame(() => done({ ms: at() - t0, from: t0, to: at() }));
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

async function openOnce(binary, arm) {
  const home = join(work, `run-${Math.random().toString(36).slice(2)}`);
  cpSync(homes[arm], home, { recursive: true });
  const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: join(work, 'endpoints.json') } });
  try {
    await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    await s.waitFor(`return Math.abs(innerWidth - 1320) < 40 && !!document.querySelector('.lib [data-row="${LIST_ROW}"]')`);
    await sleep(1000);
    const r = await s.run(step, LIST_ROW);
    return { ms: r.ms, fills: watchesBetween(r.from, r.to) };
  } finally {
    await s.close();
    rmSync(home, { recursive: true, force: true });
  }
}

const programs = [['this build', join(build, 'src/quillora')]];
if (process.env.BEFORE) programs.push([process.env.BEFORE, join(resolve(process.env.BEFORE), 'src/quillora')]);
const arms = ['fill', 'no fill'];
const got = new Map(programs.flatMap(([name]) => arms.map((a) => [`${name}|${a}`, []])));
console.log(`load average before: ${loadAverage()}`);
try {
  for (let round = 0; round < runs; round++) {
    // Alternate which arm goes first, so neither always meets the machine as the other left it.
    const order = round % 2 ? [...arms].reverse() : arms;
    for (const [name, binary] of programs)
      for (const arm of order) got.get(`${name}|${arm}`).push(await openOnce(binary, arm));
  }
} finally {
  site.stop();
  rmSync(work, { recursive: true, force: true });
}

console.log(`Opening a playlist of 150 videos ~1 s after a 1,000-item library is on screen, click to the frame that paints 12 of
its videos (site answers the playlist at once): while the start-up fill asks for the first rows' facts (watch pages
${WATCH_DELAY_MS} ms late, six at a time) against the same with every fact already fresh (no fill); fresh program per run,
arms alternating, ${runs} rounds`);
for (const [name] of programs) {
  const fill = got.get(`${name}|fill`), none = got.get(`${name}|no fill`);
  const f = fill.map((r) => r.ms), n = none.map((r) => r.ms);
  const ratios = f.map((x, i) => x / n[i]);
  console.log(`${name}: with the fill median ${median(f).toFixed(0)} ms (min ${Math.min(...f).toFixed(0)}, max ${Math.max(...f).toFixed(0)}); ` +
    `no fill ${median(n).toFixed(0)} ms (min ${Math.min(...n).toFixed(0)}, max ${Math.max(...n).toFixed(0)}); ` +
    `${(median(f) / median(n)).toFixed(2)}x, median of the rounds' own ratios ${median(ratios).toFixed(2)}x (goal <= 1.2x)`);
  console.log(`  per round: fill ${f.map((x) => x.toFixed(0)).join(' ')} | no fill ${n.map((x) => x.toFixed(0)).join(' ')}`);
  console.log(`  watch pages answered during the step: fill ${fill.map((r) => r.fills).join(' ')} | no fill ${none.map((r) => r.fills).join(' ')}`);
}
console.log(`load average after: ${loadAverage()}`);

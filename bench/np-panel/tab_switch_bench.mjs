// Tab switches of the now-playing column in the real program, expanded layout (1320 x 860),
// one pane: lyrics (a 60-line LRC), 300 and more comments (the real comment page capture
// served again for every next page) and the facts tab's sections, all from loopback fakes.
// Each switch is timed in the page from the click to the next painted frame (the task after
// the frame's animation callbacks, which runs once that frame is rendered); 20 switches
// through comments, facts and lyrics in turn, median and per tab. A benchmark prints figures
// and never fails a build.
// Usage: DISPLAY=:N node bench/np-panel/tab_switch_bench.mjs BUILD-DIR   (a test build)
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { dataDirOf, sharedFixtures, sleep, startFakeProcess, startProgram, writeQueue } from '../../tests/e2e/webdriver.mjs';
import { continuationTokens } from '../../tests/song/e2e-helpers.mjs';
import { median } from '../stats.mjs';

const build = process.argv[2] ?? 'build-test';
if (!process.env.DISPLAY) {
  console.error('usage: DISPLAY=:N tab_switch_bench.mjs BUILD-DIR');
  process.exit(2);
}
const captures = sharedFixtures('youtube');
if (!captures) {
  console.error('the video site captures (../shared/fixtures/youtube) are not here');
  process.exit(2);
}
const COMMENTS = 300;
const SWITCHES = 20;
const ORDER = ['comments', 'facts', 'lyrics'];

const VIDEO = 'GJLlxj_dtq8';
const work = mkdtempSync(join(tmpdir(), 'qlr-tab-bench-'));
const read = (name) => readFileSync(join(captures, name), 'utf8');
const commentToken = continuationTokens(JSON.parse(read('next-watch-1.json'))).find((t) => t.path.includes('itemSectionRenderer'))?.token;
const pageToken = continuationTokens(JSON.parse(read('next-comments-entity-2.json')))
  .filter((t) => t.path.includes('reloadContinuationItemsCommand') && !t.path.includes('replies'))
  .at(-1)?.token;
if (!commentToken || !pageToken) throw new Error('the comment captures changed: tokens not found');
// The title names the song the lyrics and facts fakes know.
const titleAt = '"videoDetails":{"videoId":"GJLlxj_dtq8","title":"Surface Go Review - It’s Awesome"';
writeFileSync(join(work, 'watch.html'), read('watch-page-1.html').replace(titleAt, '"videoDetails":{"videoId":"GJLlxj_dtq8","title":"Harborline - Paper Lanterns (Official Audio)"'));
writeFileSync(
  join(work, 'manifest.json'),
  JSON.stringify({
    watches: { [VIDEO]: join(work, 'watch.html') },
    results: { '*': join(captures, 'search-page-1.html') },
    // The first comment page answers every next page too: its next token is asked again and again.
    api: { next: { [VIDEO]: join(captures, 'next-watch-1.json'), [commentToken]: join(captures, 'next-comments-entity-2.json'), [pageToken]: join(captures, 'next-comments-entity-2.json'), '*': join(captures, 'next-replies-entity-1.json') } },
  }),
);
const yt = startFakeProcess(join(build, 'tests/song/fake_youtube_service'), [join(work, 'manifest.json')]);
const facts = startFakeProcess(join(build, 'tests/song/fake_facts_service'));
const lyricsFake = startFakeProcess(join(build, 'tests/lyrics/fake_lyrics_service'), ['karaoke']);
const [ytBase, factsBase, lyricsBase] = await Promise.all([yt.base, facts.base, lyricsFake.base]);
const misses = ['netease', 'freelyrics', 'chartlyrics', 'genius', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs'];
writeFileSync(
  join(work, 'endpoints.json'),
  JSON.stringify({
    youtube: ytBase,
    lrclib: lyricsBase,
    ...Object.fromEntries(misses.map((k) => [k, ytBase])),
    ...Object.fromEntries(['songfacts', 'songtell', 'genius-api', 'wikipedia-en', 'itunes', 'namu'].map((k) => [k, factsBase])),
    'wikipedia-ko': `${factsBase}/ko`,
  }),
);
const home = mkdtempSync(join(tmpdir(), 'qlr-tab-bench-home-'));
const data = dataDirOf(home);
// No translation and no AI: the figure is the panel's and the views', not a service's.
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    npTab: 'comments',
    lyricsSites: ['lrclib'],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: [],
    aiProviders: [],
    transServices: [],
    transView: 'orig',
    lyricsTransView: 'orig',
    aiAutoPromptId: '',
    factsProviders: ['songfacts', 'songtell', 'genius'],
    knowledgeProviders: ['wikipedia-ko', 'wikipedia-en'],
    migrated: ['trim-sources'],
  }),
);
writeQueue(data, [{ videoId: VIDEO, title: 'Harborline - Paper Lanterns (Official Audio)', channel: 'Harborline' }]);

const pane = `.np .npcol [data-pane="1"]`;
const { session: s } = await startProgram(join(build, 'src/quillora'), { env: { QUILLORA_ENDPOINTS: join(work, 'endpoints.json') }, home });
const before = loadavg();
const times = [];
const idle = [];
let loaded = {};
try {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return Math.abs(innerWidth - 1320) < 40 && !!document.querySelector('${pane} .cmts .cm')`, 60000);
  // Next pages come as the end of the list nears.
  for (let i = 0; i < 200; i++) {
    const n = await s.eval(`const l = document.querySelector('${pane} .cmts .list'); l.scrollTop = l.scrollHeight; return document.querySelectorAll('${pane} .cmts .cm:not(.reply)').length`);
    if (n >= COMMENTS) break;
    await sleep(250);
  }
  await s.eval(`document.querySelector('${pane} .cmts .list').scrollTop = 0`);
  const pick = (id) => s.eval(`document.querySelector('${pane} [data-np-tab="${id}"]').click()`);
  await pick('facts');
  await s.waitFor(`return document.querySelectorAll('${pane} .facts .sec').length >= 2 && !document.querySelector('${pane} .facts .spinner')`, 60000);
  await pick('lyrics');
  await s.waitFor(`return document.querySelectorAll('${pane} .lyr .ln').length >= 60`, 60000);
  loaded = await s.eval(`return { tab: document.querySelector('${pane} .tab.on').dataset.npTab }`);
  await sleep(1000);
  // The same wait without a click: what the machine's frames cost on their own.
  for (let i = 0; i < SWITCHES; i++) {
    idle.push(
      await s.run(`const done = arguments[0]; const t0 = performance.now();
        requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = () => done(performance.now() - t0); ch.port2.postMessage(0); });`),
    );
    await sleep(100);
  }
  const marks = { comments: '.cmts .cm', facts: '.facts .sec', lyrics: '.lyr .ln' };
  for (let i = 0; i < SWITCHES; i++) {
    const id = ORDER[i % ORDER.length];
    const { ms, sync, raf } = await s.run(`const [sel, done] = arguments;
      const t = document.querySelector(sel);
      const t0 = performance.now();
      t.click();
      const t1 = performance.now();
      requestAnimationFrame(() => {
        const t2 = performance.now();
        const ch = new MessageChannel();
        ch.port1.onmessage = () => done({ ms: performance.now() - t0, sync: t1 - t0, raf: t2 - t0 });
        ch.port2.postMessage(0);
      });`, `${pane} [data-np-tab="${id}"]`);
    const shown = await s.eval(`return document.querySelectorAll('${pane} ${marks[id]}').length`);
    if (!shown) throw new Error(`switch ${i + 1} to ${id}: nothing shown`);
    times.push({ id, ms, sync, raf, shown });
    await sleep(400);
  }
} finally {
  await s.close();
  for (const f of [yt, facts, lyricsFake]) f.stop();
  rmSync(work, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}
const after = loadavg();
const of = (id) => times.filter((t) => t.id === id);
console.log(`tab switch, click to next painted frame, ${times.length} switches: median ${median(times.map((t) => t.ms)).toFixed(1)} ms (target <= 50 ms)`);
for (const id of ORDER) {
  const t = of(id);
  console.log(
    `  to ${id}: median ${median(t.map((x) => x.ms)).toFixed(1)} ms over ${t.length} (click handler ${median(t.map((x) => x.sync)).toFixed(1)} ms, to the frame's callbacks ${median(t.map((x) => x.raf)).toFixed(1)} ms), ${t[0]?.shown} items shown; each ${t.map((x) => x.ms.toFixed(0)).join(' ')} ms`,
  );
}
console.log(`a frame without a click (the same wait): median ${median(idle).toFixed(1)} ms`);
console.log(`loaded before the switches: ${JSON.stringify(loaded)}; machine: ${cpus().length} cores, load average ${before.map((x) => x.toFixed(1)).join(' ')} before, ${after.map((x) => x.toFixed(1)).join(' ')} after`);

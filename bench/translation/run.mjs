// The lyrics translation's figure in the real program: a 60-line lyrics text translated through
// an API service (the loopback translation fake) that answers after 200 ms, timed from the
// first frame that shows the lyrics to the first frame that shows a translated line under every
// line. The lyrics arrive by themselves on a few fresh starts; then, in the last start, the
// translation of the shown lyrics is re-run several times with the cache emptied. A benchmark prints figures and never
// fails a build.
// Usage: DISPLAY=:N node bench/translation/run.mjs PROGRAM FAKE-TRANSLATION [SAMPLES]
import http from 'node:http';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { dataDirOf, startFakeProcess, startProgram, writeQueue } from '../../tests/e2e/webdriver.mjs';

const [binary, transBin, samplesArg] = process.argv.slice(2);
if (!binary || !transBin || !process.env.DISPLAY) {
  console.error('usage: DISPLAY=:N run.mjs PROGRAM FAKE-TRANSLATION [SAMPLES]');
  process.exit(2);
}
const SAMPLES = Number(samplesArg) || 10;
const ANSWER_MS = 200;
const LINES = 60;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The lyrics site: 60 plain English lines, held back a moment so the page's frame watcher is
// in place before they arrive.
const lyricsText = Array.from({ length: LINES }, (_, i) => `Line ${i + 1} of the long song, where the river carries lanterns`).join('\n');
const lyricsSite = http.createServer((req, res) => {
  if (!req.url.startsWith('/api/get')) {
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{}');
    return;
  }
  setTimeout(() => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ id: 1, trackName: 'Long Song', artistName: 'Harborline', albumName: 'Album', duration: 200, instrumental: false, plainLyrics: lyricsText, syncedLyrics: null }));
  }, 1500);
});
await new Promise((r) => lyricsSite.listen(0, '127.0.0.1', r));
const lyricsBase = `http://127.0.0.1:${lyricsSite.address().port}`;
const transFake = startFakeProcess(transBin, [String(ANSWER_MS)]);
const transBase = await transFake.base;

const home = mkdtempSync(join(tmpdir(), 'qlr-trans-bench-'));
const data = dataDirOf(home);
const sites = ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius', 'genius-api', 'itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'youtube'];
writeFileSync(join(home, 'endpoints.json'), JSON.stringify({ ...Object.fromEntries(sites.map((k) => [k, lyricsBase])), 'google-web': transBase }));
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({ lyricsSites: ['lrclib'], aiProviders: [], freeSeeded: ['kilo', 'llm7', 'pollinations'], kiloFree: false, aiServices: [], transServices: ['google'], aiAutoPromptId: '' }),
);
writeQueue(data, [{ videoId: 'benchTrans1', title: 'Harborline - Long Song', channel: 'Harborline' }]);

// In the page: note the frame time at which the lyrics and then their translation are drawn.
const watch = `
  window.__tb = { lyrics: 0, trans: 0 };
  const seen = () => {
    const rows = document.querySelectorAll('.lyr .ln');
    if (!__tb.lyrics && rows.length === ${LINES}) __tb.lyrics = performance.now();
    if (__tb.lyrics && !__tb.trans && document.querySelectorAll('.lyr .ln .tr').length === ${LINES}) __tb.trans = performance.now();
  };
  const tick = () => { seen(); if (!__tb.trans) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;

const STARTS = 3;
const natural = [];
const warm = [];
/** One start of the program with nothing cached: the lyrics arrive, then their translation. */
async function oneStart(reruns) {
  for (const f of ['trans-cache.json', 'lyrics-cache.json']) rmSync(join(data, f), { force: true });
  const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: join(home, 'endpoints.json') } });
  try {
    await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    await s.waitFor(`return !!document.querySelector('.bar .now, .mini')`);
    await s.waitFor(`return !!document.querySelector('.lyr')`, 20000);
    await s.eval(watch);
    await s.waitFor(`return window.__tb.trans > 0`, 30000).catch(async (e) => {
      const seen = await s.eval(`return [document.querySelectorAll('.lyr .ln').length, document.querySelectorAll('.lyr .ln .tr').length, window.__tb]`);
      throw new Error(`${e.message}; rows and translated rows: ${JSON.stringify(seen)}`);
    });
    const first = await s.eval(`return window.__tb`);
    if (first.lyrics > 0) natural.push(first.trans - first.lyrics);
    for (let i = 0; i < reruns; i++) {
      await sleep(300);
      await s.eval(`const ai = window.__qlrAi;
        ai.translator.cache.map.clear();
        ${watch}
        __tb.lyrics = performance.now();
        ai.lyricsTranslation.start(true);`);
      await s.waitFor(`return window.__tb.trans > 0`, 30000);
      const t = await s.eval(`return window.__tb`);
      warm.push(t.trans - t.lyrics);
    }
  } finally {
    await s.close();
  }
}

try {
  for (let k = 0; k < STARTS; k++) await oneStart(k === STARTS - 1 ? SAMPLES : 0);
} finally {
  lyricsSite.close();
  transFake.stop();
  rmSync(home, { recursive: true, force: true });
}
const load = loadavg().map((x) => x.toFixed(2)).join(' ');
const ms = (xs) => xs.map((x) => Math.round(x)).join(' ');
console.log(`lyrics shown → translation shown, ${LINES} lines, API answering after ${ANSWER_MS} ms (target ≤ 400 ms)`);
console.log(`  as the lyrics arrive, nothing cached, ${natural.length} starts: median ${Math.round(median(natural))} ms; each ${ms(natural)}`);
console.log(`  re-run of the shown lyrics, cache emptied, ${warm.length} runs: median ${Math.round(median(warm))} ms; each ${ms(warm)}`);
console.log(`  machine: ${cpus().length} cores, load average ${load}`);

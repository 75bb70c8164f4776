// The lyrics translation's figure in the real program: a 60-line lyrics text translated through
// an API service (the loopback translation fake) that answers after 200 ms, timed from the
// first frame that shows the lyrics to the first frame that shows a translated line under every
// line. The first sample is the lyrics arriving by themselves; the later ones re-run the
// translation of the shown lyrics with the cache emptied. A benchmark prints figures and never
// fails a build.
// Usage: DISPLAY=:N node bench/translation/run.mjs PROGRAM FAKE-LYRICS FAKE-TRANSLATION [SAMPLES]
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startProgram } from '../../tests/e2e/webdriver.mjs';

const [binary, lyricsBin, transBin, samplesArg] = process.argv.slice(2);
if (!binary || !lyricsBin || !transBin || !process.env.DISPLAY) {
  console.error('usage: DISPLAY=:N run.mjs PROGRAM FAKE-LYRICS FAKE-TRANSLATION [SAMPLES]');
  process.exit(2);
}
const SAMPLES = Number(samplesArg) || 10;
const ANSWER_MS = 200;
const LINES = 60;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function startFake(bin, args) {
  const p = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const base = new Promise((ok) => createInterface({ input: p.stdout }).once('line', ok));
  return { p, base };
}

// The lyrics wait a moment so the page's frame watcher is in place before they arrive.
const lyricsFake = startFake(lyricsBin, ['karaoke', '1500']);
const transFake = startFake(transBin, [String(ANSWER_MS)]);
const [lyricsBase, transBase] = await Promise.all([lyricsFake.base, transFake.base]);

const home = mkdtempSync(join(tmpdir(), 'qlr-trans-bench-'));
const data = join(home, '.local/share/com.harrowmint.quillora');
mkdirSync(data, { recursive: true });
const sites = ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius', 'genius-api', 'itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'youtube'];
writeFileSync(join(home, 'endpoints.json'), JSON.stringify({ ...Object.fromEntries(sites.map((k) => [k, lyricsBase])), 'google-web': transBase }));
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({ aiProviders: [], freeSeeded: ['kilo', 'llm7', 'pollinations'], aiServices: [], transServices: ['google'], aiAutoPromptId: '' }),
);
writeFileSync(
  join(data, 'queue.json'),
  JSON.stringify({
    tracks: [{ key: 'k0', videoId: 'benchTrans1', title: 'Harborline - Long Song', channel: 'Harborline', thumb: '', src: { kind: 'clip', name: 'Bench' } }],
    order: [0],
    pos: 0,
    queued: 0,
    title: '',
    time: 0,
    duration: 0,
  }),
);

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

const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: join(home, 'endpoints.json') } });
const figures = [];
try {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('.bar .now, .mini')`);
  await s.eval(`location.hash = '#qlr-np-preview'; location.reload();`);
  await s.waitFor(`return !!document.querySelector('.lyr')`, 20000);
  await s.eval(watch);
  await s.waitFor(`return window.__tb.trans > 0`, 30000);
  const first = await s.eval(`return window.__tb`);
  if (first.lyrics > 0) figures.push(first.trans - first.lyrics);
  for (let i = 1; i < SAMPLES; i++) {
    await sleep(300);
    await s.eval(`const ai = window.__qlrAi;
      ai.translator.cache.map.clear();
      ${watch}
      __tb.lyrics = performance.now();
      ai.lyricsTranslation.start(true);`);
    await s.waitFor(`return window.__tb.trans > 0`, 30000);
    const t = await s.eval(`return window.__tb`);
    figures.push(t.trans - t.lyrics);
  }
} finally {
  await s.close();
  lyricsFake.p.stdin.end();
  transFake.p.stdin.end();
  rmSync(home, { recursive: true, force: true });
}
const load = loadavg().map((x) => x.toFixed(2)).join(' ');
console.log(`lyrics shown → translation shown, ${LINES} lines, API answering after ${ANSWER_MS} ms`);
console.log(`  samples (ms): ${figures.map((x) => Math.round(x)).join(' ')}`);
console.log(`  median ${Math.round(median(figures))} ms, max ${Math.round(Math.max(...figures))} ms (target ≤ 400 ms)`);
console.log(`  machine: ${cpus().length} cores, load average ${load}`);

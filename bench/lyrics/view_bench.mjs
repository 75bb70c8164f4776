// Two figures of the lyrics view in the real program, against the loopback lyrics sites:
//  1. song change to lyrics shown, with all five sites enabled and each answering after
//     200 ms (the time from the "next" click to the first frame that shows the new lyrics);
//  2. the karaoke update's cost per animation frame (store and view, median and p95) while
//     the clock runs through a 60-line LRC for 10 s;
//  3. how late a word becomes the current one (song time from when it is due to the first
//     frame showing it, median and p95) over 30 s of the same LRC with the player reporting
//     its time every 250 ms: the store's clock, which runs on with the frames between
//     reports, against a clock following the reports only, both read on the same frames.
// A benchmark prints figures and never fails a build.
// Usage: DISPLAY=:N node bench/lyrics/view_bench.mjs PATH-TO-BINARY PATH-TO-FAKE-LYRICS-SERVICE
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, cpus, tmpdir } from 'node:os';
import { join } from 'node:path';
import { dataDirOf, serveStubIframeApi, startFakeProcess, startProgram, startStubPlayer, writeQueue } from '../../tests/e2e/webdriver.mjs';

const [binary, fakeBin] = process.argv.slice(2);
if (!binary || !fakeBin || !process.env.DISPLAY) {
  console.error('usage: DISPLAY=:N view_bench.mjs BINARY FAKE-LYRICS-SERVICE');
  process.exit(2);
}
const SITES = ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius'];
const CHANGES = 8;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function prepareHome(base, tracks) {
  const home = mkdtempSync(join(tmpdir(), 'qlr-lyrics-bench-'));
  const data = dataDirOf(home);
  const services = [...SITES, 'genius-api', 'itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'youtube'];
  writeFileSync(join(home, 'endpoints.json'), JSON.stringify(Object.fromEntries(services.map((k) => [k, base]))));
  // Every lyrics site; no AI provider and no translation, so nothing but the fake is asked.
  writeFileSync(
    join(data, 'settings.json'),
    JSON.stringify({ lyricsSites: SITES, aiProviders: [], freeSeeded: ['kilo', 'llm7', 'pollinations'], kiloFree: false, aiServices: [], transServices: [], lyricsTransView: 'orig', aiAutoPromptId: '' }),
  );
  writeQueue(data, tracks.map((t) => ({ videoId: t.id, title: t.title, channel: 'Harborline' })));
  return { home, endpoints: join(home, 'endpoints.json') };
}

async function songChange() {
  const fake = startFakeProcess(fakeBin, ['all', '200']);
  const base = await fake.base;
  const stub = await serveStubIframeApi();
  const tracks = Array.from({ length: CHANGES + 1 }, (_, i) => ({ id: `benchSong${String(i).padStart(2, '0')}`, title: `Harborline - Song Number ${i}` }));
  const { home, endpoints } = prepareHome(base, tracks);
  const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
  const times = [];
  try {
    await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    await s.waitFor(`return !!document.querySelector('.bar .now')`);
    await s.waitFor(`return document.querySelector('.lyr [data-lyrics-state]')?.dataset.lyricsState === 'shown'`, 30000);
    await startStubPlayer(s, stub.url);
    await sleep(1000);
    for (let i = 0; i < CHANGES; i++) {
      const ms = await s.run(`const done = arguments[0];
        const state = () => document.querySelector('.lyr [data-lyrics-state]')?.dataset.lyricsState;
        const t0 = performance.now();
        document.querySelector('.bar button[aria-label="다음 곡"]').click();
        let left = false;
        const tick = () => {
          const st = state();
          if (st !== 'shown') left = true;
          if (left && st === 'shown') return done(performance.now() - t0);
          if (performance.now() - t0 > 20000) return done(-1);
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);`);
      times.push(ms);
      await sleep(400);
    }
  } finally {
    await s.close();
    fake.stop();
    stub.close();
    rmSync(home, { recursive: true, force: true });
  }
  return times;
}

async function karaoke() {
  const fake = startFakeProcess(fakeBin, ['karaoke', '0']);
  const { home, endpoints } = prepareHome(await fake.base, []);
  const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
  try {
    await s.cmd('POST', '/window/rect', { width: 900, height: 860 });
    await s.waitFor(`return !!document.querySelector('#app')`);
    await s.eval(`location.hash = '#qlr-bench-karaoke'; location.reload();`);
    await sleep(500);
    return await s.waitFor(`return window.__qlrBench`, 120000);
  } finally {
    await s.close();
    fake.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const before = loadavg();
const changes = await songChange();
const k = await karaoke();
const after = loadavg();
console.log(`song change to lyrics shown (5 sites, 200 ms each), ${changes.length} changes: median ${median(changes).toFixed(0)} ms, each ${changes.map((t) => t.toFixed(0)).join(' ')} ms`);
if (k.error) console.log(`karaoke update: ${k.error}`);
else
  console.log(
    `karaoke update per animation frame over 10 s of a 60-line LRC: median ${k.median.toFixed(2)} ms, p95 ${k.p95.toFixed(2)} ms, mean ${k.mean.toFixed(3)} ms, max ${k.max.toFixed(1)} ms (${k.frames} frames, ${k.lineChanges} line and ${k.wordChanges} word changes; the web view's clock steps by 1 ms)`,
  );
if (k.late) {
  const arm = (a) => `median ${a.median.toFixed(1)} ms, p95 ${a.p95.toFixed(1)} ms, max ${a.max.toFixed(1)} ms (${a.words} words, ${a.missed} never current)`;
  console.log(`word lateness with 250 ms player reports, 30 s of a 60-line LRC, on the same frames: lyrics clock run on with the frames: ${arm(k.late.frame)}; clock following the reports only: ${arm(k.late.report)}`);
}
console.log(`machine: ${cpus().length} cores, load average ${before.map((x) => x.toFixed(1)).join(' ')} before, ${after.map((x) => x.toFixed(1)).join(' ')} after`);

// Playing a folder in the real program, against a fake video site: one of its playlists
// fails on its fifth page. The pages that came before play, with the other playlist, and the
// failure shows as a toast naming the playlist and the reason, at three window widths.
// Screenshots of the toast go to the screenshot folder.
// Usage: node tests/e2e/folder_play_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { asPage, Cases, cannotRun, check, dataDirOf, nodeId, rankKey, readJson, saveWindowShot, serveStubIframeApi, startFakeProcess, startProgram, startStubPlayer, waitForValue, writeLibrary } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: folder_play_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
const ytBin = join(resolve(dirname(binary), '..'), 'tests/song/fake_youtube_service');
if (!existsSync(ytBin)) cannotRun(`${ytBin} is not built`);

const work = mkdtempSync(join(tmpdir(), 'qlr-folder-play-e2e-'));
const SHORT = 'PLshort0000000000000000000000000001';
const WHOLE = 'PLwhole0000000000000000000000000002';
/** Two videos of a page, and the token of the next page when there is one. */
const items = (tag, next) => [
  ...[0, 1].map((i) => ({
    playlistVideoRenderer: { videoId: `${tag}${i}`.padEnd(11, '_'), title: { runs: [{ text: `곡 ${tag}-${i}` }] }, shortBylineText: { runs: [{ text: '채널' }] } },
  })),
  ...(next ? [{ continuationItemRenderer: { continuationEndpoint: { continuationCommand: { token: next } } } }] : []),
];
const file = (name, text) => {
  writeFileSync(join(work, name), text);
  return join(work, name);
};
// The short list: a first page and three more; the token of the fifth page is unknown to the site.
const manifest = {
  playlists: {
    [SHORT]: file('short.html', asPage({ contents: { playlistVideoListRenderer: { contents: items('s1', 'T2') } } })),
    [WHOLE]: file('whole.html', asPage({ contents: { playlistVideoListRenderer: { contents: items('w1') } } })),
  },
  api: {
    browse: Object.fromEntries(
      [2, 3, 4].map((n) => [`T${n}`, file(`t${n}.json`, JSON.stringify({ onResponseReceivedActions: [{ appendContinuationItemsAction: { continuationItems: items(`s${n}`, `T${n + 1}`) } }] }))]),
    ),
  },
};
const site = startFakeProcess(ytBin, [file('manifest.json', JSON.stringify(manifest))]);
const base = await site.base;
const endpoints = file('endpoints.json', JSON.stringify({ youtube: base }));
const home = join(work, 'home');
const data = dataDirOf(home);
writeLibrary(data, [
  { id: nodeId(0), parent: null, rank: rankKey(0), kind: 'folder', name: '밤에 듣는 노래' },
  { id: nodeId(1), parent: nodeId(0), rank: rankKey(0), kind: 'playlist', name: '끊기는 재생목록', listId: SHORT, url: `https://www.youtube.com/playlist?list=${SHORT}` },
  { id: nodeId(2), parent: nodeId(0), rank: rankKey(1), kind: 'playlist', name: '온전한 재생목록', listId: WHOLE, url: `https://www.youtube.com/playlist?list=${WHOLE}` },
]);

const cases = new Cases();
const stub = await serveStubIframeApi();
const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
try {
  // The player frame gets the stand-in of the video site's player: a frame that cannot load
  // would tell its own failure in the one toast place.
  await startStubPlayer(s, stub.url);
  for (const w of [400, 900, 1320]) {
    await cases.run(`at ${w} px a folder whose playlist fails part way plays what came and says which and why`, async () => {
      await s.cmd('POST', '/window/rect', { width: w, height: 800 });
      await s.waitFor(`return !document.querySelector('.splash') && Math.abs(innerWidth - ${w}) < 24 && !!document.querySelector('.lib [aria-label="이 폴더 재생"]')`);
      // Each load gives its tracks fresh keys: the queue written by this one is told by them.
      const queue = () => readJson(join(data, 'queue.json'))?.tracks ?? [];
      // The toast of the width before has gone, so that the one read below is this load's.
      await s.waitFor(`return ![...document.querySelectorAll('.toast')].some((x) => x.textContent.includes('끝까지 받지 못한'))`);
      const before = queue()[0]?.key;
      await s.eval(`document.querySelector('.lib [aria-label="이 폴더 재생"]').click()`);
      const toast = await s.waitFor(`const t = [...document.querySelectorAll('.toast')].find((x) => x.textContent.includes('끝까지 받지 못한'));
        return t && t.getAnimations().length === 0 ? { text: t.textContent.trim(), error: t.classList.contains('error'), bottom: t.getBoundingClientRect().bottom, height: innerHeight } : false`);
      check(toast.error && toast.text.includes('‘끊기는 재생목록’') && toast.text.includes('HTTP 404'), `the toast: ${JSON.stringify(toast)}`);
      check(toast.bottom <= toast.height, `the toast is out of the window: ${JSON.stringify(toast)}`);
      await saveWindowShot(s, shots, `folder-play-short-${w}`);
      // The toast lasts 5 s, so it is read first. The queue holds the four pages that came and the whole list, in the folder's order.
      const tracks = await waitForValue('the queue file to hold the folder', queue, (t) => t[0]?.key !== before && t.length >= 10, {
        show: (t) => t.map((x) => x.title),
      });
      const titles = tracks.map((t) => t.title).join(' ');
      check(titles === ['s1', 's2', 's3', 's4', 'w1'].flatMap((p) => [`곡 ${p}-0`, `곡 ${p}-1`]).join(' '), `the queue: ${titles}`);
    });
  }
} catch (e) {
  cases.fail('the program could not be driven', e);
} finally {
  await s.close();
  stub.close();
  site.stop();
  rmSync(work, { recursive: true, force: true });
}
cases.finish();

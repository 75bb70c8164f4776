// A new user's first minutes in the real program, at 400, 900 and 1320 px: a library of 8
// folders, 60 playlists and 200 videos (titles and channels of the real captures) against the
// fake video site fed from the captures, and no connection to the video site's player.
// Library, search and settings open with and without a track and search has a way back; a
// clip played from a folder shows its song title in the bar; the play fails as it must
// offline, and says so in the bar and in a toast with "다시 시도" while no slot shows the video;
// the now-playing sheet closes on a click beside it; the folder tiles fit at 120% text; a long
// playlist and a long search draw only the rows near the screen and reach their last row.
// Usage: node tests/e2e/first_minutes_e2e.mjs BINARY [SCREENSHOT-DIR]
// The fake video site is taken from the build folder beside the program (tests/song).
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import {
  asPage,
  Cases,
  cannotRun,
  check,
  clickAt,
  dataDirOf,
  grow,
  has,
  nodeId,
  pageData,
  rankKey,
  saveWindowShot,
  sharedFixtures,
  sleep,
  startFakeProcess,
  startProgram,
  writeLibrary,
} from './webdriver.mjs';

const [binary, shots] = process.argv.slice(2);
if (!binary) {
  console.error('usage: first_minutes_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
const ytBin = join(resolve(dirname(binary), '..'), 'tests/song/fake_youtube_service');
const captures = sharedFixtures('youtube');
if (!captures) cannotRun('the video site captures (../shared/fixtures/youtube) are not here');
if (!existsSync(ytBin)) cannotRun(`${ytBin} is not built`);
if (!has('WebKitWebDriver')) cannotRun('WebKitWebDriver is not installed');

// ---- the library: uploads of the captures, in 8 folders ----

const text = (t) => t?.runs?.map((r) => r.text).join('') ?? t?.simpleText ?? '';
const uploads = new Map();
const walk = (o) => {
  if (!o || typeof o !== 'object') return;
  for (const kind of ['playlistVideoRenderer', 'videoRenderer']) {
    const r = o[kind];
    if (r && /^[\w-]{11}$/.test(r.videoId ?? '') && text(r.title))
      uploads.set(r.videoId, { title: text(r.title), channel: text(r.shortBylineText ?? r.ownerText ?? r.longBylineText) });
  }
  for (const v of Object.values(o)) walk(v);
};
for (const f of readdirSync(captures)) {
  const raw = readFileSync(join(captures, f), 'utf8');
  if (f.endsWith('.json')) walk(JSON.parse(raw));
  const m = f.endsWith('.html') ? /ytInitialData\s*=\s*(\{.*?\});\s*<\/script>/s.exec(raw) : null;
  if (m) walk(JSON.parse(m[1]));
}
// Two uploads whose song titles the bar must get right, played from folders named as users do.
const LANTERN = { videoId: 'mirelleLan1', title: 'Mirelle Lantern (Official Video)', channel: 'Uploads Daily' };
const IU = { videoId: 'iuNightMV01', title: 'IU(아이유) _ Through the Night(밤편지) MV', channel: '이지금 [IU Official]' };
const videos = [LANTERN, IU, ...[...uploads].map(([videoId, u]) => ({ videoId, ...u }))].slice(0, 200);
if (videos.length < 200) throw new Error(`the captures hold ${videos.length} uploads, not 200`);

const FOLDERS = ['Mirelle', 'K-pop', '발라드 모음', 'Workout', '밤에 듣는 노래', 'Live', 'Soundtracks', '최상위 히트곡'];
const lines = [];
let made = 0;
const folderIds = FOLDERS.map((name, i) => {
  const id = nodeId(made++);
  lines.push({ id, parent: null, rank: rankKey(i), kind: 'folder', name });
  return id;
});
const placed = FOLDERS.map(() => 0);
const put = (f, node) => lines.push({ id: nodeId(made++), parent: folderIds[f], rank: rankKey(placed[f]++), addedAt: 1765000000000 + made, ...node });
// A long playlist, and a query with many results, for the windowed lists; the playlist
// comes first in its folder.
const LONG_LIST = 'PLlong150000000000000000000000000000';
const LONG_QUERY = 'long list';
put(5, { kind: 'playlist', name: '긴 재생목록', listId: LONG_LIST, url: `https://www.youtube.com/playlist?list=${LONG_LIST}`, author: 'Mood', count: 150 });
videos.forEach((v, i) =>
  put(i % 8, {
    kind: 'clip',
    name: v.title,
    videoId: v.videoId,
    url: `https://www.youtube.com/watch?v=${v.videoId}`,
    author: v.channel,
    thumb: `https://i.ytimg.com/vi/${v.videoId}/mqdefault.jpg`,
  }),
);
for (let i = 0; i < 60; i++) {
  const listId = `PL${createHash('md5').update(`list ${i}`).digest('hex')}`;
  put(i % 8, { kind: 'playlist', name: `재생목록 ${i + 1} — 사랑의 노래`, listId, url: `https://www.youtube.com/playlist?list=${listId}`, author: 'Mood', count: 13 });
}
const clipIdOf = (v) => lines.find((l) => l.videoId === v.videoId).id;

// ---- the fake video site and the program's data folder ----

const work = mkdtempSync(join(tmpdir(), 'qlr-first-e2e-'));
writeFileSync(
  join(work, 'search-playlists.html'),
  `<html><body><script>var ytInitialData = ${readFileSync(join(captures, 'search-playlists-first-1.json'), 'utf8')};</script></body></html>`,
);
writeFileSync(join(work, 'long-list.html'), asPage(grow(pageData(readFileSync(join(captures, 'playlist-page-1.html'), 'utf8')), 'playlistVideoRenderer', 150)));
writeFileSync(join(work, 'long-results.html'), asPage(grow(JSON.parse(readFileSync(join(captures, 'search-first-1.json'), 'utf8')), 'videoRenderer', 40)));
writeFileSync(
  join(work, 'manifest.json'),
  JSON.stringify({
    results: { [LONG_QUERY]: join(work, 'long-results.html'), '*': join(captures, 'search-page-1.html') },
    playlist_results: { '*': join(work, 'search-playlists.html') },
    playlists: { [LONG_LIST]: join(work, 'long-list.html'), '*': join(captures, 'playlist-page-1.html') },
  }),
);
const site = startFakeProcess(ytBin, [join(work, 'manifest.json')]);
const base = await site.base;
writeFileSync(join(work, 'endpoints.json'), JSON.stringify({ youtube: base }));
const home = join(work, 'home');
const data = dataDirOf(home);
writeLibrary(data, lines);

// ---- driving ----

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const WIDTHS = [
  [400, 'compact'],
  [900, 'medium'],
  [1320, 'expanded'],
];
const shot = (s, name) => saveWindowShot(s, shots, `first-${name}`);
async function resize(s, width, height = 820) {
  await s.cmd('POST', '/window/rect', { width, height });
  await s.waitFor(`return Math.abs(innerWidth - ${width}) < 40`);
  await sleep(300);
}
// The first shown element that matches, clicked as a pointer would (the driver refuses hidden ones).
const visible = (css) => `const list = [...document.querySelectorAll(${JSON.stringify(css)})].filter((e) => {
    const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
  });`;
async function clickShown(s, css, what, ms = 15000) {
  const el = await s.waitFor(`${visible(css)} return list[0] ?? null`, ms).catch(() => {
    throw new Error(`no shown ${what} (${css})`);
  });
  await s.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
}
const shown = (s, css) => s.eval(`${visible(css)} return list.length > 0`);
const onLibrary = (s) => s.waitFor(`return !!document.querySelector('.lib') && !document.querySelector('[data-settings-page]') && !document.querySelector('.search .box')`);
const toasts = (s) => s.eval(`return [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim())`);

/** The library from its button; where no button shows, the library must be the page shown. */
async function toLibrary(s, kind) {
  await clickShown(s, kind === 'compact' ? '[data-tab="library"]' : 'button[title="라이브러리"]', 'library button', 2000).catch(async (e) => {
    // Expanded with the middle column: the library is the page shown; nothing to press.
    if (!(await s.eval(`return !!document.querySelector('.lib')`))) throw e;
  });
  await onLibrary(s);
}

/** Every page opened from the buttons a person sees at this width, and back to the library. */
async function visitPages(s, kind, tag) {
  await toLibrary(s, kind);
  await shot(s, `library-${tag}-${kind}`);
  await clickShown(s, kind === 'compact' ? '[data-tab="search"]' : 'button[title="찾기"]', 'search button');
  await s.waitFor(`return !!document.querySelector('.search .box input')`);
  await shot(s, `search-${tag}-${kind}`);
  // The way back from search.
  await clickShown(s, kind === 'expanded' ? 'button[title="라이브러리"]' : '.search [aria-label="뒤로"]', 'way back from search');
  await onLibrary(s);
  await clickShown(s, kind === 'compact' ? '[data-tab="settings"]' : 'button[aria-label="설정"]', 'settings button');
  await s.waitFor(`return !!document.querySelector('[data-settings-page]')`);
  await shot(s, `settings-${tag}-${kind}`);
  await clickShown(s, kind === 'compact' ? '[data-tab="library"]' : kind === 'medium' ? '.spage [aria-label="뒤로"]' : 'button[aria-label="설정"]', 'way back from settings');
  await onLibrary(s);
}

// One level up; the next look waits for the page to change, or a slow page takes a second press.
const headText = `return document.querySelector('.lib .page-head')?.textContent ?? null`;
async function libraryBack(s) {
  const before = await s.eval(headText);
  await clickShown(s, '.lib [aria-label="이전"]', 'library back');
  await s.waitFor(`${headText.replace('return ', 'const now = ')}; return now !== ${JSON.stringify(before)}`);
}

async function openFolder(s, kind, name) {
  await toLibrary(s, kind);
  const find = `return [...document.querySelectorAll('.lib .tile.folder')].find((t) => t.querySelector('.nm')?.textContent === ${JSON.stringify(name)}) ?? null`;
  // Up to the top of the library, where the folders are.
  for (let i = 0; i < 5 && !(await s.eval(find)); i++) await libraryBack(s);
  const tile = await s.waitFor(find);
  await s.cmd('POST', `/element/${tile[ELEMENT]}/click`, {});
}

async function playClip(s, kind, folder, v) {
  await openFolder(s, kind, folder);
  const id = clipIdOf(v);
  await s.waitFor(`return !!document.querySelector('.lib .row[data-row="${id}"]')`);
  await s.eval(`document.querySelector('.lib .row[data-row="${id}"]').scrollIntoView({ block: 'center' })`);
  await clickShown(s, `.lib .row[data-row="${id}"] .icon-btn[title="재생"]`, 'the row\'s play button');
}
const barTitle = (s) => s.waitFor(`return document.querySelector('.bar .now .t, .mini .t')?.textContent.trim() || null`);
const barArtist = (s) => s.eval(`return document.querySelector('.bar .now .a, .mini .a')?.textContent.trim() ?? null`);

const cases = new Cases();
const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: join(work, 'endpoints.json') } });
try {
  await s.waitFor(`return !document.querySelector('.splash') && !!document.querySelector('.lib')`);
  await s.waitFor(`return document.querySelectorAll('.lib .tile.folder').length === 8`);

  for (const [w, kind] of WIDTHS) {
    await cases.run(`${w} px without a track: library, search (and back) and settings open from the buttons shown`, async () => {
      await resize(s, w);
      check(!(await s.eval(`return !!document.querySelector('.bar .now, .mini')`)), 'no player bar without a track');
      await visitPages(s, kind, 'empty');
    });
  }

  await cases.run('a clip played from a folder named after its artist shows the song title in the bar', async () => {
    await playClip(s, 'expanded', 'Mirelle', LANTERN);
    await s.waitFor(`return document.querySelector('.bar .now .t')?.textContent.trim() === 'Lantern'`).catch(async () => {
      throw new Error(`bar title "${await barTitle(s)}"`);
    });
    const artist = await barArtist(s);
    check(artist.startsWith('Mirelle'), `artist line "${artist}"`);
  });

  await cases.run('a label upload named "Artist _ Title MV" shows that artist and title in the bar, not the channel', async () => {
    await playClip(s, 'expanded', 'K-pop', IU);
    await s.waitFor(`return document.querySelector('.bar .now .t')?.textContent.trim() === 'Through the Night(밤편지)'`).catch(async () => {
      throw new Error(`bar title "${await barTitle(s)}"`);
    });
    const artist = await barArtist(s);
    check(artist.startsWith('IU(아이유)'), `artist line "${artist}"`);
  });

  for (const [w, kind] of WIDTHS) {
    await cases.run(`${w} px offline: the play failure is in the bar, and in a toast with 다시 시도 unless a slot shows the video`, async () => {
      await resize(s, w);
      // A toast of an earlier play is updated in place: let it go first, so a new one is seen.
      await s.waitFor(`return ![...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('YouTube 플레이어'))`);
      // ▶ asks for the player again; offline it fails again.
      await clickShown(s, kind === 'compact' ? '.mini .icon-btn[aria-label="재생"]' : '.bar .mid button[aria-label="재생"]', 'play button');
      await s.waitFor(`return !!document.querySelector('.bar .fail, .mini .fail')`);
      const slotShown = await s.eval(`const e = document.querySelector('.slot'); if (!e) return false;
        const r = e.getBoundingClientRect(); return r.width > 2 && r.height > 2;`);
      if (slotShown) {
        await sleep(1500);
        check(!(await toasts(s)).some((t) => t.includes('다시 시도')), 'no toast while a slot shows the frame');
      } else {
        const toast = `return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('YouTube 플레이어를 불러오지 못했습니다') && t.textContent.includes('다시 시도'))`;
        await s.waitFor(toast);
        if (kind === 'compact') {
          // The toast's own 다시 시도 asks again, and offline it is told again.
          const first = await s.eval(`return document.querySelector('.toast').dataset.toastId`);
          await clickShown(s, '.toast .act', 'the toast\'s 다시 시도');
          await s.waitFor(`return [...document.querySelectorAll('.toast')].some((t) => t.dataset.toastId !== ${JSON.stringify(first)} && t.textContent.includes('다시 시도'))`);
        }
      }
      await shot(s, `offline-${kind}`);
      check(await shown(s, kind === 'compact' ? '.mini .fail' : '.bar .fail .retry'), 'the bar shows the failure');
    });
  }

  for (const [w, kind] of WIDTHS) {
    await cases.run(`${w} px with a track: library, search (and back) and settings open from the buttons shown`, async () => {
      // A failure already told is not told again when the layout changes.
      await s.waitFor(`return ![...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('YouTube 플레이어'))`);
      await resize(s, w);
      await sleep(1500);
      check(!(await toasts(s)).some((t) => t.includes('YouTube 플레이어')), 'the failure toast came back with the layout');
      await visitPages(s, kind, 'track');
    });
  }

  for (const [w, kind] of WIDTHS.slice(0, 2)) {
    await cases.run(`${w} px: the now-playing sheet closes on a click beside it, or from its own close button`, async () => {
      await resize(s, w);
      await clickShown(s, kind === 'compact' ? '[data-tab="np"]' : '.bar .now', 'the now-playing opener');
      // A click aimed while the sheet still slides up lands where its button no longer is.
      await s.waitFor(`const d = document.querySelector('.npsheet'); return !!d && d.getAnimations().length === 0`);
      await shot(s, `sheet-${kind}`);
      if (await s.eval(`return !!document.querySelector('[data-sheet-backdrop]')`)) {
        await clickAt(s, Math.round(w / 2), 12);
      } else {
        await clickShown(s, '.npsheet [aria-label="닫기"]', 'close button of the sheet');
      }
      await s.waitFor(`return !document.querySelector('.npsheet')`);
    });
  }

  await cases.run('1320 px: a playlist of 150 videos and a search of 40 videos draw the rows near the screen and reach their last', async () => {
    await resize(s, 1320);
    await openFolder(s, 'expanded', 'Live');
    // Wherever the folder's order puts it, scrolling down draws it.
    const row = await s.waitFor(`const r = [...document.querySelectorAll('.lib .row')].find((r) => r.querySelector('.nm')?.textContent === '긴 재생목록');
      if (r) { r.scrollIntoView({ block: 'center' }); return r; }
      document.querySelector('.lib .rows')?.lastElementChild?.scrollIntoView({ block: 'end' }); return null;`);
    await s.cmd('POST', `/element/${row[ELEMENT]}/click`, {});
    const drawn = await s.waitFor(`const n = document.querySelectorAll('.pv .vrow').length; return n >= 12 ? n : null`);
    check(drawn < 150, `all ${drawn} videos of the playlist are drawn`);
    // Down to the end: the gap below the drawn rows gives way to them as it comes into view.
    const last = await s.waitFor(`document.querySelector('.pv .videos').lastElementChild.scrollIntoView({ block: 'end' });
      return [...document.querySelectorAll('.pv .vrow .no')].some((n) => n.textContent === '150') || null`);
    check(last, 'the 150th video is drawn at the end of the playlist');
    await shot(s, 'long-playlist-expanded');
    await clickShown(s, '.lib [aria-label="이전"]', 'library back');

    await clickShown(s, 'button[title="찾기"]', 'search button');
    await s.waitFor(`return !!document.querySelector('.search .box input')`);
    await s.eval(`const i = document.querySelector('.search .box input');
      i.value = ${JSON.stringify(LONG_QUERY)}; i.dispatchEvent(new Event('input', { bubbles: true })); i.form.requestSubmit();`);
    const results = await s.waitFor(`const n = document.querySelectorAll('.search .row').length; return n >= 12 ? n : null`);
    check(results < 40, `all ${results} results are drawn`);
    // End moves the keyboard's current result to the last one, which is drawn and shown.
    await s.eval(`document.activeElement?.blur(); window.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true }))`);
    // Shown: whole, between the top of the window and the player bar.
    const where = `const cur = document.querySelector('.search .row.cur'); if (!cur) return null;
      const r = cur.getBoundingClientRect(); const floor = document.querySelector('.bar')?.getBoundingClientRect().top ?? innerHeight;
      return { last: cur.parentElement.lastElementChild === cur, shown: r.top >= -1 && r.bottom <= floor + 1 };`;
    await s.waitFor(`const w = (() => { ${where} })(); return w?.shown ? w : null`);
    // Still whole once the rows that scroll drew have told their heights.
    await sleep(600);
    const end = await s.eval(where);
    check(end?.last && end.shown, `the last result after End: ${JSON.stringify(end)}`);
    await shot(s, 'long-search-expanded');
    await clickShown(s, 'button[title="라이브러리"]', 'way back from search');
    await onLibrary(s);
  });

  await cases.run('400 px at 120% text: the folder tiles stay inside the window', async () => {
    await resize(s, 400);
    await clickShown(s, '[data-tab="settings"]', 'settings tab');
    await s.waitFor(`return !!document.querySelector('[data-settings-page]')`);
    // Each step waits for its own size, so a slow page is not stepped past 120%.
    const scale = `return document.documentElement.style.getPropertyValue('--scale')`;
    for (let i = 0; i < 10; i++) {
      const was = await s.eval(scale);
      if (was === '1.2') break;
      await s.eval(`[...document.querySelectorAll('.spage .r')].find((r) => r.textContent.includes('전체 글자 Zoom Level')).querySelector('[aria-label="늘리기"]').click()`);
      await s.waitFor(`${scale.replace('return ', 'const now = ')}; return now !== ${JSON.stringify(was)}`);
    }
    check((await s.eval(`return document.documentElement.style.getPropertyValue('--scale')`)) === '1.2', 'text size 120%');
    await clickShown(s, '[data-tab="library"]', 'library tab');
    for (let i = 0; i < 5 && (await s.eval(`return document.querySelectorAll('.lib .tile.folder').length`)) !== 8; i++) await libraryBack(s);
    await s.waitFor(`return document.querySelectorAll('.lib .tile.folder').length === 8`);
    await shot(s, 'tiles-120-compact');
    const over = await s.eval(`const w = document.documentElement.clientWidth;
      return [...document.querySelectorAll('.lib .tile')].map((t) => [t.textContent.trim().slice(0, 20), Math.round(t.getBoundingClientRect().right), w])
        .filter(([, right, w]) => right > w);`);
    check(over.length === 0, `tiles past the right edge: ${JSON.stringify(over)}`);
  });
} catch (e) {
  cases.fail('the program could not be driven', e);
} finally {
  await s.close();
  site.stop();
  rmSync(work, { recursive: true, force: true });
}
cases.finish();

// The comments and facts tabs in the real program. A stub track's video is served by the fake
// video site from the real captures (watch page, comment pages, a reply page); its title
// names a song that the fake facts and encyclopedia sites know, and the fake translation
// service puts Korean lines under comments and facts. Comments load, a reply thread opens,
// scrolling brings the next page and the end line, a time stamp seeks the player, the sort
// order reloads; the facts tab shows its chips, sections, a blocked one and translated lines,
// and a chip far along its row comes into view when it comes on. Screenshots at 400, 900 and 1320 px.
// Usage: node tests/e2e/facts_comments_e2e.mjs BINARY [SCREENSHOT-DIR]
// The fakes are taken from the build folder beside the program (tests/song, tests/translation).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cannotRun, click, closeSheet, continuationTokens as tokens, ensureDisplay, inPlayer, pickNpTab, playStub, resize, runCases, showNowPlaying, sleep, stubPlayerServer } from '../song/e2e-helpers.mjs';
import { answerPrompt, dataDirOf, saveWindowShot, startFakeProcess, startProgram, writeQueue } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [binary, shots] = process.argv.slice(2);
if (!binary) {
  console.error('usage: facts_comments_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
const build = resolve(dirname(binary), '..');
const ytBin = join(build, 'tests/song/fake_youtube_service');
const factsBin = join(build, 'tests/song/fake_facts_service');
const transBin = join(build, 'tests/translation/fake_translation_service');
const captures = join(here, '../../../shared/fixtures/youtube');
if (!existsSync(join(captures, 'next-comments-entity-2.json'))) cannotRun('the video site captures (../shared/fixtures/youtube) are not here');
for (const b of [ytBin, factsBin, transBin]) if (!existsSync(b)) cannotRun(`${b} is not built`);
if (spawnSync('sh', ['-c', 'command -v WebKitWebDriver']).status !== 0) cannotRun('WebKitWebDriver is not installed');

const xvfb = await ensureDisplay();

const read = (name) => readFileSync(join(captures, name), 'utf8');
const commentToken = tokens(JSON.parse(read('next-watch-1.json'))).find((t) => t.path.includes('itemSectionRenderer'))?.token;
const firstPage = tokens(JSON.parse(read('next-comments-entity-2.json')));
const pageToken = firstPage.filter((t) => t.path.includes('reloadContinuationItemsCommand') && !t.path.includes('replies')).at(-1)?.token;
const sortTokens = firstPage.filter((t) => t.path.includes('sortMenu')).map((t) => t.token);
if (!commentToken || !pageToken || sortTokens.length !== 2) throw new Error('the comment captures changed: tokens not found');

// The watch page capture names a song the facts fakes know, and its description has a time stamp.
const VIDEO = 'GJLlxj_dtq8';
const work = mkdtempSync(join(tmpdir(), 'qlr-fc-e2e-'));
const watch = read('watch-page-1.html');
const titleAt = '"videoDetails":{"videoId":"GJLlxj_dtq8","title":"Surface Go Review - It’s Awesome"';
const marker = '"shortDescription":"';
if (watch.split(titleAt).length !== 2 || watch.split(marker).length !== 2) throw new Error('the watch page capture changed');
writeFileSync(
  join(work, 'watch.html'),
  watch
    .replace(titleAt, '"videoDetails":{"videoId":"GJLlxj_dtq8","title":"Harborline - Paper Lanterns (Official Audio)"')
    // A short description of its own: the fake translation service takes one request line.
    .replace(/"shortDescription":"(?:[^"\\]|\\.)*"/, `${marker}Chorus at 0:45 — 후렴은 0:45 부터\\n\\nRecorded live on the night ferry to Jeju.\\nMixed in Busan."`),
);
writeFileSync(
  join(work, 'manifest.json'),
  JSON.stringify({
    watches: { [VIDEO]: join(work, 'watch.html') },
    results: { '*': join(captures, 'search-page-1.html') },
    api: {
      next: {
        [VIDEO]: join(captures, 'next-watch-1.json'),
        [commentToken]: join(captures, 'next-comments-entity-2.json'),
        [pageToken]: join(captures, 'next-comments-entity-1.json'),
        // Newest first: the short page stands in.
        [sortTokens[1]]: join(captures, 'next-comments-entity-1.json'),
        '*': join(captures, 'next-replies-entity-1.json'),
      },
    },
  }),
);
const yt = startFakeProcess(ytBin, [join(work, 'manifest.json')]);
const factsFake = startFakeProcess(factsBin);
const trans = startFakeProcess(transBin, ['0']);
const [ytBase, factsBase, transBase] = await Promise.all([yt.base, factsFake.base, trans.base]);
const misses = ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs'];
writeFileSync(
  join(work, 'endpoints.json'),
  JSON.stringify({
    youtube: ytBase,
    ...Object.fromEntries(misses.map((k) => [k, ytBase])),
    ...Object.fromEntries(['songfacts', 'songtell', 'genius-api', 'wikipedia-en', 'itunes', 'namu'].map((k) => [k, factsBase])),
    'wikipedia-ko': `${factsBase}/ko`,
    'google-web': transBase,
  }),
);

const { url: stubUrl, server: stub } = await stubPlayerServer();

const home = mkdtempSync(join(tmpdir(), 'qlr-fc-home-'));
const data = dataDirOf(home);
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    npTab: 'comments',
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: [],
    transServices: ['google'],
    factsProviders: ['songfacts', 'songtell', 'genius'],
    knowledgeProviders: ['wikipedia-ko', 'wikipedia-en'],
    // Genius stays on the list: the one-time trim of the sources has run already.
    migrated: ['trim-sources'],
  }),
);
writeQueue(data, [{ videoId: VIDEO, title: 'Harborline - Paper Lanterns (Official Audio)', channel: 'Harborline' }]);

const shot = async (s, name) => {
  await sleep(300);
  await saveWindowShot(s, shots, name);
};
const check = (cond, what) => {
  if (!cond) throw new Error(what);
};
const clickText = (s, css, text) =>
  s.eval(`const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
    if (!el) throw new Error('no ' + arguments[0] + ' reading ' + arguments[1]); el.click();`, css, text);

const commentTexts = (s) => s.eval(`return [...document.querySelectorAll('.cmts .cm:not(.reply) > .body > .tx')].map((t) => t.textContent)`);

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test('the comments of the video load with the description, and Korean lines come under them', async (s) => {
  await resize(s, 1320, 860);
  await s.waitFor(`return document.querySelectorAll('.np .cmts .cm').length >= 20 && !!document.querySelector('.cmts .desc')`);
  const texts = await commentTexts(s);
  // The next page may be in already: it is asked for four screen heights before the end.
  check([20, 23].includes(texts.length) && texts.slice(0, 20).some((t) => t.includes('vsauce theme begins')), `first page: ${texts.length} comments`);
  const head = await s.eval(`return document.querySelector('.cmts .desc .dh')?.textContent ?? ''`);
  check(head.startsWith('원글') && head.includes(' · 조회 '), `description header ${head}`);
  check(await s.eval(`return !!document.querySelector('.cmts .desc .dbody.clamped')`), 'the description is clamped');
  await s.waitFor(`return [...document.querySelectorAll('.cmts .cm .tl .tx')].some((t) => t.textContent.startsWith('번역: '))`);
  await s.waitFor(`return !!document.querySelector('.cmts .desc .tl')`);
  await shot(s, 'comments-1320');
});

test('a reply thread opens and closes under its comment', async (s) => {
  const label = await s.eval(`return document.querySelector('.cmts .rep')?.textContent ?? ''`);
  check(/^▸ 답글 \S+/.test(label), `reply button ${label}`);
  await click(s, '.cmts .rep');
  await s.waitFor(`return document.querySelectorAll('.cmts .replies .cm.reply').length === 10`);
  check((await s.eval(`return document.querySelector('.cmts .rep').textContent`)).startsWith('▾'), 'the button shows the open thread');
  check(await s.eval(`return !document.querySelector('.cmts .replies .rep')`), 'replies have no reply button');
  check(await s.eval(`return [...document.querySelectorAll('.cmts .replies .lb')].some((b) => b.textContent === '답글 더 보기')`), 'more replies');
  await shot(s, 'comments-replies-1320');
  await click(s, '.cmts .rep');
  await s.waitFor(`return !document.querySelector('.cmts .replies')`);
});

test('the next page comes as the end of the list nears, then the end line', async (s) => {
  await s.eval(`const l = document.querySelector('.cmts .list'); l.scrollTop = l.scrollHeight;`);
  await s.waitFor(`return document.querySelectorAll('.cmts .cm:not(.reply)').length === 23`);
  const end = await s.waitFor(`return document.querySelector('.cmts .endline')?.textContent ?? null`);
  check(end.startsWith('댓글 23개 — 끝 · YouTube 표시 '), `end line ${end}`);
  await shot(s, 'comments-end-1320');
});

test('a time stamp in a comment and in the description seeks the player', async (s) => {
  await playStub(s, stubUrl, VIDEO);
  await s.eval(`document.querySelector('.cmts .cm .stamp[data-at="97"]').scrollIntoView({ block: 'center' })`);
  await click(s, '.cmts .cm .stamp[data-at="97"]');
  await inPlayer(s, () => s.waitFor(`return window.__stubCalls.includes('seek 97')`));
  await s.eval(`document.querySelector('.cmts .list').scrollTop = 0`);
  await click(s, '.cmts .desc .stamp[data-at="45"]');
  await inPlayer(s, () => s.waitFor(`return window.__stubCalls.includes('seek 45')`));
});

test('newest first from the tab menu reloads from the first page', async (s) => {
  await pickNpTab(s, 'comments', true);
  await s.waitFor(`return [...document.querySelectorAll('.box .segs button')].some((b) => b.textContent === '최신순')`);
  const rows = await s.eval(`return [...document.querySelectorAll('.box .row')].map((r) => r.textContent.trim())`);
  check(rows.some((r) => r.includes('YouTube 에서 댓글 보기')), `menu ${JSON.stringify(rows)}`);
  check(rows.some((r) => r.includes('번역 서비스')), `translation entries ${JSON.stringify(rows)}`);
  await clickText(s, '.box .segs button', '최신순');
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
  await s.waitFor(`return document.querySelectorAll('.cmts .cm:not(.reply)').length === 3`);
  const end = await s.waitFor(`return document.querySelector('.cmts .endline')?.textContent ?? null`);
  check(end.startsWith('댓글 3개 — 끝'), `end line ${end}`);
});

test('the facts tab shows its chips, sections, a blocked one and translated lines', async (s) => {
  await pickNpTab(s, 'facts');
  await s.waitFor(`return document.querySelectorAll('.facts .cand[data-cand]').length >= 3`);
  const chips = await s.waitFor(`const c = [...document.querySelectorAll('.facts .cand[data-cand]')];
    return c.length === 4 && !document.querySelector('.facts .cand .spinner') ? c.map((e) => [e.dataset.cand, e.querySelector('.cl').textContent, e.querySelector('.cn').textContent].join(':')) : null;`);
  const want = ['both:Harborline · Paper Lanterns:2', 'song:Paper Lanterns:3', 'album:Night Ferry (2011):2', 'artist:Harborline:2'];
  check(JSON.stringify(chips) === JSON.stringify(want), `chips ${JSON.stringify(chips)}`);
  const secs = await s.eval(`return [...document.querySelectorAll('.facts .sec')].map((e) => e.dataset.provider + ':' + e.dataset.state)`);
  check(JSON.stringify(secs) === JSON.stringify(['songfacts:ok', 'songtell:ok', 'genius:blocked']), `sections ${JSON.stringify(secs)}`);
  const blocked = await s.eval(`const b = document.querySelector('.facts .sec[data-provider="genius"] .blocked'); return [b.textContent, b.title];`);
  check(blocked[0] === '차단됨' && blocked[1].startsWith('Genius 가 접근을 막았습니다'), `blocked ${JSON.stringify(blocked)}`);
  await s.waitFor(`return [...document.querySelectorAll('.facts .items .tl .tx')].some((t) => t.textContent.startsWith('번역: Harborline wrote'))`);
  await shot(s, 'facts-1320');
  await click(s, '.facts .cand[data-cand="song"]');
  await s.waitFor(`return document.querySelector('.facts .cand.on')?.dataset.cand === 'song'`);
  const song = await s.eval(`return [...document.querySelectorAll('.facts .sec .ttl')].map((t) => t.textContent)`);
  check(song[0] === '다른 버전 — River Choir' && song.includes('Paper Lanterns (노래)'), `song sections ${JSON.stringify(song)}`);
  check(await s.eval(`return document.querySelector('.facts .group')?.textContent === '📖 지식'`), 'the knowledge header');
  await shot(s, 'facts-song-1320');
});

test('a source that does not answer reads 응답 없음, not 없음', async (s) => {
  await click(s, '.facts .cand.edit');
  await answerPrompt(s, 'Outage Song');
  const secs = await s.waitFor(`const c = document.querySelector('.facts .cand.on');
    if (c?.dataset.cand !== 'custom' || c.querySelector('.spinner')) return null;
    return [...document.querySelectorAll('.facts .sec')].map((e) => [e.dataset.provider, e.dataset.state, e.querySelector('.st')?.textContent.trim() ?? '']);`);
  // Every site of the custom search answers 503.
  check(secs.length > 0 && secs.every(([, state, text]) => state === 'down' && text === '응답 없음'), `sections ${JSON.stringify(secs)}`);
  await shot(s, 'facts-down-1320');
  await click(s, '.facts .cand[data-cand="both"]');
  await s.waitFor(`return document.querySelector('.facts .cand.on')?.dataset.cand === 'both'`);
});

test('both tabs in the medium and compact sheets', async (s) => {
  for (const w of [900, 400]) {
    await resize(s, w, 860);
    await showNowPlaying(s);
    await pickNpTab(s, 'facts');
    await s.waitFor(`return !!document.querySelector('.npsheet .facts .sec')`);
    const over = await s.eval(`const l = document.querySelector('.npsheet .facts .list'); return l.scrollWidth - l.clientWidth;`);
    check(over <= 1, `the facts list scrolls sideways by ${over}px at ${w}`);
    await shot(s, `facts-${w}`);
    await pickNpTab(s, 'comments');
    await s.waitFor(`return !!document.querySelector('.npsheet .cmts .cm')`);
    const cover = await s.eval(`const l = document.querySelector('.npsheet .cmts .list'); return l.scrollWidth - l.clientWidth;`);
    check(cover <= 1, `the comments list scrolls sideways by ${cover}px at ${w}`);
    await shot(s, `comments-${w}`);
    await closeSheet(s);
  }
});

const key = (s, ...values) =>
  s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: values.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }] });

test('a chip far along the row comes into view when it comes on, by click or by keyboard', async (s) => {
  const row = `(document.querySelector('.npsheet .facts .cands') ?? document.querySelector('.np .npcol .facts .cands'))`;
  // Where each chip sits against the row's box, and the scroll of everything around the row.
  const look = () =>
    s.eval(`const row = ${row}; const r = row.getBoundingClientRect();
      const chips = [...row.querySelectorAll('.cand[data-cand]')];
      const inView = (e) => { const c = e.getBoundingClientRect(); return c.left >= r.left - 0.5 && c.right <= r.right + 0.5; };
      const around = []; for (let e = row.parentElement; e; e = e.parentElement) around.push(e.scrollLeft + ',' + e.scrollTop);
      const focused = document.activeElement;
      return { ids: chips.map((e) => e.dataset.cand), on: row.querySelector('.cand.on')?.dataset.cand, onShown: inView(row.querySelector('.cand.on')),
        focus: focused?.dataset?.cand ?? null, focusShown: row.contains(focused) && inView(focused), over: row.scrollWidth - row.clientWidth, around: around.join(' ') };`);
  for (const w of [400, 900, 1320]) {
    await resize(s, w, 860);
    await showNowPlaying(s);
    await pickNpTab(s, 'facts');
    await s.waitFor(`const row = ${row}; return !!row && row.querySelectorAll('.cand[data-cand]').length >= 4 && !row.querySelector('.spinner')`);
    // The chip that is on shows when the tab does (the last one picked at the width before).
    const shown = await look();
    check(shown.onShown, `the chip that is on is out of view at ${w}: ${JSON.stringify(shown)}`);
    // A click on the last chip with the row at its start: the chip, partly out of view, comes in.
    const ids = shown.ids;
    const last = ids.at(-1);
    await s.eval(`${row}.querySelector('.cand[data-cand]').click()`);
    await s.waitFor(`return ${row}.querySelector('.cand.on')?.dataset.cand === ${JSON.stringify(ids[0])}`);
    await s.eval(`${row}.scrollLeft = 0`);
    const before = await look();
    await s.eval(`${row}.querySelector('[data-cand="' + arguments[0] + '"]').click()`, last);
    await s.waitFor(`return ${row}.querySelector('.cand.on')?.dataset.cand === ${JSON.stringify(last)}`);
    const clicked = await look();
    check(clicked.onShown, `the picked chip ${last} is out of view at ${w}: ${JSON.stringify(clicked)}`);
    check(clicked.around === before.around, `the panel around the row scrolled at ${w}: ${before.around} -> ${clicked.around}`);
    // By keyboard: from the first chip, Tab along to the last and Enter; the focus stays in view.
    await s.eval(`${row}.querySelector('.cand[data-cand]').click(); ${row}.querySelector('.cand[data-cand]').focus()`);
    await s.waitFor(`return ${row}.querySelector('.cand.on')?.dataset.cand === ${JSON.stringify(ids[0])}`);
    for (let i = 1; i < ids.length; i++) {
      await key(s, '\uE004');
      const at = await look();
      check(at.focus === ids[i] && at.focusShown, `Tab to ${ids[i]} at ${w}: ${JSON.stringify(at)}`);
    }
    await key(s, '\uE007');
    await s.waitFor(`return ${row}.querySelector('.cand.on')?.dataset.cand === ${JSON.stringify(last)}`);
    const typed = await look();
    check(typed.onShown && typed.focus === last && typed.focusShown, `after Enter at ${w}: ${JSON.stringify(typed)}`);
    // Shift+Tab back one chip and Enter: a chip with found sections.
    const back = ids.at(-2);
    await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE008' }, { type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }, { type: 'keyUp', value: '\uE008' }] }] });
    await key(s, '\uE007');
    await s.waitFor(`return ${row}.querySelector('.cand.on')?.dataset.cand === ${JSON.stringify(back)} && !!document.querySelector('.facts .items .tl')`);
    const again = await look();
    check(again.onShown && again.focus === back && again.focusShown, `back to ${back} at ${w}: ${JSON.stringify(again)}`);
    await shot(s, `facts-chip-far-${w}`);
    await closeSheet(s);
  }
});

const { session: s } = await startProgram(binary, { env: { QUILLORA_ENDPOINTS: join(work, 'endpoints.json') }, home });
const ok = await runCases(s, cases, (s, n) => shot(s, `facts-comments-failed-${n}`), () => {
  for (const f of [yt, factsFake, trans]) f.stop();
  stub.close();
  xvfb?.kill();
  rmSync(work, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});
process.exit(ok ? 0 : 1);

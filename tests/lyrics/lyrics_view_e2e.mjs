// The lyrics view in the real program against a loopback process serving the lyrics sites:
// a stub track plays, its synced lyrics (LRCLIB) and plain lyrics (the free API) arrive, the
// current line and word follow the player's clock, a click on a line seeks, a nudge of the
// timing moves the current line, and the view is photographed in the three layouts.
// Usage: node tests/lyrics/lyrics_view_e2e.mjs PATH-TO-BINARY PATH-TO-FAKE [SCREENSHOT-DIR]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  dataDirOf,
  inPlayerFrame,
  saveWindowShot,
  serveStubIframeApi,
  stepRunner,
  startFakeProcess,
  startProgram,
  startStubPlayer,
  writeQueue,
  check,
  readJson,
  requireDriverAndDisplay,
  sleep,
  waitUntil,
  WAIT_MS,
  writeEndpoints,
} from '../e2e/webdriver.mjs';
import { pickNpTab } from '../song/e2e-helpers.mjs';

const [binary, fakeBin, shots] = process.argv.slice(2);
if (!binary || !fakeBin) {
  console.error('usage: lyrics_view_e2e.mjs BINARY FAKE-LYRICS-SERVICE [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();

const fake = startFakeProcess(fakeBin, ['song', '0']);
const base = await fake.base;
const stub = await serveStubIframeApi();

const VID = 'stubLyrics1';
const home = mkdtempSync(join(tmpdir(), 'qlr-lyrics-e2e-'));
const data = dataDirOf(home);
const endpoints = join(home, 'endpoints.json');
writeEndpoints(endpoints, base);
// No AI provider and no translation: nothing but the fakes is ever asked.
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({ aiProviders: [], freeSeeded: ['kilo', 'llm7', 'pollinations'], kiloFree: false, aiServices: [], transServices: [], lyricsTransView: 'orig', aiAutoPromptId: '' }),
);
writeQueue(data, [
  { videoId: VID, title: 'Harborline - Paper Lanterns', channel: 'Harborline' },
  { videoId: 'stubLyrics2', title: 'Harborline - 아무도 모르는 노래', channel: 'Harborline' },
  { videoId: 'stubLyrics3', title: 'Harborline - Outage Night', channel: 'Harborline' },
]);

const shot = (s, name) => saveWindowShot(s, shots, name);

// How many times LRCLIB was asked for a song title: the fake prints each request it gets.
const asksFor = (title) =>
  fake.requests().filter((l) => {
    const [method, target] = l.split(' ');
    return method === 'GET' && target?.startsWith('/api/get?') && new URL(target, base).searchParams.get('track_name') === title;
  }).length;
// Presses 다시 검색 and waits for LRCLIB to be asked for the song once more: the view's passing
// through its loading state may be too short to see, so the ask is what shows a new search.
async function searchAgain(s, title) {
  const before = asksFor(title);
  check(before > 0, `LRCLIB was never asked for ${title}`);
  await s.eval(`[...document.querySelectorAll('.lyr button')].find((b) => b.textContent === '다시 검색').click()`);
  await waitUntil(`LRCLIB asked for ${title} again`, () => asksFor(title) > before || { asks: asksFor(title) });
}

const cur = `const c = document.querySelector('.lyr .ln.cur'); return c ? [Number(c.dataset.i), c.querySelector('.now')?.textContent ?? null] : [-1, null];`;
const waitCur = (s, i, word, ms = WAIT_MS) =>
  s.waitFor(`const [i, w] = (() => { ${cur} })(); return i === ${i} && w === ${JSON.stringify(word)};`, ms).catch(async (e) => {
    throw new Error(`current line and word are ${JSON.stringify(await s.eval(cur))}, want ${i} ${JSON.stringify(word)} (${e.message.slice(0, 60)})`);
  });

const { run, fail, finish } = stepRunner();

const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
try {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('.bar .now, .mini')`);
  await s.waitFor(`return !!document.querySelector('.npcol .lyr')`);
  await startStubPlayer(s, stub.url);

  await run('the lyrics of the cued track arrive from both sites, the synced ones shown', async () => {
    await s.waitFor(`return document.querySelectorAll('.lyr .ln').length === 10`);
    const src = await s.eval(`return document.querySelector('.lyr .src').textContent.replace(/\\s+/g, ' ').trim()`);
    check(src === '출처: lrclib', `source line "${src}"`);
    const rows = await s.eval(`return [...document.querySelectorAll('.lyr .ln')].map((r) => r.textContent.trim())`);
    check(rows[0] === 'Light the paper lanterns' && rows[3] === '' && rows[5].startsWith('밤하늘에'), `rows ${JSON.stringify(rows)}`);
    check(!(await s.eval(`return !!document.querySelector('.lyr .ln.cur')`)), 'a line is current before the track plays');
  });

  await run('while playing, the current line follows the player', async () => {
    await s.eval(`document.querySelector('.bar button.play').click()`);
    await s.waitFor(`return Number(document.querySelector('.lyr .ln.cur')?.dataset.i) >= 0`);
    const [first] = await s.eval(cur);
    // Lines are a second apart: a later look finds a later line, and every line above it past.
    await s.waitFor(`return Number(document.querySelector('.lyr .ln.cur')?.dataset.i) > ${first}`);
    // Read in one look: the line may move on between two.
    const [later, past] = await s.eval(`const [i] = (() => { ${cur} })(); return [i, document.querySelectorAll('.lyr .ln.past').length];`);
    check(past === later, `${past} past rows before current row ${later}`);
  });

  await run('a click on a line seeks there; the line and word follow the clock at two times', async () => {
    await s.eval(`document.querySelector('.bar button.play').click()`);
    await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '재생'`);
    await s.eval(`document.querySelector('.lyr .ln[data-i="2"]').click()`);
    await waitCur(s, 2, 'One ');
    await s.eval(`document.querySelector('.lyr .ln[data-i="4"]').click()`);
    await waitCur(s, 4, 'They ');
    const calls = await inPlayerFrame(s, () => s.eval('return window.__stubCalls'));
    check(calls.includes('seek 3') && calls.includes('seek 5'), `stub calls ${JSON.stringify(calls)}`);
    check((await s.eval(`return document.querySelectorAll('.lyr .ln.past').length`)) === 4, 'past rows at line 4');
  });

  await run('nudging the timing from the lyrics menu moves the current line', async () => {
    // A second click on the shown tab opens its settings menu.
    await pickNpTab(s, 'lyrics', true);
    await s.waitFor(`return [...document.querySelectorAll('.steprow .lb')].some((l) => l.textContent === '싱크')`);
    for (let k = 0; k < 5; k++) await s.eval(`[...document.querySelectorAll('.steprow')].find((r) => r.querySelector('.lb').textContent === '싱크').querySelector('[aria-label="늘리기"]').click()`);
    const hint = await s.eval(`return [...document.querySelectorAll('.steprow')].find((r) => r.querySelector('.lb').textContent === '싱크').querySelector('.val').textContent`);
    check(hint === '+1.0초', `offset hint ${hint}`);
    await waitCur(s, 5, null);
    await s.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await waitUntil('the offset saved', () => {
      const offsets = readJson(join(data, 'settings.json'))?.lyricsOffsets;
      return offsets?.[VID] === 1 || { offsets };
    });
  });

  await run('the lyrics cache holds the song with both hits', async () => {
    // The cache is written after the lookup ends, which a busy machine may not have reached yet.
    await waitUntil('the cache written', () => {
      const cache = readJson(join(data, 'lyrics-cache.json'));
      const keys = cache?.map((p) => p[0]);
      const sites = cache?.[0]?.[1]?.map((h) => h.site).sort().join();
      return (cache?.length === 1 && keys[0] === 'harborline|paper lanterns' && sites === 'freelyrics,lrclib') || { keys, sites };
    });
  });

  await run('the lyrics and line menus offer the documented entries', async () => {
    await pickNpTab(s, 'lyrics', true);
    await s.waitFor(`return [...document.querySelectorAll('.box .title')].some((t) => t.textContent === '가사')`);
    const labels = await s.eval(`return [...document.querySelectorAll('.box .lb, .box .head')].map((l) => l.textContent.trim())`);
    for (const want of ['가사 출처', '가라오케', '지금 줄을 같은 높이에', '싱크', '글자 크기'])
      check(labels.includes(want), `lyrics menu ${JSON.stringify(labels)}`);
    await shot(s, 'lyrics-menu');
    await s.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await s.waitFor(`return !document.querySelector('.box .title')`, 5000).catch(() => {});
    await s.eval(`document.querySelector('.lyr .ln[data-i="1"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 1000, clientY: 120 }))`);
    await s.waitFor(`return [...document.querySelectorAll('.box .title')].some((t) => t.textContent === 'Send them down the river')`);
    const line = await s.eval(`return [...document.querySelectorAll('.box .lb')].map((l) => l.textContent.trim())`);
    check(JSON.stringify(line) === JSON.stringify(['이 줄로 이동', '지금 들리는 줄로 싱크 맞추기', '이 줄 복사', '가사 전체 복사']), `line menu ${JSON.stringify(line)}`);
    await s.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
    await s.waitFor(`return !document.querySelector('.box .title')`, 5000).catch(() => {});
  });

  await run('a song no site has shows the not-found state, and searching again asks again', async () => {
    await s.eval(`document.querySelector('.bar button[aria-label="다음 곡"]').click()`);
    await s.waitFor(`return document.querySelector('.lyr [data-lyrics-state]')?.dataset.lyricsState === 'none'`);
    const text = await s.eval(`return document.querySelector('.lyr [data-lyrics-state="none"]').textContent.replace(/\s+/g, ' ').trim()`);
    check(text === '🔍 가사를 찾지 못했습니다 「Harborline – 아무도 모르는 노래」 다시 검색', `not-found state "${text}"`);
    await shot(s, 'lyrics-not-found');
    await searchAgain(s, '아무도 모르는 노래');
    await s.waitFor(`return document.querySelector('.lyr [data-lyrics-state]')?.dataset.lyricsState === 'none'`);
  });

  await run('a song whose every lyrics site is down says so, apart from a miss, and searching again asks again', async () => {
    await s.eval(`document.querySelector('.bar button[aria-label="다음 곡"]').click()`);
    await s.waitFor(`return document.querySelector('.lyr [data-lyrics-state]')?.dataset.lyricsState === 'down'`);
    const text = await s.eval(`return document.querySelector('.lyr [data-lyrics-state="down"]').textContent.replace(/\s+/g, ' ').trim()`);
    check(text === '📡 가사 사이트가 응답하지 않았습니다 — 잠시 뒤 다시 검색해 보세요 「Harborline – Outage Night」 다시 검색', `outage state "${text}"`);
    await shot(s, 'lyrics-down');
    await searchAgain(s, 'Outage Night');
    await s.waitFor(`return document.querySelector('.lyr [data-lyrics-state]')?.dataset.lyricsState === 'down'`);
    // Each press goes back one song once the new one has begun.
    const back = `document.querySelector('.bar button[aria-label^="이전 곡"]').click()`;
    await s.eval(`${back}; ${back}`);
    await s.waitFor(`return document.querySelector('.lyr [data-lyrics-state]')?.dataset.lyricsState === 'none'`);
    // The first press goes back to the start of the song, the second to the song before.
    await s.eval(`const b = document.querySelector('.bar button[aria-label^="이전 곡"]'); b.click(); b.click();`);
    await s.waitFor(`return document.querySelectorAll('.lyr .ln').length === 10`);
  });

  await run('screenshots in the three layouts', async () => {
    await shot(s, 'lyrics-expanded');
    for (const [w, name] of [
      [900, 'lyrics-medium'],
      [400, 'lyrics-compact'],
    ]) {
      await s.cmd('POST', '/window/rect', { width: w, height: 860 });
      // The bar's title opens the sheet only once the layout has changed to the new width.
      await s.waitFor(`return innerWidth === ${w}`);
      await sleep(600);
      if (!(await s.eval(`return !!document.querySelector('.npsheet')`))) {
        await s.eval(`(document.querySelector('.bar .now') ?? document.querySelector('.mini'))?.click()`);
      }
      await s.waitFor(`return !!document.querySelector('.npsheet .lyr .ln')`);
      await sleep(700);
      await shot(s, name);
    }
  });

  await run('the settings page has the synced retries row and the sources rows', async () => {
    await s.eval(`document.querySelector('.npsheet .close')?.click()`);
    await s.cmd('POST', '/window/rect', { width: 900, height: 860 });
    // The settings button is there once the medium layout is drawn.
    await s.waitFor(`const b = document.querySelector('.app [title="설정"], .app [aria-label="설정"]'); b?.click(); return !!b`);
    await s.waitFor(`return !!document.querySelector('[data-settings-page]')`);
    const retries = `[...document.querySelectorAll('[data-settings-page] .r')].find((r) => r.querySelector('.rl')?.textContent === '싱크 가사 재시도')`;
    check((await s.eval(`return ${retries}.querySelector('.v').textContent`)) === '2번', 'the retries row does not read 2번');
    await s.eval(`${retries}.querySelector('[aria-label="늘리기"]').click()`);
    await s.waitFor(`return ${retries}.querySelector('.v').textContent === '3번'`);
    await s.eval(`[...document.querySelectorAll('[data-settings-page] button')].find((b) => b.textContent.includes('가사 · 팩트')).click()`);
    await s.waitFor(`return !!document.querySelector('[data-source-row]')`);
    await s.eval(`document.querySelector('[data-source-row]').scrollIntoView({ block: 'center' })`);
    await sleep(300);
    await shot(s, 'lyrics-settings');
    const rows = await s.eval(`return [...document.querySelectorAll('[data-source-row]')].map((r) => r.dataset.sourceRow)`);
    check(JSON.stringify(rows) === JSON.stringify(['가사 사이트', '팩트', '지식', '앨범 아트']), `source rows ${rows}`);
    await waitUntil('the retries saved', () => {
      const retries = readJson(join(data, 'settings.json'))?.syncRetries;
      return retries === 3 || { retries };
    });
  });
} catch (e) {
  fail('the program could not be driven', e);
} finally {
  await s.close();
  fake.stop();
  stub.close();
  rmSync(home, { recursive: true, force: true });
}
finish('lyrics view');

// The lyrics translation in the real program, against the lyrics sites, the translation
// service and the AI service as loopback processes: the English lyrics of a cued stub track get
// Korean lines under them by themselves; after a restart in the source-only view, switching the
// view back shows the same lines from the cache without a request; and changing the translation
// order through the player bar's services menu makes the AI service the one whose lines are shown. The view is reached through the
// now-playing test route until the panel exists; screenshots go to the screenshot folder.
// Usage: node lyrics_translation_e2e.mjs PROGRAM FAKE-LYRICS FAKE-TRANSLATION FAKE-AI [SCREENSHOT-DIR]
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, dataDirOf, requireDriverAndDisplay, saveWindowShot, sleep, startFakeProcess, startProgram, stepRunner, waitUntil, writeEndpoints, writeQueue } from '../e2e/webdriver.mjs';

const [binary, lyricsBin, transBin, aiBin, shots] = process.argv.slice(2);
if (!binary || !lyricsBin || !transBin || !aiBin) {
  console.error('usage: lyrics_translation_e2e.mjs PROGRAM FAKE-LYRICS FAKE-TRANSLATION FAKE-AI [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();

const lyricsFake = startFakeProcess(lyricsBin, ['song', '0']);
const transFake = startFakeProcess(transBin, ['0']);
const aiFake = startFakeProcess(aiBin, ['numbered']);
const [lyricsBase, transBase, aiBase] = await Promise.all([lyricsFake.base, transFake.base, aiFake.base]);

const home = mkdtempSync(join(tmpdir(), 'qlr-trans-e2e-'));
const data = dataDirOf(home);
const endpoints = join(home, 'endpoints.json');
writeEndpoints(endpoints, lyricsBase, { 'google-web': transBase });
// Only the fake AI is a provider: nothing can reach a real service.
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    aiProviders: [{ id: 'fake', name: 'Fake AI', baseUrl: aiBase, models: ['m'], free: true }],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: ['prov:fake:m'],
    transServices: ['google'],
    aiAutoPromptId: '',
  }),
);
writeQueue(data, [{ videoId: 'stubLyrics1', title: 'Harborline - Paper Lanterns', channel: 'Harborline' }]);

const shot = (s, name) => saveWindowShot(s, shots, name);

const rows = (s) => s.eval(`return [...document.querySelectorAll('.lyr .ln')].map((r) => ({
  o: r.querySelector('.o')?.textContent ?? '', tr: [...r.querySelectorAll('.tr')].map((t) => t.textContent) }))`);
const waitFirstTr = (s, text, ms = 20000) =>
  s.waitFor(`return document.querySelector('.lyr .ln .tr')?.textContent === ${JSON.stringify(text)}`, ms).catch(async () => {
    throw new Error(`rows ${JSON.stringify(await rows(s))}`);
  });

async function openLyrics(s) {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('.bar .now, .mini')`);
  await s.waitFor(`return document.querySelectorAll('.npcol .lyr .ln').length === 10`);
}

const menuLabels = (s) => s.eval(`return [...document.querySelectorAll('.row .lb')].map((l) => l.textContent)`);
const clickRow = (s, words) =>
  s
    .waitFor(`const r = [...document.querySelectorAll('.row')].find((b) => b.querySelector('.lb')?.textContent.includes(${JSON.stringify(words)}));
    if (!r) return false; r.click(); return true;`)
    .catch(async () => {
      throw new Error(`no menu row "${words}" in ${JSON.stringify(await menuLabels(s))}`);
    });
const waitRow = (s, label) =>
  s.waitFor(`return [...document.querySelectorAll('.row .lb')].some((l) => l.textContent === ${JSON.stringify(label)})`).catch(async () => {
    throw new Error(`no menu row "${label}" in ${JSON.stringify(await menuLabels(s))}`);
  });

const { run, fail, finish } = stepRunner();

try {
  let { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
  try {
    await openLyrics(s);
    await run('English lyrics get Korean lines under them by themselves', async () => {
      await waitFirstTr(s, '번역: Light the paper lanterns');
      const got = await rows(s);
      check(got[1].tr[0] === '번역: Send them down the river', `row 1 ${JSON.stringify(got[1])}`);
      check(got[3].o.trim() === '' && got[3].tr.length === 0, `the blank line got ${JSON.stringify(got[3])}`);
      check(transFake.requests().length > 0, 'no request reached the translation service');
      const src = await s.eval(`return document.querySelector('.lyr .src').textContent.replace(/\\s+/g, ' ').trim()`);
      check(src.includes('번역: Google'), `source line "${src}"`);
    });
    await run('screenshots in the three layouts', async () => {
      await shot(s, 'translation-expanded');
      for (const [w, name] of [
        [900, 'translation-medium'],
        [400, 'translation-compact'],
      ]) {
        await s.cmd('POST', '/window/rect', { width: w, height: 860 });
        await sleep(600);
        if (!(await s.eval(`return !!document.querySelector('.npsheet')`)))
          await s.eval(`(document.querySelector('.bar .now') ?? document.querySelector('.mini'))?.click()`);
        await s.waitFor(`return !!document.querySelector('.npsheet .lyr .ln .tr')`);
        await sleep(700);
        await shot(s, name);
      }
    });
  } finally {
    // Closing the window writes what is pending, the translation cache among it.
    await s.closeWindow();
    await s.close();
  }

  await run('the translation cache was written when the window closed', async () => {
    await waitUntil('trans-cache.json', () => existsSync(join(data, 'trans-cache.json')));
    const cache = JSON.parse(readFileSync(join(data, 'trans-cache.json'), 'utf8'));
    check(cache.length === 1 && cache[0][0].startsWith('v2|google|') && cache[0][0].endsWith('|10'), `cache keys ${cache.map((p) => p[0])}`);
  });

  const before = transFake.requests().length;
  // The second start shows the source lines alone at first.
  const saved = JSON.parse(readFileSync(join(data, 'settings.json'), 'utf8'));
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ ...saved, lyricsTransView: 'orig' }));
  ({ session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } }));
  try {
    await openLyrics(s);
    await run('a second start reads the cache: the same lines, no request, once the view shows them', async () => {
      await sleep(500);
      check((await s.eval(`return document.querySelectorAll('.lyr .ln .tr').length`)) === 0, 'translations shown in the source view');
      await s.eval(`window.__qlrAi.settings.s.lyricsTransView = 'both'`);
      await waitFirstTr(s, '번역: Light the paper lanterns');
      await sleep(500);
      check(transFake.requests().length === before, `${transFake.requests().length - before} new translation requests`);
    });

    await run('the services menu of the player bar changes which service answers', async () => {
      await s.eval(`document.querySelector('.bar button.svc').click()`);
      await clickRow(s, '번역 순서 바꾸기');
      await waitRow(s, '1. Google');
      await clickRow(s, 'Fake AI');
      await waitRow(s, '2. Fake AI');
      await shot(s, 'translation-order-menu');
      await clickRow(s, '1. Google');
      await waitRow(s, '1. Fake AI');
      await s.eval(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
      await waitFirstTr(s, 'AI: Light the paper lanterns');
      const got = await rows(s);
      check(got[3].tr.length === 0, `the blank line got ${JSON.stringify(got[3])}`);
      check(got.every((r) => r.tr.every((t) => t.startsWith('AI: '))), `rows ${JSON.stringify(got)}`);
      check(transFake.requests().length === before, 'the translation service was asked again');
      await shot(s, 'translation-ai');
    });
  } finally {
    await s.closeWindow();
    await s.close();
  }
} catch (e) {
  fail('translation session', e);
} finally {
  for (const f of [lyricsFake, transFake, aiFake]) f.stop();
  rmSync(home, { recursive: true, force: true });
}
finish('translation e2e');

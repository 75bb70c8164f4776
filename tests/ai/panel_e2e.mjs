// The AI tab in the real program against the fake OpenAI-compatible service run as processes:
// a stub track plays, the automatic prompt's Markdown answer streams into a card (a table, code,
// a link) while an image with an error handler and a javascript: link in it stay inert, a second
// service is switched off and back on, and the ask form sends a question; photographed at the
// three widths.
// Usage: node tests/ai/panel_e2e.mjs PROGRAM FAKE-SERVICE [SCREENSHOT-DIR]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  check,
  dataDirOf,
  requireDriverAndDisplay,
  saveWindowShot,
  serveStubIframeApi,
  startFakeProcess,
  startProgram,
  startStubPlayer,
  stepRunner,
  WAIT_MS,
  writeQueue,
} from '../e2e/webdriver.mjs';

const [binary, fakeBin, shots] = process.argv.slice(2);
if (!binary || !fakeBin) {
  console.error('usage: panel_e2e.mjs PROGRAM FAKE-SERVICE [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();

const md = startFakeProcess(fakeBin, ['markdown']);
const plain = startFakeProcess(fakeBin);
const stub = await serveStubIframeApi();
const home = mkdtempSync(join(tmpdir(), 'qlr-ai-panel-e2e-'));
const data = dataDirOf(home);
// Every outside site points at a closed loopback port: only the two fakes answer anything.
const endpoints = join(home, 'endpoints.json');
const sites = ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius', 'genius-api', 'itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'youtube'];
writeFileSync(endpoints, JSON.stringify(Object.fromEntries(sites.map((k) => [k, 'http://127.0.0.1:9']))));
const MD = 'prov:md:m';
const PLAIN = 'prov:plain:m';
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    aiProviders: [
      { id: 'md', name: 'Markdown AI', baseUrl: await md.base, models: ['m'], free: true },
      { id: 'plain', name: 'Plain AI', baseUrl: await plain.base, models: ['m'], free: true },
    ],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: [MD, PLAIN],
    aiMode: 'all',
    transServices: [],
    npTab: 'ai',
  }),
);
writeQueue(data, [{ videoId: 'stubAiPanel1', title: 'Harborline - 종이 등불', channel: 'Harborline' }]);

const { run, fail, finish } = stepRunner();
const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
const shot = (name) => saveWindowShot(s, shots, name);
try {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('.npcol .ai')`);
  await startStubPlayer(s, stub.url);
  await s.eval(`document.querySelector('.bar button.play').click()`);

  await run('the automatic prompt streams a Markdown answer into a card', async () => {
    await s.waitFor(`return !!document.querySelector('.ai .card[data-tag="${MD}"] .md table')`);
    await s.waitFor(`return window.__qlrAi.chat.last?.cards.every((c) => c.state === 'done')`);
    const got = await s.eval(`const md = document.querySelector('.ai .card[data-tag="${MD}"] .md');
      return { cells: md.querySelectorAll('td').length, code: md.querySelector('pre code')?.textContent,
        strong: md.querySelector('strong')?.textContent,
        link: [...md.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.target, a.rel]) }`);
    check(got.cells === 4 && got.code?.includes("'**not bold**'") && got.strong === '굵게', JSON.stringify(got));
    check(JSON.stringify(got.link[0]) === JSON.stringify(['https://example.com/a', '_blank', 'noopener noreferrer']), JSON.stringify(got.link));
  });

  await run('an image with an error handler and a javascript: link in an answer are inert', async () => {
    const dom = await s.eval(`const md = document.querySelector('.ai .card[data-tag="${MD}"] .md');
      return { img: md.querySelectorAll('img').length,
        handlers: [...md.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
        hrefs: [...md.querySelectorAll('a')].map((a) => a.getAttribute('href')), title: document.title,
        danger: [...md.querySelectorAll('a')].find((a) => a.textContent === '위험')?.hasAttribute('href') }`);
    check(dom.img === 0 && dom.handlers.length === 0 && dom.title !== 'pwned', JSON.stringify(dom));
    check(dom.danger === false && dom.hrefs.every((h) => h === null || /^https?:/i.test(h)), JSON.stringify(dom.hrefs));
    await shot('ai-panel-1320');
  });

  await run('a second service is switched off from its card and put back by undo', async () => {
    await s.eval(`document.querySelector('.ai .card[data-tag="${PLAIN}"] [aria-label="이 프로바이더 끄기"]').click()`);
    await s.waitFor(`return JSON.stringify(window.__qlrAi.settings.s.aiServices) === '${JSON.stringify([MD])}'`);
    const toast = await s.waitFor(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '되돌리기') ? true : false`);
    check(toast, 'no undo button');
    await s.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '되돌리기').click()`);
    await s.waitFor(`return JSON.stringify(window.__qlrAi.settings.s.aiServices) === '${JSON.stringify([MD, PLAIN])}'`);
  });

  await run('the ask form sends a follow-up and a new free question', async () => {
    const ask = async (text) => {
      await s.eval(`const i = document.querySelector('.ai .ask input');
        i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }));
        document.querySelector('.ai .ask .send').click();`, text);
    };
    await ask('이어서 물어볼게');
    await s.waitFor(`return document.querySelectorAll('.ai .turn').length === 2 && document.querySelector('.ai .bubble')?.textContent === '이어서 물어볼게'`);
    await s.eval(`[...document.querySelectorAll('.ai .tabs .tab')].find((b) => b.textContent.includes('새 질문')).click()`);
    await s.waitFor(`return document.querySelector('.ai .send')?.textContent.trim() === '보내기'`);
    await ask('이 곡의 가수는 누구야');
    await s.waitFor(`return document.querySelector('.ai .qline .qtext')?.textContent === '이 곡의 가수는 누구야'`);
    await s.waitFor(`return window.__qlrAi.chat.last?.cards.every((c) => c.state === 'done')`);
  });

  await run('photographed at the three widths', async () => {
    await s.eval(`[...document.querySelectorAll('.ai .tabs .tab')].find((b) => b.textContent.includes('가사 의미')).click()`);
    await s.waitFor(`return !!document.querySelector('.ai .md table')`);
    await s.cmd('POST', '/window/rect', { width: 900, height: 860 });
    await new Promise((r) => setTimeout(r, 800));
    await shot('ai-panel-900');
    await s.cmd('POST', '/window/rect', { width: 400, height: 860 });
    await new Promise((r) => setTimeout(r, 800));
    // The compact layout shows the now-playing panel as a sheet, opened from the player bar.
    if (!(await s.eval(`return !!document.querySelector('.ai')`))) {
      await s.eval(`(document.querySelector('.mini .now, .mini, .bar .now'))?.click()`);
      await s.waitFor(`return !!document.querySelector('.ai')`, 5000).catch(() => {});
    }
    await new Promise((r) => setTimeout(r, 500));
    await shot('ai-panel-400');
  });
} catch (e) {
  fail('ai panel session', e);
} finally {
  await s.close();
  md.stop();
  plain.stop();
  stub.close();
  rmSync(home, { recursive: true, force: true });
}
finish('ai panel e2e');

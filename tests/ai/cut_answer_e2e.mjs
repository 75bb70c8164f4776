// An AI answer cut off in the real program: the fake service streams the start of a Korean
// answer and then hangs with the body open, so the AI client's whole-answer time-out ends the
// stream after text came. The card keeps its text (through the answer renderer) and tells the
// failure under it with a retry; only the service that gave nothing is summed up as "응답 없음".
// Photographed at the three widths; the program is then started again and shows the same card
// from the saved conversations; last, "다시 시도" on the card asks the service again.
// The program is started with a whole-answer limit of 20 s (a test-build setting) in place of
// its 120 s: long enough for the fake's first bytes on a loaded machine, and the wait is on the
// card's state, not on a time.
// Usage: node tests/ai/cut_answer_e2e.mjs PROGRAM FAKE-SERVICE [SCREENSHOT-DIR]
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
  stepRunner,
  WAIT_MS,
  writeEndpoints,
  writeQueue,
} from '../e2e/webdriver.mjs';
import { playStub } from '../song/e2e-helpers.mjs';

const [binary, fakeBin, shots] = process.argv.slice(2);
if (!binary || !fakeBin) {
  console.error('usage: cut_answer_e2e.mjs PROGRAM FAKE-SERVICE [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();

const stall = startFakeProcess(fakeBin, ['stall']);
const stub = await serveStubIframeApi();
const home = mkdtempSync(join(tmpdir(), 'qlr-ai-cut-e2e-'));
const data = dataDirOf(home);
const endpoints = join(home, 'endpoints.json');
writeEndpoints(endpoints);
const STALL = 'prov:stall:m';
const DEAD = 'prov:dead:m';
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    aiProviders: [
      { id: 'stall', name: 'Stalling AI', baseUrl: await stall.base, models: ['m'], free: true },
      { id: 'dead', name: 'Dead AI', baseUrl: 'http://127.0.0.1:9/v1', models: ['m'], free: true },
    ],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: [STALL, DEAD],
    transServices: [],
    npTab: 'ai',
  }),
);
writeQueue(data, [
  { videoId: 'stubAiCut01', title: 'Harborline - Tide Tables', channel: 'Harborline' },
  { videoId: 'stubAiCut02', title: 'Harborline - 종이 등불', channel: 'Harborline' },
]);

// The whole-answer limit the program is given; the wait for the card's failure is only a
// watchdog, with room for a busy machine to be late to notice.
const LIMIT_S = 20;
const env = { QUILLORA_ENDPOINTS: endpoints, QUILLORA_AI_ANSWER_LIMIT_S: String(LIMIT_S) };
const TIMEOUT_WAIT_MS = 400000;
const LAST_WORDS = '마을 사람들이 함께 부르는';
const card = `window.__qlrAi.chat.last?.cards.find((c) => c.tag === '${STALL}')`;
const dom = `document.querySelector('.ai .card[data-tag="${STALL}"]')`;
const settle = () => new Promise((r) => setTimeout(r, 800));

const { run, fail, finish } = stepRunner();

async function open(s) {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('.ai')`);
}
// A wait that, when it times out, says what the panel showed instead.
const seer = (s) => (script, ms = WAIT_MS) =>
  s.waitFor(script, ms).catch(async (e) => {
    const seen = await s.eval(`return [document.querySelector('.ai')?.innerText.replace(/\\s+/g, ' ').slice(0, 400), JSON.stringify(window.__qlrAi.chat.last?.cards.map((c) => [c.tag, c.state, c.error]))]`);
    throw new Error(`${e.message.slice(0, 160)}; the panel shows ${JSON.stringify(seen)}`);
  });

// What the cut card shows, read from the page.
const cardShows = `const c = ${dom}; const m = c?.querySelector('.md'); const cut = c?.querySelector('.cut');
  const sum = document.querySelector('.ai .turn .errsum');
  return c && { md: m?.textContent ?? '', heading: m?.querySelector('h2')?.textContent, items: m ? m.querySelectorAll('li').length : 0,
    cut: cut?.textContent.replace(/\\s+/g, ' ').trim() ?? null, tip: cut?.title ?? '', retry: !!cut && [...cut.querySelectorAll('button')].some((b) => b.textContent.trim() === '다시 시도'),
    spinner: !!c.querySelector('.spinner'), mark: c.querySelector('.chead .warn')?.title ?? null, sum: sum?.textContent.trim() ?? null, nogot: !!document.querySelector('.ai .nogot') }`;

function checkCard(got, state) {
  check(got.heading === '종이 등불' && got.items === 3 && got.md.includes(LAST_WORDS), `answer body: ${JSON.stringify(got)}`);
  check(state.state === 'err' && state.error.startsWith('network: ') && /time/i.test(state.error), `card: ${JSON.stringify(state)}`);
  // The transfer's own words name the limit it was given, not the program's usual 120 s.
  const after = Number(/timed out after (\d+) milliseconds/.exec(state.error)?.[1]);
  check(after >= LIMIT_S * 1000 && after < 120000, `the limit in the error: ${JSON.stringify(state.error)}`);
  // The error menu's words: the error without a leading "LLM ", at most 120 characters.
  const line = [...state.error].slice(0, 120).join('').replace(/\s+/g, ' ');
  check(got.cut?.replace(/^⚠ ?/, '').startsWith(line) && got.cut.startsWith('⚠') && got.cut.endsWith('다시 시도'), `failure line: ${JSON.stringify(got.cut)}`);
  check(got.tip === state.error && got.mark === state.error && got.retry && !got.spinner, `failure line and mark: ${JSON.stringify(got)}`);
  check(got.sum === 'Dead AI 응답 없음' && !got.nogot, `summary: ${JSON.stringify(got.sum)}, 답을 받지 못했어요 shown: ${got.nogot}`);
}

let first = null;
try {
  first = await startProgram(binary, { home, env });
  const s = first.session;
  const see = seer(s);
  await open(s);
  await playStub(s, stub.url, 'stubAiCut01');
  // Only a song that starts playing is asked about on its own.
  await s.eval(`document.querySelector('.bar button[aria-label="다음 곡"]').click()`);
  await s.waitFor(`return document.querySelector('.bar .now')?.textContent.includes('종이 등불')`);

  let state;
  await run('the answer streams, then hangs, and the time-out ends it with its text kept', async () => {
    await see(`const c = ${card}; return !!c && c.state === 'stream' && c.text.includes(${JSON.stringify(LAST_WORDS)})`);
    const at = Date.now();
    state = await see(`const c = ${card}; return c && c.state === 'err' && { state: c.state, error: c.error }`, TIMEOUT_WAIT_MS);
    console.log(`# cut after ${((Date.now() - at) / 1000).toFixed(1)} s more: ${state.error}`);
    await settle();
    checkCard(await see(cardShows), state);
  });

  await run('photographed at the three widths, nothing past the edge, Korean wrapped between words', async () => {
    // The top of the card (its header marks the failure), then scrolled down to the failure line.
    await saveWindowShot(s, shots, 'ai-cut-1320-top');
    await s.eval(`${dom}.querySelector('.cut').scrollIntoView({ block: 'nearest' })`);
    await settle();
    await saveWindowShot(s, shots, 'ai-cut-1320');
    const showAt = async (width) => {
      await s.cmd('POST', '/window/rect', { width, height: 860 });
      await see(`return Math.abs(innerWidth - ${width}) < 40`);
      await settle();
      if (!(await s.eval(`return !!document.querySelector('.ai')`)))
        await see(`const b = document.querySelector('.mini, .bar .now'); if (!b) return false; b.click(); return true;`);
      await see(`return !!${dom}?.querySelector('.cut')`);
      await settle();
    };
    for (const width of [900, 400]) {
      await showAt(width);
      const got = await s.eval(`const w = document.documentElement.clientWidth; const c = ${dom};
        const past = [c, ...c.querySelectorAll('.md p, .md li, .cut, .cut *'), document.querySelector('.ai .errsum')]
          .filter((e) => e && e.getBoundingClientRect().right > w + 1).length;
        const p = c.querySelector('.md p');
        // Each line of the paragraph ends at a blank or at its end, never inside a word.
        const r = document.createRange(); const text = p.firstChild; const ends = [];
        let top = null;
        for (let i = 0; i < text.length; i++) {
          r.setStart(text, i); r.setEnd(text, i + 1);
          const box = r.getClientRects()[0];
          if (!box) continue;
          if (top !== null && box.top > top + 2) ends.push(text.data[i - 1] === ' ' || text.data[i] === ' ');
          top = box.top;
        }
        return { past, lines: ends.length + 1, inWord: ends.filter((x) => !x).length,
          keepAll: [getComputedStyle(p).wordBreak, getComputedStyle(c.querySelector('.cut')).wordBreak] }`);
      check(got.past === 0, `${width} px: ${got.past} parts run past the window's edge`);
      check(got.lines > 1 && got.inWord === 0, `${width} px: ${got.inWord} of ${got.lines} lines break inside a word`);
      check(got.keepAll.every((k) => k === 'keep-all'), `${width} px: word-break ${got.keepAll}`);
      console.log(`# ${width} px: the paragraph takes ${got.lines} lines`);
      await saveWindowShot(s, shots, `ai-cut-${width}-top`);
      await s.eval(`${dom}.querySelector('.cut').scrollIntoView({ block: 'nearest' })`);
      await settle();
      await saveWindowShot(s, shots, `ai-cut-${width}`);
    }
  });
  await s.close();
  first = null;

  await run('started again, the cut answer shows from the saved conversations', async () => {
    const again = await startProgram(binary, { home, env });
    const t = again.session;
    try {
      const see2 = seer(t);
      await open(t);
      await see2(`return !!${dom}?.querySelector('.cut')`);
      const saved = await see2(`const c = ${card}; return c && { state: c.state, error: c.error }`);
      check(saved.state === 'err' && saved.error === state.error, JSON.stringify(saved));
      checkCard(await see2(cardShows), saved);

      // The card's own retry asks the service again on the same card.
      await t.eval(`[...${dom}.querySelectorAll('.cut button')].find((b) => b.textContent.trim() === '다시 시도').click()`);
      await see2(`const c = ${card}; return c?.state === 'stream' && !${dom}.querySelector('.cut')`);
    } finally {
      await t.close();
    }
  });
} catch (e) {
  fail('ai cut answer session', e);
} finally {
  if (first) await first.session.close();
  stall.stop();
  stub.close();
  rmSync(home, { recursive: true, force: true });
}
finish('ai cut answer e2e');

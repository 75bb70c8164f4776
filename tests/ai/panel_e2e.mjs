// The AI tab in the real program against the fake OpenAI-compatible service run as processes:
// a stub track plays, the automatic prompt's Markdown answer streams into a card (a table, code,
// a link, a colour tag) while an image with an error handler and a javascript: link in it stay
// inert, a service that cannot be reached is summed up under the answers, the only answer shown
// keeps its body when its card is folded, a second service is switched off and back on (by the
// toast's undo and by the switched-off providers menu), the prompt menus ask and name the
// presets, and the ask form sends a follow-up and a free question; photographed at the three
// widths. Last, a paragraph of 40,000 bytes with no blank line streams in for over ten seconds
// while the card's menu is opened and closed again: each click is answered while it streams.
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
  stepRunner,
  WAIT_MS,
  writeEndpoints,
  writeQueue,
} from '../e2e/webdriver.mjs';
import { playStub } from '../song/e2e-helpers.mjs';

const [binary, fakeBin, shots] = process.argv.slice(2);
if (!binary || !fakeBin) {
  console.error('usage: panel_e2e.mjs PROGRAM FAKE-SERVICE [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();

const md = startFakeProcess(fakeBin, ['markdown']);
const plain = startFakeProcess(fakeBin);
const long = startFakeProcess(fakeBin, ['long']);
const stub = await serveStubIframeApi();
const home = mkdtempSync(join(tmpdir(), 'qlr-ai-panel-e2e-'));
const data = dataDirOf(home);
// Every outside site points at a closed loopback port: only the two fakes answer anything.
const endpoints = join(home, 'endpoints.json');
writeEndpoints(endpoints);
const MD = 'prov:md:m';
const PLAIN = 'prov:plain:m';
const DEAD = 'prov:dead:m';
const LONG = 'prov:long:m';
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    aiProviders: [
      { id: 'md', name: 'Markdown AI', baseUrl: await md.base, models: ['m'], free: true },
      { id: 'plain', name: 'Plain AI', baseUrl: await plain.base, models: ['m'], free: true },
      { id: 'dead', name: 'Dead AI', baseUrl: 'http://127.0.0.1:9/v1', models: ['m'], free: true },
      { id: 'long', name: 'Long AI', baseUrl: await long.base, models: ['m'], free: true },
    ],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: [MD, PLAIN, DEAD],
    transServices: [],
    npTab: 'ai',
  }),
);
const VIDEO = 'stubAiPan01';
writeQueue(data, [
  { videoId: VIDEO, title: 'Harborline - Tide Tables', channel: 'Harborline' },
  { videoId: 'stubAiPan02', title: 'Harborline - 종이 등불', channel: 'Harborline' },
]);

const services = (list) => `return JSON.stringify(window.__qlrAi.settings.s.aiServices) === ${JSON.stringify(JSON.stringify(list))}`;
const menuRows = (title) =>
  `const m = document.querySelector('[role="menu"][aria-label=${JSON.stringify(title)}]');
   return m ? [...m.querySelectorAll('[role="menuitem"]')].map((r) => r.textContent.replace(/\\s+/g, ' ').trim()) : null;`;
const pickRow = (title, words) =>
  `const m = document.querySelector('[role="menu"][aria-label=${JSON.stringify(title)}]');
   const r = m && [...m.querySelectorAll('[role="menuitem"]')].find((x) => x.textContent.includes(${JSON.stringify(words)}));
   if (!r) return false; r.click(); return true;`;
const closeMenu = `document.querySelector('.scrim')?.dispatchEvent(new MouseEvent('click', { bubbles: true }))`;
const contextOn = (selector) =>
  `const el = ${selector}; if (!el) return false; const b = el.getBoundingClientRect();
   el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 10, clientY: b.top + 10 })); return true;`;
const allDone = `return !!window.__qlrAi.chat.last && window.__qlrAi.chat.last.cards.every((c) => c.state === 'done' || c.state === 'err')`;

const { run, fail, finish } = stepRunner();
const { session: s } = await startProgram(binary, { home, env: { QUILLORA_ENDPOINTS: endpoints } });
// A wait that, when it times out, says what the panel showed instead.
const see = (script, ms = WAIT_MS) =>
  s.waitFor(script, ms).catch(async (e) => {
    const seen = await s.eval(`return [document.querySelector('.ai')?.innerText.replace(/\\s+/g, ' ').slice(0, 400), JSON.stringify(window.__qlrAi.chat.last?.cards.map((c) => [c.tag, c.state]))]`);
    throw new Error(`${e.message.slice(0, 160)}; the panel shows ${JSON.stringify(seen)}`);
  });
const shot = (name) => saveWindowShot(s, shots, name);
const settle = () => new Promise((r) => setTimeout(r, 800));
try {
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('.ai')`);
  await playStub(s, stub.url, VIDEO);
  // A restored queue starts cued, and only a song that starts playing is asked about on its own.
  await s.eval(`document.querySelector('.bar button[aria-label="다음 곡"]').click()`);
  await s.waitFor(`return document.querySelector('.bar .now')?.textContent.includes('종이 등불')`);

  await run('the automatic prompt streams a Markdown answer into a card', async () => {
    await see(`return !!document.querySelector('.ai .card[data-tag="${MD}"] .md table')`);
    await see(allDone);
    const got = await s.eval(`const md = document.querySelector('.ai .card[data-tag="${MD}"] .md');
      const tag = md.querySelector('.mdtag');
      return { cells: md.querySelectorAll('td').length, code: md.querySelector('pre code')?.textContent,
        strong: md.querySelector('strong')?.textContent, tag: tag && [tag.textContent, tag.getAttribute('style')],
        link: [...md.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.target, a.rel]),
        on: document.querySelector('.ai .tabs .tab.on')?.textContent.trim() }`);
    check(got.cells === 4 && got.code?.includes("'**not bold**'") && got.strong === '굵게', JSON.stringify(got));
    check(JSON.stringify(got.tag) === JSON.stringify(['초급', '--tag-h:210']), JSON.stringify(got.tag));
    check(JSON.stringify(got.link[0]) === JSON.stringify(['https://example.com/a', '_blank', 'noopener noreferrer']), JSON.stringify(got.link));
    check(got.on?.includes('가사 의미'), `highlighted tab: ${got.on}`);
  });

  await run('an image with an error handler and a javascript: link in an answer are inert', async () => {
    const dom = await s.eval(`const md = document.querySelector('.ai .card[data-tag="${MD}"] .md');
      return { img: md.querySelectorAll('img').length,
        handlers: [...md.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
        hrefs: [...md.querySelectorAll('a')].map((a) => a.getAttribute('href')), title: document.title,
        danger: [...md.querySelectorAll('a')].find((a) => a.textContent === '위험')?.hasAttribute('href') }`);
    check(dom.img === 0 && dom.handlers.length === 0 && dom.title !== 'pwned', JSON.stringify(dom));
    check(dom.danger === false && dom.hrefs.every((h) => h === null || /^https?:/i.test(h)), JSON.stringify(dom.hrefs));
    // Clicking the inert link navigates nowhere: the page stays the program's page.
    const before = await s.eval(`return location.href`);
    await s.eval(`[...document.querySelectorAll('.ai .md a')].find((a) => a.textContent === '위험').click()`);
    await settle();
    check((await s.eval(`return location.href`)) === before && (await s.eval(`return document.title`)) !== 'pwned', 'the javascript: link did something');
  });

  await run('a service that cannot be reached is summed up under the answers', async () => {
    const sum = await see(`const e = document.querySelector('.ai .turn .errsum'); return e && { text: e.textContent.trim(), dots: e.querySelectorAll('.dot').length, tip: e.title }`);
    check(sum.text === 'Dead AI 응답 없음' && sum.dots === 1 && sum.tip.includes('Dead AI — '), JSON.stringify(sum));
    check(await s.eval(`return !document.querySelector('.ai .card[data-tag="${DEAD}"]')`), 'the failed service has a card');
    await s.eval(`document.querySelector('.ai .turn .errsum').click()`);
    const rows = await see(menuRows('응답 없음'));
    check(rows.some((r) => r === '다시 시도') && rows.some((r) => r === '앞으로 끄기'), JSON.stringify(rows));
    await s.eval(closeMenu);
    await shot('ai-panel-1320');
  });

  await run('the only answer shown keeps its body when its card is folded', async () => {
    const open = `window.__qlrAi.chat.last.cards.find((c) => c.tag === '${MD}').open`;
    const header = `document.querySelector('.ai .card[data-tag="${MD}"] .hbtn').click()`;
    if (await s.eval(`return ${open}`)) await s.eval(header);
    await see(`return ${open} === false`);
    check(await s.eval(`return !!document.querySelector('.ai .card[data-tag="${MD}"] .md table')`), 'the folded only card hides its answer');
    // Unfolded again: with the other answer shown too, only an open card shows its body.
    await s.eval(header);
    await see(`return ${open} === true`);
  });

  await run('a second service is switched off from its card and put back by undo', async () => {
    // One answer is shown; the other finished one waits behind its button.
    await see(`const b = [...document.querySelectorAll('.ai .turn .more')].find((x) => x.textContent === '다른 답 1개 보기'); if (!b) return false; b.click(); return true;`);
    // The answer that arrived first was opened, and either may arrive first: a card found open
    // is folded by its header, then its header opens it again.
    const plainOpen = `window.__qlrAi.chat.last.cards.find((c) => c.tag === '${PLAIN}').open`;
    const plainHeader = `const h = document.querySelector('.ai .card[data-tag="${PLAIN}"] .hbtn'); if (!h) return false; h.click(); return true;`;
    await see(`return !!document.querySelector('.ai .card[data-tag="${PLAIN}"] .hbtn')`);
    if (await s.eval(`return ${plainOpen}`)) {
      await see(plainHeader);
      await see(`return ${plainOpen} === false && !document.querySelector('.ai .card[data-tag="${PLAIN}"] .md')`);
    }
    await see(plainHeader);
    await see(`return document.querySelector('.ai .card[data-tag="${PLAIN}"] .md')?.textContent.trim() === '답: 한글'`);
    await s.eval(`document.querySelector('.ai .card[data-tag="${PLAIN}"] [aria-label="이 프로바이더 끄기"]').click()`);
    await see(services([MD, DEAD]));
    const tx = await see(`return document.querySelector('.toast .tx')?.textContent`);
    check(tx === '앞으로 Plain AI에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기', tx);
    check(await s.eval(`return !document.querySelector('.ai .card[data-tag="${PLAIN}"] [aria-label="이 프로바이더 끄기"]')`), 'switch-off button still shown');
    await s.eval(`[...document.querySelectorAll('.toast .act')].find((b) => b.textContent.trim() === '되돌리기').click()`);
    await see(services([MD, PLAIN, DEAD]));
  });

  await run('a switched-off service comes back at its place from the tab row menu', async () => {
    await s.eval(`document.querySelector('.ai .card[data-tag="${PLAIN}"] [aria-label="이 프로바이더 끄기"]').click()`);
    await see(services([MD, DEAD]));
    await see(contextOn(`document.querySelector('.ai .tabs')`));
    const rows = await see(menuRows('AI 프로바이더'));
    check(rows.length === 1 && rows[0].includes('Plain AI'), JSON.stringify(rows));
    await see(pickRow('AI 프로바이더', 'Plain AI'));
    await see(services([MD, PLAIN, DEAD]));
  });

  await run('the prompt menus ask a preset and name the automatic one', async () => {
    await s.eval(`document.querySelector('.ai .ask [aria-label="프롬프트로 묻기"]').click()`);
    const rows = await see(menuRows('프롬프트로 묻기'));
    check(rows[0].includes('💬 가사 의미 · AUTO') && rows.some((r) => r.includes('🎤 아티스트')) && rows.some((r) => r.includes('새 프롬프트…')), JSON.stringify(rows));
    await see(pickRow('프롬프트로 묻기', '🎤 아티스트'));
    await see(`return document.querySelector('.ai .tabs .tab.on')?.textContent.includes('아티스트')`);
    await see(allDone);
    await see(contextOn(`[...document.querySelectorAll('.ai .tabs .tab')].find((b) => b.textContent.includes('아티스트'))`));
    const preset = await see(menuRows('아티스트'));
    const want = ['처음부터 다시 묻기 (이어 묻은 대화 지움)', '이 대화 지우기', '곡이 바뀔 때마다 자동으로 묻기', '편집…', '이전 버전…', '왼쪽으로', '오른쪽으로', '삭제'];
    check(want.every((w, i) => preset[i]?.startsWith(w)), JSON.stringify(preset));
    await s.eval(closeMenu);
    await see(`return !document.querySelector('[role="menu"]')`);
  });

  await run('the ask form sends a follow-up and a new free question', async () => {
    const ask = (text) =>
      s.eval(`const i = document.querySelector('.ai .ask input');
        i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }));
        document.querySelector('.ai .ask .send').click();`, text);
    await s.eval(`[...document.querySelectorAll('.ai .tabs .tab')].find((b) => b.textContent.includes('가사 의미')).click()`);
    await see(`return document.querySelector('.ai .send')?.textContent.trim() === '이어서 묻기'`);
    await ask('이어서 물어볼게');
    await see(`return document.querySelectorAll('.ai .turn').length === 2 && document.querySelector('.ai .bubble')?.textContent === '이어서 물어볼게'`);
    check((await s.eval(`return document.querySelector('.ai .ask input').value`)) === '', 'the input was not emptied');
    await see(allDone);
    await see(`return document.querySelector('.ai .tabs .tab .badge')?.textContent === '2'`);
    await s.eval(`[...document.querySelectorAll('.ai .tabs .tab')].find((b) => b.textContent.includes('새 질문')).click()`);
    await see(`return document.querySelector('.ai .send')?.textContent.trim() === '보내기'`);
    await ask('이 곡의 가수는 누구야');
    await see(`return document.querySelector('.ai .qline .qtext')?.textContent === '이 곡의 가수는 누구야'`);
    await see(allDone);
    check(await s.eval(`return [...document.querySelectorAll('.ai .tabs .tab')].some((b) => b.textContent.includes('💬'))`), 'no tab for the free question');
  });

  await run('photographed at the three widths', async () => {
    await s.eval(`[...document.querySelectorAll('.ai .tabs .tab')].find((b) => b.textContent.includes('가사 의미')).click()`);
    await see(`return !!document.querySelector('.ai .md table')`);
    await s.eval(`document.querySelector('.ai .area').scrollTop = 0`);
    await shot('ai-panel-1320-talk');
    // Narrower than the three columns, the now-playing panel is a sheet opened from the player bar.
    const showAt = async (width) => {
      await s.cmd('POST', '/window/rect', { width, height: 860 });
      await see(`return Math.abs(innerWidth - ${width}) < 40`);
      await settle();
      if (!(await s.eval(`return !!document.querySelector('.ai')`)))
        await see(`const b = document.querySelector('.mini, .bar .now'); if (!b) return false; b.click(); return true;`);
      await see(`return !!document.querySelector('.ai .md table')`);
      await settle();
    };
    await showAt(900);
    await shot('ai-panel-900');
    await showAt(400);
    const cut = await s.eval(`const w = document.documentElement.clientWidth;
      return [...document.querySelectorAll('.ai .md p, .ai .ask, .ai .card')].filter((e) => e.getBoundingClientRect().right > w + 1).length`);
    check(cut === 0, `${cut} blocks run past the window's edge`);
    await shot('ai-panel-400');
  });

  await run('a long paragraph streams in while the page answers clicks', async () => {
    await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    await see(`return Math.abs(innerWidth - 1320) < 40`);
    await s.eval(`window.__qlrAi.settings.s.aiServices = [${JSON.stringify(LONG)}]`);
    await see(`const t = [...document.querySelectorAll('.ai .tabs .tab')].find((b) => b.textContent.includes('새 질문')); if (!t) return false; t.click(); return true;`);
    await s.eval(`const i = document.querySelector('.ai .ask input');
      i.value = '아주 길게 답해 줘'; i.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.ai .ask .send').click();`);
    const card = `window.__qlrAi.chat.last?.cards.find((c) => c.tag === '${LONG}')`;
    const menu = `return !!document.querySelector('[role="menu"]')`;
    // A click answered only once the stream is over is a page that froze meanwhile. How long each
    // took is printed, not bounded: a loaded machine may take seconds and still be answering.
    const answered = [];
    for (const chars of [4000, 9000, 14000]) {
      await see(`const c = ${card}; return !!c && c.state === 'stream' && c.text.length >= ${chars}`);
      const at = Date.now();
      await s.eval(`document.querySelector('.ai .card[data-tag="${LONG}"] [aria-label="더 보기"]').click()`);
      await see(menu);
      const ms = Date.now() - at;
      const still = await s.eval(`const c = ${card}; return [c.state, c.text.length]`);
      answered.push([ms, ...still]);
      await s.eval(closeMenu);
      await see(`return !document.querySelector('[role="menu"]')`);
    }
    check(answered.every(([, state]) => state === 'stream'), `clicks answered (ms, card state, characters): ${JSON.stringify(answered)}`);
    console.log(`# clicks answered (ms, card state, characters): ${JSON.stringify(answered)}`);
    await shot('ai-panel-1320-long');
    await see(`return ${card}?.state === 'done'`, 120000);
    const shown = await see(`const md = document.querySelector('.ai .card[data-tag="${LONG}"] .md');
      const text = ${card}.text;
      return md && md.querySelectorAll('p').length === 1 && !md.querySelector('.piece') &&
        { shown: md.querySelector('p').textContent, breaks: md.querySelectorAll('p br').length, lines: text.split('\\n').length, text: text.replace(/\\*\\*|\`|\\n/g, '') }`);
    // One paragraph, a break at every line end, every character but the marks shown.
    check(shown.breaks === shown.lines - 1 && shown.lines > 300 && shown.shown === shown.text, JSON.stringify({ ...shown, shown: shown.shown.length, text: shown.text.length }));
  });
} catch (e) {
  fail('ai panel session', e);
} finally {
  await s.close();
  md.stop();
  plain.stop();
  long.stop();
  stub.close();
  rmSync(home, { recursive: true, force: true });
}
finish('ai panel e2e');

// The AI chat store inside the real program against the fake OpenAI-compatible service run as
// a process: a question streams into the store and is saved in "ai-threads.json"; removing a
// thread whose answer the service holds open cancels the stream, which ends at once instead of
// waiting for a piece that never comes.
// Usage: node chat_e2e.mjs PROGRAM FAKE-SERVICE
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { dataDirOf, readJson, startFakeProcess, startProgram, waitForValue } from '../e2e/webdriver.mjs';

const [binary, fakeBinary] = process.argv.slice(2);
if (!binary || !fakeBinary) {
  console.error('usage: chat_e2e.mjs PROGRAM FAKE-SERVICE');
  process.exit(2);
}

const plain = startFakeProcess(fakeBinary);
const held = startFakeProcess(fakeBinary, ['hold']);
const home = mkdtempSync(join(tmpdir(), 'qlr-ai-e2e-'));
const data = dataDirOf(home);
// Only the two fakes are providers: nothing can reach a real service, not even the last resort.
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    aiProviders: [
      { id: 'fake', name: 'Fake AI', baseUrl: await plain.base, models: ['m'], free: true },
      { id: 'held', name: 'Held AI', baseUrl: await held.base, models: ['m'], free: true },
    ],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: ['prov:fake:m'],
    aiAutoPromptId: '',
  }),
);

let passed = 0;
let failed = 0;
const check = (name, ok, detail = '') => {
  if (ok) {
    passed++;
    console.log(`ok - ${name}${detail ? ` (${detail})` : ''}`);
  } else {
    failed++;
    console.log(`not ok - ${name}${detail ? `\n  ${detail}` : ''}`);
  }
};
const readThreads = () => readJson(join(data, 'ai-threads.json'));

const { session } = await startProgram(binary, { home });
try {
  await session.waitFor('return !!window.__qlrAi && window.__qlrAi.settings.loaded');
  // Every stream's end is noted with the page clock, as the store's own request sees it.
  await session.eval(`const ai = window.__qlrAi;
    ai.ends = [];
    const start = ai.bridge.aiChatStream.bind(ai.bridge);
    ai.bridge.aiChatStream = (...args) => {
      const s = start(...args);
      s.done.then((v) => ai.ends.push({ id: s.id, ok: v, t: performance.now() }),
        (e) => ai.ends.push({ id: s.id, err: String(e), t: performance.now() }));
      return s;
    };
    ai.chat.follow('e2e artist|e2e song', 'e2evideo01#');`);
  await session.waitFor(`return window.__qlrAi.chat.forTrack === 'e2evideo01#'`);

  await session.eval(`window.__qlrAi.chat.askFree('이 노래에 대해 알려줘')`);
  const card = await session.waitFor(`const c = window.__qlrAi.chat.last?.cards[0];
    return c && c.state !== 'stream' && c.state !== 'wait' && { state: c.state, text: c.text, error: c.error }`);
  check('a question streams into the store through the fake service', card.state === 'done' && card.text === '답: 한글', JSON.stringify(card));

  // A file that never comes is reported by the check below.
  const saved = await waitForValue('ai-threads.json', readThreads, (t) => t !== null).catch(() => null);
  const turn = saved?.['e2e artist|e2e song']?.threads?.[0]?.turns?.[0];
  check(
    'the conversation is saved in ai-threads.json',
    turn?.q === '이 노래에 대해 알려줘' && turn.cards?.[0]?.text === '답: 한글' && turn.cards[0].tag === 'prov:fake:m',
    JSON.stringify(turn),
  );

  await session.eval(`const ai = window.__qlrAi;
    ai.settings.s.aiServices = ['prov:held:m'];
    ai.chat.askFree('두 번째 질문');`);
  await session.waitFor(`return window.__qlrAi.chat.last?.cards[0]?.text === '먼저'`);
  const stop = await session.run(`const [done] = arguments;
    const ai = window.__qlrAi;
    const id = ai.chat.last.cards[0].chatId;
    const key = ai.chat.openKey;
    const t0 = performance.now();
    ai.chat.remove(key);
    const poll = () => {
      const end = ai.ends.find((e) => e.id === id);
      if (end) done({ err: end.err ?? null, ms: end.t - t0, threads: ai.chat.threads.length });
      else setTimeout(poll, 5);
    };
    poll();`);
  // The fake never sends another piece, so only the cancel can end the stream with "취소됨"; its
  // hold running out ends it otherwise. How long the cancel took is printed, not bounded: a
  // loaded machine may take seconds.
  check('removing the thread cancels its held-open stream', stop.err === '취소됨' && stop.threads === 1, JSON.stringify(stop));
  console.log(`cancel to stream end: ${Math.round(stop.ms)} ms`);
} catch (e) {
  failed++;
  console.log(`not ok - chat session\n  ${e.message}`);
} finally {
  await session.close();
  plain.stop();
  held.stop();
  rmSync(home, { recursive: true, force: true });
}
console.log(`ai chat e2e: ${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || !passed ? 1 : 0);

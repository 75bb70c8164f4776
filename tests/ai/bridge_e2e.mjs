// A streamed AI answer through the real program's bridge: its events reach the page's
// channel in order and the final answer follows them; a cancel from the page ends a
// stream that the service holds open.
// Usage: node bridge_e2e.mjs PROGRAM FAKE-SERVICE
import { startFakeProcess, startProgram } from '../e2e/webdriver.mjs';

const [binary, fakeBinary] = process.argv.slice(2);
if (!binary || !fakeBinary) {
  console.error('usage: bridge_e2e.mjs PROGRAM FAKE-SERVICE');
  process.exit(2);
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const stream = `const [cmd, args, cancelAfterFirst, done] = arguments;
  const log = [];
  const ch = new window.__QLR__.Channel((m) => {
    log.push(m);
    if (cancelAfterFirst && log.length === 1) window.__QLR__.invoke('ai_cancel', { id: args.id });
  });
  window.__QLR__.invoke(cmd, { ...args, onEvent: ch })
    .then((v) => { log.push({ answer: v }); done(log); }, (e) => { log.push({ error: e }); done(log); });`;

const plain = startFakeProcess(fakeBinary);
const held = startFakeProcess(fakeBinary, ['hold']);
let passed = 0;
let failed = 0;
const check = (name, got, want) => {
  if (same(got, want)) {
    passed++;
    console.log(`ok - ${name}`);
  } else {
    failed++;
    console.log(`not ok - ${name}\n  got  ${JSON.stringify(got)}\n  want ${JSON.stringify(want)}`);
  }
};

const { session } = await startProgram(binary);
try {
  await session.waitFor('return !!window.__QLR__');
  const args = (id, baseUrl) => ({ id, baseUrl, keyAccount: '', model: 'm', prompt: '질문', history: [] });

  check(
    'events in order, then the answer',
    await session.run(stream, 'ai_chat_stream', args(5101, await plain.base), false),
    [
      { kind: 'reasoning', text: '생각 중' },
      { kind: 'delta', text: '답: ' },
      { kind: 'delta', text: '한글' },
      { answer: '답: 한글' },
    ],
  );
  check(
    'a cancel from the page ends a held-open stream',
    await session.run(stream, 'ai_chat_stream', args(5102, await held.base), true),
    [{ kind: 'delta', text: '먼저' }, { error: '취소됨' }],
  );
} catch (e) {
  failed++;
  console.log(`not ok - bridge session\n  ${e.message}`);
} finally {
  await session.close();
  plain.stop();
  held.stop();
}
console.log(`ai bridge e2e: ${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || !passed ? 1 : 0);

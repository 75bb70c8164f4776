// The page's bridge script against a stand-in transport: what it hands the window for each
// kind of argument, and how each kind of answer settles the call (the value, the text, the
// bytes, or a refusal), including answers it cannot read, which must reject and never hang.
// Usage: node tests/shell/bridge_script_test.mjs PATH-TO-bridge_script_dump
import { spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import vm from 'node:vm';

const dump = process.argv[2];
const key = '0123456789abcdef0123456789abcdef';
const js = spawnSync(dump, [key], { encoding: 'utf8' });
assert.equal(js.status, 0, `${dump} failed`);

// One page: every call the script makes to the transport, answered by `answer(head, body)`
// once the caller has gone on, as the real transport does.
function page(answer) {
  const sent = [];
  const window = {
    __qlrSend(head, body, reply) {
      sent.push({ head, body });
      const [kind, text] = answer(head, body);
      setImmediate(() => reply(kind, text));
    },
  };
  window.top = window;
  vm.runInNewContext(js.stdout, { window, atob, JSON, Map, Set, Promise, Object, ArrayBuffer, Uint8Array, String, TextDecoder });
  return { q: window.__QLR__, sent, window };
}

let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
  }
}
// How a call stands once its answer is in: an answer the script cannot read must still
// settle the call (the answer runs before the next turn, and the promise settles in it).
async function settled(p) {
  let state = { hung: true };
  p.then((value) => (state = { value }), (error) => (state = { error }));
  await new Promise((r) => setImmediate(r));
  await new Promise((r) => setImmediate(r));
  return state;
}

await check('the message head and the argument text for each kind of argument', async () => {
  const { q, sent, window } = page(() => ['v', 'null']);
  await q.invoke('app_platform');
  await q.invoke('a', null);
  await q.invoke('b', { x: [1, '\n'] });
  await q.invoke('c', new Uint8Array([1, 2]).buffer);
  await q.invoke('d\n"x', {}, { background: true });
  await q.invoke('e', {}, { background: 'yes' });
  // A name called again, with other flags each time, gets the head of that call.
  await q.invoke('app_platform', new Uint8Array([3]));
  await q.invoke('app_platform', {}, { background: true });
  await q.invoke('app_platform', new Uint8Array([3]), { background: true });
  await q.invoke('app_platform');
  assert.deepEqual(sent, [
    { head: `${key}\n"app_platform"\n0`, body: '{}' },
    { head: `${key}\n"a"\n0`, body: '{}' },
    { head: `${key}\n"b"\n0`, body: '{"x":[1,"\\n"]}' },
    { head: `${key}\n"c"\n1`, body: 'null' },
    { head: `${key}\n"d\\n\\"x"\n0\nb`, body: '{}' },
    { head: `${key}\n"e"\n0`, body: '{}' },
    { head: `${key}\n"app_platform"\n1`, body: 'null' },
    { head: `${key}\n"app_platform"\n0\nb`, body: '{}' },
    { head: `${key}\n"app_platform"\n1\nb`, body: 'null' },
    { head: `${key}\n"app_platform"\n0`, body: '{}' },
  ]);
  // The transport is the script's alone once it has run.
  assert.equal(window.__qlrSend, undefined);
});

await check('each kind of answer settles the call as the page expects', async () => {
  const answers = {
    json: ['v', '{"a":[1,2],"b":"c"}'],
    plain: ['s', 'a "quoted" text'],
    text: ['t', '{"not":"parsed"}'],
    bytes: ['b', 'AAH/'],
    refused: ['e', 'Command x not found'],
    unreadable: ['v', '{oops'],
    badBytes: ['b', '***'],
    malformed: ['v', 42],
  };
  const { q } = page((head) => answers[JSON.parse(head.split('\n')[1])]);
  const got = {};
  for (const name of Object.keys(answers)) got[name] = await settled(q.invoke(name));
  assert.deepEqual(got.json, { value: { a: [1, 2], b: 'c' } });
  assert.deepEqual(got.plain, { value: 'a "quoted" text' });
  assert.deepEqual(got.text, { value: '{"not":"parsed"}' });
  assert.deepEqual([...new Uint8Array(got.bytes.value)], [0, 1, 255]);
  assert.deepEqual(got.refused, { error: 'Command x not found' });
  assert.equal(got.unreadable.error?.name, 'SyntaxError', JSON.stringify(got.unreadable));
  assert.ok(got.badBytes.error, `bad base64: ${JSON.stringify(got.badBytes)}`);
  assert.deepEqual(got.malformed, { error: 'IPC: malformed answer' });
});

// A long answer comes as the bytes of its UTF-8 text.
await check('an answer that comes as bytes is read as its UTF-8 text, whatever its kind', async () => {
  const utf8 = (t) => new TextEncoder().encode(t).buffer;
  const answers = {
    json: ['v', utf8('{"a":"가사"}')],
    text: ['t', utf8('\uFEFF노래 \u0000 🎵')],
    bytes: ['b', utf8('AAH/')],
    refused: ['e', utf8('큰 오류')],
    notUtf8: ['t', new Uint8Array([0x61, 0xff, 0x62]).buffer],
  };
  const { q } = page((head) => answers[JSON.parse(head.split('\n')[1])]);
  const got = {};
  for (const name of Object.keys(answers)) got[name] = await settled(q.invoke(name));
  assert.deepEqual(got.json, { value: { a: '가사' } });
  assert.deepEqual(got.text, { value: '\uFEFF노래 \u0000 🎵' });
  assert.deepEqual([...new Uint8Array(got.bytes.value)], [0, 1, 255]);
  assert.deepEqual(got.refused, { error: '큰 오류' });
  // As a short answer's text that is not UTF-8 reads: empty.
  assert.deepEqual(got.notUtf8, { value: '' });
});

await check('answers that arrive out of order each settle their own call', async () => {
  const replies = [];
  const window = { __qlrSend: (head, body, reply) => replies.push({ head, reply }) };
  window.top = window;
  vm.runInNewContext(js.stdout, { window, atob, JSON, Map, Set, Promise, Object, ArrayBuffer, Uint8Array, String });
  const first = window.__QLR__.invoke('first');
  const second = window.__QLR__.invoke('second');
  replies[1].reply('s', 'two');
  replies[0].reply('s', 'one');
  assert.deepEqual(await Promise.all([first, second]), ['one', 'two']);
});

if (failed) process.exit(1);

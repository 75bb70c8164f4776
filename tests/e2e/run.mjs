// Drives the real program under a display through WebKitWebDriver.
// Usage: node tests/e2e/run.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { writeFileSync, mkdirSync } from 'node:fs';
import { startProgram } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: run.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}

const cases = [];
const test = (name, fn) => cases.push({ name, fn });
const assertEq = (got, want, what) => {
  if (JSON.stringify(got) !== JSON.stringify(want))
    throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
};

const invoke = `const [cmd, args, done] = arguments;
  window.__QLR__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

test('the page renders with the product name', async (s) => {
  await s.waitFor(`return document.querySelector('#app h1')?.textContent === 'QLR Quillora'`);
  await s.waitFor(`return document.querySelector('[data-platform]')?.textContent === 'linux'`);
});

test('app_platform answers linux through the bridge', async (s) => {
  assertEq(await s.run(invoke, 'app_platform', {}), { ok: 'linux' }, 'app_platform');
});

test('an unknown command is rejected with its name', async (s) => {
  assertEq(await s.run(invoke, 'nope', {}), { err: 'Command nope not found' }, 'nope');
});

test('argument errors and async answers arrive as plain texts', async (s) => {
  assertEq(
    await s.run(invoke, 'keep_awake', {}),
    { err: 'invalid args `on` for command `keep_awake`: command keep_awake missing required key on' },
    'keep_awake',
  );
  assertEq(await s.run(invoke, 'resolve_library_path', { raw: '  /music/x.jsonl ' }), { ok: '/music/x.jsonl' }, 'resolve');
});

test('a frame of another origin is refused', async (s) => {
  const got = await s.run(`const done = arguments[0];
    window.addEventListener('message', (e) => { if (e.data && e.data.probe) done(e.data.probe); });
    const f = document.createElement('iframe');
    f.src = 'data:text/html,' + encodeURIComponent(\`<script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qlr;
      const say = (probe) => parent.postMessage({ probe }, '*');
      if (window.__QLR__) say('bridge leaked into the frame');
      else if (!h) say('refused: no handler');
      else h.postMessage(['guess', '"app_platform"', '0', '{}'].join(String.fromCharCode(10)))
        .then((v) => say(String(v).startsWith('e') ? 'refused: ' + v : 'answered: ' + v), (e) => say('refused: ' + e));
    <\/script>\`);
    document.body.appendChild(f);`);
  if (!String(got).startsWith('refused')) throw new Error(`frame was not refused: ${got}`);
  if (String(got).includes('linux')) throw new Error(`frame got an answer: ${got}`);
});

let passed = 0;
let failed = 0;
const { session } = await startProgram(binary);
try {
  for (const c of cases) {
    try {
      await c.fn(session);
      passed++;
      console.log(`ok - ${c.name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${c.name}\n  ${e.message}`);
    }
  }
  if (shots) {
    mkdirSync(shots, { recursive: true });
    writeFileSync(`${shots}/e2e-final.png`, await session.screenshot());
  }
} finally {
  await session.close();
}
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

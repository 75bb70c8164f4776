// Drives the real program under a display through WebKitWebDriver.
// Usage: node tests/e2e/run.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { writeFileSync, mkdirSync, mkdtempSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { sleep, startProgram, waitForValue, waitUntil } from './webdriver.mjs';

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
  // The web view renders a frame for the driver's screenshot only while something changes:
  // a tiny spinner in a corner keeps frames coming for the final screenshot.
  await s.eval(`const d = document.createElement('div'); d.className = 'spinner';
    d.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;border-width:1px;opacity:0.02;pointer-events:none;z-index:2147483647';
    document.body.appendChild(d);`);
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

test('texts cross the bridge both ways unchanged, escaped or not, short or long', async (s) => {
  // Each text comes back inside a path that the command leaves as it is.
  const got = await s.run(`const done = arguments[0];
    (async () => {
      const texts = ['plain', 'q"uo\\\\te', 'nul\\u0000ctl\\u0001\\u001f\\u007f', 'lf\\ntab\\tcr\\r',
        'sep\\u2028\\u2029', '가사 ✓', '🎵 astral \\u{1F600}', 'é\\u00e9', 'a'.repeat(1 << 20),
        'x"'.repeat(300000), '노래'.repeat(200000) + '🎵'];
      const bad = [];
      for (const t of texts) {
        const want = '/' + t + '.jsonl';
        const r = await window.__QLR__.invoke('resolve_library_path', { raw: want });
        if (r !== want) bad.push(JSON.stringify(t.slice(0, 20)) + ' (' + t.length + ') came back ' + JSON.stringify(String(r).slice(0, 20)));
      }
      done(bad);
    })().catch((e) => done([String(e)]));`);
  assertEq(got, [], 'texts that came back different');
});

test('a frame of another origin is refused', async (s) => {
  const got = await s.run(`const done = arguments[0];
    window.addEventListener('message', (e) => { if (e.data && e.data.probe) done(e.data.probe); });
    // The page's policy frames no origin but the player's, so the frame may never load at all.
    setTimeout(() => done('refused: not loaded'), 3000);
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


const openerLog = join(mkdtempSync(join(tmpdir(), 'qlr-opener-')), 'opened.txt');
const opened = () => (existsSync(openerLog) ? readFileSync(openerLog, 'utf8') : '');

test('link clicks: new-tab and Ctrl or Shift clicks go to the opener, others do not', async (s) => {
  await s.eval(`
    const links = [
      ['https://example.com/ctrl', '', { ctrlKey: true }],
      ['https://example.com/shift', '', { shiftKey: true }],
      ['https://example.com/blank', '_blank', {}],
      ['mailto:someone@example.com', '_blank', {}],
      ['https://example.com/plain', '', {}],
      ['https://example.com/meta', '', { ctrlKey: true, metaKey: true }],
      ['https://example.com/alt', '_blank', { altKey: true }],
      ['file:///tmp/blank-file', '_blank', {}],
      ['data:text/plain,hi', '_blank', {}],
    ];
    // Runs after the shell's listener: keeps the view from navigating away during the test.
    window.addEventListener('click', (e) => e.preventDefault());
    for (const [href, target, mods] of links) {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      a.textContent = href;
      document.body.appendChild(a);
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...mods }));
      a.remove();
    }`);
  // Four links go to the opener; wait for them, then a moment for any that should not.
  await waitForValue('four links at the opener', () => opened().trim().split('\n').filter(Boolean), (l) => l.length >= 4);
  await sleep(500);
  const lines = opened().trim().split('\n').filter(Boolean).sort();
  assertEq(
    lines,
    ['open https://example.com/blank', 'open https://example.com/ctrl', 'open https://example.com/shift', 'open mailto:someone@example.com'],
    'opened',
  );
});

test('the window keeps its own page: a script sending it elsewhere opens web addresses in the browser', async (s) => {
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<h1>somewhere else</h1>');
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const answering = `http://127.0.0.1:${server.address().port}/away`;
  // A page that answers, a host that does not exist (no answer, so no error page either),
  // and an address that is no web address at all: shown nowhere.
  const targets = [answering, 'http://foreign.invalid/away', 'file:///etc/hostname'];
  const start = opened().length;
  try {
    for (const url of targets) {
      const before = opened().length;
      await s.eval(`const url = arguments[0]; setTimeout(() => { location.href = url; }, 0);`, url);
      if (url.startsWith('http')) {
        await waitForValue(`${url} at the opener`, () => opened().slice(before), (t) => t.includes(`open ${url}\n`));
      }
      // The navigation has settled (or would have) by now.
      await sleep(800);
      assertEq(await s.eval('return location.href.startsWith("app://localhost/")'), true, `the app's page after ${url}`);
      assertEq(await s.run(invoke, 'app_platform', {}), { ok: 'linux' }, `the bridge after ${url}`);
    }
    assertEq(opened().slice(start).trim().split('\n'), [`open ${answering}`, 'open http://foreign.invalid/away'], 'opened');
  } finally {
    server.close();
  }
});

test('shell commands outside the capability table are refused', async (s) => {
  assertEq(await s.run(invoke, 'plugin:clipboard-manager|write_html', { html: '<b>x</b>' }),
    { err: 'clipboard-manager.write_html not allowed' }, 'write_html');
  assertEq(await s.run(invoke, 'plugin:window-state|save_window_state', {}),
    { err: 'window-state.save_window_state not allowed' }, 'window-state');
  assertEq(await s.run(invoke, 'plugin:opener|open_path', { path: '/etc/passwd' }),
    { err: 'opener.open_path not allowed' }, 'open_path');
  assertEq(await s.run(invoke, 'plugin:opener|open_url', { url: 'file:///etc/passwd' }),
    { err: 'Not allowed to open url file:///etc/passwd' }, 'scope');
});

test('set_title changes the window title', async (s) => {
  assertEq(await s.run(invoke, 'plugin:window|title', { label: 'main' }), { ok: 'QLR Quillora v0.6.12' }, 'first title');
  await s.run(invoke, 'plugin:window|set_title', { label: 'main', value: '노래 — QLR Quillora v0.6.12' });
  assertEq(await s.run(invoke, 'plugin:window|title', { label: 'main' }), { ok: '노래 — QLR Quillora v0.6.12' }, 'title');
});

test('the window cannot shrink below 360 by 560', async (s) => {
  await s.cmd('POST', '/window/rect', { width: 200, height: 200 });
  await sleep(300);
  const size = (await s.run(invoke, 'plugin:window|inner_size', { label: 'main' })).ok;
  if (size.width < 360 || size.height < 560) throw new Error(`window shrank to ${JSON.stringify(size)}`);
});

test('events emitted natively from a worker reach page listeners in order', async (s) => {
  const got = await s.run(`const done = arguments[0];
    const seen = [];
    const off = window.__QLR__.listen('relay-changed', (e) => {
      seen.push(e.payload);
      if (seen.length === 200) { off(); done(seen); }
    });
    setTimeout(() => window.__QLR__.invoke('test_emit_event', { event: 'relay-changed', count: 200 }), 200);`);
  assertEq(got, Array.from({ length: 200 }, (_, i) => i), 'payloads');
});
let passed = 0;
let failed = 0;
const { session } = await startProgram(binary, { env: { QUILLORA_OPENER_LOG: openerLog } });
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
    // A picture for a person to look at; not a test, so a driver that cannot take one is no failure.
    try {
      mkdirSync(shots, { recursive: true });
      writeFileSync(`${shots}/e2e-final.png`, await session.screenshot());
    } catch (e) {
      console.log(`(no screenshot: ${e.message})`);
    }
  }
} finally {
  await session.close();
}
// A second pair of starts on one HOME: what survives a restart, and the close hook.
async function restartCase(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${e.message}`);
  }
}
const home = mkdtempSync(join(tmpdir(), 'qlr-e2e-restart-'));
const stateFile = join(home, '.local/share/com.harrowmint.quillora/.window-state.json');
await restartCase('size and position survive a restart, visibility is not restored, the page may flush on close', async () => {
  const first = await startProgram(binary, { home });
  try {
    await first.session.waitFor(`return !!window.__QLR__`);
    await first.session.cmd('POST', '/window/rect', { x: 50, y: 60, width: 900, height: 700 });
    // The window has its new size before it closes, however long the display takes.
    await waitForValue(
      'the window at 900 by 700',
      async () => (await first.session.run(invoke, 'plugin:window|inner_size', { label: 'main' })).ok,
      (size) => size?.width === 900 && size?.height === 700,
    );
    await first.session.eval(`window.__QLR__.beforeClose(() => new Promise((ok) => setTimeout(() =>
      window.__QLR__.invoke('store_write', { name: 'close-probe.json', text: 'flushed' }).then(ok, ok), 300)));`);
    await first.session.closeWindow();
    // The session ends only once the close has run its course: the state and the page's flush.
    const probe = join(dirname(stateFile), 'close-probe.json');
    await waitUntil('the window state and the page’s flush on disk', () => existsSync(stateFile) && existsSync(probe));
  } finally {
    await first.session.close();
  }
  const saved = JSON.parse(readFileSync(stateFile, 'utf8'));
  if (saved.main.width !== 900 || saved.main.height !== 700) throw new Error(`saved ${JSON.stringify(saved.main)}`);
  saved.main.visible = false;
  writeFileSync(stateFile, JSON.stringify(saved, null, 2));

  const second = await startProgram(binary, { home });
  try {
    const s = second.session;
    await s.waitFor(`return !!window.__QLR__`);
    const size = (await s.run(invoke, 'plugin:window|inner_size', { label: 'main' })).ok;
    assertEq([size.width, size.height], [900, 700], 'size');
    const pos = (await s.run(invoke, 'plugin:window|inner_position', { label: 'main' })).ok;
    if (Math.abs(pos.x - 50) > 40 || Math.abs(pos.y - 60) > 40) throw new Error(`position ${JSON.stringify(pos)}`);
    assertEq((await s.run(invoke, 'plugin:window|is_visible', { label: 'main' })).ok, true, 'visible');
    assertEq(await s.run(invoke, 'store_read', { name: 'close-probe.json' }), { ok: 'flushed' }, 'flushed on close');
  } finally {
    await second.session.close();
  }
});
rmSync(home, { recursive: true, force: true });

console.log(`e2e: ${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || !passed ? 1 : 0);

// The page that holds the command bridge, in the real program: no script from elsewhere or
// injected into it runs, no frame of another origin is loaded, a frame of another origin
// (the player's, the one origin it may frame) has no way to the commands at all; the page itself still
// works (its script, styles and fonts). The player server answers only under its own host
// and stays up under 2,000 idle connections.
// Usage: node tests/shell/page_guard_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { join } from 'node:path';
import { check, requireDriverAndDisplay, sleep, startProgram } from '../e2e/webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: page_guard_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();

// Another origin: it records every request, serves a script that would mark the page and a
// page that would try the bridge.
const foreignHits = [];
const foreign = http.createServer((req, res) => {
  foreignHits.push(req.url);
  if (req.url.startsWith('/evil.js')) {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end('window.__evil = 1;');
  } else {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><script>window.__framed = 1;</script>');
  }
});
await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
const foreignBase = `http://127.0.0.1:${foreign.address().port}`;

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

let port = 0;

test('the page boots, with its styles and fonts', async (s) => {
  await s.waitFor(`return document.querySelector('#app')?.children.length > 0`);
  port = (
    await s.run(`const done = arguments[0];
      window.__QLR__.invoke('player_port', {}).then((v) => done(v), (e) => done(String(e)));`)
  );
  check(Number.isInteger(port) && port > 0, `player_port answered ${port}`);
  const look = await s.run(`const done = arguments[0];
    document.fonts.ready.then(() => done({
      sheets: document.styleSheets.length,
      family: getComputedStyle(document.body).fontFamily,
      token: getComputedStyle(document.documentElement).getPropertyValue('--font-sans') ||
             getComputedStyle(document.documentElement).fontFamily,
      font: document.fonts.check('16px "Pretendard Variable"', 'QLR Quillora'),
      loaded: [...document.fonts].filter((f) => f.status === 'loaded').length,
    }));`);
  check(look.sheets >= 1, `no stylesheet: ${JSON.stringify(look)}`);
  check(/Pretendard/.test(look.family), `the page font is not in use: ${JSON.stringify(look)}`);
  check(look.font && look.loaded >= 1, `no font face loaded: ${JSON.stringify(look)}`);
});

test('a script from another origin is not even fetched', async (s) => {
  const got = await s.run(`const [src, done] = arguments;
    const el = document.createElement('script');
    el.src = src;
    el.onload = () => done('loaded');
    el.onerror = () => done('refused');
    document.head.appendChild(el);`, `${foreignBase}/evil.js`);
  check(got === 'refused', `the foreign script ${got}`);
  check((await s.eval('return window.__evil === undefined')) === true, 'the foreign script ran');
  check(!foreignHits.some((u) => u.startsWith('/evil.js')), `fetched: ${foreignHits}`);
});

test('an injected inline script does not run', async (s) => {
  await s.eval(`const el = document.createElement('script');
    el.textContent = 'window.__inline = 1';
    document.body.appendChild(el);`);
  await sleep(300);
  check((await s.eval('return window.__inline === undefined')) === true, 'the inline script ran');
  const viaEval = await s.eval(`try { return (0, eval)('1 + 1'); } catch (e) { return 'refused'; }`);
  check(viaEval === 'refused', `eval answered ${viaEval}`);
});

test('a frame of another origin is not loaded', async (s) => {
  await s.eval(`const f = document.createElement('iframe');
    f.id = '__foreign'; f.src = arguments[0]; document.body.appendChild(f);`, `${foreignBase}/frame.html`);
  await sleep(1000);
  check(!foreignHits.some((u) => u.startsWith('/frame.html')), `framed: ${foreignHits}`);
  await s.eval(`document.getElementById('__foreign')?.remove()`);
});

test('the player origin may be framed but cannot invoke a command', async (s) => {
  await s.eval(`const f = document.createElement('iframe');
    f.id = '__guest'; f.src = arguments[0]; document.body.appendChild(f);`, `http://localhost:${port}/player`);
  await s.waitFor(`return document.getElementById('__guest')?.contentWindow && true`);
  const frame = await s.eval(`return document.getElementById('__guest')`);
  await s.cmd('POST', '/frame', { id: frame });
  await s.waitFor(`return location.href.includes('/player')`);
  const got = await s.run(`const done = arguments[0];
    const out = {};
    try { out.parentBridge = typeof window.parent.__QLR__; } catch (e) { out.parentBridge = 'blocked'; }
    out.handlers = typeof window.webkit;
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qlr;
    if (!h) { out.invoke = 'no handler'; done(out); return; }
    h.postMessage('0123456789abcdef0123456789abcdef\\n"app_platform"\\n0\\n{}')
      .then((v) => { out.invoke = String(v); done(out); }, (e) => { out.invoke = 'rejected ' + e; done(out); });`);
  await s.cmd('POST', '/frame/parent', {});
  await s.eval(`document.getElementById('__guest')?.remove()`);
  check(got.parentBridge === 'blocked', `the frame reached the page's bridge: ${JSON.stringify(got)}`);
  check(!/^v/.test(got.invoke), `the frame's command was answered: ${JSON.stringify(got)}`);
  // The bridge's transport is given to the program's own top frame alone.
  check(got.invoke === 'no handler', `the frame has a way to the commands: ${JSON.stringify(got)}`);
  // Nor any message at all to the window: what the video site posts there is read by the window.
  check(got.handlers === 'undefined', `the frame can post messages to the window: ${JSON.stringify(got)}`);
  const top = await s.eval(`return [typeof window.__qlrSend,
    typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qlr), typeof window.webkit]`);
  check(top[0] === 'undefined' && top[1] === 'undefined', `the transport is open to page scripts: ${top}`);
  check(top[2] === 'undefined', `page scripts can post messages to the window: ${top}`);
});

// One raw request to the player server: the status line of its answer.
function rawGet(host) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    let got = '';
    c.on('connect', () => c.write(`GET /player HTTP/1.1\r\nHost: ${host}\r\n\r\n`));
    c.on('data', (d) => (got += d));
    c.on('close', () => resolve(got));
    c.on('error', () => resolve(got));
  });
}

test('the player server answers only under its own host', async () => {
  const good = await rawGet(`localhost:${port}`);
  check(good.startsWith('HTTP/1.1 200 OK'), `localhost: ${good.slice(0, 40)}`);
  for (const host of [`rebound.example:${port}`, `localhost:${port + 1}`, 'localhost']) {
    const got = await rawGet(host);
    check(got.startsWith('HTTP/1.1 404 Not Found'), `${host}: ${got.slice(0, 40)}`);
  }
});

test('the player server still serves the page while 2,000 connections sit idle', async (s) => {
  const idle = [];
  for (let i = 0; i < 2000; i++) {
    const c = net.connect(port, '127.0.0.1');
    c.on('error', () => {});
    idle.push(c);
    if (i % 200 === 199) await sleep(20);
  }
  await sleep(500);
  const got = await rawGet(`localhost:${port}`);
  for (const c of idle) c.destroy();
  check(got.startsWith('HTTP/1.1 200 OK') && got.includes('</html>'), `during the flood: ${got.slice(0, 40)}`);
  // And the program is still answering its page.
  const v = await s.run(`const done = arguments[0];
    window.__QLR__.invoke('app_platform', {}).then(done, (e) => done(String(e)));`);
  check(v === 'linux', `app_platform answered ${v}`);
});

async function screenshots(s) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  // The web view draws a frame for the driver's screenshot only while something changes.
  await s.eval(`const d = document.createElement('div'); d.className = 'spinner';
    d.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;border-width:1px;opacity:0.02;pointer-events:none;z-index:2147483647';
    document.body.appendChild(d);`);
  for (const [name, w] of [
    ['compact', 400],
    ['medium', 900],
    ['expanded', 1320],
  ]) {
    await s.cmd('POST', '/window/rect', { width: w, height: 820 });
    await sleep(800);
    writeFileSync(join(shots, `page-guard-${name}.png`), await s.screenshot());
  }
}

let failed = 0;
let session;
try {
  ({ session } = await startProgram(binary));
  for (const c of cases) {
    try {
      await c.fn(session);
      console.log(`ok - ${c.name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${c.name}: ${e.message}`);
    }
  }
  await screenshots(session).catch((e) => console.log(`screenshots failed: ${e.message}`));
} finally {
  if (session) await session.close();
  foreign.close();
}
console.log(`${cases.length - failed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || cases.length === 0 ? 1 : 0);

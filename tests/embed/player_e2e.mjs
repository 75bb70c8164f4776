// The player page inside the real program: the app-scheme page frames the loopback server's
// http://localhost page (no mixed-content block), a stub IFrame API served here stands in for
// the video site's, and the player page's reports reach the main page.
// Usage: node tests/embed/player_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startProgram } from '../e2e/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: player_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
if (spawnSync('sh', ['-c', 'command -v WebKitWebDriver']).status !== 0) {
  console.log('skipped: WebKitWebDriver is not installed');
  process.exit(77);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const A = 'stubvideoAA';
const ERR = 'errorvideo1';

// A display of our own when there is none, on a number nobody holds.
let xvfb = null;
if (!process.env.DISPLAY) {
  if (spawnSync('sh', ['-c', 'command -v Xvfb']).status !== 0) {
    console.log('skipped: no display and no Xvfb');
    process.exit(77);
  }
  const first = 100 + Math.floor(Math.random() * 100);
  let n = first;
  while (existsSync(`/tmp/.X${n}-lock`) && n < first + 100) n++;
  process.env.DISPLAY = `:${n}`;
  xvfb = spawn('Xvfb', [process.env.DISPLAY, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  for (let i = 0; i < 50 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(100);
}

const stubJs = readFileSync(join(here, 'stub_iframe_api.js'));
const stub = http.createServer((req, res) => {
  if (req.url === '/iframe_api') {
    res.writeHead(200, { 'content-type': 'text/javascript', 'cache-control': 'no-store' });
    res.end(stubJs);
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => stub.listen(0, '127.0.0.1', r));
const stubUrl = `http://127.0.0.1:${stub.address().port}/iframe_api`;

const cases = [];
const test = (name, fn) => cases.push({ name, fn });
const check = (cond, what) => {
  if (!cond) throw new Error(what);
};

async function intoFrame(s) {
  const el = await s.eval('return window.__player');
  await s.cmd('POST', '/frame', { id: el });
}
const outOfFrame = (s) => s.cmd('POST', '/frame/parent', {});
const reports = (s) => s.eval('return window.__reports');
const waitReport = (s, cond, what) =>
  s.waitFor(`return window.__reports.find((r) => ${cond}) || null`, 15000).catch(async (e) => {
    throw new Error(`${what} never arrived; reports: ${JSON.stringify(await reports(s))} (${e.message})`);
  });
const toPlayer = (s, msg) => s.eval('window.__player.contentWindow.postMessage(arguments[0], "*")', msg);

let port = 0;

test('player_port answers the loopback server port', async (s) => {
  const got = await s.run(
    `const done = arguments[0];
     window.__QLR__.invoke('player_port', {}).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
  );
  check(Number.isInteger(got.ok) && got.ok > 0, `player_port: ${JSON.stringify(got)}`);
  port = got.ok;
});

test('the app page frames the player page from http://localhost', async (s) => {
  const url = `http://localhost:${port}/player`;
  await s.eval(
    `const url = arguments[0];
     window.__reports = [];
     const f = document.createElement('iframe');
     f.title = 'YouTube player';
     f.allow = 'autoplay; encrypted-media; picture-in-picture; fullscreen';
     f.style.cssText = 'position:fixed;left:20px;top:20px;width:480px;height:270px;border:0;z-index:45';
     window.addEventListener('message', (e) => { if (e.source === f.contentWindow) window.__reports.push(e.data); });
     f.addEventListener('load', () => { f.dataset.loaded = '1'; });
     f.src = url;
     document.body.appendChild(f);
     window.__player = f;`,
    url,
  );
  await s.waitFor('return window.__player.dataset.loaded === "1"');
  await intoFrame(s);
  try {
    const seen = await s.waitFor(
      `return document.title === 'YouTube player' && location.href === ${JSON.stringify(url)} ? location.href : ''`,
    );
    check(seen === url, `frame location ${seen}`);
    const api = await s.eval(`return [...document.scripts].map((x) => x.src).filter(Boolean)`);
    check(api.includes('https://www.youtube.com/iframe_api'), `scripts: ${api}`);
  } finally {
    await outOfFrame(s);
  }
});

test('without the network the player page reports that the API did not load', async (s) => {
  // With a network the real API would load; here nothing outside the machine is reachable.
  await waitReport(s, `r.tt === 'diag' && r.k === 'api'`, 'the "api" diag');
});

test('with the stub API the player reports ready, states, meta and time', async (s) => {
  await intoFrame(s);
  try {
    await s.eval(
      `const x = document.createElement('script'); x.src = arguments[0]; document.head.appendChild(x);`,
      stubUrl,
    );
    await s.waitFor('return Array.isArray(window.__stubCalls) && window.__stubCalls.length > 0');
  } finally {
    await outOfFrame(s);
  }
  await waitReport(s, `r.tt === 'ready'`, 'ready');
  await toPlayer(s, { tt: 'vol', v: 40 });
  await toPlayer(s, { tt: 'load', v: A, start: 3, autoplay: true });
  await waitReport(s, `r.tt === 'state' && r.s === 3 && r.v === '${A}'`, 'state 3');
  const playing = await waitReport(s, `r.tt === 'state' && r.s === 1 && r.v === '${A}'`, 'state 1');
  check(typeof playing.buf === 'number', `buf ${playing.buf}`);
  const meta = await waitReport(s, `r.tt === 'meta' && r.v === '${A}'`, 'meta');
  check(meta.title === `Stub ${A}` && meta.author === 'Stub channel', `meta ${JSON.stringify(meta)}`);
  const time = await waitReport(s, `r.tt === 'time' && r.v === '${A}' && r.t > 3`, 'a time report');
  check(time.d === 200, `duration ${time.d}`);
  await toPlayer(s, { tt: 'pause' });
  await waitReport(s, `r.tt === 'state' && r.s === 2`, 'state 2');
});

test('a player error reaches the main page with its code and video', async (s) => {
  await toPlayer(s, { tt: 'load', v: ERR, start: 0, autoplay: true });
  await waitReport(s, `r.tt === 'err' && r.code === 150 && r.v === '${ERR}'`, 'err 150');
});

test('the player page ignores commands from a window other than its parent', async (s) => {
  await s.eval(`
    const i = [...Array(window.frames.length).keys()].find((k) => window.frames[k] === window.__player.contentWindow);
    const g = document.createElement('iframe');
    g.style.display = 'none';
    g.src = 'data:text/html,' + encodeURIComponent('<script>parent.frames[' + i + '].postMessage(' +
      '{ tt: "load", v: "strangerAAA", start: 0, autoplay: true }, "*");' +
      'parent.frames[' + i + '].postMessage({ tt: "vol", v: 0 }, "*");<\\/script>');
    document.body.appendChild(g);`);
  await sleep(1000);
  // A command from the parent still works, so the frame was listening all along.
  await toPlayer(s, { tt: 'rate', r: 1.25 });
  await sleep(300);
  await intoFrame(s);
  let calls;
  try {
    calls = await s.eval('return window.__stubCalls');
  } finally {
    await outOfFrame(s);
  }
  check(!calls.some((c) => c.includes('strangerAAA')), `stranger's load was carried out: ${calls}`);
  check(!calls.includes('mute'), `stranger's volume was carried out: ${calls}`);
  check(calls.includes('rate 1.25'), `the parent's command was not carried out: ${calls}`);
});

let passed = 0;
let failed = 0;
let session;
try {
  ({ session } = await startProgram(binary));
  await session.waitFor('return !!window.__QLR__');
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
    writeFileSync(`${shots}/player-e2e.png`, await session.screenshot());
  }
} catch (e) {
  failed++;
  console.log(`not ok - the program could not be driven\n  ${e.message}`);
} finally {
  if (session) await session.close();
  stub.close();
  if (xvfb) xvfb.kill();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

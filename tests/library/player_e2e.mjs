// The player engine and the player bar in the real program, against a stub IFrame API whose
// videos last a few seconds: a saved queue is restored and cued, the bar plays it through,
// a minimised window is off-screen and a pause there is nudged back, and the position
// survives a restart.
// Usage: node tests/library/player_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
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
  xvfb = spawn('Xvfb', [process.env.DISPLAY, '-screen', '0', '1440x900x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  for (let i = 0; i < 50 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(100);
}

const stubJs = readFileSync(join(here, 'stub_iframe_api.js'));
const stub = http.createServer((req, res) => {
  res.writeHead(req.url === '/iframe_api' ? 200 : 404, { 'content-type': 'text/javascript', 'cache-control': 'no-store' });
  res.end(req.url === '/iframe_api' ? stubJs : '');
});
await new Promise((r) => stub.listen(0, '127.0.0.1', r));
const stubUrl = `http://127.0.0.1:${stub.address().port}/iframe_api`;

const IDS = ['stubTrackA1', 'stubTrackB2', 'stubTrackC3'];
const home = mkdtempSync(join(tmpdir(), 'qlr-player-e2e-'));
const data = join(home, '.local/share/com.harrowmint.quillora');
mkdirSync(data, { recursive: true });
const readJson = (name) => (existsSync(join(data, name)) ? JSON.parse(readFileSync(join(data, name), 'utf8')) : null);
writeFileSync(
  join(data, 'queue.json'),
  JSON.stringify({
    tracks: IDS.map((v, i) => ({
      key: `k${i}`,
      videoId: v,
      title: `Harborline - Song ${i + 1}`,
      channel: 'Harborline',
      thumb: '',
      src: { kind: 'playlist', name: 'Stub list', listId: 'PLstub00000' },
    })),
    order: [0, 1, 2],
    pos: 0,
    queued: 0,
    title: 'Stub list',
    time: 0,
    duration: 0,
  }),
);

const check = (cond, what) => {
  if (!cond) throw new Error(what);
};

async function inPlayer(s, fn) {
  const el = await s.waitFor(`return document.querySelector('iframe.yt')`);
  await s.cmd('POST', '/frame', { id: el });
  try {
    return await fn();
  } finally {
    await s.cmd('POST', '/frame/parent', {});
  }
}
const stubCalls = (s) => inPlayer(s, () => s.eval('return window.__stubCalls || []'));
async function waitCalls(s, pred, what, ms = 20000) {
  const end = Date.now() + ms;
  let calls = [];
  while (Date.now() < end) {
    calls = await stubCalls(s);
    if (pred(calls)) return calls;
    await sleep(200);
  }
  throw new Error(`${what}; calls: ${JSON.stringify(calls)}`);
}
async function startStub(s) {
  await inPlayer(s, async () => {
    await s.waitFor(`return document.readyState === 'complete' && !!document.getElementById('p')`);
    await s.eval(`const x = document.createElement('script'); x.src = arguments[0]; document.head.appendChild(x);`, stubUrl);
  });
}

let savedAt = -1;
let unregistered = false;
const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test('the saved queue is restored and cued, and the bar shows it', async (s) => {
  await s.waitFor(`return !!document.querySelector('.bar .now, .mini, [data-placeholder="재생 줄"]')`);
  await startStub(s);
  await waitCalls(s, (c) => c.includes(`cue ${IDS[0]} 0`), 'the restored entry was not cued');
  const title = await s.eval(`return document.querySelector('.bar .now .t')?.textContent`);
  check(title === 'Song 1', `bar title ${title}`);
});

test('the play button plays the queue through to its end', async (s) => {
  await s.eval(`document.querySelector('.bar button.play').click()`);
  const calls = await waitCalls(s, (c) => c.includes(`load ${IDS[2]} 0`), 'the last entry never loaded', 30000);
  check(calls.includes(`load ${IDS[1]} 0`), `second entry: ${calls}`);
  // The last track ends and nothing follows: the bar shows play again.
  const end = Date.now() + 15000;
  while ((await inPlayer(s, () => s.eval('return window.__stubState'))) !== 0 && Date.now() < end) await sleep(200);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '재생'`, 15000);
  await sleep(500);
  const log = readJson('track-log.json') ?? [];
  const autos = log.filter((e) => e.kind === 'auto-next').map((e) => `${e.from}>${e.to}`);
  check(JSON.stringify(autos) === JSON.stringify([`${IDS[0]}>${IDS[1]}`, `${IDS[1]}>${IDS[2]}`]), `auto-next log ${JSON.stringify(log)}`);
  check(log.filter((e) => e.kind === 'started' && e.why === 'auto-next').length === 2, `started log ${JSON.stringify(log)}`);
});

test('a minimised window is hidden; a pause right after is nudged back to playing', async (s) => {
  // Play the last entry again, long enough to minimise the window while it plays.
  await inPlayer(s, () => s.eval('window.__stubLength = 600'));
  await s.eval(`document.querySelector('.bar button.play').click()`);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '일시정지'`);
  await s.cmd('POST', '/window/minimize', {});
  await s.waitFor(`return document.visibilityState === 'hidden'`, 10000);
  const before = (await stubCalls(s)).length;
  await inPlayer(s, () => s.eval('window.__stubPause()'));
  const calls = await waitCalls(s, (c) => c.slice(before).includes('play'), 'no nudge after the pause', 8000);
  check(calls.slice(before)[0] === 'system pause', `calls ${calls.slice(before)}`);
  await sleep(600);
  const pauses = readJson('pause-log.json') ?? [];
  check(pauses.length === 1 && pauses[0].visible === 'hidden' && pauses[0].off === true, `pause log ${JSON.stringify(pauses)}`);
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return document.visibilityState === 'visible'`, 10000);
});

test('seeking from the bar saves the position for the next start', async (s) => {
  await s.eval(`document.querySelector('.bar button.play').click()`);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '재생'`);
  // Seek with the keyboard on the slider: +5 s six times.
  await s.eval(`const b = document.querySelector('.bar [role=slider]'); b.focus();
    for (let i = 0; i < 6; i++) b.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));`);
  const calls = await waitCalls(s, (c) => c.filter((x) => x.startsWith('seek ')).length >= 6, 'six seeks did not arrive');
  const seeks = calls.filter((x) => x.startsWith('seek ')).map((x) => Number(x.slice(5)));
  check(seeks.every((t, i) => i === 0 || Math.abs(t - seeks[i - 1] - 5) < 1e-9), `seeks ${seeks}`);
  // Time reports save the position about every 10 s.
  savedAt = Math.floor(seeks.at(-1));
  let q = readJson('queue.json');
  for (let i = 0; i < 60 && Math.floor(q.time) !== savedAt; i++) {
    await sleep(250);
    q = readJson('queue.json');
  }
  check(q.pos === 2 && Math.floor(q.time) === savedAt, `queue.json ${JSON.stringify({ pos: q.pos, time: q.time })}, last seek ${savedAt}`);
});

async function shot(s, name) {
  mkdirSync(shots, { recursive: true });
  // The driver's screenshot can stall while the player frame is busy; the display's own
  // picture of the window does not.
  const r = await s.cmd('GET', '/window/rect');
  const grab = spawnSync('import', ['-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, join(shots, `${name}.png`)]);
  if (grab.status !== 0) writeFileSync(join(shots, `${name}.png`), await s.screenshot());
}

let passed = 0;
let failed = 0;
const run = async (name, fn) => {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${e.message}`);
  }
};

async function firstRun() {
  const first = await startProgram(binary, { home });
  try {
    const s = first.session;
    await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    await s.waitFor(`return document.querySelector('.bar .now, .mini, [data-placeholder="재생 줄"]')`);
    if (await s.eval(`return !!document.querySelector('[data-placeholder="재생 줄"]')`)) {
      console.log('skipped: the player views are not registered (main.ts does not import library/player-register)');
      unregistered = true;
      return;
    }
    for (const c of cases.slice(0, 2)) await run(c.name, () => c.fn(s));
    // A window that was minimised no longer hands out screenshots here, so they come first.
    if (shots) {
      for (const [w, h, name] of [
        [400, 860, 'compact'],
        [900, 860, 'medium'],
        [1320, 860, 'expanded'],
      ]) {
        await s.cmd('POST', '/window/rect', { width: w, height: h });
        await sleep(700);
        await shot(s, `bar-${name}`);
      }
      await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    }
    for (const c of cases.slice(2)) await run(c.name, () => c.fn(s));
  } finally {
    await first.session.close();
  }
}

try {
  await firstRun();
  if (!unregistered) await run('after a restart the queue is cued at the saved position', async () => {
    const second = await startProgram(binary, { home });
    try {
      const s = second.session;
      await s.waitFor(`return !!document.querySelector('.bar .now, .mini')`);
      await startStub(s);
      await waitCalls(s, (c) => c.includes(`cue ${IDS[2]} ${savedAt}`), `not cued at ${savedAt} s`);
      const t = await s.eval(`return document.querySelector('.bar .now .t')?.textContent`);
      check(t === 'Song 3', `bar title ${t}`);
    } finally {
      await second.session.close();
    }
  });
} catch (e) {
  failed++;
  console.log(`not ok - the program could not be driven\n  ${e.message}`);
} finally {
  stub.close();
  if (xvfb) xvfb.kill();
  rmSync(home, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

// Shared by the end-to-end scripts of the song views: a display of their own when there is
// none, the stub player script served on the loopback, playback of the cued stub track, and
// the now-playing view opened where the layout keeps it.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A check that cannot run passes on a developer's machine with a note, never under CI. */
export function cannotRun(why) {
  console.log(`${process.env.CI ? 'FAILED' : 'skipped'}: ${why}`);
  process.exit(process.env.CI ? 1 : 0);
}

/** Starts a virtual display when there is none; answers the process to end, or null. */
export async function ensureDisplay() {
  if (process.env.DISPLAY) return null;
  if (spawnSync('sh', ['-c', 'command -v Xvfb']).status !== 0) cannotRun('no display and no Xvfb');
  const first = 200 + Math.floor(Math.random() * 100);
  let n = first;
  while (existsSync(`/tmp/.X${n}-lock`) && n < first + 100) n++;
  process.env.DISPLAY = `:${n}`;
  const xvfb = spawn('Xvfb', [process.env.DISPLAY, '-screen', '0', '1440x900x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  for (let i = 0; i < 50 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(100);
  return xvfb;
}

/** Serves the stub player script; answers its address and the server. */
export async function stubPlayerServer() {
  const js = readFileSync(join(here, '../library/stub_iframe_api.js'));
  const server = http.createServer((req, res) => {
    res.writeHead(req.url === '/iframe_api' ? 200 : 404, { 'content-type': 'text/javascript', 'cache-control': 'no-store' });
    res.end(req.url === '/iframe_api' ? js : '');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/iframe_api`, server };
}

export const find = async (s, css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
export const click = async (s, css) => s.cmd('POST', `/element/${await find(s, css)}/click`, {});

export async function resize(s, width, height) {
  await s.cmd('POST', '/window/rect', { width, height });
  await s.waitFor(`return Math.abs(innerWidth - ${width}) < 40`);
  await sleep(300);
}

export async function inPlayer(s, fn) {
  const el = await s.waitFor(`return document.querySelector('iframe.yt')`);
  await s.cmd('POST', '/frame', { id: el });
  try {
    return await fn();
  } finally {
    await s.cmd('POST', '/frame/parent', {});
  }
}

/** Loads the stub player for the cued video and plays it, so that seeks reach the player. */
export async function playStub(s, stubUrl, videoId, length = 600) {
  await inPlayer(s, async () => {
    await s.waitFor(`return document.readyState === 'complete' && !!document.getElementById('p')`);
    await s.eval(`window.__stubLength = ${length}; const x = document.createElement('script'); x.src = arguments[0]; document.head.appendChild(x);`, stubUrl);
  });
  await inPlayer(s, () => s.waitFor(`return (window.__stubCalls || []).some((c) => c.startsWith('cue ${videoId}'))`, 20000));
  // The player knows the video's length only once it plays; a seek before that goes to 0.
  await s.eval(`document.querySelector('.bar button.play').click()`);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '일시정지'`, 15000);
}

/** Opens the now-playing view where the layout keeps it: the column, or the sheet. */
export async function showNowPlaying(s) {
  if (await s.eval(`return !!document.querySelector('.np .npcol') || !!document.querySelector('.npsheet')`)) return;
  const opener = (await s.eval(`return !!document.querySelector('[data-tab="np"]')`)) ? '[data-tab="np"]' : '.bar .now';
  await click(s, opener);
  await s.waitFor(`return !!document.querySelector('.npsheet')`, 5000);
}

export async function closeSheet(s) {
  if (!(await s.eval(`return !!document.querySelector('.npsheet')`))) return;
  await s.eval(`document.querySelector('.npsheet .close').click()`);
  await s.waitFor(`return !document.querySelector('.npsheet')`, 5000);
}

/**
 * Runs the cases in order against one program, each failure with a screenshot by `onFail`;
 * prints the closing count and answers whether all passed. `cleanup` runs in any case.
 */
export async function runCases(s, cases, onFail, cleanup) {
  let failed = 0;
  let passed = 0;
  try {
    for (const c of cases) {
      try {
        await c.fn(s);
        console.log(`ok - ${c.name}`);
        passed++;
      } catch (e) {
        failed++;
        console.log(`not ok - ${c.name}: ${e.message}`);
        await onFail(s, passed + failed).catch(() => {});
      }
    }
  } finally {
    await s.close();
    await cleanup();
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0;
}

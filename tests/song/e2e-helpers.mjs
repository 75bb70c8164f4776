// Shared by the end-to-end scripts of the song views: playback of the cued stub track, the
// now-playing view opened where the layout keeps it, and a case runner that photographs a
// failure. The display, the stub player and the rule for a check that cannot run are the
// ones of tests/e2e/webdriver.mjs.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { cannotRun, Cases, inPlayerFrame, serveStubIframeApi, sharedFixtures, sleep, startStubPlayer } from '../e2e/webdriver.mjs';

export { cannotRun, ensureDisplay, sleep } from '../e2e/webdriver.mjs';
export const inPlayer = inPlayerFrame;
export const stubPlayerServer = serveStubIframeApi;

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/**
 * The arguments of a song view script (program, fake video site, screenshot folder) and the
 * folder of the video site captures it serves; a missing capture is a check that cannot run.
 */
export function songScriptArgs(script) {
  const [binary, fakeBin, shots] = process.argv.slice(2);
  if (!binary || !fakeBin) {
    console.error(`usage: ${script} BINARY FAKE-YOUTUBE-SERVICE [SCREENSHOT-DIR]`);
    process.exit(2);
  }
  const captures = sharedFixtures('youtube');
  if (!captures || !existsSync(join(captures, 'watch-page-1.html'))) cannotRun('the video site captures (../shared/fixtures/youtube) are not here');
  return { binary, fakeBin, shots, captures };
}

export const find = async (s, css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
export const click = async (s, css) => s.cmd('POST', `/element/${await find(s, css)}/click`, {});

export async function resize(s, width, height) {
  await s.cmd('POST', '/window/rect', { width, height });
  await s.waitFor(`return Math.abs(innerWidth - ${width}) < 40`);
  await sleep(300);
}

/**
 * Reloads the page at the address fragment `hash`. The reload only starts after the script that
 * asks for it returns, so the page before it stays readable for a while: a wait that follows
 * could be met there. The old page carries a mark; the wait is for a loaded page without it.
 */
export async function reloadAt(s, hash) {
  await s.eval(`window.__qlrBeforeReload = true; location.hash = arguments[0]; location.reload();`, hash);
  await s.waitFor(`return document.readyState === 'complete' && !window.__qlrBeforeReload`);
}

/** Loads the stub player for the cued video and plays it, so that seeks reach the player. */
export async function playStub(s, stubUrl, videoId, length = 600) {
  await startStubPlayer(s, stubUrl, length);
  await inPlayer(s, () => s.waitFor(`return (window.__stubCalls || []).some((c) => c.startsWith('cue ${videoId}'))`));
  // The player knows the video's length only once it plays; a seek before that goes to 0.
  await s.eval(`document.querySelector('.bar button.play').click()`);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '일시정지'`);
}

/** Opens the now-playing view where the layout keeps it: the column, or the sheet. */
export async function showNowPlaying(s) {
  if (await s.eval(`return !!document.querySelector('.np .npcol') || !!document.querySelector('.npsheet')`)) return;
  const opener = (await s.eval(`return !!document.querySelector('[data-tab="np"]')`)) ? '[data-tab="np"]' : '.bar .now';
  await click(s, opener);
  // Boxes measured while the sheet still slides up are off by the slide.
  await s.waitFor(`const d = document.querySelector('.npsheet'); return !!d && d.getAnimations().length === 0`);
}

/**
 * Picks a tab of the now-playing panel's first pane, in the column or the sheet. A click on
 * the tab already shown opens its settings menu, so that click is made only when `menu` asks.
 */
export const pickNpTab = (s, id, menu = false) =>
  s.eval(`const sel = ['.np .npcol', '.npsheet'].map((w) => w + ' [data-pane="1"] [data-np-tab="' + arguments[0] + '"]').join(', ');
    const t = document.querySelector(sel);
    if (!t) throw new Error('no now-playing tab ' + arguments[0]);
    if (arguments[1] || !t.classList.contains('on')) t.click();`, id, menu);

export async function closeSheet(s) {
  if (!(await s.eval(`return !!document.querySelector('.npsheet')`))) return;
  await s.eval(`document.querySelector('.npsheet .close').click()`);
  await s.waitFor(`return !document.querySelector('.npsheet')`);
}

/** Continuation tokens of a video site answer, with their paths, found the way the comment reader finds them. */
export function continuationTokens(json) {
  const out = [];
  const walk = (j, path) => {
    if (Array.isArray(j)) j.forEach((v, i) => walk(v, [...path, String(i)]));
    else if (j && typeof j === 'object')
      for (const [k, v] of Object.entries(j)) {
        if (k === 'continuationCommand' && typeof v?.token === 'string') out.push({ path: path.join('/'), token: v.token });
        walk(v, [...path, k]);
      }
  };
  walk(json, []);
  return out;
}

/**
 * Runs the cases in order against one program, each failure with a screenshot by `onFail`;
 * prints the closing count and answers whether all passed. `cleanup` runs in any case.
 */
export async function runCases(s, cases, onFail, cleanup) {
  const counts = new Cases();
  try {
    for (const c of cases) {
      if (!(await counts.run(c.name, () => c.fn(s)))) await onFail(s, counts.passed + counts.failed).catch(() => {});
    }
  } finally {
    await s.close();
    await cleanup();
  }
  console.log(`${counts.passed} passed, ${counts.failed} failed`);
  // A run with no case checked nothing: a failure, not a pass.
  return counts.failed === 0 && counts.passed + counts.skipped > 0;
}

// The player engine and the player bar in the real program, against a stub IFrame API whose
// videos last a few seconds: a saved queue is restored and cued, the bar plays it through,
// a minimised window is off-screen and a pause there is nudged back, and the position
// survives a restart.
// Usage: node tests/e2e/player_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Cases, check, inPlayerFrame, readJson, saveWindowShot, serveStubIframeApi, sleep, startProgram, startStubPlayer, WAIT_MS, waitForValue } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: player_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}

const stub = await serveStubIframeApi();
const stubUrl = stub.url;

const IDS = ['stubTrackA1', 'stubTrackB2', 'stubTrackC3'];
const home = mkdtempSync(join(tmpdir(), 'qlr-player-e2e-'));
const data = join(home, '.local/share/com.harrowmint.quillora');
mkdirSync(data, { recursive: true });
const readData = (name) => readJson(join(data, name));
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

const inPlayer = inPlayerFrame;
const stubCalls = (s) => inPlayer(s, () => s.eval('return window.__stubCalls || []'));
const waitCalls = (s, pred, what, ms = WAIT_MS) => waitForValue(what, () => stubCalls(s), pred, { ms });
// Videos of 4 s, so that the queue plays through in a few seconds.
const startStub = (s) => startStubPlayer(s, stubUrl, 4);

// A log of the data folder once `pred` holds over it.
const waitLog = (name, what, pred) => waitForValue(`${what} in ${name}`, () => readData(name) ?? [], pred);

let savedAt = -1;
let unregistered = false;
const cases = new Cases();
const test = (name, fn) => cases.test(name, fn);

test('the saved queue is restored and cued, and the bar shows it', async (s) => {
  await s.waitFor(`return !!document.querySelector('.bar .now, .mini, [data-placeholder="재생 줄"]')`);
  await startStub(s);
  await waitCalls(s, (c) => c.includes(`cue ${IDS[0]} 0`), 'the restored entry to be cued');
  const title = await s.eval(`return document.querySelector('.bar .now .t')?.textContent`);
  check(title === 'Song 1', `bar title ${title}`);
});

test('the play button plays the queue through to its end', async (s) => {
  await s.eval(`document.querySelector('.bar button.play').click()`);
  // Three stub videos of 4 s each, on a clock that a busy machine slows down.
  const calls = await waitCalls(s, (c) => c.includes(`load ${IDS[2]} 0`), 'the last entry to load', 2 * WAIT_MS);
  check(calls.includes(`load ${IDS[1]} 0`), `second entry: ${calls}`);
  // The last track ends and nothing follows: the bar shows play again.
  await waitForValue('the last track to end', () => inPlayer(s, () => s.eval('return window.__stubState')), (state) => state === 0);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '재생'`);
  const log = await waitLog('track-log.json', 'two automatic moves on', (l) => l.filter((e) => e.kind === 'auto-next').length >= 2 &&
    l.filter((e) => e.kind === 'started' && e.why === 'auto-next').length >= 2);
  const autos = log.filter((e) => e.kind === 'auto-next').map((e) => `${e.from}>${e.to}`);
  check(JSON.stringify(autos) === JSON.stringify([`${IDS[0]}>${IDS[1]}`, `${IDS[1]}>${IDS[2]}`]), `auto-next log ${JSON.stringify(log)}`);
  check(log.filter((e) => e.kind === 'started' && e.why === 'auto-next').length === 2, `started log ${JSON.stringify(log)}`);
});

test('the bar keeps its controls apart and inside the window from 900 to 1320 px', async (s) => {
  // Near 900 px the middle column is at its narrowest beside the lyrics and queue buttons.
  for (const w of [900, 915, 940, 1100, 1320]) {
    await s.cmd('POST', '/window/rect', { width: w, height: 860 });
    await s.waitFor(`return Math.abs(innerWidth - ${w}) < 40`);
    await sleep(400);
    const got = await s.eval(`const box = (e) => e.getBoundingClientRect();
      const tp = [...document.querySelectorAll('.bar .mid .tp > *')].map(box);
      const right = [...document.querySelectorAll('.bar .right > *')].map(box).filter((r) => r.width > 0);
      return { tpRight: Math.max(...tp.map((r) => r.right)), tpLeft: Math.min(...tp.map((r) => r.left)),
        nowRight: box(document.querySelector('.bar .now')).right, rightLeft: Math.min(...right.map((r) => r.left)),
        end: Math.max(...right.map((r) => r.right)), width: innerWidth, tp: tp.length, right: right.length };`);
    // Without the boxes the bounds are infinite and every comparison would hold.
    check(got.tp > 0 && got.right > 0, `${w} px: no time row or right-hand controls: ${JSON.stringify(got)}`);
    check(got.tpRight <= got.rightLeft && got.nowRight <= got.tpLeft && got.end <= got.width, `${w} px: ${JSON.stringify(got)}`);
  }
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
});

test('a minimised window is hidden; a pause right after is nudged back to playing', async (s) => {
  // Play the last entry again, long enough to minimise the window while it plays.
  await inPlayer(s, () => s.eval('window.__stubLength = 600'));
  await s.eval(`document.querySelector('.bar button.play').click()`);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '일시정지'`);
  // The system's pause comes as the player frame is hidden: "right after" must not depend
  // on how fast the driver's round trips are on this machine.
  const before = (await stubCalls(s)).length;
  await inPlayer(s, () => s.eval(`document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') window.__stubPause();
  }, { once: true })`));
  await s.cmd('POST', '/window/minimize', {});
  await s.waitFor(`return document.visibilityState === 'hidden'`);
  const calls = await waitCalls(s, (c) => c.slice(before).includes('play'), 'a nudge after the pause');
  check(calls.slice(before)[0] === 'system pause', `calls ${calls.slice(before)}`);
  const pauses = await waitLog('pause-log.json', 'a pause', (l) => l.length >= 1);
  check(pauses.length === 1 && pauses[0].visible === 'hidden' && pauses[0].off === true, `pause log ${JSON.stringify(pauses)}`);
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return document.visibilityState === 'visible'`);
});

test('seeking from the bar saves the position for the next start', async (s) => {
  await s.eval(`document.querySelector('.bar button.play').click()`);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '재생'`);
  // A seek is clamped to the length the bar knows: the 600 s video's must have arrived.
  await s.waitFor(`return Number(document.querySelector('.bar [role=slider]')?.getAttribute('aria-valuemax')) > 60`);
  // Seek with the keyboard on the slider: +5 s six times, each one shown on the bar and
  // received by the player before the next (each goes from the time the bar shows).
  const now = () => s.eval(`return Number(document.querySelector('.bar [role=slider]').getAttribute('aria-valuenow'))`);
  for (let i = 0; i < 6; i++) {
    const want = (await now()) + 5;
    await s.eval(`const b = document.querySelector('.bar [role=slider]'); b.focus();
      b.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));`);
    await s.waitFor(`return Number(document.querySelector('.bar [role=slider]').getAttribute('aria-valuenow')) === ${want}`);
    await waitCalls(s, (c) => c.filter((x) => x.startsWith('seek ')).length > i, `seek ${i + 1} to arrive`);
  }
  const calls = await stubCalls(s);
  const seeks = calls.filter((x) => x.startsWith('seek ')).map((x) => Number(x.slice(5)));
  check(seeks.length === 6 && seeks.every((t, i) => i === 0 || Math.abs(t - seeks[i - 1] - 5) < 1e-9), `seeks ${seeks}`);
  // Time reports save the position about every 10 s.
  savedAt = Math.floor(seeks.at(-1));
  const q = await waitForValue(`the place ${savedAt} s saved`, () => readData('queue.json'), (v) => Math.floor(v?.time) === savedAt, {
    show: (v) => ({ pos: v?.pos, time: v?.time }),
  });
  check(q.pos === 2 && Math.floor(q.time) === savedAt, `queue.json ${JSON.stringify({ pos: q.pos, time: q.time })}, last seek ${savedAt}`);
});

async function firstRun() {
  const first = await startProgram(binary, { home });
  try {
    const s = first.session;
    await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    await s.waitFor(`return document.querySelector('.bar .now, .mini, [data-placeholder="재생 줄"]')`);
    if (await s.eval(`return !!document.querySelector('[data-placeholder="재생 줄"]')`)) {
      unregistered = true;
      return;
    }
    for (const c of cases.list.slice(0, 3)) await cases.run(c.name, () => c.fn(s));
    // A window that was minimised no longer hands out screenshots here, so they come first.
    if (shots) {
      for (const [w, h, name] of [
        [400, 860, 'compact'],
        [900, 860, 'medium'],
        [1320, 860, 'expanded'],
      ]) {
        await s.cmd('POST', '/window/rect', { width: w, height: h });
        await sleep(700);
        await saveWindowShot(s, shots, `bar-${name}`);
      }
      await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
    }
    for (const c of cases.list.slice(3)) await cases.run(c.name, () => c.fn(s));
  } finally {
    await first.session.close();
  }
}

try {
  await firstRun();
  if (unregistered) cases.skip('the player views', 'they are not registered with the app shell');
  else await cases.run('after a restart the queue is cued at the saved position', async () => {
    const second = await startProgram(binary, { home });
    try {
      const s = second.session;
      await s.waitFor(`return !!document.querySelector('.bar .now, .mini')`);
      await startStub(s);
      await waitCalls(s, (c) => c.includes(`cue ${IDS[2]} ${savedAt}`), `a cue at ${savedAt} s`);
      const t = await s.eval(`return document.querySelector('.bar .now .t')?.textContent`);
      check(t === 'Song 3', `bar title ${t}`);
    } finally {
      await second.session.close();
    }
  });
} catch (e) {
  cases.fail('the program could not be driven', e);
} finally {
  stub.close();
  rmSync(home, { recursive: true, force: true });
}
cases.finish();

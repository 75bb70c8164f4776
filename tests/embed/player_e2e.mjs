// The player page inside the real program: the app-scheme page frames the loopback server's
// http://localhost page (no mixed-content block), a stub IFrame API served here stands in for
// the video site's, and the player page's reports reach the main page.
// Usage: node tests/embed/player_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { Cases, check, saveWindowShot, serveStubIframeApi, startProgram, WAIT_MS } from '../e2e/webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: player_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}

const A = 'stubvideoAA';
const ERR = 'errorvideo1';
const stub = await serveStubIframeApi();

const cases = new Cases();
const test = (name, fn) => cases.test(name, fn);

async function intoFrame(s) {
  const el = await s.eval('return window.__player');
  await s.cmd('POST', '/frame', { id: el });
}
const outOfFrame = (s) => s.cmd('POST', '/frame/parent', {});
const reports = (s) => s.eval('return window.__reports');
const waitReport = (s, cond, what) =>
  s.waitFor(`return window.__reports.find((r) => ${cond}) || null`, WAIT_MS).catch(async (e) => {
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
    // Videos long enough that none ends during the checks.
    await s.eval(
      `window.__stubLength = 200;
       const x = document.createElement('script'); x.src = arguments[0]; document.head.appendChild(x);`,
      stub.url,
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

test('a seek sent before the video has begun is not replaced by the start of its load', async (s) => {
  // A lyrics line clicked right after the start: the seek reaches the player page while the
  // video it was just told to play has not begun.
  const B = 'stubvideoBB';
  await toPlayer(s, { tt: 'load', v: B, start: 0, autoplay: true });
  await toPlayer(s, { tt: 'seek', t: 42 });
  await waitReport(s, `r.tt === 'state' && r.s === 1 && r.v === '${B}'`, 'state 1');
  const time = await waitReport(s, `r.tt === 'time' && r.v === '${B}'`, 'a time report');
  check(time.t >= 42, `the first time report after the seek is ${time.t}`);
});

test('the player page ignores commands from a window other than its parent', async (s) => {
  // The stranger is a frame of the app page's own; the driver sends from inside it, so the
  // messages come from its window and not from the player's parent.
  const stranger = await s.eval(`const g = document.createElement('iframe');
    g.style.display = 'none'; document.body.appendChild(g); return g;`);
  await s.cmd('POST', '/frame', { id: stranger });
  try {
    await s.eval(`const p = parent.__player.contentWindow;
      p.postMessage({ tt: 'load', v: 'strangerAAA', start: 0, autoplay: true }, '*');
      p.postMessage({ tt: 'vol', v: 0 }, '*');`);
  } finally {
    await outOfFrame(s);
  }
  // A command from the parent still works, so the frame was listening all along; the
  // stranger's messages were queued before it, so they have been handled once it shows.
  await toPlayer(s, { tt: 'rate', r: 1.25 });
  await intoFrame(s);
  let calls;
  try {
    calls = await s.waitFor(`return window.__stubCalls.includes('rate 1.25') && window.__stubCalls`).catch(() =>
      s.eval('return window.__stubCalls'),
    );
  } finally {
    await outOfFrame(s);
  }
  check(!calls.some((c) => c.includes('strangerAAA')), `stranger's load was carried out: ${calls}`);
  check(!calls.includes('mute'), `stranger's volume was carried out: ${calls}`);
  check(calls.includes('rate 1.25'), `the parent's command was not carried out: ${calls}`);
});

let session;
try {
  ({ session } = await startProgram(binary));
  await session.waitFor('return !!window.__QLR__');
  await cases.runAll(session);
  await saveWindowShot(session, shots, 'player-e2e');
} catch (e) {
  cases.fail('the program could not be driven', e);
} finally {
  if (session) await session.close();
  stub.close();
}
cases.finish();

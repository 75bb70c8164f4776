// A small WebDriver client for driving the real program through WebKitWebDriver, the one
// launcher of the program, and what the end-to-end scripts share besides: the rule for a
// check that cannot run, a display of their own, the stub video player and the case runner.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

/** A port no socket holds on this address now (the loopback's first by default). */
export async function freePort(host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, host, () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const has = (tool) => spawnSync('sh', ['-c', `command -v '${tool}'`]).status === 0;

// How long a state is waited for by default: ample for a busy two-core machine, and only
// spent in full when something is wrong.
export const WAIT_MS = 60000;

/**
 * Polls `fn` until it returns true; anything else it returns is what the error shows if the
 * wait runs out, so a failure says what was seen last.
 */
export async function waitUntil(what, fn, ms = WAIT_MS) {
  await waitForValue(what, fn, (v) => v === true, { ms });
}

/**
 * Polls `read` until `ok` holds over what it answers, and answers that. If the wait runs out
 * the error shows the last value read, through `show` for one too long to print whole.
 */
export async function waitForValue(what, read, ok, { ms = WAIT_MS, show = (v) => v } = {}) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await read();
    if (ok(last)) return last;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(show(last))})`);
}

/** A JSON file's content, or null while it is missing or half written. */
export function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null;
  }
}

// CTest's code for a test that was skipped.
export const SKIPPED = 77;

export function underCi() {
  const v = process.env.CI ?? '';
  return v !== '' && v !== '0' && v !== 'false';
}

/** Ends the script: skipped on a person's machine, failed under CI (a check nobody ran must never pass there). */
export function cannotRun(why) {
  if (underCi()) {
    console.log(`not ok - ${why} (a check that cannot run fails under CI)`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  console.log(`skipped: ${why}`);
  console.log('0 passed, 0 failed, 1 skipped');
  process.exit(SKIPPED);
}

export function needTools(...tools) {
  for (const tool of tools) if (!has(tool)) cannotRun(`${tool} is not installed`);
}

/** A folder of the shared fixtures beside the repository (../shared/fixtures/NAME), or null. */
export function sharedFixtures(name) {
  const dir = fileURLToPath(new URL(`../../../shared/fixtures/${name}`, import.meta.url));
  return existsSync(dir) ? dir : null;
}

let display = null;
/**
 * Uses DISPLAY when set; otherwise starts a virtual display on a free number, stopped when
 * the script ends. `from` is the first number tried.
 */
export async function ensureDisplay({ width = 1440, height = 900, from = 400 + Math.floor(Math.random() * 200) } = {}) {
  if (process.env.DISPLAY) return null;
  if (display) return display;
  needTools('Xvfb');
  // From a number well above the ones people pick by hand; taken ones are passed over.
  for (let n = from; n < from + 100; n++) {
    if (existsSync(`/tmp/.X${n}-lock`)) continue;
    const child = await startXvfb(n, width, height);
    if (!child) continue; // someone took the number meanwhile
    process.env.DISPLAY = `:${n}`;
    process.on('exit', () => child.kill());
    display = child;
    return display;
  }
  throw new Error('no free display number for Xvfb');
}

/** The process named in display `n`'s lock file (the server holding the number), or null. */
function lockHolder(n) {
  try {
    return Number(readFileSync(`/tmp/.X${n}-lock`, 'utf8').trim()) || null;
  } catch {
    return null;
  }
}

/**
 * A virtual display server on number `n` once it takes clients, or null when another server
 * holds that number. Two scripts that find the same number free at once both start a server
 * there: the one that loses the server's lock ends, but it may still be alive when the
 * winner's socket appears, and a script that took that for its own display lost it (and its
 * program) when the other script ended. The lock names the server that holds the number.
 */
async function startXvfb(n, width, height) {
  const child = spawn('Xvfb', [`:${n}`, '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: 'ignore' });
  let exited = false;
  child.on('exit', () => (exited = true));
  child.on('error', () => (exited = true));
  // A loaded machine may take a while to bring the server up; it either does or ends.
  while (!exited) {
    const holder = lockHolder(n);
    if (holder === child.pid && existsSync(`/tmp/.X11-unix/X${n}`)) return child;
    if (holder !== null && holder !== child.pid) break;
    await sleep(100);
  }
  child.kill();
  return null;
}

/** Ends the script when the program cannot be driven here: no driver, or no display to be had. */
export async function requireDriverAndDisplay() {
  needTools('WebKitWebDriver');
  await ensureDisplay();
}

export class Session {
  constructor(base, id, cleanup) {
    this.base = base;
    this.id = id;
    this.cleanup = cleanup;
  }

  async cmd(method, path, body, timeoutMs = 120000) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // Runs an async script: `done(value)` is the last argument.
  run(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  eval(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  async waitFor(script, timeoutMs = WAIT_MS) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.eval(script);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for: ${script} (last: ${last})`);
  }
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot', undefined, 20000), 'base64');
  }
  // Closes the window the way a user would, then ends the session.
  async closeWindow() {
    try {
      await this.cmd('DELETE', '/window');
    } catch {
      /* the program may be gone before it answers */
    }
  }
  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' });
    } finally {
      await this.cleanup();
    }
  }
}

// Outside a session bus the keychain calls would reach whatever bus the display autolaunches,
// where an unanswered keyring prompt blocks each one for the bus time-out (the program stays on
// its splash): a program gets a bus of its own with an unlocked keyring instead.
export function withOwnBus(cmd, args) {
  if (process.env.DBUS_SESSION_BUS_ADDRESS || !has('dbus-run-session') || !has('gnome-keyring-daemon')) return [cmd, args];
  const quoted = [cmd, ...args].map((a) => `'${String(a).replaceAll("'", "'\\''")}'`).join(' ');
  return ['dbus-run-session', ['--', 'sh', '-c', `eval "$(printf e2e | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null; exec ${quoted}`]];
}

// Starts the driver and the program with a HOME of its own, on a display of its own when
// there is none. Without the driver the script cannot run (a failure under CI). The driver
// listens on a loopback address of its own: a port found free on 127.0.0.1 may be taken by any
// connection's local end before the driver listens there (it then ends, and the next script's
// driver given that port would answer in its place); no other socket uses the driver's address.
// `port`, when given, is the port the driver listens on.
export async function startProgram(binary, { env = {}, home: givenHome, port: givenPort } = {}) {
  await requireDriverAndDisplay();
  const byte = () => 1 + Math.floor(Math.random() * 254);
  const host = `127.${byte()}.${byte()}.${byte()}`;
  const port = givenPort ?? (await freePort(host));
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'qlr-e2e-'));
  const [cmd, cmdArgs] = withOwnBus('WebKitWebDriver', [`--host=${host}`, `--port=${port}`]);
  const driver = spawn(cmd, cmdArgs, {
    detached: true,
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_CONFIG_HOME: join(home, '.config'),
      QUILLORA_AUTOMATION: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      ...env,
    },
  });
  const base = `http://${host}:${port}`;
  let exited = false;
  driver.once('exit', () => (exited = true));
  for (const end = Date.now() + WAIT_MS; Date.now() < end && !exited; ) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      /* not up yet */
    }
    await sleep(50);
  }
  if (exited) throw new Error(`the driver ended before it listened on ${host}:${port}`);
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    }),
  });
  const json = await res.json();
  const stop = () => {
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch {
      driver.kill();
    }
  };
  if (!res.ok) {
    stop();
    throw new Error(`new session failed: ${JSON.stringify(json)}`);
  }
  const cleanup = async () => {
    // The program may still be writing into HOME until the driver and it are gone.
    const gone = exited ? Promise.resolve() : new Promise((r) => driver.once('exit', r));
    stop();
    await Promise.race([gone, sleep(10000)]);
    if (!givenHome) rmSync(home, { recursive: true, force: true });
  };
  const session = new Session(base, json.value.sessionId, cleanup);
  await giveKeyboard(driver.pid);
  return { session, home, driver };
}

/** The ids of the processes under `pid` (the driver, and the program it started). */
function descendants(pid) {
  const kids = new Map();
  for (const line of spawnSync('ps', ['-e', '-o', 'pid=,ppid='], { encoding: 'utf8' }).stdout.trim().split('\n')) {
    const [p, pp] = line.trim().split(/\s+/).map(Number);
    kids.set(pp, [...(kids.get(pp) ?? []), p]);
  }
  const all = [];
  for (let todo = [pid]; todo.length; ) for (const k of kids.get(todo.shift()) ?? []) all.push(k), todo.push(k);
  return all;
}

/**
 * Gives the program's window the keyboard focus, as a person's click on it would. A bare X
 * server with no window manager sends the keys to the window under the pointer, which it parks
 * at the middle of the screen: a window narrower than half the screen missed it, its page had
 * no focus (`document.hasFocus()` false), and the web view drew no focus ring on a Tab that
 * the driver's key press still moved. Without xdotool the focus stays as the display has it.
 */
async function giveKeyboard(driverPid) {
  if (!has('xdotool')) return;
  for (const end = Date.now() + WAIT_MS; Date.now() < end; await sleep(100)) {
    for (const pid of descendants(driverPid)) {
      const win = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
      if (win && spawnSync('xdotool', ['windowfocus', '--sync', win]).status === 0) return;
    }
  }
}

// ---- shared by the scripts that run fakes and photograph the program ----

/**
 * Starts a fake service process whose first line of output is its base address; later lines
 * (a fake that reports its requests) are kept in `lines`.
 */
export function startFakeProcess(bin, args = []) {
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const base = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (l) => {
      if (lines.length === 0) resolve(l);
      lines.push(l);
    });
    child.once('exit', (code) => reject(new Error(`${bin} ended (${code})`)));
  });
  return { child, base, requests: () => lines.slice(1), stop: () => child.stdin.end() };
}

/** Every outside site the program asks, by its key in the endpoints file. */
export const SITES = ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius', 'genius-api', 'itunes', 'deezer', 'musicbrainz', 'coverartarchive', 'discogs', 'youtube'];

/** Writes an endpoints file that sends every outside site to `base` (by default a closed
 * loopback port, so nothing answers), with `more` entries on top. */
export function writeEndpoints(path, base = 'http://127.0.0.1:9', more = {}) {
  writeFileSync(path, JSON.stringify({ ...Object.fromEntries(SITES.map((k) => [k, base])), ...more }));
}

/** The data folder the program uses under a HOME, created. */
export function dataDirOf(home) {
  const data = join(home, '.local/share/com.harrowmint.quillora');
  mkdirSync(data, { recursive: true });
  return data;
}

/** A saved queue of clips, the first one current and cued at its start. */
export function writeQueue(data, tracks) {
  writeFileSync(
    join(data, 'queue.json'),
    JSON.stringify({
      tracks: tracks.map((t, i) => ({ key: `k${i}`, thumb: '', src: { kind: 'clip', name: 'Clip' }, ...t })),
      order: tracks.map((_, i) => i),
      pos: 0,
      queued: 0,
      title: '',
      time: 0,
      duration: 0,
    }),
  );
}

/**
 * A click of this mouse button as a pointer would make it, at x, y from `origin` ('viewport',
 * or an element reference for its centre).
 */
export async function pointerClick(session, origin, x, y, button = 0) {
  await session.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x, y },
          { type: 'pointerDown', button },
          { type: 'pointerUp', button },
        ],
      },
    ],
  });
  await session.cmd('DELETE', '/actions');
}
/** A left click at a point of the window (whatever lies there gets it). */
export const clickAt = (session, x, y) => pointerClick(session, 'viewport', x, y);

/** WebDriver's codes of the keys the scripts press. */
export const KEY = { tab: '\uE004', enter: '\uE007', shift: '\uE008', escape: '\uE00C', down: '\uE015' };
/** Presses a key, or keys held together (an array), as the keyboard would. */
export async function press(session, keys) {
  const all = [keys].flat();
  const down = all.map((value) => ({ type: 'keyDown', value }));
  const up = [...all].reverse().map((value) => ({ type: 'keyUp', value }));
  await session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [...down, ...up] }] });
  await session.cmd('DELETE', '/actions');
}

const RANK_DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
/** Strictly increasing valid rank keys of a sibling list: two digits of the position and a last one. */
export const rankKey = (i) => RANK_DIGITS[Math.floor(i / 62) % 62] + RANK_DIGITS[i % 62] + 'V';
/** A node id of the library file's form, the same for the same number. */
export function nodeId(n) {
  const h = createHash('sha1').update(`node ${n}`).digest('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}
/** The page data of a captured video site page. */
export const pageData = (html) => JSON.parse(/ytInitialData\s*=\s*(\{.*?\});\s*<\/script>/s.exec(html)[1]);
/** A video site page holding this page data. */
export const asPage = (data) => `<html><body><script>var ytInitialData = ${JSON.stringify(data)};</script></body></html>`;
/** The first array whose entries hold `member`, anywhere in `o`. */
function arrayOf(o, member) {
  if (Array.isArray(o) && o.some((e) => e && typeof e === 'object' && member in e)) return o;
  if (!o || typeof o !== 'object') return null;
  for (const v of Object.values(o)) {
    const a = arrayOf(v, member);
    if (a) return a;
  }
  return null;
}
/**
 * Page data with `count` copies of its first entry holding `member` in place of its list, each
 * with a video id of its own, and no continuation: a long playlist or result page from a short one.
 */
export function grow(data, member, count) {
  const list = arrayOf(data, member);
  const model = list.find((e) => e[member]);
  list.splice(0, list.length, ...Array.from({ length: count }, (_, i) => {
    const e = structuredClone(model);
    e[member].videoId = createHash('md5').update(`v ${i}`).digest('base64url').slice(0, 11);
    return e;
  }));
  return data;
}
/** Writes "library.jsonl" of these node lines into a data folder. */
export function writeLibrary(data, lines) {
  const header = { t: 'lib', app: 'harrowmint', kind: 'quillora', version: 3 };
  writeFileSync(join(data, 'library.jsonl'), [header, ...lines].map((l) => JSON.stringify(l)).join('\n') + '\n');
}

/** The program's window as a PNG in `dir` (nothing without a folder). */
export async function saveWindowShot(session, dir, name) {
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const r = await session.cmd('GET', '/window/rect');
  const grab = spawnSync('import', ['-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, join(dir, `${name}.png`)]);
  if (grab.status !== 0) writeFileSync(join(dir, `${name}.png`), await session.screenshot());
}

/**
 * Serves the stand-in of the video site's IFrame API (stub_iframe_api.js beside this file) on
 * the loopback; `url` is what a page loads instead of the real one.
 */
export async function serveStubIframeApi() {
  const js = readFileSync(new URL('./stub_iframe_api.js', import.meta.url));
  const server = http.createServer((req, res) => {
    res.writeHead(req.url === '/iframe_api' ? 200 : 404, { 'content-type': 'text/javascript', 'cache-control': 'no-store' });
    res.end(req.url === '/iframe_api' ? js : '');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/iframe_api`, server, close: () => server.close() };
}

/** Runs `fn` with the driver inside the player frame, and back in the page afterwards. */
export async function inPlayerFrame(session, fn) {
  const el = await session.waitFor(`return document.querySelector('iframe.yt')`);
  await session.cmd('POST', '/frame', { id: el });
  try {
    return await fn();
  } finally {
    await session.cmd('POST', '/frame/parent', {});
  }
}

/**
 * Loads the stub IFrame API into the player frame; its videos last `length` seconds. Answers
 * once the page has taken the stub player up. By then the player page has told the page that
 * the real API did not load, and until the stub's "ready" reaches the page a play finds the
 * player unavailable and loads the player page again, stub and all gone. The page answers
 * "ready" with the volume, the first call the stub gets from it.
 */
export function startStubPlayer(session, url, length = 600) {
  return inPlayerFrame(session, async () => {
    await session.waitFor(`return document.readyState === 'complete' && !!document.getElementById('p')`);
    await session.eval(
      `window.__stubLength = arguments[1]; const x = document.createElement('script'); x.src = arguments[0]; document.head.appendChild(x);`,
      url,
      length,
    );
    await session.waitFor(`return (window.__stubCalls || []).some((c) => c.startsWith('volume ') || c === 'mute')`);
  });
}

/**
 * Counts checks as TAP-like lines and ends with the closing line "N passed, N failed[, N skipped]"
 * that the test script reads.
 */
export class Cases {
  passed = 0;
  failed = 0;
  skipped = 0;
  list = [];

  test(name, fn) {
    this.list.push({ name, fn });
  }
  /** Runs one check (answers whether it passed); a check that answers `{ skipped: why }` could not run. */
  async run(name, fn) {
    try {
      const r = await fn();
      if (r && r.skipped) return this.skip(name, r.skipped);
      this.passed++;
      console.log(`ok - ${name}`);
      return true;
    } catch (e) {
      this.fail(name, e);
      return false;
    }
  }
  async runAll(...args) {
    for (const c of this.list) await this.run(c.name, () => c.fn(...args));
  }
  /** A check that could not run: skipped here, failed under CI (answers whether it passes). */
  skip(name, why) {
    if (underCi()) {
      this.failed++;
      console.log(`not ok - ${name}\n  ${why} (a check that cannot run fails under CI)`);
      return false;
    }
    this.skipped++;
    console.log(`ok - ${name} # SKIP ${why}`);
    return true;
  }
  fail(name, e) {
    this.failed++;
    console.log(`not ok - ${name}\n  ${e?.message ?? e}`);
  }
  /** Prints the closing line and ends the process: 1 on a failure, 77 when nothing ran but skips. */
  finish(prefix = '') {
    // A script that ran no case has checked nothing: that is a failure, not a pass.
    if (this.passed + this.failed + this.skipped === 0) this.fail('any case', 'no case ran');
    const tail = this.skipped ? `, ${this.skipped} skipped` : '';
    console.log(`${prefix}${this.passed} passed, ${this.failed} failed${tail}`);
    process.exit(this.failed ? 1 : this.passed === 0 && this.skipped ? SKIPPED : 0);
  }
}

/** Named steps that report "ok" or "not ok" each, and the closing count line. */
export function stepRunner() {
  const cases = new Cases();
  return {
    run: (name, fn) => cases.run(name, fn),
    fail: (name, e) => cases.fail(name, e),
    skip: (name, why) => cases.skip(name, why),
    /** Prints the count line and ends the process with its verdict. */
    finish: (what) => cases.finish(`${what}: `),
    counts: cases,
  };
}

/** Throws `what` unless the condition holds. */
export function check(cond, what) {
  if (!cond) throw new Error(what);
}

// ---- the library page, as a person uses it ----

// Clicks the first element matching the selector whose text holds the words.
export const clickText = (s, selector, words) =>
  s.waitFor(`const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.includes(${JSON.stringify(words)}));
    if (!el) return false; el.click(); return true;`);
export const answerPrompt = async (s, text) => {
  await s.waitFor(`return !!document.querySelector('.dlg .field, .dlg .btn.primary')`);
  if (text !== null)
    await s.eval(`const f = document.querySelector('.dlg .field'); f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`, text);
  await s.eval(`document.querySelector('.dlg .btn.primary').click()`);
  await s.waitFor(`return !document.querySelector('.dlg')`);
};
/** Opens the context menu of the library row with that name. */
export const rowMenu = (s, name) =>
  s.waitFor(`const row = [...document.querySelectorAll('.lib .row')].find((r) => r.querySelector('.nm')?.textContent === ${JSON.stringify(name)});
    if (!row) return false;
    const b = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 40, clientY: b.top + 10 }));
    return true;`);

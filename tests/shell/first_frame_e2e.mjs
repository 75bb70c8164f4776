// The window's first frame, read off the screen itself (the driver's screenshot is painted by
// the web process and shows the page even where the window never drew it). The window holds
// the view's draws back until its page has painted a first frame: the page's word must end
// that wait, and a page that never says it has painted must be drawn all the same.
// Usage: node tests/shell/first_frame_e2e.mjs PATH-TO-BINARY
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureDisplay, needTools, sleep, waitForValue, withOwnBus } from '../e2e/webdriver.mjs';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: first_frame_e2e.mjs BINARY');
  process.exit(2);
}
needTools('import', 'convert');
// The whole screen is read: no other script's window may stand on it.
delete process.env.DISPLAY;
await ensureDisplay();

// Colours on the screen: the bare display is one, the window's own background one more, and
// the page's drawing (its icon, text and tiles) many.
function coloursOnScreen() {
  const r = spawnSync('sh', ['-c', 'import -window root png:- | convert png:- -format %k info:'], { encoding: 'utf8' });
  return r.status === 0 ? Number(r.stdout.trim()) : -1;
}
const PAGE_DRAWN = 16;

async function withProgram(env, fn) {
  const home = mkdtempSync(join(tmpdir(), 'qlr-first-frame-'));
  const [cmd, args] = withOwnBus(binary, []);
  const p = spawn(cmd, args, {
    detached: true,
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'), WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...env },
  });
  const gone = new Promise((r) => p.once('exit', r));
  try {
    await fn();
  } finally {
    try {
      process.kill(-p.pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
    await Promise.race([gone, sleep(10000)]);
    rmSync(home, { recursive: true, force: true });
  }
}

const cases = [
  // No time limit: only the page's word can hand the view its draws.
  ['the page\'s word that it has painted puts its frame on the screen', { QUILLORA_FIRST_FRAME: 'report' }],
  // No word from the page: the limit alone ends the wait.
  ['a page that never says it has painted is drawn all the same', { QUILLORA_FIRST_FRAME: 'limit' }],
];

let failed = 0;
for (const [name, env] of cases) {
  try {
    await withProgram(env, () => waitForValue('the page drawn on the screen', coloursOnScreen, (n) => n >= PAGE_DRAWN));
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}: ${e.message}`);
  }
}
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

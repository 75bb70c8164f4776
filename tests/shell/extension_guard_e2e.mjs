// The page extension's own guard, with none of the window's behind it: a transport kept by
// another window of the program's origin speaks for its page while that page shows the
// document it was given to, and is refused once the page has gone to another origin; the page
// of another origin has no transport of its own.
// Usage: node tests/shell/extension_guard_e2e.mjs PATH-TO-extension_guard_window PAGE-EXTENSION-DIR
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureDisplay } from '../e2e/webdriver.mjs';

const [windowBinary, extensionDir] = process.argv.slice(2);
if (!windowBinary || !extensionDir) {
  console.error('usage: extension_guard_e2e.mjs WINDOW-BINARY PAGE-EXTENSION-DIR');
  process.exit(2);
}
await ensureDisplay();

const home = mkdtempSync(join(tmpdir(), 'qlr-guard-'));
const report = await new Promise((resolve) => {
  const child = spawn(windowBinary, [extensionDir], {
    env: { ...process.env, HOME: home, XDG_CACHE_HOME: join(home, 'cache'), XDG_DATA_HOME: join(home, 'data'),
      NO_AT_BRIDGE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.on('exit', (code) => {
    const line = out.split('\n').find((l) => l.startsWith('guard '));
    try {
      resolve(line ? JSON.parse(line.slice(6)) : { failed: `the window ended (${code}) without a report: ${out}` });
    } catch (e) {
      resolve({ failed: `unreadable report ${line}: ${e}` });
    }
  });
});
rmSync(home, { recursive: true, force: true });

const refused = "e IPC refused: the caller is not the program's page";
const checks = report.failed
  ? [['the window reported', report.failed, 'a report']]
  : [
      ['the kept transport is a function', report.calls.kept, 'function'],
      ['it speaks for its page while the page shows its document', report.calls.firstBefore, 't window:app://localhost/first.html'],
      ["the second window's own transport speaks for it", report.calls.own, 't window:app://localhost/second.html'],
      ['the first page went to another origin', report.first.at, 'app://elsewhere/away.html'],
      ['the kept transport is refused once its page shows another origin', report.calls.firstAway, refused],
      ['the page of another origin has no transport', report.first.bridge, 'undefined'],
    ];
let failed = 0;
for (const [name, got, want] of checks) {
  if (got === want) console.log(`ok - ${name}`);
  else {
    failed++;
    console.log(`not ok - ${name}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
}
console.log(`${checks.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

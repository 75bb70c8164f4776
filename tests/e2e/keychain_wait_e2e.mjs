// The window stays answerable while the keychain cannot answer. The program runs on a session
// bus whose Secret Service can be started but never comes up (as one that is slow to start or
// sits behind an unlock prompt), so every keychain call waits for the bus's time-out.
// Meanwhile the page's other commands are answered, and closing the window ends the program
// without waiting for the keychain.
// Usage: node tests/e2e/keychain_wait_e2e.mjs PATH-TO-BINARY
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Cases, check, needTools, sleep, startProgram, WAIT_MS, waitUntil } from './webdriver.mjs';

const [binary] = process.argv.slice(2);
if (!binary) {
  console.error('usage: keychain_wait_e2e.mjs BINARY');
  process.exit(2);
}
needTools('dbus-daemon', 'pgrep');

// A bus of this script's own: the Secret Service's name is activatable, and what activation
// starts never takes the name.
const work = mkdtempSync(join(tmpdir(), 'qlr-keywait-'));
mkdirSync(join(work, 'services'));
writeFileSync(
  join(work, 'services', 'org.freedesktop.secrets.service'),
  '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 300\n',
);
writeFileSync(
  join(work, 'bus.conf'),
  `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${work}</listen>
  <servicedir>${join(work, 'services')}</servicedir>
  <limit name="service_start_timeout">120000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
);
const bus = spawn('dbus-daemon', ['--nofork', '--print-address=1', `--config-file=${join(work, 'bus.conf')}`], {
  stdio: ['ignore', 'pipe', 'inherit'],
  detached: true,
});
const address = await new Promise((resolve, reject) => {
  createInterface({ input: bus.stdout }).once('line', resolve);
  bus.once('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
});
process.env.DBUS_SESSION_BUS_ADDRESS = address;
const stopBus = () => {
  try {
    process.kill(-bus.pid, 'SIGTERM');
  } catch {
    /* already gone */
  }
};

const invoke = `const [cmd, args, done] = arguments;
  window.__QLR__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;
// Starts a keychain command without waiting for it; its answer lands in window.__qlrKey.
const startKeychainCall = `window.__qlrKey = 'waiting';
  window.__QLR__.invoke('secrets_status', { accounts: ['relay'] }).then(
    (v) => (window.__qlrKey = { ok: v }), (e) => (window.__qlrKey = { err: e }));`;

// A frozen window answers the driver never (or only after the bus's time-outs): each check
// has a deadline, ample for a busy machine, so that such a program fails instead of hanging.
const within = (ms, what, work) =>
  Promise.race([work, sleep(ms).then(() => Promise.reject(new Error(`${what} (nothing within ${ms / 1000} s)`)))]);

const { session: s, driver } = await startProgram(binary);

async function othersAreAnswered() {
  await s.waitFor(`return !!window.__QLR__`);
  await s.eval(startKeychainCall);
  check(JSON.stringify(await s.run(invoke, 'app_platform', {})) === '{"ok":"linux"}', 'app_platform answered');
  const wrote = await s.run(invoke, 'store_write', { name: 'keywait-probe.json', text: 'written' });
  check(JSON.stringify(wrote) === '{"ok":null}', `store_write: ${JSON.stringify(wrote)}`);
  const read = await s.run(invoke, 'store_read', { name: 'keywait-probe.json' });
  check(JSON.stringify(read) === '{"ok":"written"}', `store_read: ${JSON.stringify(read)}`);
  const stat = await s.run(invoke, 'file_stat', { path: '/nonexistent/qlr' });
  check(stat.ok?.exists === false, `file_stat: ${JSON.stringify(stat)}`);
  // The window itself still takes part: the page can ask the shell for its size.
  const size = await s.run(invoke, 'plugin:window|inner_size', { label: 'main' });
  check(size.ok?.width > 0, `inner_size: ${JSON.stringify(size)}`);
  const key = await s.eval(`return window.__qlrKey`);
  check(key === 'waiting', `the keychain call was to be still waiting, found ${JSON.stringify(key)}`);
}

async function closingEndsTheProgram() {
  const child = spawnSync('pgrep', ['-P', String(driver.pid)], { encoding: 'utf8' }).stdout.trim().split('\n')[0];
  check(child, 'the program runs under the driver');
  check((await s.eval(`return window.__qlrKey`)) === 'waiting', 'the keychain call still waits');
  await s.closeWindow();
  // Gone, or a zombie its driver has yet to reap.
  const running = () => {
    try {
      return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${child}/stat`, 'utf8'));
    } catch {
      return false;
    }
  };
  await waitUntil('the program to end', () => !running());
}

const cases = new Cases();
try {
  await cases.run('a keychain call that waits holds up no other command', () =>
    within(2 * WAIT_MS, 'the page went unanswered while a keychain call waited', othersAreAnswered()),
  );
  await cases.run('closing the window ends the program while the keychain still waits', () =>
    within(2 * WAIT_MS, 'the program did not end', closingEndsTheProgram()),
  );
} finally {
  // A program that froze may not answer the session's end either.
  await Promise.race([s.close(), sleep(20000)]);
  try {
    process.kill(-driver.pid, 'SIGKILL');
  } catch {
    /* ended with its session */
  }
  stopBus();
  rmSync(work, { recursive: true, force: true });
}
cases.finish('keychain wait: ');

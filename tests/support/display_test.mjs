// The end-to-end scripts' own virtual display: two scripts that find one number free at the
// same moment must not both take the server that won it. The second script's server is held
// back (a stand-in "Xvfb" first on its PATH) until the first script's server holds the number
// and takes clients, the way a loaded machine can order them; the held-back one then loses the
// server lock. Each script must end up on a display whose lock names its own server.
// Usage: node tests/support/display_test.mjs
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { check, needTools, sleep, stepRunner, waitUntil } from '../e2e/webdriver.mjs';

needTools('Xvfb');
const real = (await new Promise((r) => {
  const p = spawn('sh', ['-c', 'command -v Xvfb'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  p.stdout.on('data', (d) => (out += d));
  p.on('exit', () => r(out));
})).trim();

const dir = mkdtempSync(join(tmpdir(), 'qlr-display-'));
const mark = join(dir, 'held');
writeFileSync(
  join(dir, 'Xvfb'),
  `#!/bin/sh
case "$1" in ":$CONTEST") : >"$MARK"; while [ ! -e "/tmp/.X11-unix/X$CONTEST" ]; do sleep 0.05; done; sleep 3 ;; esac
exec "$REAL_XVFB" "$@"
`,
);
chmodSync(join(dir, 'Xvfb'), 0o755);

// A number nobody else picks, with the next few free too.
let n = 0;
do n = 700 + Math.floor(Math.random() * 200);
while ([0, 1, 2, 3].some((k) => existsSync(`/tmp/.X${n + k}-lock`) || existsSync(`/tmp/.X11-unix/X${n + k}`)));

const webdriver = new URL('../e2e/webdriver.mjs', import.meta.url).href;
// A script's display: it takes one from `n` on, says which and whose server it is, and keeps it
// until its standard input closes.
function takeDisplay(env) {
  const code = `const { ensureDisplay } = await import(${JSON.stringify(webdriver)});
    delete process.env.DISPLAY;
    const server = await ensureDisplay({ from: ${n} });
    console.log(JSON.stringify({ display: Number(process.env.DISPLAY.slice(1)), server: server.pid }));
    process.stdin.resume(); process.stdin.on('end', () => process.exit(0));`;
  const child = spawn(process.execPath, ['--input-type=module', '-e', code], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, DISPLAY: '', ...env },
  });
  const said = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l)));
    child.once('exit', (code) => reject(new Error(`the script ended (${code}) without a display`)));
  });
  return { child, said };
}

const lockHolder = (d) => {
  try {
    return Number(readFileSync(`/tmp/.X${d}-lock`, 'utf8').trim());
  } catch {
    return null;
  }
};

const { run, finish } = stepRunner();
const held = takeDisplay({ PATH: `${dir}:${process.env.PATH}`, CONTEST: String(n), MARK: mark, REAL_XVFB: real });
let first = null;
try {
  await run('two scripts that find one number free at once each get a display of their own', async () => {
    // The held-back script has found the number free and started its server.
    await waitUntil('the held-back server to start', () => existsSync(mark));
    first = takeDisplay({});
    const [a, b] = await Promise.all([first.said, held.said]);
    check(a.display === n, `the first script took :${a.display}, not :${n}`);
    check(b.display !== a.display, `both scripts took :${a.display}`);
    for (const s of [a, b]) check(lockHolder(s.display) === s.server, `:${s.display} is held by ${lockHolder(s.display)}, not by the script's server ${s.server}`);
  });
} finally {
  for (const c of [held, first]) c?.child.stdin.end();
  await sleep(200);
  rmSync(dir, { recursive: true, force: true });
}
finish('display');

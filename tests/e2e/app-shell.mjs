// The app shell in the real program: layouts, shortcuts, the settings page and tab bar, and the
// menus, dialogs, toasts and key dialog (through the design gallery's playground).
// Usage: node tests/e2e/app-shell.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
// Needs a display; without a session bus it runs itself again under a private one with an
// unlocked keyring, so that the key dialog reaches a real Secret Service.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickAt, needTools, pointerClick, readJson, sleep, startProgram, waitForValue } from './webdriver.mjs';

const [binary, shots] = process.argv.slice(2);
if (!binary) {
  console.error('usage: app-shell.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
if (!process.env.DBUS_SESSION_BUS_ADDRESS && !process.env.QLR_E2E_INNER) {
  needTools('dbus-run-session', 'gnome-keyring-daemon');
  const self = fileURLToPath(import.meta.url);
  const inner = `eval "$(printf e2e | gnome-keyring-daemon --unlock --components=secrets)"; exec node "$0" "$@"`;
  const r = spawnSync('dbus-run-session', ['--', 'sh', '-c', inner, self, ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, QLR_E2E_INNER: '1' },
  });
  process.exit(r.status ?? 1);
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const cases = [];
const test = (name, fn) => cases.push({ name, fn });
const assertEq = (got, want, what) => {
  if (JSON.stringify(got) !== JSON.stringify(want))
    throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
};
if (shots) mkdirSync(shots, { recursive: true });

// The web view only renders a frame for the driver's screenshot when something is changing:
// a tiny spinner in a corner keeps frames coming.
const NUDGE = `if (!document.getElementById('qlr-nudge')) { const d = document.createElement('div');
  d.id = 'qlr-nudge'; d.className = 'spinner';
  d.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;border-width:1px;opacity:0.02;pointer-events:none;z-index:2147483647';
  document.body.appendChild(d); }`;
async function shot(s, name) {
  if (!shots) return;
  await s.eval(NUDGE);
  writeFileSync(`${shots}/${name}.png`, await s.screenshot());
}

const find = async (s, css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
const click = async (s, css) => s.cmd('POST', `/element/${await find(s, css)}/click`, {});
const typeInto = async (s, css, text) => s.cmd('POST', `/element/${await find(s, css)}/value`, { text });
const keys = (s, ...seq) =>
  s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: seq.map(([type, value]) => ({ type, value })) }],
  });
const chord = (s, mod, key) => keys(s, ['keyDown', mod], ['keyDown', key], ['keyUp', key], ['keyUp', mod]);
const CTRL = '\uE009';
const ENTER = '\uE007';
const ESC = '\uE00C';
async function rightClick(s, css) {
  await s.eval(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })`, css);
  await pointerClick(s, { [ELEMENT]: await find(s, css) }, 0, 0, 2);
}
const resize = async (s, width, height) => {
  await s.cmd('POST', '/window/rect', { width, height });
  await s.waitFor(`return Math.abs(innerWidth - ${width}) < 40`);
  await sleep(250);
};
const text = (s, css) => s.eval(`return document.querySelector(arguments[0])?.textContent?.trim() ?? null`, css);
const toastText = (s) => s.eval(`return [...document.querySelectorAll('.toast .tx')].map((e) => e.textContent)`);
const invoke = `const [cmd, args, done] = arguments;
  window.__QLR__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`;

// ---- the app ----

test('boots past the splash into the layout of the window width', async (s) => {
  await s.waitFor(`return !document.querySelector('.splash') && !!document.querySelector('.app')`);
  assertEq(await text(s, '#app h1'), 'QLR Quillora', 'product name');
  await s.waitFor(`return document.querySelector('[data-platform]')?.textContent === 'linux'`);
  for (const [w, kind] of [[400, 'compact'], [900, 'medium'], [1320, 'expanded']]) {
    await resize(s, w, 820);
    const cls = await s.eval(`return document.querySelector('.app').className`);
    if (!cls.includes(kind)) throw new Error(`${w} px: ${cls}`);
    assertEq(!!(await s.eval(`return !!document.querySelector('.brand')`)), kind !== 'compact', `${kind} brand bar`);
    assertEq(!!(await s.eval(`return !!document.querySelector('.tabbar')`)), kind === 'compact', `${kind} tab bar`);
    assertEq(!!(await s.eval(`return !!document.querySelector('.app > .shell > .np')`)), kind === 'expanded', `${kind} now-playing column`);
    await shot(s, `layout-${kind}`);
  }
});

test('Ctrl+= shows "글자 105%" and Ctrl+0 goes back to 100%', async (s) => {
  await chord(s, CTRL, '=');
  await s.waitFor(`return [...document.querySelectorAll('.toast .tx')].some((e) => e.textContent === '글자 105%')`);
  await chord(s, CTRL, '0');
  await s.waitFor(`return [...document.querySelectorAll('.toast .tx')].some((e) => e.textContent === '글자 100%')`);
  assertEq((await toastText(s)).length, 1, 'one toast at a time');
});

test('Ctrl+, opens the settings page with its groups and folds; a fold opens and closes', async (s) => {
  await resize(s, 1320, 860);
  await chord(s, CTRL, ',');
  await s.waitFor(`return !!document.querySelector('[data-settings-page]')`);
  // The sections' code arrives in parts after the page itself: wait until the last group is drawn.
  const heads = await waitForValue('the settings groups',
    () => s.eval(`return [...document.querySelectorAll('.spage .ghead')].map((e) => e.textContent)`),
    (hs) => ['테마', '글자 크기', '라이브러리', '고급'].every((h) => hs.includes(h)));
  if (heads.includes('런닝머신')) throw new Error('treadmill group in the expanded layout');
  assertEq(await s.eval(`return !!document.querySelector('.spage [aria-label="뒤로"]')`), false, 'no back button when expanded');
  const folds = await waitForValue('the settings folds',
    () => s.eval(`return [...document.querySelectorAll('[data-fold]')].map((e) => e.dataset.fold)`), (fs) => fs.length >= 7);
  assertEq(folds, ['quick', 'transtab', 'sync', 'prompts', 'prov', 'mtkeys', 'sources'], 'folds');
  await click(s, '[data-fold="sources"]');
  assertEq(await s.eval(`return document.querySelector('[data-fold="sources"]').getAttribute('aria-expanded')`), 'true', 'open');
  assertEq(await s.eval(`return !!document.querySelector('[data-fold-body="sources"]')`), true, 'body');
  await shot(s, 'settings-expanded');
  await click(s, '[data-fold="sources"]');
  assertEq(await s.eval(`return !!document.querySelector('[data-fold-body="sources"]')`), false, 'closed');
});

test('a palette tile switches the tokens at once and writes the theme boot cache', async (s) => {
  await click(s, '[data-palette-tile="nord"]');
  await s.waitFor(`return document.documentElement.dataset.palette === 'nord'`);
  const boot = JSON.parse(await s.eval(`return localStorage.getItem('qlr-theme-boot')`));
  assertEq(boot.palette, 'nord', 'cached palette');
  if (!/--bg:\s*#(2e3440|eceff4)/.test(boot.css)) throw new Error(`cached css ${boot.css}`);
  await shot(s, 'settings-nord');
  await click(s, '[data-palette-tile="default"]');
  await s.waitFor(`return document.documentElement.dataset.palette === 'default'`);
  assertEq(await s.eval(`return document.documentElement.style.getPropertyValue('--bg')`), '', 'default palette clears tokens');
});

test('compact: the tab bar switches pages; "지금 재생" without a track toasts; the treadmill rows name the phone', async (s) => {
  await resize(s, 400, 800);
  await click(s, '[data-tab="library"]');
  assertEq(await s.eval(`return !!document.querySelector('[data-settings-page]')`), false, 'left settings');
  await click(s, '[data-tab="settings"]');
  await s.waitFor(`return !!document.querySelector('[data-settings-page]')`);
  assertEq(await s.eval(`return document.querySelector('[data-tab="settings"]').classList.contains('on')`), true, 'settings tab on');
  assertEq(await s.eval(`return !!document.querySelector('.spage [aria-label="뒤로"]')`), true, 'back button');
  const tm = await s.eval(`return document.querySelector('[data-group="treadmill"]')?.textContent ?? ''`);
  if (!tm.includes('(폰)') || tm.includes('런닝머신 화면')) throw new Error(`treadmill rows: ${tm}`);
  await shot(s, 'settings-compact');
  await click(s, '[data-tab="np"]');
  await s.waitFor(`return [...document.querySelectorAll('.toast .tx')].some((e) => e.textContent === '아직 재생 중인 곡이 없습니다')`);
  assertEq(await s.eval(`return !!document.querySelector('[data-settings-page]')`), true, 'page kept');
  await shot(s, 'tabbar-toast-compact');
  await resize(s, 900, 800);
  const tmMedium = await s.eval(`return document.querySelector('[data-group="treadmill"]')?.textContent ?? ''`);
  if (!tmMedium.includes('(태블릿)') || !tmMedium.includes('런닝머신 화면')) throw new Error(`medium treadmill rows: ${tmMedium}`);
  await shot(s, 'settings-medium');
});

// ---- menus, dialogs, toasts and the key dialog, on the design gallery's playground ----

test('gallery: a right click opens a popover at the pointer; a submenu shows "뒤로"; a switch keeps it open', async (s) => {
  await resize(s, 1320, 860);
  await s.eval(`location.hash = '#qlr-gallery'; location.reload();`);
  await s.waitFor(`return !!document.querySelector('#g-menu')`);
  await rightClick(s, '#g-menu');
  await s.waitFor(`return !!document.querySelector('.box.pop')`);
  // At the pointer: its top left there, or its bottom left when there is no room below.
  const [bx, by, bb, ex, ey] = await s.eval(`const b = document.querySelector('.box.pop').getBoundingClientRect();
    const e = document.querySelector('#g-menu').getBoundingClientRect();
    return [b.left, b.top, b.bottom, e.left + e.width / 2, e.top + e.height / 2]`);
  if (Math.abs(bx - ex) > 3 || (Math.abs(by - ey) > 3 && Math.abs(bb - ey) > 3))
    throw new Error(`popover at ${bx},${by}-${bb}, pointer ${ex},${ey}`);
  await shot(s, 'menu-popover');
  await click(s, '.box [role="switch"]');
  assertEq(await s.eval(`return document.querySelector('.box [role="switch"]').getAttribute('aria-checked')`), 'true', 'switch flipped, menu open');
  await s.eval(`[...document.querySelectorAll('.box .row')].find((b) => b.textContent.includes('하위 메뉴')).click()`);
  await s.waitFor(`return [...document.querySelectorAll('.box .row')].some((b) => b.textContent.includes('뒤로'))`);
  await keys(s, ['keyDown', ESC], ['keyUp', ESC]);
  await s.waitFor(`return !document.querySelector('.box')`);
});

test('gallery: in the compact layout the same menu is a bottom sheet', async (s) => {
  await resize(s, 400, 800);
  await rightClick(s, '#g-menu');
  await s.waitFor(`return !!document.querySelector('.box.sheet')`);
  await shot(s, 'menu-sheet-compact');
  // The dimmed scrim above the sheet closes it.
  await clickAt(s, 200, 20);
  await s.waitFor(`return !document.querySelector('.box')`);
  await resize(s, 1320, 860);
});

test('gallery: ask answered with Enter, cancelled with Escape; confirm with Enter is true', async (s) => {
  await click(s, '#g-ask');
  await s.waitFor(`return document.activeElement?.matches('.dlg input')`);
  assertEq(await s.eval(`const f = document.activeElement; return [f.value, f.selectionStart, f.selectionEnd]`), ['기본값', 0, 3], 'selected value');
  await shot(s, 'dialog-ask');
  // Typing replaces the selected text.
  await keys(s, ...[...'neo 1'].flatMap((c) => [['keyDown', c], ['keyUp', c]]), ['keyDown', ENTER], ['keyUp', ENTER]);
  await s.waitFor(`return document.querySelector('#g-answer').textContent === '"neo 1"'`).catch(async (e) => {
    throw new Error(`${e.message}; answer ${await text(s, '#g-answer')}, field ${await s.eval("return document.querySelector('.dlg input')?.value ?? '(closed)'")}`);
  });
  await click(s, '#g-ask');
  await s.waitFor(`return !!document.querySelector('.dlg')`);
  await keys(s, ['keyDown', ESC], ['keyUp', ESC]);
  await s.waitFor(`return document.querySelector('#g-answer').textContent === 'null' && !document.querySelector('.dlg')`);
  await click(s, '#g-confirm');
  await s.waitFor(`return !!document.querySelector('.dlg')`);
  await keys(s, ['keyDown', ENTER], ['keyUp', ENTER]);
  await s.waitFor(`return document.querySelector('#g-answer').textContent === 'true'`);
});

test('gallery: two toasts with the same key show one toast, updated in place', async (s) => {
  await click(s, '#g-toast');
  await s.waitFor(`return document.querySelectorAll('.toast').length === 1`);
  assertEq(await toastText(s), ['둘째 알림'], 'one toast');
  await shot(s, 'toast');
  await click(s, '#g-error');
  await s.waitFor(`return document.querySelector('.toast.error .tx')?.textContent === '재생 실패: network: timed out'`);
});

test('gallery: a key saved through the masked dialog reaches the keychain and the badge changes', async (s) => {
  await s.waitFor(`return document.querySelector('#g-badge').textContent === '키 없음'`);
  await click(s, '#g-key');
  await s.waitFor(`return document.activeElement?.matches('.dlg input[type="password"]')`);
  const msg = await text(s, '.dlg .msg');
  if (!msg.startsWith('받는 곳: www.discogs.com')) throw new Error(`help line: ${msg}`);
  await typeInto(s, '.dlg input', '  disc-e2e-token  ');
  await keys(s, ['keyDown', ENTER], ['keyUp', ENTER]);
  await s.waitFor(`return document.querySelector('#g-badge').textContent === '🔑 저장됨'`);
  assertEq(await toastText(s), ['키를 저장했습니다'], 'saved toast');
  assertEq(await s.run(invoke, 'secrets_status', { accounts: ['discogs'] }), { ok: ['own'] }, 'keychain');
  assertEq(await s.eval(`return document.body.innerHTML.includes('disc-e2e-token')`), false, 'key not shown back');
  // An empty key deletes it again.
  await click(s, '#g-key');
  await s.waitFor(`return !!document.querySelector('.dlg input')`);
  await keys(s, ['keyDown', ENTER], ['keyUp', ENTER]);
  await s.waitFor(`return document.querySelector('#g-badge').textContent === '키 없음'`);
  assertEq(await toastText(s), ['키를 지웠습니다'], 'cleared toast');
});

let passed = 0;
let failed = 0;
const { session } = await startProgram(binary);
try {
  for (const c of cases) {
    try {
      await c.fn(session);
      passed++;
      console.log(`ok - ${c.name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${c.name}\n  ${e.message}`);
      await shot(session, `failed-${passed + failed}`).catch(() => {});
    }
  }
} finally {
  await session.close();
}

// A setting changed just before the window closes is written by the close hook, not lost with
// the pending delayed write.
{
  const name = 'a settings change right before closing the window is on disk afterwards';
  const home = mkdtempSync(join(tmpdir(), 'qlr-e2e-close-'));
  const file = join(home, '.local/share/com.harrowmint.quillora/settings.json');
  try {
    const { session: s } = await startProgram(binary, { home });
    try {
      await s.waitFor(`return !document.querySelector('.splash') && !!document.querySelector('.app')`);
      await chord(s, CTRL, ',');
      await s.waitFor(`return !!document.querySelector('[data-palette-tile="dracula"]')`);
      // Let the write of the loaded settings pass, so only the click below is pending.
      await sleep(800);
      await click(s, '[data-palette-tile="dracula"]');
      await s.closeWindow();
      await waitForValue('the palette in settings.json', () => readJson(file), (st) => st?.palette === 'dracula', { show: (st) => st?.palette });
    } finally {
      await s.close();
    }
    const saved = readJson(file) ?? {};
    assertEq(saved.palette, 'dracula', 'saved palette');
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}\n  ${e.message}`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

console.log(`app shell e2e: ${passed} passed, ${failed} failed`);
// A run with no case checked nothing: a failure, not a pass.
process.exit(failed || !passed ? 1 : 0);

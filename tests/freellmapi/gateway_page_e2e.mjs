// The quick-start fold of the settings page in the real program, used as a person would, against
// the fake gateway run as a process on this computer: the gateway shows as running here; connect
// stores its key and puts its services into both service lists; importing shows the gateway's
// address before any key is sent; off takes the services out again. With the gateway gone the
// row offers the remote form, which connects to a gateway at another address. Screenshots of each
// state at the three widths go to the screenshot folder. A quick key row is saved, tested against
// the fake AI service its provider points at, and deleted again.
// Usage: node gateway_page_e2e.mjs PROGRAM FAKE-GATEWAY FAKE-AI [SCREENSHOT-DIR]
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cannotRun, check, dataDirOf, requireDriverAndDisplay, sleep, startFakeProcess, startProgram, stepRunner, WAIT_MS } from '../e2e/webdriver.mjs';

const [binary, fakeBinary, fakeAiBinary, shots] = process.argv.slice(2);
if (!binary || !fakeBinary || !fakeAiBinary) {
  console.error('usage: gateway_page_e2e.mjs PROGRAM FAKE-GATEWAY FAKE-AI [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();
if (shots && spawnSync('sh', ['-c', 'command -v import']).status !== 0) cannotRun('imagemagick (import) is missing for the screenshots');

const { run, fail, finish } = stepRunner();

const CONNECTED = '✅ 연결했습니다 — 번역·AI 질의 순서에 들어갔습니다(키 넣은 곳 다음, Kilo 앞)';
const AI_GW = 'prov:freellmapi:auto';
const TR_GW = 'prov:freellmapi:auto:cindral-translate';
const GA = 'prov:googleai:gemma-4-31b-it';
// Synthetic key-shaped texts, never printed.
const GOOGLE_KEY = `AIza${'Q'.repeat(35)}`;
const OPENROUTER_KEY = `sk-or-v1-${'7'.repeat(40)}`;
const NVIDIA_KEY = `nvapi-${randomBytes(18).toString('hex')}`;
const NV = 'prov:nvidia:google/gemma-4-31b-it';

const home = mkdtempSync(join(tmpdir(), 'qlr-gateway-page-'));
const data = dataDirOf(home);
const configDir = join(home, '.config/FreeLLMAPI');
mkdirSync(configDir, { recursive: true });
// The NVIDIA provider answers from a fake that takes one key; the other services are never
// asked here, so nothing reaches a real service.
const nvFake = startFakeProcess(fakeAiBinary, ['keyed']);
nvFake.child.stdin.write(`${NVIDIA_KEY}\n`);
const nvBase = await nvFake.base;
writeFileSync(
  join(data, 'settings.json'),
  JSON.stringify({
    aiProviders: [
      { id: 'nvidia', name: 'NVIDIA NIM', baseUrl: nvBase, models: ['google/gemma-4-31b-it'] },
      { id: 'llm7', name: 'LLM7', baseUrl: 'https://api.llm7.io/v1', models: ['fast'], free: true },
    ],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: ['prov:llm7:fast'],
    transServices: ['google'],
    aiAutoPromptId: '',
  }),
);

const local = startFakeProcess(fakeBinary, [join(configDir, 'config.json')]);
const localBase = await local.base;
let remote = null;

const CTRL = '\uE009';
const chord = (s, key) =>
  s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [['keyDown', CTRL], ['keyDown', key], ['keyUp', key], ['keyUp', CTRL]].map(([type, value]) => ({ type, value })) }],
  });
const NUDGE = `if (!document.getElementById('qlr-nudge')) { const d = document.createElement('div');
  d.id = 'qlr-nudge'; d.className = 'spinner';
  d.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;border-width:1px;opacity:0.02;pointer-events:none;z-index:2147483647';
  document.body.appendChild(d); }`;
const invoke = (s, cmd, args) =>
  s.run(`const [cmd, args, done] = arguments; window.__QLR__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`, cmd, args);
const settingsOf = (s) => s.eval(`return JSON.parse(JSON.stringify(window.__qlrAi.settings.s))`);
const gw = (s) =>
  s.eval(`const g = document.querySelector('[data-gateway]');
    return g && { state: g.dataset.gateway, word: g.querySelector('[data-gw-word]')?.textContent ?? '',
      text: g.textContent, msg: g.querySelector('[data-gw-msg]')?.textContent ?? '',
      buttons: [...g.querySelectorAll('[data-gw-btn]')].map((b) => b.textContent.trim()) }`);
const press = (s, kind) => s.eval(`document.querySelector('[data-gw-btn="${kind}"]').click()`);
const waitGateway = (s, state, msg = '') =>
  s.waitFor(`const g = document.querySelector('[data-gateway]');
    return !!g && g.dataset.gateway === ${JSON.stringify(state)} && (g.querySelector('[data-gw-msg]')?.textContent ?? '').includes(${JSON.stringify(msg)})`, WAIT_MS);
const gatewayCalls = async (base) => (await (await fetch(`${base}/__calls`)).json()).map(String);
const keyPosts = async (base) => (await gatewayCalls(base)).filter((c) => c === 'POST /api/keys').length;

/** A change of layout draws the settings page anew, with every fold closed. */
async function ensureOpen(s, folds) {
  await s.waitFor(`return !!document.querySelector('[data-fold="quick"]')`, WAIT_MS);
  for (const f of folds) {
    await s.eval(`const b = document.querySelector('[data-fold="${f}"]'); if (b.getAttribute('aria-expanded') !== 'true') b.click();`);
    await s.waitFor(`return !!document.querySelector('[data-fold-body="${f}"]')`, WAIT_MS);
  }
  if (folds.includes('quick')) await s.waitFor(`return !!document.querySelector('[data-gateway]')`, WAIT_MS);
}

async function shoot(s, name, { target = '[data-gateway]', block = 'center', folds = ['quick'] } = {}) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const [size, width, height] of [['compact', 400, 820], ['medium', 900, 820], ['expanded', 1320, 860]]) {
    await s.cmd('POST', '/window/rect', { width, height });
    await sleep(700);
    await ensureOpen(s, folds);
    await s.eval(`document.querySelector(${JSON.stringify(target)})?.scrollIntoView({ block: ${JSON.stringify(block)} }); ${NUDGE}`);
    await sleep(500);
    const r = await s.cmd('GET', '/window/rect');
    const file = join(shots, `gateway-${name}-${size}.png`);
    const grab = spawnSync('import', ['-display', process.env.DISPLAY, '-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '+repage', file]);
    if (grab.status !== 0) writeFileSync(file, await s.screenshot());
  }
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await sleep(700);
  await ensureOpen(s, ['quick']);
}

let prog = null;
try {
  prog = await startProgram(binary, { home });
  const s = prog.session;
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor('return !!window.__qlrAi && window.__qlrAi.settings.loaded', WAIT_MS);
  // A key of this app that the gateway lacks, so there is something to import.
  check((await invoke(s, 'secret_save', { account: 'aiprov:googleai', key: GOOGLE_KEY })).ok === null, 'the googleai key was not stored');
  await chord(s, ',');
  await s.waitFor(`return !!document.querySelector('[data-settings-page]')`, WAIT_MS);
  await s.eval(`document.querySelector('[data-fold="quick"]').click()`);

  await run('the quick start shows the gateway as running here, with the rows of the group after it', async () => {
    await waitGateway(s, 'running');
    const g = await gw(s);
    check(g.word === '켜져 있음', `word ${g.word}`);
    check(g.text.includes('이 컴퓨터에서 공유기가 켜져 있습니다(키 1곳).'), g.text);
    check(JSON.stringify(g.buttons) === JSON.stringify(['🔌 연결', '🖥️ 공유기 화면 열기 ↗']), JSON.stringify(g.buttons));
    const rows = await s.eval(`return [...document.querySelector('[data-group="번역 · AI"]').querySelectorAll(':scope > .rows > .r .rl, :scope > .rows > [data-fold] .rl')].map((e) => e.textContent)`);
    const want = ['🚀 빠른 시작 — 무료 AI', '번역 서비스', '가사 · 댓글 · 팩트 따로', '번역은 하나만 보기', 'AI 서비스', 'AI 답 보기', '곡이 바뀌면 자동으로 묻기'];
    check(JSON.stringify(rows) === JSON.stringify(want), `rows ${JSON.stringify(rows)}`);
    const google = await s.eval(`return document.querySelector('[data-quick="googleai"]').textContent`);
    check(google.includes('✅ 연결됨') && !!(await s.eval(`return !!document.querySelector('[data-quick="googleai"] [data-delete]')`)), 'the googleai row shows its key');
  });
  await shoot(s, 'running');
  await shoot(s, 'quick-top', { target: '[data-fold="quick"]', block: 'start' });

  await run('a tab gets its own translation list from the common one, and back', async () => {
    await ensureOpen(s, ['transtab']);
    await s.eval(`[...document.querySelectorAll('[data-trans-tab="lyrics"] button')].find((b) => b.textContent === '따로').click()`);
    await s.waitFor(`return document.querySelector('[data-fold="transtab"] .rv')?.textContent === '가사 따로'`, WAIT_MS);
    const st = await settingsOf(s);
    check(JSON.stringify(st.transByTab?.lyrics) === JSON.stringify(st.transServices), `own list ${JSON.stringify(st.transByTab)}`);
    check((await s.eval(`return document.querySelector('[data-trans-tab="lyrics"] .pick')?.title`)) === '가사 번역 서비스 고르기', 'no list button for the tab');
    await shoot(s, 'tabs', { target: '[data-transtab]', folds: ['transtab'] });
    await ensureOpen(s, ['transtab']);
    await s.eval(`[...document.querySelectorAll('[data-trans-tab="lyrics"] button')].find((b) => b.textContent === '공통').click()`);
    await s.waitFor(`return document.querySelector('[data-fold="transtab"] .rv')?.textContent === '모두 공통'`, WAIT_MS);
    await s.eval(`document.querySelector('[data-fold="transtab"]').click()`);
  });

  await run('a key copied elsewhere fills its empty row when the window comes back', async () => {
    await invoke(s, 'plugin:clipboard-manager|write_text', { text: ` ${OPENROUTER_KEY}\n` });
    await s.eval(`window.dispatchEvent(new Event('focus'))`);
    await s.waitFor(`return document.querySelector('[data-quick="openrouter"]').textContent.includes('📋 클립보드에서 키를 찾았습니다 — 저장을 누르세요')`, WAIT_MS);
    const same = await s.eval(`return document.querySelector('[data-quick="openrouter"] input').value === arguments[0]`, OPENROUTER_KEY);
    check(same, 'the openrouter input does not hold the copied key');
    // Not saved: a save would test the key against the real service.
    await s.eval(`const i = document.querySelector('[data-quick="openrouter"] input'); i.value = ''; i.dispatchEvent(new Event('input', { bubbles: true }));`);
  });

  await run('a quick key pasted and saved is tested and ordered; deleting it asks first and takes it out', async () => {
    const row = '[data-quick="nvidia"]';
    const msg = (words) => s.waitFor(`return !!document.querySelector('${row}')?.textContent.includes(${JSON.stringify(words)})`, WAIT_MS);
    await s.eval(`document.querySelector('${row} [data-save]').click()`);
    await msg('키를 붙여넣은 뒤 저장하세요');
    await s.eval(`const i = document.querySelector('${row} input'); i.value = arguments[0]; i.dispatchEvent(new Event('input', { bubbles: true }));`, ` ${NVIDIA_KEY} `);
    await s.eval(`document.querySelector('${row} [data-save]').click()`);
    await msg('✅ 시험: ');
    await msg('✅ 연결됨');
    check(nvFake.requests().includes('chat model=google/gemma-4-31b-it auth=ok'), 'the saved key was not tested with the trimmed key');
    check((await s.eval(`return document.querySelector('${row} input').value`)) === '', 'the input kept the key');
    // Two quick services now hold a key (Google and NVIDIA): the tip goes.
    await s.waitFor(`return !document.querySelector('[data-quick-start] .tip')`, WAIT_MS);
    let st = await settingsOf(s);
    check(st.aiServices[0] === NV || st.aiServices[1] === NV, `aiServices ${JSON.stringify(st.aiServices)}`);
    await shoot(s, 'quick-keyed', { target: row });
    await s.waitFor(`return !!document.querySelector('${row} [data-delete]')`, WAIT_MS);
    await s.eval(`document.querySelector('${row} [data-delete]').click()`);
    await s.waitFor(`return document.querySelector('.dlg')?.textContent.includes('이 서비스의 키를 지우고 AI·번역 목록에서 뺄까요?')`, WAIT_MS);
    await s.eval(`document.querySelector('.dlg .btn.primary').click()`);
    await msg('지웠습니다');
    await msg('키 없음');
    await s.waitFor(`return !!document.querySelector('[data-quick-start] .tip')`, WAIT_MS);
    st = await settingsOf(s);
    check(!st.aiServices.includes(NV) && !st.transServices.includes(NV), `lists ${JSON.stringify([st.aiServices, st.transServices])}`);
    check(!nvFake.requests().join('\n').includes(NVIDIA_KEY), 'the key is in the fake’s output');
  });

  await run('connect stores the gateway key and puts its services into both lists', async () => {
    await press(s, 'connect');
    await waitGateway(s, 'inuse', CONNECTED);
    const st = await settingsOf(s);
    check(st.flaOn === true && st.flaBase === localBase, `flaOn ${st.flaOn}, flaBase ${st.flaBase}`);
    // After the services with the user's own keys (the stored Google key), before the free ones.
    check(JSON.stringify(st.aiServices) === JSON.stringify([GA, AI_GW, 'prov:llm7:fast']), `aiServices ${JSON.stringify(st.aiServices)}`);
    check(JSON.stringify(st.transServices) === JSON.stringify([GA, TR_GW, 'google']), `transServices ${JSON.stringify(st.transServices)}`);
    const p = st.aiProviders.find((x) => x.id === 'freellmapi');
    check(p?.baseUrl === `${localBase}/v1`, `provider ${JSON.stringify(p)}`);
    const keys = await invoke(s, 'secrets_status', { accounts: ['aiprov:freellmapi'] });
    check(keys.ok?.[0] === 'own', `key status ${JSON.stringify(keys)}`);
    // The gateway's keys: its groq key and the keyless entry the connect adds. The count comes
    // from the status read after the connect, which may land a moment after the row turned.
    await s.waitFor(`return document.querySelector('[data-gw-word]')?.textContent === '✅ 사용 중 · 키 2곳'`, WAIT_MS).catch(() => {});
    const g = await gw(s);
    check(g.word === '✅ 사용 중 · 키 2곳', `word ${g.word}`);
    check(JSON.stringify(g.buttons) === JSON.stringify(['🔑 키 1곳 옮기기', '🖥️ 공유기 화면 열기 ↗', '끄기']), JSON.stringify(g.buttons));
    const aiRow = await s.eval(`return [...document.querySelectorAll('[data-group="번역 · AI"] .r.nav')].find((r) => r.querySelector('.rl').textContent === 'AI 서비스').querySelector('.rv').textContent`);
    check(aiRow.split(', ').length === 3, `AI 서비스 row ${aiRow}`);
    check((await gatewayCalls(localBase)).includes('POST /api/profiles'), 'no translation profile was made');
  });
  await shoot(s, 'in-use');

  await run('import shows the gateway address first, then copies the key', async () => {
    await press(s, 'import');
    await s.waitFor(`return !!document.querySelector('.dlg')`, WAIT_MS);
    const dlg = await s.eval(`return document.querySelector('.dlg').textContent`);
    check(dlg.includes(localBase) && dlg.includes('googleai'), `dialog ${dlg}`);
    // The connect may have added the gateway's own keyless entry; nothing more until the confirm.
    const posted = await keyPosts(localBase);
    await sleep(1000);
    check((await keyPosts(localBase)) === posted, 'a key was sent before the confirm');
    await shoot(s, 'import-confirm', { target: '.dlg' });
    await s.eval(`document.querySelector('.dlg .btn.primary').click()`);
    await waitGateway(s, 'inuse', '✅ 옮겼습니다: google');
    check((await keyPosts(localBase)) === posted + 1, 'the key was not sent');
    await s.waitFor(`return document.querySelector('[data-gw-word]')?.textContent === '✅ 사용 중 · 키 3곳'`, WAIT_MS);
    check(!(await s.eval(`return !!document.querySelector('[data-gw-btn="import"]')`)), 'the import button stayed with nothing left to import');
  });

  await run('off takes both services out and keeps the address and the provider', async () => {
    await press(s, 'off');
    await waitGateway(s, 'running', '껐습니다 — 순서에서 뺐습니다');
    const st = await settingsOf(s);
    check(st.flaOn === false && st.flaBase === localBase, `flaOn ${st.flaOn}, flaBase ${st.flaBase}`);
    const lists = JSON.stringify([st.aiServices, st.transServices]);
    check(lists === JSON.stringify([[GA, 'prov:llm7:fast'], [GA, 'google']]), lists);
    check(st.aiProviders.some((x) => x.id === 'freellmapi'), 'the provider record went');
  });

  await run('with no gateway here the row offers the remote form, which connects to another address', async () => {
    local.stop();
    await sleep(500);
    await s.eval(`document.querySelector('[data-fold="quick"]').click()`);
    await ensureOpen(s, ['quick']);
    await waitGateway(s, 'none');
    const g = await gw(s);
    check(JSON.stringify(g.buttons) === JSON.stringify(['다른 기기의 것 쓰기']), `buttons ${JSON.stringify(g.buttons)} (no install on this platform)`);
    await press(s, 'remote');
    await s.waitFor(`return !!document.querySelector('[data-gw-remote]')`, WAIT_MS);
    remote = startFakeProcess(fakeBinary);
    // Another address for this computer: the gateway counts as remote and is only pinged.
    const port = new URL(await remote.base).port;
    const typed = `http://127.1:${port}/v1/`;
    const fill = (i, v) => s.eval(`const f = document.querySelectorAll('[data-gw-remote] input')[${i}]; f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`, v);
    await fill(0, typed);
    await shoot(s, 'none-remote-form');
    await press(s, 'remote-connect');
    await waitGateway(s, 'none', '❌ 통합 키(freellmapi-…)를 넣어 주세요');
    await fill(1, ' freellmapi-synthetic-key ');
    await press(s, 'remote-connect');
    await waitGateway(s, 'inuse', CONNECTED);
    check(!(await s.eval(`return !!document.querySelector('[data-gw-remote]')`)), 'the remote form stayed open');
    const st = await settingsOf(s);
    check(st.flaBase === `http://127.1:${port}` && st.aiServices[1] === AI_GW, JSON.stringify([st.flaBase, st.aiServices]));
    // The status read after the connect reports the remote gateway and its address.
    const shown = JSON.stringify(`· http://127.1:${port}`);
    await s.waitFor(`return !!document.querySelector('[data-gateway]')?.textContent.includes(${shown})`, WAIT_MS);
    const inUse = await gw(s);
    check(JSON.stringify(inUse.buttons) === JSON.stringify(['🖥️ 공유기 화면 열기 ↗', '끄기']), `buttons ${JSON.stringify(inUse.buttons)}`);
  });
  await shoot(s, 'in-use-remote');
} catch (e) {
  fail('the program starts and shows the quick start', e);
} finally {
  if (prog) {
    await prog.session.closeWindow();
    await prog.session.close().catch(() => {});
  }
  local.stop();
  remote?.stop();
  nvFake.stop();
  rmSync(home, { recursive: true, force: true });
}
finish('gateway page e2e');

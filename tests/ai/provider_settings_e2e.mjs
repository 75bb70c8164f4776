// The provider and translation key folds of the settings page in the real program, with a real
// Secret Service (a keyring of its own on a bus of its own) and two keyed fake AI services as
// processes. A provider added from the catalogue gets its address and a key through the masked
// dialog, lists its models from its server (refused without the key) and tests them; a key
// pasted into its quick row is saved, tested (a refused one stays saved) and reorders both
// lists; after a restart the keychain still holds the keys; deleting the provider takes its
// services and its key with it; the DeepL row keeps its key the same way. The keys are made up
// per run and must never show in the page, the settings file or the fakes' output. Screenshots
// of both folds at the three widths go to the screenshot folder.
// Usage: node provider_settings_e2e.mjs PROGRAM FAKE-AI [SCREENSHOT-DIR]
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  check,
  clickText,
  dataDirOf,
  readJson,
  requireDriverAndDisplay,
  saveWindowShot,
  sleep,
  startFakeProcess,
  startProgram,
  stepRunner,
  WAIT_MS,
  waitForValue,
} from '../e2e/webdriver.mjs';

const [binary, fakeBinary, shots] = process.argv.slice(2);
if (!binary || !fakeBinary) {
  console.error('usage: provider_settings_e2e.mjs PROGRAM FAKE-AI [SCREENSHOT-DIR]');
  process.exit(2);
}
await requireDriverAndDisplay();

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Made up for this run only; never printed.
const made = (prefix) => `${prefix}${randomBytes(18).toString('hex')}`;
const KEYS = { groq: made('gsk_e2e'), nvidia: made('nvapi-e2e'), deepl: `${made('e2e')}:fx` };
const secretIn = (text) => Object.values(KEYS).some((k) => String(text).includes(k));

const groqFake = startFakeProcess(fakeBinary, ['keyed']);
const nvFake = startFakeProcess(fakeBinary, ['keyed']);
groqFake.child.stdin.write(`${KEYS.groq}\n`);
nvFake.child.stdin.write(`${KEYS.nvidia}\n`);
const [groqBase, nvBase] = await Promise.all([groqFake.base, nvFake.base]);

const NV = 'prov:nvidia:google/gemma-4-31b-it';
const home = mkdtempSync(join(tmpdir(), 'qlr-prov-e2e-'));
const data = dataDirOf(home);
const settingsFile = join(data, 'settings.json');
// The NVIDIA provider already points at its fake; every other preset stays unused, and the free
// gateway is off, so nothing can reach a real service.
writeFileSync(
  settingsFile,
  JSON.stringify({
    aiProviders: [
      { id: 'nvidia', name: 'NVIDIA NIM', baseUrl: nvBase, models: ['google/gemma-4-31b-it'] },
      { id: 'freefake', name: 'Free Fake', baseUrl: groqBase, models: ['m'], free: true },
    ],
    freeSeeded: ['kilo', 'llm7', 'pollinations'],
    kiloFree: false,
    aiServices: ['prov:freefake:m'],
    transServices: ['google'],
    aiAutoPromptId: '',
  }),
);
const readSettings = () => readJson(settingsFile) ?? {};
const settingsUntil = (what, test) =>
  waitForValue(
    `settings.json to show ${what}`,
    readSettings,
    (st) => {
      try {
        return test(st);
      } catch {
        return false; // a test reading a list that is not written yet
      }
    },
    { show: (st) => ({ ai: st.aiServices, trans: st.transServices }) },
  );

const CTRL = '\uE009';
const chord = (s, key) =>
  s.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [['keyDown', CTRL], ['keyDown', key], ['keyUp', key], ['keyUp', CTRL]].map(([type, value]) => ({ type, value })) }],
  });
const find = async (s, css) => (await s.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
/** Types into the field as a keyboard would (not through a script), after emptying it. */
async function typeInto(s, css, text) {
  const el = await find(s, css);
  await s.cmd('POST', `/element/${el}/clear`, {});
  await s.cmd('POST', `/element/${el}/value`, { text });
}
const provRow = (id) => `[data-provider="${id}"]`;
const clickIn = (s, scope, words) => clickText(s, `${scope} button`, words);
const toastSeen = (s, text) => s.waitFor(`return [...document.querySelectorAll('.toast .tx')].some((e) => e.textContent === ${JSON.stringify(text)})`, WAIT_MS);
const dialogTitle = (s) => s.waitFor(`return document.querySelector('.dlg h2')?.textContent`, WAIT_MS);
const clickDialog = (s, label) => clickText(s, '.dlg .btns button', label);
const dialogGone = (s) => s.waitFor(`return !document.querySelector('.dlg')`, WAIT_MS);

async function openFold(s, id) {
  if (!(await s.eval(`return !!document.querySelector('[data-settings-page]')`))) {
    const compact = await s.eval(`return !!document.querySelector('[data-tab="settings"]')`);
    if (compact) await s.eval(`document.querySelector('[data-tab="settings"]').click()`);
    else await chord(s, ',');
    await s.waitFor(`return !!document.querySelector('[data-settings-page]')`, WAIT_MS);
  }
  await s.waitFor(`const f = document.querySelector('[data-fold="${id}"]'); if (!f) return false;
    if (f.getAttribute('aria-expanded') !== 'true') f.click(); return !!document.querySelector('[data-fold-body="${id}"]');`, WAIT_MS);
}
async function openProvider(s, id) {
  await s.waitFor(`const h = document.querySelector('${provRow(id)} .head'); if (!h) return false;
    if (h.getAttribute('aria-expanded') !== 'true') h.click(); return !!document.querySelector('${provRow(id)} .body');`, WAIT_MS);
}
/** The masked key dialog: its field hides what is typed; the key is typed, then saved. */
async function saveKeyThroughDialog(s, scope, buttonWords, key) {
  await clickIn(s, scope, buttonWords);
  await s.waitFor(`return document.querySelector('.dlg .field')?.type === 'password'`, WAIT_MS);
  check((await s.eval(`return document.querySelector('.dlg .field').value`)) === '', 'the key dialog opened with something in its field');
  await typeInto(s, '.dlg .field', key);
  await clickDialog(s, '저장');
  await dialogGone(s);
  await toastSeen(s, '키를 저장했습니다');
}
const chipResult = (s, id, model) =>
  s.eval(`const box = [...document.querySelectorAll('${provRow(id)} .chipbox')].find((b) => b.querySelector('.mid')?.textContent === ${JSON.stringify(model)});
    const r = box?.querySelector('.res'); return r ? { text: r.textContent, bad: r.classList.contains('bad') } : null;`);
const chipButton = (s, id, model, label) =>
  s.waitFor(`const box = [...document.querySelectorAll('${provRow(id)} .chipbox')].find((b) => b.querySelector('.mid')?.textContent === ${JSON.stringify(model)});
    const b = box && [...box.querySelectorAll('button')].find((x) => x.textContent.trim() === ${JSON.stringify(label)} || x.title === ${JSON.stringify(label)});
    if (!b) return false; b.click(); return true;`, WAIT_MS);
const chipIds = (s, id) => s.eval(`return [...document.querySelectorAll('${provRow(id)} .mid')].map((m) => m.textContent)`);
const meta = (s, id) => s.eval(`return document.querySelector('${provRow(id)} .head .meta')?.textContent ?? null`);
const keyStatusOf = (s, accounts) =>
  s.run(`const [accounts, done] = arguments; window.__qlrAi.bridge.secretsStatus(accounts).then(done, (e) => done('error: ' + e));`, accounts);

/** Nothing the page holds (markup, field values) may contain a key. */
async function noKeyInPage(s) {
  const page = await s.eval(`return document.documentElement.outerHTML + '\\n' + [...document.querySelectorAll('input, textarea')].map((f) => f.value).join('\\n')`);
  check(!secretIn(page), 'a key shows in the page');
}

async function shootFold(s, fold, name, target) {
  if (!shots) return;
  for (const [w, label] of [[400, 'compact'], [900, 'medium'], [1320, 'expanded']]) {
    await s.cmd('POST', '/window/rect', { width: w, height: 860 });
    await s.waitFor(`return Math.abs(innerWidth - ${w}) < 40`, WAIT_MS);
    await openFold(s, fold);
    // An open provider stays open when the layout changes under it.
    if (target.startsWith('[data-provider')) check(await s.eval(`return !!document.querySelector('${target} .body')`), `${target} closed at ${w} px`);
    await s.eval(`document.querySelector(arguments[0])?.scrollIntoView({ block: 'start' })`, target);
    await sleep(500);
    await saveWindowShot(s, shots, `${name}-${label}`);
  }
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
}

const { run, fail, finish } = stepRunner();
let prog = null;
const start = async () => {
  prog = await startProgram(binary, { home });
  const s = prog.session;
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor('return !!window.__qlrAi && window.__qlrAi.settings.loaded', WAIT_MS);
  return s;
};

try {
  let s = await start();

  await run('a provider added from the catalogue gets its address and a key through the masked dialog', async () => {
    await openFold(s, 'prov');
    await clickText(s, '[data-fold-body="prov"] button', '프로바이더 추가');
    await s.waitFor(`return [...document.querySelectorAll('[role="menuitem"]')].some((e) => e.textContent.includes('직접 입력 (OpenAI 호환 API)'))`, WAIT_MS);
    const offered = await s.eval(`return [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent.trim())`);
    check(!offered.some((l) => l.startsWith('NVIDIA NIM')), `NVIDIA is offered again: ${offered}`);
    check(offered.some((l) => l.includes('로컬 LLM — 이 컴퓨터의 서버')), `no local server entry: ${offered}`);
    await clickText(s, '[role="menuitem"]', 'Groq — 무료 등급 · 분당 횟수 제한');
    await s.waitFor(`return !!document.querySelector('${provRow('groq')} .body')`, WAIT_MS);
    check((await meta(s, 'groq')) === '2개 모델 · 키 없음', `groq row: ${await meta(s, 'groq')}`);
    check(await s.eval(`return !!document.querySelector('${provRow('groq')} .guide')`), 'no key guide box without a key');
    await shootFold(s, 'prov', 'prov-nokey', provRow('groq'));
    await typeInto(s, `${provRow('groq')} .fld:nth-of-type(2) input`, groqBase);
    await s.eval(`document.querySelector('${provRow('groq')} .fld:nth-of-type(2) input').dispatchEvent(new Event('change', { bubbles: true }))`);
    await settingsUntil('the Groq address', (st) => st.aiProviders?.find((p) => p.id === 'groq')?.baseUrl === groqBase);

    // Without a key its server refuses the list: an error toast with the context, no dialog.
    await clickIn(s, provRow('groq'), '📥 목록 불러오기');
    const refused = await s.waitFor(`return [...document.querySelectorAll('.toast.error .tx')].map((e) => e.textContent).find((t) => t.startsWith('모델 목록: '))`, WAIT_MS);
    check(refused.includes('Invalid API key') && (await s.eval(`return !document.querySelector('.dlg')`)), `refused list: ${refused}`);
    check(groqFake.requests().includes('models auth=none'), `the list went with a key: ${groqFake.requests()}`);

    await saveKeyThroughDialog(s, provRow('groq'), '🔑 키 저장', KEYS.groq);
    await s.waitFor(`return document.querySelector('${provRow('groq')} .head .meta')?.textContent === '2개 모델 · 🔑 저장됨'`, WAIT_MS);
    check(await s.eval(`return !document.querySelector('${provRow('groq')} .guide')`), 'the key guide box stays with a key');
    check(await s.eval(`return [...document.querySelectorAll('${provRow('groq')} button')].some((b) => b.textContent.trim() === '키 삭제')`), 'no "키 삭제" for the own key');
    // Opening the dialog again shows nothing of the saved key.
    await clickIn(s, provRow('groq'), '🔑 키 저장');
    await s.waitFor(`return document.querySelector('.dlg .field')?.type === 'password'`, WAIT_MS);
    check((await s.eval(`return document.querySelector('.dlg .field').value`)) === '', 'the saved key is shown back');
    await noKeyInPage(s);
    await clickDialog(s, '취소');
    await dialogGone(s);
  });

  await run('its models are listed from its server with the key, and only new kept lines are added', async () => {
    await clickIn(s, provRow('groq'), '📥 목록 불러오기');
    check((await dialogTitle(s)) === 'Groq — 서버의 모델 3개', `dialog ${await dialogTitle(s)}`);
    const offered = await s.eval(`return document.querySelector('.dlg textarea.field').value`);
    check(offered === 'fake/alpha\nfake/beta\nfake/broken', `offered ${JSON.stringify(offered)}`);
    check((await s.eval(`return document.querySelector('.dlg .msg')?.textContent`)) === '추가할 모델만 남기고 저장하세요 (한 줄에 하나)', 'dialog message');
    await s.eval(`const f = document.querySelector('.dlg textarea.field'); f.value = 'fake/alpha\\n  fake/broken  \\n\\nfake/alpha'; f.dispatchEvent(new Event('input', { bubbles: true }));`);
    await clickDialog(s, '추가');
    await dialogGone(s);
    await s.waitFor(`return [...document.querySelectorAll('${provRow('groq')} .mid')].length === 4`, WAIT_MS);
    const ids = await chipIds(s, 'groq');
    check(JSON.stringify(ids) === JSON.stringify(['llama-3.3-70b-versatile', 'openai/gpt-oss-120b', 'fake/alpha', 'fake/broken']), `chips ${ids}`);
    check(groqFake.requests().includes('models auth=ok'), `the model list went without the key: ${groqFake.requests()}`);
    // Asked again, only the line left out is new.
    await clickIn(s, provRow('groq'), '📥 목록 불러오기');
    check((await dialogTitle(s)) === 'Groq — 서버의 모델 3개', 'second dialog');
    check((await s.eval(`return document.querySelector('.dlg textarea.field').value`)) === 'fake/beta', 'second offer');
    await clickDialog(s, '추가');
    await dialogGone(s);
    await clickIn(s, provRow('groq'), '📥 목록 불러오기');
    await toastSeen(s, '새 모델이 없습니다');
    check(await s.eval(`return !document.querySelector('.dlg')`), 'a dialog opened with nothing new');
  });

  await run('a model test shows "✓ {}s — OK", a failing one the error after "✗ " marked bad', async () => {
    await chipButton(s, 'groq', 'fake/alpha', '시험');
    await s.waitFor(`return /^✓ \\d+\\.\\ds — OK$/.test([...document.querySelectorAll('${provRow('groq')} .chipbox')].find((b) => b.querySelector('.mid')?.textContent === 'fake/alpha')?.querySelector('.res')?.textContent ?? '')`, WAIT_MS);
    check(!(await chipResult(s, 'groq', 'fake/alpha')).bad, 'a good result marked bad');
    await chipButton(s, 'groq', 'fake/broken', '시험');
    await s.waitFor(`return ([...document.querySelectorAll('${provRow('groq')} .chipbox')].find((b) => b.querySelector('.mid')?.textContent === 'fake/broken')?.querySelector('.res')?.textContent ?? '').startsWith('✗ ')`, WAIT_MS);
    const broken = await chipResult(s, 'groq', 'fake/broken');
    check(broken.bad && broken.text.includes('model fake/broken is not served here'), `broken ${JSON.stringify(broken)}`);
    check(!secretIn(broken.text), 'the error names the key');
    check(groqFake.requests().includes('chat model=fake/alpha auth=ok'), 'the test went without the key');
  });

  await run('the chips put a keyed model into the AI and translation lists before the free services', async () => {
    await chipButton(s, 'groq', 'fake/alpha', 'AI');
    await chipButton(s, 'groq', 'fake/beta', '번역');
    await settingsUntil('the chips’ services', (st) =>
      JSON.stringify(st.aiServices) === JSON.stringify(['prov:groq:fake/alpha', 'prov:freefake:m']) &&
      JSON.stringify(st.transServices) === JSON.stringify(['prov:groq:fake/beta', 'google']));
    const on = await s.eval(`return [...document.querySelectorAll('${provRow('groq')} .chipbox')].map((b) => b.querySelector('.mid').textContent + ':' + [...b.querySelectorAll('.tg.on')].map((t) => t.textContent.trim()).join(','))`);
    check(on.includes('fake/alpha:AI') && on.includes('fake/beta:번역'), `chip states ${on}`);
  });

  await run('a key pasted into the quick row is saved and tested ("✅ 시험"), a refused one stays saved; both lists put it after the keyed services', async () => {
    await openFold(s, 'quick');
    const row = '[data-quick="nvidia"]';
    const msg = () => s.eval(`const m = document.querySelector('${row} .msg'); return m ? { text: m.textContent, bad: m.classList.contains('bad') } : null`);
    const paste = async (key) => {
      check((await s.eval(`return document.querySelector('${row} input').type`)) === 'password', 'the quick key field is not masked');
      await typeInto(s, `${row} input`, key);
      await clickIn(s, row, '💾 저장');
    };
    // A key the service refuses stays saved; the row says the test failed and why.
    KEYS.refused = made('nvapi-e2e-refused');
    await paste(KEYS.refused);
    await s.waitFor(`return document.querySelector('${row} .msg')?.textContent.startsWith('⚠️ 키는 저장했지만 시험 실패: ')`, WAIT_MS);
    const refused = await msg();
    check(refused.bad && refused.text.includes('Invalid API key') && !secretIn(refused.text), `refused ${refused.text}`);
    check(nvFake.requests().includes('chat model=google/gemma-4-31b-it auth=wrong'), 'the refused key was not sent');
    await s.waitFor(`return document.querySelector('${row} .state')?.textContent === '✅ 연결됨'`, WAIT_MS);

    await paste(KEYS.nvidia);
    await s.waitFor(`return document.querySelector('${row} .msg')?.textContent === '✅ 시험: 안녕, 세상.'`, WAIT_MS);
    check((await s.eval(`return document.querySelector('${row} input').value`)) === '', 'the field keeps the key after saving');
    check((await s.eval(`return document.querySelector('${row} input').placeholder`)) === '저장됨 — 바꾸려면 새 키', 'placeholder with a key');
    await settingsUntil('the reordered lists', (st) =>
      JSON.stringify(st.aiServices) === JSON.stringify(['prov:groq:fake/alpha', NV, 'prov:freefake:m']) &&
      JSON.stringify(st.transServices) === JSON.stringify(['prov:groq:fake/beta', NV, 'google']));
    check(nvFake.requests().includes('chat model=google/gemma-4-31b-it auth=ok'), 'the good key was not sent');
    await noKeyInPage(s);
    // The provider fold tells the same.
    await openFold(s, 'prov');
    await s.waitFor(`return document.querySelector('${provRow('nvidia')} .head .meta')?.textContent === '1개 모델 · 🔑 저장됨'`, WAIT_MS);
  });

  await run('a key-shaped text on the system clipboard is offered for the first quick service without a key', async () => {
    // Through the program's own clipboard: what it copies, it reads back as a person's paste.
    const sniff = (text) =>
      s.run(`const [text, done] = arguments; const ai = window.__qlrAi;
        ai.quick.copyText(text).then(() => ai.quick.sniffClipboardKey()).then((r) => done(r ? { id: r.id, same: r.key === text.trim() } : null), (e) => done({ thrown: String(e) }));`, text);
    const cases = [
      ['an OpenRouter-form key with a line break after it', `${made('sk-or-v1-')}\n`, { id: 'openrouter', same: true }],
      ['an NVIDIA-form key while NVIDIA has one', made('nvapi-'), null],
      ['a key-shaped text with a blank inside', `${made('sk-or-v1-')} x`, null],
    ];
    for (const [what, text, want] of cases) {
      const got = await sniff(text);
      check(want === null ? got === null : got?.id === want.id && got.same === want.same, `${what}: ${JSON.stringify(got)}`);
    }
    await s.run(`const [done] = arguments; window.__qlrAi.quick.copyText('').then(() => done(true), () => done(false));`);
  });

  await run('the OpenRouter key row saves through the same masked dialog', async () => {
    await openFold(s, 'prov');
    check((await s.eval(`return [...document.querySelectorAll('[data-fold-body="prov"] > .ctl .meta')].pop()?.textContent`)) === '키 없음', 'OpenRouter status before');
    KEYS.openrouter = made('sk-or-v1-e2e');
    await saveKeyThroughDialog(s, '[data-fold-body="prov"] > .ctl', 'OpenRouter 키', KEYS.openrouter);
    await s.waitFor(`return [...document.querySelectorAll('[data-fold-body="prov"] > .ctl .meta')].pop()?.textContent === '🔑 저장됨'`, WAIT_MS);
  });

  await run('the translation key rows: DeepL and Papago, a DeepL key saved and its guide note gone', async () => {
    await openFold(s, 'mtkeys');
    const rows = await s.eval(`return [...document.querySelectorAll('[data-mtkey]')].map((r) => r.dataset.mtkey + '|' + r.querySelector('.st').textContent)`);
    check(rows.length === 2 && rows[0].startsWith('deepl|키 없음 · API Free') && rows[1].startsWith('papago|키 없음 · 유료'), `rows ${rows}`);
    await saveKeyThroughDialog(s, '[data-mtkey="deepl"]', '🔑 키', KEYS.deepl);
    await s.waitFor(`return document.querySelector('[data-mtkey="deepl"] .st')?.textContent === '🔑 저장됨'`, WAIT_MS);
    await noKeyInPage(s);
  });

  await run('screenshots of both folds at 400, 900 and 1320 px', async () => {
    if (!shots) return { skipped: 'no screenshot folder was given' };
    await openFold(s, 'prov');
    await openProvider(s, 'groq');
    await shootFold(s, 'prov', 'prov-fold', '[data-fold="prov"]');
    await shootFold(s, 'prov', 'prov-open', provRow('groq'));
    await shootFold(s, 'mtkeys', 'mtkeys-fold', '[data-fold="mtkeys"]');
  });

  // Let the last writes land, then close the window as a person would.
  await settingsUntil('the saved order', (st) => st.aiServices?.[1] === NV);
  await prog.session.closeWindow();
  await prog.session.close();
  prog = null;
  s = await start();

  await run('after a restart the keychain still holds the keys and the order stands', async () => {
    const st = await keyStatusOf(s, ['aiprov:groq', 'aiprov:nvidia', 'openrouter', 'deepl', 'papago']);
    check(JSON.stringify(st) === JSON.stringify(['own', 'own', 'own', 'own', '']), `keychain ${JSON.stringify(st)}`);
    const now = readSettings();
    check(JSON.stringify(now.aiServices) === JSON.stringify(['prov:groq:fake/alpha', NV, 'prov:freefake:m']), `aiServices ${now.aiServices}`);
    await openFold(s, 'prov');
    await s.waitFor(`return document.querySelector('${provRow('groq')} .head .meta')?.textContent === '5개 모델 · 🔑 저장됨'`, WAIT_MS);
    await openProvider(s, 'groq');
    const before = groqFake.requests().length;
    await chipButton(s, 'groq', 'fake/alpha', '시험');
    await s.waitFor(`return ([...document.querySelectorAll('${provRow('groq')} .chipbox')].find((b) => b.querySelector('.mid')?.textContent === 'fake/alpha')?.querySelector('.res')?.textContent ?? '').startsWith('✓ ')`, WAIT_MS);
    check(groqFake.requests().slice(before).includes('chat model=fake/alpha auth=ok'), 'the key read back from the keychain was not the one saved');
    await openFold(s, 'quick');
    await s.waitFor(`return document.querySelector('[data-quick="nvidia"] .state')?.textContent === '✅ 연결됨'`, WAIT_MS);
    await openFold(s, 'prov');
  });

  await run('deleting the provider takes its services from both lists and its key from the keychain', async () => {
    await clickIn(s, provRow('groq'), '프로바이더 삭제');
    check((await dialogTitle(s)) === '「Groq」 프로바이더를 지울까요?', 'confirm title');
    await clickDialog(s, '삭제');
    await dialogGone(s);
    await s.waitFor(`return !document.querySelector('${provRow('groq')}')`, WAIT_MS);
    await settingsUntil('no Groq services', (st) =>
      !st.aiProviders.some((p) => p.id === 'groq') &&
      JSON.stringify(st.aiServices) === JSON.stringify([NV, 'prov:freefake:m']) &&
      JSON.stringify(st.transServices) === JSON.stringify([NV, 'google']));
    const st = await keyStatusOf(s, ['aiprov:groq', 'aiprov:nvidia']);
    check(JSON.stringify(st) === JSON.stringify(['', 'own']), `keychain after the deletion ${JSON.stringify(st)}`);
    // Offered again in the catalogue once it is gone.
    await clickText(s, '[data-fold-body="prov"] button', '프로바이더 추가');
    await s.waitFor(`return [...document.querySelectorAll('[role="menuitem"]')].some((e) => e.textContent.includes('Groq — '))`, WAIT_MS);
    await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
  });

  await run('no key in the page, the settings file or the fakes’ output', async () => {
    await noKeyInPage(s);
    check(!secretIn(readFileSync(settingsFile, 'utf8')), 'a key is in settings.json');
    check(!secretIn([...groqFake.requests(), ...nvFake.requests()].join('\n')), 'a key is in the fakes’ output');
  });
} catch (e) {
  fail('provider settings session', e);
} finally {
  if (prog) await prog.session.close().catch(() => {});
  groqFake.stop();
  nvFake.stop();
  rmSync(home, { recursive: true, force: true });
}
finish('provider settings e2e');

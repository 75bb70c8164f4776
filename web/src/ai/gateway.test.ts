import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freeGatewayServices } from '../shell/ai-defaults';
import type { GatewayStatus } from '../shell/bridge-types';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import {
  CONNECTED_TEXT,
  connectGateway,
  gatewayBottomLine,
  gatewayInUse,
  gatewayOff,
  gatewayRow,
  quickSummary,
  type ConnectDeps,
} from './gateway';
import { keyStatus } from './key-status.svelte';
import { placeGatewayService, reorderServices, upsertGatewayProvider } from './quick-setup';
import { QuickStart, type QuickStartDeps } from './quick-start.svelte';

const [k1, k2] = freeGatewayServices();
const AI_GW = 'prov:freellmapi:auto';
const TR_GW = 'prov:freellmapi:auto:cindral-translate';
const OR = 'prov:openrouter:google/gemma-4-31b-it:free';

const status = (over: Partial<GatewayStatus> = {}): GatewayStatus => ({
  installed: false,
  base: '',
  up: false,
  remote: false,
  local: false,
  platforms: [],
  profile: false,
  importable: [],
  lastRouted: null,
  job: null,
  ...over,
});

/** The native side as the connect sees it: the key lands in the keychain, the status then reports it. */
function connectDeps(answer: string | Error = 'http://127.0.0.1:3001'): ConnectDeps & { calls: [string | null, string | null][] } {
  const calls: [string | null, string | null][] = [];
  let stored = false;
  return {
    calls,
    flaConnect: async (b, k) => {
      calls.push([b, k]);
      if (answer instanceof Error) throw answer;
      stored = true;
      return answer;
    },
    refreshKeyStatus: async () => {
      keyStatus.has = { ...keyStatus.has, 'aiprov:freellmapi': stored };
    },
  };
}

beforeEach(() => {
  settings.s = freshDefaults();
  keyStatus.has = {};
});

describe('placeGatewayService', () => {
  it.each<{ name: string; list: string[]; usable: boolean; want: string[] }>([
    { name: 'before Kilo, after a keyed service', list: [OR, k1, k2, 'prov:llm7:fast'], usable: true, want: [OR, AI_GW, k1, k2, 'prov:llm7:fast'] },
    { name: 'before a free service when Kilo is off', list: [OR, 'google', 'prov:llm7:fast'], usable: true, want: [OR, AI_GW, 'google', 'prov:llm7:fast'] },
    { name: 'at the end without free services', list: [OR, 'deepl'], usable: true, want: [OR, 'deepl', AI_GW] },
    { name: 'every gateway service leaves, then the one goes back once', list: [TR_GW, OR, AI_GW, 'prov:freellmapi:x', k1], usable: true, want: [OR, AI_GW, k1] },
    { name: 'not usable: all gateway services removed', list: [AI_GW, OR, 'prov:freellmapi:auto:cindral-translate', k1], usable: false, want: [OR, k1] },
  ])('$name', ({ list, usable, want }) => {
    expect(placeGatewayService(list, AI_GW, usable)).toEqual(want);
  });
});

describe('upsertGatewayProvider', () => {
  it('adds the record, then follows a new address keeping a model of the user behind its own two', () => {
    upsertGatewayProvider('http://127.0.0.1:3001/');
    const find = () => settings.s.aiProviders.find((p) => p.id === 'freellmapi');
    expect(find()).toEqual({ id: 'freellmapi', name: '무료 AI 공유기', baseUrl: 'http://127.0.0.1:3001/v1', models: ['auto:cindral-translate', 'auto'] });
    find()!.models = ['mine/model', 'auto'];
    upsertGatewayProvider('http://10.0.0.5:3001');
    expect(find()).toMatchObject({ baseUrl: 'http://10.0.0.5:3001/v1', models: ['auto:cindral-translate', 'auto', 'mine/model'] });
    expect(settings.s.aiProviders.filter((p) => p.id === 'freellmapi')).toHaveLength(1);
  });
});

describe('the service-order recompute', () => {
  it('refreshes the gateway record from the saved address only while the gateway is usable', () => {
    settings.s.aiProviders.push({ id: 'freellmapi', name: '무료 AI 공유기', baseUrl: 'http://old:3001/v1', models: ['mine'] });
    Object.assign(settings.s, { flaOn: true, flaBase: 'http://10.0.0.7:3001' });
    keyStatus.has = { 'aiprov:freellmapi': false };
    reorderServices();
    const find = () => settings.s.aiProviders.find((p) => p.id === 'freellmapi');
    expect(find()).toMatchObject({ baseUrl: 'http://old:3001/v1', models: ['mine'] });
    expect(settings.s.aiServices).not.toContain(AI_GW);
    keyStatus.has = { 'aiprov:freellmapi': true };
    reorderServices();
    expect(find()).toMatchObject({ baseUrl: 'http://10.0.0.7:3001/v1', models: ['auto:cindral-translate', 'auto', 'mine'] });
    expect(settings.s.aiServices).toContain(AI_GW);
  });
});

describe('connectGateway and gatewayOff', () => {
  it('connect puts both services at their place; off takes them out and keeps address and provider; a reconnect restores them', async () => {
    keyStatus.has = { 'aiprov:openrouter': true };
    settings.s.aiServices = [OR, k1, k2, 'prov:llm7:fast'];
    settings.s.transServices = [OR, k1, k2, 'google'];
    const d = connectDeps('http://10.0.0.5:3001');
    expect(await connectGateway(d, 'http://10.0.0.5:3001/v1/', ' freellmapi-k ')).toEqual({ ok: true, text: CONNECTED_TEXT });
    expect(d.calls).toEqual([['http://10.0.0.5:3001/v1/', ' freellmapi-k ']]);
    expect(settings.s).toMatchObject({ flaBase: 'http://10.0.0.5:3001', flaOn: true });
    expect(gatewayInUse()).toBe(true);
    expect(settings.s.aiServices).toEqual([OR, AI_GW, k1, k2, 'prov:llm7:fast']);
    expect(settings.s.transServices).toEqual([OR, TR_GW, k1, k2, 'google']);

    gatewayOff();
    expect(settings.s.aiServices).toEqual([OR, k1, k2, 'prov:llm7:fast']);
    expect(settings.s.transServices).toEqual([OR, k1, k2, 'google']);
    expect(settings.s.flaBase).toBe('http://10.0.0.5:3001');
    expect(settings.s.aiProviders.some((p) => p.id === 'freellmapi')).toBe(true);
    expect(gatewayInUse()).toBe(false);

    expect((await connectGateway(connectDeps('http://10.0.0.5:3001'))).ok).toBe(true);
    expect(settings.s.aiServices).toEqual([OR, AI_GW, k1, k2, 'prov:llm7:fast']);
  });

  it('a failure shows the first 300 characters and changes no setting', async () => {
    settings.s.flaBase = 'http://old:3001';
    const before = JSON.stringify(settings.s);
    const long = `${'가'.repeat(299)}XYZ`;
    const got = await connectGateway(connectDeps(new Error(long)));
    expect(got).toEqual({ ok: false, text: `❌ ${'가'.repeat(299)}X` });
    expect(JSON.stringify(settings.s)).toBe(before);
  });
});

describe('gatewayRow', () => {
  type Row = { name: string; st: Partial<GatewayStatus>; inUse?: boolean; install?: boolean; state: string; word: string; buttons: string[]; body?: string };
  it.each<Row>([
    {
      name: 'in use, local, keys to import',
      st: { up: true, local: true, base: 'http://127.0.0.1:3001', platforms: ['groq', 'google'], importable: ['googleai'], lastRouted: 'groq/llama' },
      inUse: true,
      state: 'inuse',
      word: '✅ 사용 중 · 키 2곳',
      buttons: ['import:🔑 키 1곳 옮기기', 'open:🖥️ 공유기 화면 열기 ↗', 'off:끄기'],
    },
    {
      name: 'in use, remote: no import, no key count',
      st: { up: true, remote: true, base: 'http://10.0.0.5:3001', importable: ['googleai'] },
      inUse: true,
      state: 'inuse',
      word: '✅ 사용 중',
      buttons: ['open:🖥️ 공유기 화면 열기 ↗', 'off:끄기'],
    },
    { name: 'in use without an address', st: {}, inUse: true, state: 'inuse', word: '✅ 사용 중', buttons: ['off:끄기'] },
    {
      name: 'running here',
      st: { up: true, local: true, installed: true, base: 'http://127.0.0.1:3001', platforms: ['groq'] },
      state: 'running',
      word: '켜져 있음',
      buttons: ['connect:🔌 연결', 'open:🖥️ 공유기 화면 열기 ↗'],
      body: '이 컴퓨터에서 공유기가 켜져 있습니다(키 1곳). 연결하면 통합 키를 받아 순서에 넣습니다 — 키 넣은 곳 다음, Kilo 앞.',
    },
    { name: 'up but not this desktop', st: { up: true, remote: true, installed: true }, state: 'installed', word: '설치됨 · 꺼짐', buttons: ['connect:▶️ 켜고 연결'] },
    { name: 'none where install is offered', st: {}, install: true, state: 'none', word: '없음', buttons: ['install:⬇️ 설치하고 연결 (약 120MB)', 'remote:다른 기기의 것 쓰기'] },
    { name: 'none where install is not offered', st: {}, install: false, state: 'none', word: '없음', buttons: ['remote:다른 기기의 것 쓰기'] },
  ])('$name', ({ st, inUse = false, install = true, state, word, buttons, body }) => {
    const row = gatewayRow(status(st), inUse, install);
    expect(row.state).toBe(state);
    expect(row.word).toBe(word);
    expect(row.buttons.map((b) => `${b.kind}:${b.label}`)).toEqual(buttons);
    if (body) expect(row.body).toBe(body);
  });

  it('in use shows the last routed model and a remote address; the install button waits for a running job', () => {
    const remote = gatewayRow(status({ remote: true, base: 'http://10.0.0.5:3001', lastRouted: 'google/gemma' }), true, true);
    expect(remote).toMatchObject({ lastRouted: 'google/gemma', remoteBase: 'http://10.0.0.5:3001' });
    expect(gatewayRow(status({ base: 'http://127.0.0.1:3001', local: true }), true, true).remoteBase).toBeUndefined();
    const busy = gatewayRow(status({ job: { text: '받는 중… 40%', error: '', done: false } }), false, true);
    expect(busy.buttons[0]).toMatchObject({ kind: 'install', disabled: true });
    expect(gatewayRow(status({ job: { text: '', error: '', done: true } }), false, true).buttons[0]!.disabled).toBe(false);
  });
});

describe('bottom line and summary', () => {
  it.each<[string, GatewayStatus | null, { ok: boolean; text: string } | null, unknown]>([
    ['a running job shows its text over the message', status({ job: { text: '받는 중…', error: '', done: false } }), { ok: false, text: '❌ x' }, { ok: true, text: '받는 중…' }],
    ['a finished job gives way to the message', status({ job: { text: '완료', error: '', done: true } }), { ok: false, text: '❌ x' }, { ok: false, text: '❌ x' }],
    ['the install message itself is not shown', status(), { ok: true, text: '설치 중…' }, null],
    ['nothing to say', null, { ok: true, text: '' }, null],
  ])('%s', (_n, st, msg, want) => {
    expect(gatewayBottomLine(st, msg)).toEqual(want);
  });

  it.each<[boolean, number, string]>([
    [true, 0, '키 없이 사용 중'],
    [true, 2, '키 없이 사용 중 · 2곳 연결'],
    [false, 1, '1곳 연결'],
    [false, 0, '설정 안 함'],
  ])('summary with Kilo %s and %i keyed', (kilo, n, want) => {
    expect(quickSummary(kilo, n)).toBe(want);
  });
});

// ---- the section's handlers over a bridge double ----

type Double = QuickStartDeps & { log: string[]; statuses: (GatewayStatus | Error)[]; confirms: boolean[]; asked: string[] };

function double(over: Partial<QuickStartDeps> = {}): Double {
  const c = connectDeps();
  const d: Double = {
    log: [],
    statuses: [],
    confirms: [],
    asked: [],
    flaStatus: async (b) => {
      d.log.push(`status ${b}`);
      const next = d.statuses.length > 1 ? d.statuses.shift()! : (d.statuses[0] ?? status());
      if (next instanceof Error) throw next;
      return next;
    },
    flaConnect: async (b, k) => {
      d.log.push(`connect ${b} ${k === null ? 'null' : 'key'}`);
      return c.flaConnect(b, k);
    },
    refreshKeyStatus: c.refreshKeyStatus,
    flaInstall: async () => {
      d.log.push('install');
      return null;
    },
    flaImport: async () => {
      d.log.push('import');
      return { base: 'http://127.0.0.1:3001', platforms: ['google', 'groq'] };
    },
    confirm: async (t, m) => {
      d.asked.push(`${t} | ${m}`);
      return d.confirms.shift() ?? true;
    },
    refreshKeyRows: async () => {
      d.log.push('keys');
    },
    setKilo: async (on) => ({ ok: true, text: on ? 'on' : 'off' }),
    saveKey: async (id, key) => {
      d.log.push(`save ${id} ${key === '' ? 'empty' : 'key'}`);
      return { ok: true, text: 'saved' };
    },
    sniffKey: async () => null,
    ...over,
  };
  return d;
}

const job = (done: boolean, error = '') => ({ job: { text: done ? '완료' : '받는 중…', error, done } });

describe('refreshGatewayStatus', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('polls each second while a job runs and connects once when the install started here ends', async () => {
    const d = double();
    d.statuses = [status(job(false)), status(job(false)), status(job(true)), status({ ...job(true), up: true, local: true })];
    const q = new QuickStart(d);
    await q.installGateway();
    expect(q.message.text).toBe('설치 중…');
    expect(d.log).toEqual(['install', 'status ']);
    await vi.advanceTimersByTimeAsync(999);
    expect(d.log).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(d.log).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(d.log.slice(3)).toEqual(['status ', 'connect null null', 'status http://127.0.0.1:3001']);
    expect(q.message).toEqual({ ok: true, text: CONNECTED_TEXT });
    await vi.advanceTimersByTimeAsync(5000);
    expect(d.log).toHaveLength(6);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('an install that ends with an error shows it and does not connect', async () => {
    const d = double();
    d.statuses = [status(job(false)), status(job(true, '해시가 맞지 않습니다'))];
    const q = new QuickStart(d);
    await q.installGateway();
    await vi.advanceTimersByTimeAsync(1000);
    expect(q.message).toEqual({ ok: false, text: '❌ 해시가 맞지 않습니다' });
    expect(d.log.filter((l) => l.startsWith('connect'))).toEqual([]);
  });

  it('a job found running without this page having started it is followed but never connects', async () => {
    const d = double();
    d.statuses = [status(job(false)), status(job(true))];
    const q = new QuickStart(d);
    await q.refreshGatewayStatus();
    await vi.advanceTimersByTimeAsync(3000);
    expect(d.log).toEqual(['status ', 'status ']);
    expect(q.status?.job?.done).toBe(true);
  });

  it('a failed read keeps the last status and ends the poll; a later refresh starts it again', async () => {
    const d = double();
    const running = status(job(false));
    d.statuses = [running, new Error('gone'), running];
    const q = new QuickStart(d);
    await q.refreshGatewayStatus();
    await vi.advanceTimersByTimeAsync(5000);
    expect(d.log).toHaveLength(2);
    expect(q.status).toBe(running);
    expect(vi.getTimerCount()).toBe(0);
    await q.refreshGatewayStatus();
    expect(vi.getTimerCount()).toBe(1);
  });

  it('refreshes never stack two timers; a declined install starts nothing', async () => {
    const d = double();
    d.statuses = [status(job(false))];
    const q = new QuickStart(d);
    await q.refreshGatewayStatus();
    await q.refreshGatewayStatus();
    expect(vi.getTimerCount()).toBe(1);
    d.confirms = [false];
    d.log.length = 0;
    await q.installGateway();
    expect(d.log).toEqual([]);
    expect(d.asked.at(-1)).toContain('freellmapi 를 설치할까요?');
  });
});

describe('gatewayAction', () => {
  it('connect, then off: messages, settings, and the key rows and status read after each', async () => {
    const d = double();
    const q = new QuickStart(d);
    await q.gatewayAction('connect');
    expect(q.message).toEqual({ ok: true, text: CONNECTED_TEXT });
    expect(d.log).toEqual(['connect null null', 'keys', 'status http://127.0.0.1:3001']);
    await q.gatewayAction('off');
    expect(q.message).toEqual({ ok: true, text: '껐습니다 — 순서에서 뺐습니다' });
    expect(settings.s.flaOn).toBe(false);
    expect(d.log.slice(3)).toEqual(['keys', 'status http://127.0.0.1:3001']);
  });

  it('remote: success closes the form and clears the key; a failure keeps both', async () => {
    const bad = double({ flaConnect: async () => Promise.reject('http://10.0.0.9:3001 에서 응답이 없습니다(주소·포트 확인)') });
    const q = new QuickStart(bad);
    Object.assign(q, { remoteOpen: true, remoteBase: 'http://10.0.0.9:3001', remoteKey: 'freellmapi-k' });
    await q.gatewayAction('remote');
    expect(q.message).toEqual({ ok: false, text: '❌ http://10.0.0.9:3001 에서 응답이 없습니다(주소·포트 확인)' });
    expect([q.remoteOpen, q.remoteKey]).toEqual([true, 'freellmapi-k']);
    const d = double();
    const ok = new QuickStart(d);
    Object.assign(ok, { remoteOpen: true, remoteBase: 'http://10.0.0.5:3001', remoteKey: 'freellmapi-k' });
    await ok.gatewayAction('remote');
    expect(d.log[0]).toBe('connect http://10.0.0.5:3001 key');
    expect([ok.remoteOpen, ok.remoteKey, ok.remoteBase]).toEqual([false, '', 'http://10.0.0.5:3001']);
  });

  it.each<[string, Partial<QuickStartDeps>, boolean, { ok: boolean; text: string }, string[]]>([
    ['copied keys', {}, true, { ok: true, text: '✅ 옮겼습니다: google, groq' }, ['import', 'keys']],
    ['nothing new', { flaImport: async () => ({ base: 'http://127.0.0.1:3001', platforms: [] }) }, true, { ok: true, text: '옮길 새 키가 없습니다' }, ['keys']],
    ['a failure', { flaImport: async () => Promise.reject(new Error('이 컴퓨터에서 켜진 공유기가 없습니다')) }, true, { ok: false, text: '❌ 이 컴퓨터에서 켜진 공유기가 없습니다' }, ['keys']],
    ['declined: nothing is sent', {}, false, { ok: true, text: '' }, []],
  ])('import, %s', async (_n, over, yes, want, calls) => {
    const d = double(over);
    d.confirms = [yes];
    const q = new QuickStart(d);
    q.status = status({ up: true, local: true, base: 'http://127.0.0.1:3001', importable: ['googleai', 'groq'] });
    await q.gatewayAction('import');
    expect(d.asked).toEqual(['키를 공유기로 옮길까요? | 이 앱에 저장된 키(googleai, groq)를 http://127.0.0.1:3001 의 공유기에 넣습니다.']);
    expect(q.message).toEqual(want);
    expect(d.log.filter((l) => !l.startsWith('status'))).toEqual(calls);
  });
});

describe('quick key and Kilo handlers', () => {
  it('save: an empty input is refused, a delete asks first, a save clears the input', async () => {
    const d = double();
    const q = new QuickStart(d);
    q.keyInput = { nvidia: '   ' };
    await q.saveKey('nvidia', false);
    expect(q.keyMessage.nvidia).toEqual({ ok: false, text: '키를 붙여넣은 뒤 저장하세요' });
    d.confirms = [false];
    await q.saveKey('nvidia', true);
    expect(d.asked).toEqual(['이 서비스의 키를 지우고 AI·번역 목록에서 뺄까요? | ']);
    expect(d.log).toEqual([]);
    q.keyInput = { nvidia: ' nvapi-x ' };
    await q.saveKey('nvidia', false);
    expect(d.log).toEqual(['save nvidia key', 'keys']);
    expect([q.keyInput.nvidia, q.keyMessage.nvidia?.text]).toEqual(['', 'saved']);
    await q.saveKey('nvidia', true);
    expect(d.log.slice(2)).toEqual(['save nvidia empty', 'keys']);
  });

  it('a key found on the clipboard fills only an empty row', async () => {
    const found = { id: 'openrouter', key: `sk-or-v1-${'0'.repeat(24)}` };
    const q = new QuickStart(double({ sniffKey: async () => found }));
    await q.fromClipboard();
    expect(q.keyInput.openrouter).toBe(found.key);
    expect(q.keyMessage.openrouter).toEqual({ ok: true, text: '📋 클립보드에서 키를 찾았습니다 — 저장을 누르세요' });
    q.keyInput = { openrouter: 'typed' };
    q.keyMessage = {};
    await q.fromClipboard();
    expect(q.keyInput.openrouter).toBe('typed');
    expect(q.keyMessage.openrouter).toBeUndefined();
  });

  it('the Kilo switch shows its test while turning on and passes the new state', async () => {
    let seen = '';
    const q = new QuickStart(
      double({
        setKilo: async (on) => {
          seen = q.kiloMessage.text;
          return { ok: true, text: on ? 'on' : 'off' };
        },
      }),
    );
    settings.s.kiloFree = false;
    await q.toggleKilo();
    expect([seen, q.kiloMessage.text]).toEqual(['켜고 시험하는 중…', 'on']);
    settings.s.kiloFree = true;
    await q.toggleKilo();
    expect([seen, q.kiloMessage.text]).toEqual(['', 'off']);
  });
});

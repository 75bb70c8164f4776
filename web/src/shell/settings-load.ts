// Brings a stored settings object up to date: defaults merged in, older forms migrated once each.

import {
  FREE_GATEWAY_ID,
  aiProviderPresets,
  gatewayService,
  isFreeServiceAmong,
  placeFreeGatewayServices,
  retiredGatewayModel,
  type AiProvider,
} from './ai-defaults';
import { freshDefaults, type Settings } from './settings-defaults';

type Obj = Record<string, unknown>;

export const isPlainObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

// A stored key named like an object's prototype must stay an ordinary member.
function put(target: Obj, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
}

function mergeMembers(defaults: unknown, stored: unknown): Obj {
  const out: Obj = { ...(defaults as Obj) };
  if (isPlainObject(stored)) for (const [k, v] of Object.entries(stored)) put(out, k, v);
  return out;
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const unique = <T>(list: T[]): T[] => [...new Set(list)];

/** Applies fn to the list under key when it is one; other values are left alone. */
function editList(o: Obj, key: string, fn: (list: unknown[]) => unknown[]): void {
  const v = o[key];
  if (Array.isArray(v)) o[key] = fn(v);
}

const VIEWS = new Set(['orig', 'trans', 'both']);
const isView = (v: unknown): v is string => typeof v === 'string' && VIEWS.has(v);

function readsAsNumber(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
}

const LLM7G_OLD = 'prov:llm7g:gemma4:31b';
const LLM7G_NEW = 'prov:llm7g:GLM-5.3-Flash';

/**
 * The settings object that a stored object (parsed from "settings.json") loads as. Throws when
 * the stored value is not an object; the caller keeps the file aside then.
 */
export function loadSettings(stored: unknown): Settings {
  if (!isPlainObject(stored)) throw new Error('설정 파일에 설정 객체가 아닌 값이 들어 있습니다');
  const defaults = freshDefaults();
  const next: Obj = { ...defaults };
  for (const [k, v] of Object.entries(stored)) put(next, k, v);

  // Nested defaults, member by member, the stored member winning.
  const st = isPlainObject(stored.treadmill) ? stored.treadmill : undefined;
  const tread = mergeMembers(defaults.treadmill, st);
  for (const k of ['scale', 'ctl', 'lyricsAt'] as const) tread[k] = mergeMembers(defaults.treadmill[k], st?.[k]);
  if (st && Number(st.scaleV ?? 1) < 2) {
    const scale = tread.scale as Obj;
    if (scale.phone === 1.5) scale.phone = 1.75;
    if (scale.tablet === 1.75) scale.tablet = 2;
  }
  tread.scaleV = 2;
  next.treadmill = tread;

  const sync = mergeMembers(defaults.sync, stored.sync);
  sync.gh = mergeMembers(defaults.sync.gh, isPlainObject(stored.sync) ? stored.sync.gh : undefined);
  next.sync = sync;
  next.hub = mergeMembers(defaults.hub, stored.hub);
  next.relay = mergeMembers(defaults.relay, stored.relay);
  next.transByTab = mergeMembers(defaults.transByTab, stored.transByTab);

  const vidAt = stored.vidAt;
  next.vidAt =
    isPlainObject(vidAt) && (vidAt.col === 'np' || vidAt.col === 'mid') && ['top', 'mid', 'bottom'].includes(vidAt.pos as string)
      ? { col: vidAt.col, pos: vidAt.pos }
      : defaults.vidAt;

  // The old whole-file GitHub sync becomes the repository hub.
  if (stored.hub == null && isPlainObject(stored.sync) && stored.sync.mode === 'github' && isPlainObject(stored.sync.gh)) {
    const gh = stored.sync.gh;
    if (typeof gh.owner === 'string' && gh.owner !== '' && typeof gh.repo === 'string' && gh.repo !== '') {
      const branch = typeof gh.branch === 'string' && gh.branch !== '' ? gh.branch : 'main';
      next.hub = { on: true, owner: gh.owner, repo: gh.repo, branch, dir: 'sync' };
    }
  }

  // Free providers are added once each; one the user deleted later stays deleted.
  if (!Array.isArray(next.aiProviders)) next.aiProviders = [];
  const providers = next.aiProviders as Partial<AiProvider>[];
  const seeded = strings(stored.freeSeeded);
  for (const preset of aiProviderPresets) {
    if (!preset.free || seeded.includes(preset.id)) continue;
    if (!providers.some((p) => p?.id === preset.id)) providers.unshift({ ...preset, models: [...preset.models] });
    seeded.push(preset.id);
  }
  next.freeSeeded = seeded;
  for (const p of providers) {
    if (p?.free === true && typeof p.name === 'string') p.name = p.name.replace(/\s*\(무료·키 없음\)$/u, '');
  }

  const done = new Set(strings(stored.migrated));
  const once = (name: string, fn: () => void) => {
    if (done.has(name)) return;
    fn();
    done.add(name);
  };
  const provider = (id: string) => providers.find((p) => p?.id === id);

  once('lyrics-meaning-first', () =>
    editList(next, 'prompts', (list) => {
      const i = list.findIndex(
        (p) => isPlainObject(p) && (p.id === 'pmtgfu8y0evdya' || p.label === '가사 의미'),
      );
      return i > 0 ? [list[i], ...list.slice(0, i), ...list.slice(i + 1)] : list;
    }),
  );

  once('trim-sources', () => {
    const drop = (key: string, gone: string[]) => editList(next, key, (list) => list.filter((x) => !gone.includes(x as string)));
    drop('lyricsSites', ['netease', 'chartlyrics', 'genius']);
    drop('factsProviders', ['genius']);
    drop('knowledgeProviders', ['namu']);
    drop('transServices', ['lingva']);
  });

  once('llm7g-glm', () => {
    for (const key of ['aiServices', 'transServices'])
      editList(next, key, (list) => unique(list.map((s) => (s === LLM7G_OLD ? LLM7G_NEW : s))));
    const p = provider('llm7g');
    if (p) {
      const models = Array.isArray(p.models) ? p.models : [];
      p.models = unique(['GLM-5.3-Flash', ...models.filter((m) => m !== 'gemma4:31b')]);
      if (p.name === 'LLM7 (Gemma)') p.name = 'LLM7 (무료 모델)';
    }
  });

  once('kilo-free', () => {
    const on = next.kiloFree !== false;
    const isFree = (s: string) => isFreeServiceAmong(s, providers);
    for (const key of ['aiServices', 'transServices'])
      editList(next, key, (list) =>
        placeFreeGatewayServices(
          strings(list).filter((s) => s !== LLM7G_NEW),
          on,
          isFree,
        ),
      );
  });

  // Every time: a service listed twice (an older or hand-edited file) keeps its first place only,
  // so nothing downstream asks it twice or draws two cards under one key.
  for (const key of ['aiServices', 'transServices']) editList(next, key, unique);
  if (isPlainObject(next.transByTab)) for (const tab of Object.keys(next.transByTab)) editList(next.transByTab, tab, unique);

  // Every time: the one view setting split in three, and the lyrics size taken from the old scale.
  if (!isView(stored.transView)) {
    next.transView = [stored.lyricsView, stored.commentsView, stored.factsView].find(isView) ?? 'both';
  }
  if (!isView(stored.lyricsTransView)) next.lyricsTransView = next.transView;
  if (typeof stored.lyricsSize !== 'number') {
    const rs = typeof next.readScale === 'number' && Number.isFinite(next.readScale) ? next.readScale : 1;
    const l = typeof stored.lyricsScale === 'number' ? stored.lyricsScale : 1;
    next.lyricsSize = Math.round(((rs * l * 1.05) / 0.95) * 20) / 20;
  }
  for (const k of ['lyricsScale', 'lyricsView', 'commentsView', 'factsView']) delete next[k];

  once('autoscroll-0-20', () => {
    const n = readsAsNumber(stored.autoScrollLevel);
    if (Number.isFinite(n)) next.autoScrollLevel = Math.min(20, Math.max(0, Math.round(n * 2)));
  });

  once('waittrans-on', () => {
    next.autoScrollWaitTrans = true;
  });

  once('kilo-gone-1', () => {
    const retired = gatewayService(retiredGatewayModel);
    for (const key of ['aiServices', 'transServices']) editList(next, key, (list) => list.filter((s) => s !== retired));
    const kilo = provider(FREE_GATEWAY_ID);
    if (kilo && Array.isArray(kilo.models)) kilo.models = kilo.models.filter((m) => m !== retiredGatewayModel);
  });

  once('ai-single', () => {
    next.aiMode = 'single';
  });

  delete next.pattern;
  delete next.patternLevel;
  next.migrated = [...done];
  return next as Settings;
}

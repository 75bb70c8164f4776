// The quick set-up: the keyless free gateway, three providers whose free key is pasted in one
// step, and the automatic order of the AI and translation lists that follows every key or
// switch change (keyed services first, then the local gateway, the free gateway, the free ones).
// A key passes from the caller straight to the keychain command and is kept nowhere here.

import {
  FREE_GATEWAY_BASE,
  FREE_GATEWAY_ID,
  GOOGLE_AI_BASE,
  NVIDIA_BASE,
  OPENROUTER_BASE,
  freeGatewayModels,
  isFreeGatewayService,
  isFreeServiceAmong,
  placeFreeGatewayServices,
  providerKeyAccount,
  type AiProvider,
} from '../shell/ai-defaults';
import { bridge, readClipboardText } from '../shell/bridge';
import { keyHelp, refreshKeyStatus } from '../shell/keys.svelte';
import { settings } from '../shell/settings.svelte';
import { keyStatus } from './key-status.svelte';
import { errorMessage, LOCAL_GATEWAY_ID } from './registry';

export { placeFreeGatewayServices };

export interface QuickKeyPreset {
  id: string;
  name: string;
  baseUrl: string;
  model: string;
  /** Matches a whole key of this provider. */
  pattern: RegExp;
  note: string;
  /** Where the key is made. */
  signUp: string;
}

export const quickKeyPresets: readonly QuickKeyPreset[] = [
  {
    id: 'nvidia',
    name: 'NVIDIA NIM',
    baseUrl: NVIDIA_BASE,
    model: 'google/gemma-4-31b-it',
    pattern: /^nvapi-[A-Za-z0-9_-]{20,}$/,
    note: '무료 · NVIDIA 계정으로 키 발급',
    signUp: keyHelp.nvidia!.url,
  },
  {
    id: 'openrouter',
    name: 'OpenRouter',
    baseUrl: OPENROUTER_BASE,
    model: 'google/gemma-4-31b-it:free',
    pattern: /^sk-or-v1-[A-Za-z0-9]{20,}$/,
    note: '무료 모델(:free) · 하루 횟수 제한',
    signUp: keyHelp.openrouter!.url,
  },
  {
    id: 'googleai',
    name: 'Google AI Studio',
    baseUrl: GOOGLE_AI_BASE,
    model: 'gemma-4-31b-it',
    pattern: /^AIza[A-Za-z0-9_-]{30,}$/,
    note: '무료 등급 · 분당 30회',
    signUp: keyHelp.googleai!.url,
  },
];

export const retiredServices: readonly string[] = ['prov:llm7g:gemma4:31b', 'prov:llm7g:GLM-5.3-Flash'];

export const AI_GATEWAY_SERVICE = `prov:${LOCAL_GATEWAY_ID}:auto`;
export const TRANSLATION_GATEWAY_SERVICE = `prov:${LOCAL_GATEWAY_ID}:auto:cindral-translate`;

const KILO_PROMPT = 'Translate to Korean, reply with the translation only: The rain had stopped, but the streets still glistened.';
const KEY_PROMPT = 'Translate to Korean, reply with the translation only: Hello, world.';

export interface Answer {
  ok: boolean;
  text: string;
}

export const quickService = (p: QuickKeyPreset): string => `prov:${p.id}:${p.model}`;
const keyKnown = (account: string): boolean => keyStatus.has[account] === true;
const presetHasKey = (p: QuickKeyPreset): boolean => keyKnown(providerKeyAccount(p.id));

const providers = (): AiProvider[] => {
  if (!Array.isArray(settings.s.aiProviders)) settings.s.aiProviders = [];
  return settings.s.aiProviders;
};
const listOf = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const isBlank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';

export function ensureQuickProvider(preset: QuickKeyPreset): void {
  const p = providers().find((x) => x?.id === preset.id);
  if (!p) {
    providers().push({ id: preset.id, name: preset.name, baseUrl: preset.baseUrl, models: [preset.model] });
    return;
  }
  if (isBlank(p.baseUrl)) p.baseUrl = preset.baseUrl;
  const models = listOf(p.models);
  if (!models.includes(preset.model)) p.models = [preset.model, ...models];
}

export function ensureKiloProvider(): void {
  const p = providers().find((x) => x?.id === FREE_GATEWAY_ID);
  if (!p) {
    providers().unshift({ id: FREE_GATEWAY_ID, name: 'Kilo', baseUrl: FREE_GATEWAY_BASE, models: [...freeGatewayModels], free: true });
    return;
  }
  p.free = true;
  p.models = [...new Set([...freeGatewayModels, ...listOf(p.models)])];
}

export function localGatewayConnected(): boolean {
  const s = settings.s;
  return s.flaOn === true && !isBlank(s.flaBase) && keyKnown(providerKeyAccount(LOCAL_GATEWAY_ID));
}

export const GATEWAY_NAME = '무료 AI 공유기';
export const gatewayModels: readonly string[] = ['auto:cindral-translate', 'auto'];
const GATEWAY_PREFIX = `prov:${LOCAL_GATEWAY_ID}:`;
export const isGatewayService = (service: string): boolean => service.startsWith(GATEWAY_PREFIX);

/** The gateway's provider record follows the address connected last; a user's extra models stay behind its own two. */
export function upsertGatewayProvider(base: string): void {
  const baseUrl = `${base.replace(/\/+$/, '')}/v1`;
  const p = providers().find((x) => x?.id === LOCAL_GATEWAY_ID);
  if (!p) {
    providers().push({ id: LOCAL_GATEWAY_ID, name: GATEWAY_NAME, baseUrl, models: [...gatewayModels] });
    return;
  }
  p.baseUrl = baseUrl;
  p.models = [...new Set([...gatewayModels, ...listOf(p.models)])];
}

/**
 * The local gateway's service: every gateway service leaves the list; when usable, the given one
 * goes just before the first free gateway or free service (after the user's keyed services).
 */
export function placeGatewayService(list: readonly string[], service: string, usable: boolean): string[] {
  const rest = list.filter((s) => !isGatewayService(s));
  if (!usable) return rest;
  const all = providers();
  const at = rest.findIndex((s) => isFreeGatewayService(s) || isFreeServiceAmong(s, all));
  if (at < 0) return [...rest, service];
  return [...rest.slice(0, at), service, ...rest.slice(at)];
}

export function reorderServices(): void {
  const s = settings.s;
  const keyedPresets = quickKeyPresets.filter(presetHasKey);
  keyedPresets.forEach(ensureQuickProvider);
  const keyedQuick = keyedPresets.map(quickService);
  const quickSet = new Set([...quickKeyPresets.map(quickService), ...retiredServices]);
  const gatewayOn = s.kiloFree !== false;
  if (gatewayOn) ensureKiloProvider();
  const connected = localGatewayConnected();
  if (connected) upsertGatewayProvider(String(s.flaBase));
  const all = providers();
  const isFree = (svc: string) => isFreeServiceAmong(svc, all);
  const order = (list: unknown, gatewayService: string): string[] => {
    const rest = listOf(list).filter((x) => !quickSet.has(x));
    const keyed = rest.filter((x) => !isFreeGatewayService(x) && !isFree(x));
    const others = rest.filter((x) => !keyed.includes(x));
    const placed = placeFreeGatewayServices([...keyed, ...keyedQuick, ...others], gatewayOn, isFree);
    return placeGatewayService(placed, gatewayService, connected);
  };
  s.aiServices = order(s.aiServices, AI_GATEWAY_SERVICE);
  s.transServices = order(s.transServices, TRANSLATION_GATEWAY_SERVICE);
}

export interface QuickDeps {
  chatOnce(baseUrl: string, keyAccount: string, model: string, prompt: string): Promise<string>;
  secretSave(account: string, key: string): Promise<unknown>;
  refreshKeys(): Promise<void>;
  readShellClipboard(): Promise<string>;
  readWebClipboard(): Promise<string>;
  now(): number;
}

export const quickDeps: QuickDeps = {
  chatOnce: (b, k, m, p) => bridge.aiChatOnce(b, k, m, p),
  secretSave: (a, k) => bridge.secretSave(a, k),
  // The order needs the fresh statuses; the settings page's key badges follow along.
  refreshKeys: async () => {
    await keyStatus.refresh();
    void refreshKeyStatus();
  },
  readShellClipboard: () => readClipboardText(),
  readWebClipboard: () => navigator.clipboard.readText(),
  now: () => performance.now(),
};

/** The first `n` characters (code points, so a cut never splits one). */
export const cut = (text: string, n: number): string => [...text].slice(0, n).join('');

export async function setKiloFree(on: boolean, d: QuickDeps = quickDeps): Promise<Answer> {
  settings.s.kiloFree = on;
  reorderServices();
  settings.save();
  if (!on) return { ok: true, text: '껐습니다 — 키를 넣은 서비스와 다른 무료 서비스만 씁니다' };
  let last = '';
  for (const model of freeGatewayModels) {
    const started = d.now();
    try {
      const answer = await d.chatOnce(FREE_GATEWAY_BASE, '', model, KILO_PROMPT);
      const secs = ((d.now() - started) / 1000).toFixed(1);
      return { ok: true, text: `✅ 시험: ${cut(String(answer).trim(), 60)} · ${secs}초` };
    } catch (e) {
      last = errorMessage(e);
    }
  }
  return { ok: false, text: `⚠️ 켜 두었지만 지금은 응답이 없습니다(한도·접속): ${cut(last, 160)}` };
}

export async function saveQuickKey(id: string, key: string, d: QuickDeps = quickDeps): Promise<Answer> {
  const preset = quickKeyPresets.find((p) => p.id === id);
  if (!preset) return { ok: false, text: '알 수 없는 서비스' };
  const account = providerKeyAccount(id);
  const trimmed = key.trim();
  try {
    await d.secretSave(account, trimmed);
  } catch (e) {
    return { ok: false, text: `키를 저장하지 못했습니다: ${errorMessage(e)}` };
  }
  if (trimmed) ensureQuickProvider(preset);
  // A cleared key must take its quick service out of the lists too, so both paths reorder.
  await d.refreshKeys();
  reorderServices();
  settings.save();
  if (!trimmed) return { ok: true, text: '지웠습니다' };
  // The test goes where the service will go: the provider's own address, which is the preset's
  // unless the user changed it.
  const own = providers().find((x) => x?.id === id)?.baseUrl;
  const base = isBlank(own) ? preset.baseUrl : (own as string);
  try {
    const answer = await d.chatOnce(base, account, preset.model, KEY_PROMPT);
    return { ok: true, text: `✅ 시험: ${cut(String(answer).trim(), 60)}` };
  } catch (e) {
    return { ok: false, text: `⚠️ 키는 저장했지만 시험 실패: ${cut(errorMessage(e), 200)}` };
  }
}

export interface SniffedKey {
  id: string;
  key: string;
}

export async function sniffClipboardKey(d: QuickDeps = quickDeps): Promise<SniffedKey | null> {
  let text: string;
  try {
    text = await d.readShellClipboard();
  } catch {
    try {
      text = await d.readWebClipboard();
    } catch {
      return null;
    }
  }
  const t = typeof text === 'string' ? text.trim() : '';
  if (t === '' || t.length > 300 || /\s/.test(t)) return null;
  const preset = quickKeyPresets.find((p) => !presetHasKey(p) && p.pattern.test(t));
  return preset ? { id: preset.id, key: t } : null;
}

const migrated = (): string[] => {
  if (!Array.isArray(settings.s.migrated)) settings.s.migrated = [];
  return settings.s.migrated;
};

const CUSTOM_PORT = /:8317(\/|$)/;

export function migrateCustomFirst(mobile: boolean): void {
  if (migrated().includes('custom-first')) return;
  const s = settings.s;
  const p = mobile ? undefined : providers().find((x) => x && !x.free && typeof x.baseUrl === 'string' && CUSTOM_PORT.test(x.baseUrl));
  if (p) {
    const models = listOf(p.models);
    const model = models.find((m) => m.startsWith('gemini-3.8-flash')) ?? models[0];
    if (model !== undefined) {
      const service = `prov:${p.id}:${model}`;
      const front = (list: unknown): string[] => {
        const l = listOf(list);
        return l.some((x) => x.startsWith(`prov:${p.id}:`)) ? l : [service, ...l];
      };
      s.aiServices = front(s.aiServices);
      s.transServices = front(s.transServices);
    }
  }
  reorderServices();
  migrated().push('custom-first');
}

export function migrateQuickKeys(): void {
  if (migrated().includes('qs-keys-1')) return;
  if (quickKeyPresets.some(presetHasKey)) reorderServices();
  migrated().push('qs-keys-1');
}

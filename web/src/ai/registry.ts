// What a service id means: the translation API table, the AI service forms and their endpoints,
// the short switch to a provider's second address after a network failure, which services can
// run now, the labels and colours that menus show, and the one-time drop of keyless providers.
// Keys never pass through here: an endpoint names the keychain account, the native side reads it.

import {
  OPENROUTER_BASE,
  defaultAiServices,
  defaultTranslationServices,
  isFreeGatewayService,
  providerKeyAccount,
  type AiProvider,
} from '../shell/ai-defaults';
import { platformInfo } from '../shell/platform.svelte';
import { settings } from '../shell/settings.svelte';
import { keyStatus } from './key-status.svelte';
import {
  keyedPresetIds,
  offeredTranslationKeyAccounts,
  translationKeyAccounts,
  translationServices,
  type TranslationService,
} from './service-tables';

export { defaultAiServices, defaultTranslationServices, providerKeyAccount };

export { keyedPresetIds, offeredTranslationKeyAccounts, translationKeyAccounts, translationServices };
export type { TranslationService };

const isTranslationService = (id: string): boolean => Object.hasOwn(translationServices, id);

export const LOCAL_GATEWAY_ID = 'freellmapi';
export const ALT_BASE_WINDOW_MS = 300_000;
const TAILNET_SUFFIX = '.ts.net';

export const serviceHueTable: readonly number[] = [0, 215, 130, 32, 275, 182, 54, 318, 95, 245];

export interface ServiceRef {
  id: string;
  model: string;
}

export interface Endpoint {
  baseUrl: string;
  keyAccount: string;
  model: string;
}

/** The provider id and model of a "prov:" id; the model may itself hold ":" and "/". */
export function parseServiceId(id: string): ServiceRef | null {
  if (!id.startsWith('prov:')) return null;
  const rest = id.slice(5);
  const colon = rest.indexOf(':');
  return colon < 0 ? { id: rest, model: '' } : { id: rest.slice(0, colon), model: rest.slice(colon + 1) };
}

export const isAiService = (id: string): boolean => id.startsWith('prov:') || id.startsWith('openrouter:');

const providers = (): AiProvider[] => (Array.isArray(settings.s.aiProviders) ? settings.s.aiProviders : []);
export const findProvider = (id: string): AiProvider | undefined => providers().find((p) => p?.id === id);

const isBlank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';
const unfinished = (base: unknown): boolean => isBlank(base) || String(base).includes('{');
const isLocalBase = (base: string): boolean => base.includes('localhost') || base.includes('127.0.0.1');
const isHomeBase = (base: string): boolean => base.includes('192.168.') || base.includes(TAILNET_SUFFIX);

// Provider id → until when its second address is used. Lives as long as the page.
const altBaseUntil = new Map<string, number>();

/** Forgets every open window; for tests. */
export function resetAltBases(): void {
  altBaseUntil.clear();
}

export function providerBaseUrl(p: AiProvider): string {
  const alt = typeof p.altUrl === 'string' ? p.altUrl.trim() : '';
  if (alt !== '' && (altBaseUntil.get(p.id) ?? 0) > Date.now()) return alt;
  return p.baseUrl;
}

export const errorMessage = (e: unknown): string =>
  e instanceof Error ? e.message : typeof e === 'string' ? e : String(e);

const NETWORK_WORDS = /error sending request|connect|dns|resolve|timed? ?out|unreachable|network/i;

/** A failure to reach the provider at all; a refusal with an HTTP status never is one. */
export function isNetworkFailure(error: unknown): boolean {
  const text = errorMessage(error);
  return !/HTTP \d{3}/.test(text) && NETWORK_WORDS.test(text);
}

/**
 * Opens the provider's five-minute window on its second address after a network failure;
 * true when the caller should repeat its request once. A failure inside the window is passed on.
 */
export function switchToAltBase(service: string, error: unknown): boolean {
  const ref = parseServiceId(service);
  const p = ref && findProvider(ref.id);
  if (!p || isBlank(p.altUrl) || !isNetworkFailure(error)) return false;
  if ((altBaseUntil.get(p.id) ?? 0) > Date.now()) return false;
  altBaseUntil.set(p.id, Date.now() + ALT_BASE_WINDOW_MS);
  return true;
}

export function serviceEndpoint(service: string): Endpoint | null {
  if (service.startsWith('openrouter:'))
    return { baseUrl: OPENROUTER_BASE, keyAccount: 'openrouter', model: service.slice('openrouter:'.length) };
  const ref = parseServiceId(service);
  if (!ref) return null;
  const p = findProvider(ref.id);
  if (!p || unfinished(p.baseUrl)) return null;
  return { baseUrl: providerBaseUrl(p), keyAccount: p.free ? '' : providerKeyAccount(p.id), model: ref.model };
}

export const withoutFreeGateway = (list: readonly string[]): string[] =>
  settings.s.kiloFree === false ? list.filter((s) => !isFreeGatewayService(s)) : [...list];

/** An account counts as holding a key unless the key status knows it is missing. */
const keyPresent = (account: string): boolean => keyStatus.has[account] !== false;

export function isServiceUsable(service: string): boolean {
  if (isTranslationService(service)) {
    const key = translationServices[service]!.key;
    return !key || key === 'libretranslate' || keyPresent(key);
  }
  if (service.startsWith('openrouter:')) return keyPresent('openrouter');
  const ref = parseServiceId(service);
  if (!ref) return false;
  const p = findProvider(ref.id);
  if (!p) return false;
  if (p.free) return true;
  const base = typeof p.baseUrl === 'string' ? p.baseUrl : '';
  if (isLocalBase(base)) return !platformInfo.mobile;
  if (isHomeBase(base)) return true;
  return keyPresent(providerKeyAccount(p.id));
}

/** The services of the list that can run now, in order; else the fallback, untested but resolvable. */
export function usableServices(list: readonly string[], fallback: readonly string[]): string[] {
  const runnable = (s: string) => !isAiService(s) || serviceEndpoint(s) !== null;
  // A repeat would be asked twice and give two cards of one tag; its first place counts.
  const usable = [...new Set(list)].filter((s) => isServiceUsable(s) && runnable(s));
  if (usable.length > 0) return usable;
  return [...new Set(withoutFreeGateway(fallback))].filter(runnable);
}

// ---- labels ----

export function modelShortName(model: string): string {
  return model.slice(model.lastIndexOf('/') + 1).replace(/:free$/, '');
}

export function gatewayModelLabel(model: string): string {
  if (model === 'auto') return '공유기 · 자동';
  if (model === 'auto:cindral-translate') return '공유기 · 번역 묶음';
  return `공유기 · ${model}`;
}

const TRAILING_NOTE = /^(.*?)\s*\(([^()]*)\)\s*$/s;

function shortName(name: string): { short: string; note: string | null } {
  const m = TRAILING_NOTE.exec(name);
  if (!m || m[1]!.trim() === '') return { short: name, note: null };
  return { short: m[1]!, note: m[2]! };
}

/** A provider's name without its trailing note, unless another provider would then read the same. */
export function providerDisplayName(name: string): string {
  const { short, note } = shortName(name);
  if (note === null) return name;
  const same = providers().filter((p) => typeof p?.name === 'string' && shortName(p.name).short === short).length;
  return same > 1 ? `${short} · ${note}` : short;
}

const GATEWAY_PREFIX = `prov:${LOCAL_GATEWAY_ID}:`;

export function serviceLabel(service: string): string {
  if (isTranslationService(service)) return translationServices[service]!.name;
  if (service.startsWith(GATEWAY_PREFIX)) return gatewayModelLabel(service.slice(GATEWAY_PREFIX.length));
  if (service.startsWith('openrouter:')) return `${modelShortName(service.slice('openrouter:'.length))} (OpenRouter)`;
  const ref = parseServiceId(service);
  if (!ref) return service;
  const p = findProvider(ref.id);
  const name = p?.name ?? ref.id;
  if (p?.free && !ref.model.includes('/')) return name;
  return `${modelShortName(ref.model)} (${providerDisplayName(name)})`;
}

export function serviceTitle(service: string): string {
  if (service.startsWith('openrouter:')) return `${service.slice('openrouter:'.length)} — OpenRouter`;
  const ref = parseServiceId(service);
  if (!ref) return serviceLabel(service);
  const name = findProvider(ref.id)?.name ?? ref.id;
  return ref.model === '' ? name : `${ref.model} — ${name}`;
}

export function serviceShortName(service: string): string {
  if (isTranslationService(service)) return translationServices[service]!.name;
  if (service.startsWith(GATEWAY_PREFIX)) return gatewayModelLabel(service.slice(GATEWAY_PREFIX.length));
  if (service.startsWith('openrouter:')) return modelShortName(service.slice('openrouter:'.length));
  const ref = parseServiceId(service);
  if (!ref) return service;
  const p = findProvider(ref.id);
  if (p?.free && !ref.model.includes('/')) return p.name;
  return modelShortName(ref.model) || ref.id;
}

/** Short names joined; a name that repeats is spelled out so the two can be told apart. */
export function serviceNames(list: readonly string[]): string {
  const shorts = list.map(serviceShortName);
  return list
    .map((s, i) => (shorts.filter((x) => x === shorts[i]).length > 1 ? serviceLabel(s).replace(' (', '(') : shorts[i]))
    .join(', ');
}

// ---- every AI service and its colour ----

export function allAiServiceIds(): string[] {
  const out: string[] = [];
  for (const p of providers()) {
    if (!p || unfinished(p.baseUrl)) continue;
    for (const m of Array.isArray(p.models) ? p.models : []) if (!isBlank(m)) out.push(`prov:${p.id}:${m}`);
  }
  const extra = Array.isArray(settings.s.openrouterModels) ? settings.s.openrouterModels : [];
  for (const m of extra) if (!isBlank(m)) out.push(`openrouter:${m}`);
  return out;
}

const listOf = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** Every id a colour is given by position, in the order positions are counted. */
function hueOrder(): string[] {
  const s = settings.s;
  const tabs = s.transByTab && typeof s.transByTab === 'object' ? Object.values(s.transByTab) : [];
  return [
    ...new Set([
      ...listOf(s.aiServices),
      ...listOf(s.transServices),
      ...tabs.flatMap(listOf),
      ...allAiServiceIds(),
      ...Object.keys(translationServices),
    ]),
  ];
}

export function hueAt(n: number): number {
  if (n < 10) return serviceHueTable[n]!;
  return Math.round((serviceHueTable[n % 10]! + 18 * (1 + Math.floor(n / 10))) % 360);
}

/** A stable colour per service: by its place among the configured ids, else from its characters. */
export function serviceHue(service: string): number {
  const n = hueOrder().indexOf(service);
  if (n >= 0) return hueAt(n);
  let h = 0;
  for (let i = 0; i < service.length; i++) h = (h * 31 + service.charCodeAt(i)) % 360;
  return h;
}

// ---- the boot migration ----

function fillEmptyLists(): void {
  const s = settings.s;
  if (!Array.isArray(s.aiServices) || s.aiServices.length === 0) s.aiServices = withoutFreeGateway(defaultAiServices());
  if (!Array.isArray(s.transServices) || s.transServices.length === 0)
    s.transServices = withoutFreeGateway(defaultTranslationServices());
}

/**
 * Fills empty service lists; then, once per settings file, drops the keyed providers whose key
 * is known to be missing (and, on a phone, those on this machine's loopback) with their services.
 * Providers on the home network or the tailnet need no key and are never dropped.
 */
export function pruneKeylessProviders(dropLocal: boolean): void {
  fillEmptyLists();
  const s = settings.s;
  if (!Array.isArray(s.migrated)) s.migrated = [];
  if (s.migrated.includes('prune-keyless')) return;
  const drop = new Set(
    providers()
      .filter((p) => p && !p.free)
      .filter((p) => {
        const base = typeof p.baseUrl === 'string' ? p.baseUrl : '';
        if (isLocalBase(base)) return dropLocal;
        // A server on the home network or the tailnet answers without a key: it is kept.
        if (isHomeBase(base)) return false;
        return keyStatus.has[providerKeyAccount(p.id)] === false;
      })
      .map((p) => p.id),
  );
  if (drop.size > 0) {
    s.aiProviders = providers().filter((p) => !drop.has(p?.id));
    const keep = (svc: string) => {
      const ref = parseServiceId(svc);
      return !ref || !drop.has(ref.id);
    };
    s.aiServices = s.aiServices.filter(keep);
    s.transServices = s.transServices.filter(keep);
  }
  fillEmptyLists();
  s.migrated.push('prune-keyless');
}

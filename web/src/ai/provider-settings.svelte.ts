// What the provider settings rows do: adding a provider from the catalogue or by hand, adding,
// listing and testing models, the model chips' places in the two service lists, and deleting a
// provider together with its services and its key.

import { aiProviderCatalogue, isFreeGatewayService, isFreeServiceAmong, providerKeyAccount, type AiProvider } from '../shell/ai-defaults';
import { bridge } from '../shell/bridge';
import { newId } from '../shell/format';
import { keyHelpFor, refreshKeyStatus } from '../shell/keys.svelte';
import { settings } from '../shell/settings.svelte';
import type { MenuItem } from '../shell/ui-types';
import { ui } from '../shell/ui.svelte';
import { isGatewayService } from './quick-setup';
import { errorMessage } from './registry';

export interface ProviderDeps {
  confirm(title: string, message: string, okLabel: string, danger: boolean): Promise<boolean>;
  ask(title: string, value: string, options: { placeholder?: string; message?: string; okLabel?: string; multiline?: boolean }): Promise<string | null>;
  toast(text: string): void;
  error(e: unknown, context: string): void;
  secretClear(account: string): Promise<unknown>;
  refreshKeys(): Promise<void>;
  listModels(baseUrl: string, keyAccount: string): Promise<string[]>;
  chatOnce(baseUrl: string, keyAccount: string, model: string, prompt: string): Promise<string>;
  now(): number;
}

export const providerDeps: ProviderDeps = {
  confirm: (t, m, ok, danger) => ui.confirm(t, m, ok, danger),
  ask: (t, v, o) => ui.ask(t, v, o),
  toast: (t) => ui.toast(t),
  error: (e, c) => ui.error(e, c),
  secretClear: (a) => bridge.secretClear(a),
  refreshKeys: () => refreshKeyStatus(),
  listModels: (b, k) => bridge.aiListModels(b, k),
  chatOnce: (b, k, m, p) => bridge.aiChatOnce(b, k, m, p),
  now: () => performance.now(),
};

const providers = (): AiProvider[] => {
  if (!Array.isArray(settings.s.aiProviders)) settings.s.aiProviders = [];
  return settings.s.aiProviders;
};
const modelsOf = (p: AiProvider): string[] => {
  if (!Array.isArray(p.models)) p.models = [];
  return p.models;
};
const accountOf = (p: AiProvider): string => (p.free ? '' : providerKeyAccount(p.id));
export const serviceOf = (p: AiProvider, model: string): string => `prov:${p.id}:${model}`;

/**
 * Takes the id out when it is there; else adds it: a free service at the end, a keyed one with
 * the other keyed services, before the local gateway and the free ones (the order the quick
 * set-up keeps), so a key just set up is asked before the free services.
 */
export function toggleIn(list: readonly string[], service: string): string[] {
  if (list.includes(service)) return list.filter((s) => s !== service);
  const all = providers();
  const free = (s: string) => isFreeGatewayService(s) || isFreeServiceAmong(s, all);
  if (free(service)) return [...list, service];
  const at = list.findIndex((s) => free(s) || isGatewayService(s));
  return at < 0 ? [...list, service] : [...list.slice(0, at), service, ...list.slice(at)];
}

export function toggleAiService(service: string): void {
  settings.s.aiServices = toggleIn(settings.s.aiServices ?? [], service);
  settings.save();
}

export function toggleTranslationService(service: string): void {
  settings.s.transServices = toggleIn(settings.s.transServices ?? [], service);
  settings.save();
}

/** The catalogue entries not yet among the providers (by id, whatever the user renamed). */
export function catalogueOffers(): { entry: AiProvider; label: string }[] {
  const have = new Set(providers().map((p) => p?.id));
  return aiProviderCatalogue
    .filter((e) => !have.has(e.id))
    .map((entry) => {
      const help = keyHelpFor(entry.id);
      const tail = entry.baseUrl.includes('localhost') ? ' — 이 컴퓨터의 서버' : help ? ` — ${help.note}` : '';
      return { entry, label: entry.name + tail };
    });
}

export function addFromCatalogue(entry: AiProvider): AiProvider {
  // A deep copy: the catalogue's model list must never change with the user's edits.
  const copy = structuredClone(entry) as AiProvider;
  providers().push(copy);
  settings.save();
  return copy;
}

export function addCustomProvider(): AiProvider {
  const p: AiProvider = { id: `p${newId().slice(0, 6)}`, name: '새 프로바이더', baseUrl: 'https://', models: [] };
  providers().push(p);
  settings.save();
  return p;
}

/** The "프로바이더 추가" menu; `opened` is told which provider to open. */
export function addProviderMenuItems(opened: (id: string) => void): MenuItem[] {
  return [
    ...catalogueOffers().map(({ entry, label }) => ({ label, run: () => opened(addFromCatalogue(entry).id) })),
    { sep: true },
    { label: '직접 입력 (OpenAI 호환 API)', run: () => opened(addCustomProvider().id) },
  ];
}

export async function addModel(p: AiProvider, d: ProviderDeps = providerDeps): Promise<void> {
  const typed = await d.ask(`${p.name} — 모델 추가`, '', { placeholder: '예: google/gemma-4-31b-it' });
  const model = typed?.trim() ?? '';
  if (model === '' || modelsOf(p).includes(model)) return;
  modelsOf(p).push(model);
  settings.save();
}

export async function fetchModels(p: AiProvider, d: ProviderDeps = providerDeps): Promise<void> {
  let listed: string[];
  try {
    listed = await d.listModels(p.baseUrl, accountOf(p));
  } catch (e) {
    d.error(e, '모델 목록');
    return;
  }
  const ids = Array.isArray(listed) ? listed.filter((x): x is string => typeof x === 'string') : [];
  const fresh = [...new Set(ids.filter((id) => !modelsOf(p).includes(id)))];
  if (fresh.length === 0) {
    d.toast('새 모델이 없습니다');
    return;
  }
  const kept = await d.ask(`${p.name} — 서버의 모델 ${ids.length}개`, fresh.join('\n'), {
    message: '추가할 모델만 남기고 저장하세요 (한 줄에 하나)',
    okLabel: '추가',
    multiline: true,
  });
  if (kept === null) return;
  for (const line of kept.split('\n')) {
    const m = line.trim();
    if (m !== '' && !modelsOf(p).includes(m)) modelsOf(p).push(m);
  }
  settings.save();
}

/**
 * The provider row shown open; kept outside the fold so a layout change (which draws the settings
 * page anew) does not close it under the user.
 */
export const openedProvider = $state<{ id: string | null }>({ id: null });

/** The last test result per provider id and model, for this page's life only. */
export const testResults = $state<Record<string, string>>({});
const resultKey = (p: AiProvider, model: string) => `${p.id}\n${model}`;
export const testResult = (p: AiProvider, model: string): string | undefined => testResults[resultKey(p, model)];

export async function testModel(p: AiProvider, model: string, d: ProviderDeps = providerDeps): Promise<string> {
  const key = resultKey(p, model);
  testResults[key] = '…';
  const started = d.now();
  try {
    const answer = await d.chatOnce(p.baseUrl, accountOf(p), model, 'Reply with just: OK');
    const secs = ((d.now() - started) / 1000).toFixed(1);
    testResults[key] = `✓ ${secs}s — ${[...String(answer)].slice(0, 40).join('')}`;
  } catch (e) {
    testResults[key] = `✗ ${errorMessage(e)}`;
  }
  return testResults[key]!;
}

export function removeModel(p: AiProvider, model: string): void {
  p.models = modelsOf(p).filter((m) => m !== model);
  settings.save();
}

/**
 * After the confirm: the provider, its services in both lists, and its key go. The key goes too
 * because no screen would reach it again once the provider is gone.
 */
export async function deleteProvider(p: AiProvider, d: ProviderDeps = providerDeps): Promise<boolean> {
  if (!(await d.confirm(`「${p.name}」 프로바이더를 지울까요?`, '', '삭제', true))) return false;
  const prefix = `prov:${p.id}:`;
  const keep = (s: string) => !s.startsWith(prefix);
  settings.s.aiProviders = providers().filter((x) => x?.id !== p.id);
  settings.s.aiServices = (settings.s.aiServices ?? []).filter(keep);
  settings.s.transServices = (settings.s.transServices ?? []).filter(keep);
  settings.save();
  try {
    await d.secretClear(providerKeyAccount(p.id));
  } catch (e) {
    d.error(e, '키 삭제');
  }
  await d.refreshKeys();
  return true;
}

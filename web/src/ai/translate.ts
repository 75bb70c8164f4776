// One list of lines through one service, with the translation cache: API services through the
// translation command, AI services as numbered lines through the streamed chat, showing the
// complete lines while the answer streams in. Failures are never cached.

import type { CommandBridge } from '../shell/bridge';
import type { ChatEvent } from '../shell/bridge-types';
import { settings } from '../shell/settings.svelte';
import { hash36 } from './hash36';
import { lastLineEnd, maskBlank, numberedAnswer, numberedPrompt, parseNumberedLines } from './numbered';
import { OrderedCache } from './ordered-cache';
import { isAiService, serviceEndpoint, switchToAltBase, translationServices } from './registry';

export const TRANSLATION_STORE = 'trans-cache.json';
export const TRANSLATION_CACHE_MAX = 300;
const WRITE_DELAY_MS = 1500;
const PARTIAL_EVERY_MS = 120;

export type OnPartial = (partial: string[]) => void;

export interface TranslatorDeps {
  bridge: Pick<CommandBridge, 'translate' | 'aiChatStream' | 'storeRead' | 'storeWrite'>;
  /** A monotonic page clock in ms. */
  clock?: () => number;
}

export const translationCacheKey = (service: string, lines: readonly string[]): string =>
  `v2|${service}|${hash36(lines.join('\n'))}|${lines.length}`;

const isLines = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === 'string');

export class Translator {
  readonly cache = new OrderedCache<string[]>(TRANSLATION_CACHE_MAX);
  #deps: TranslatorDeps;
  #clock: () => number;
  #read: Promise<void> | null = null;
  #writeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: TranslatorDeps) {
    this.#deps = deps;
    this.#clock = deps.clock ?? (() => performance.now());
  }

  /** Reads "trans-cache.json" once per page life; a missing or broken file is ignored. */
  loadCache(): Promise<void> {
    this.#read ??= (async () => {
      try {
        const raw = await this.#deps.bridge.storeRead(TRANSLATION_STORE);
        if (raw) this.cache.load(JSON.parse(raw), isLines);
      } catch {
        // Translations are asked again.
      }
    })();
    return this.#read;
  }

  /** Keeps a translation as the newest entry; the file is written once a burst is over. */
  remember(key: string, translation: string[]): void {
    this.cache.put(key, translation);
    if (this.#writeTimer) clearTimeout(this.#writeTimer);
    this.#writeTimer = setTimeout(() => void this.flush(), WRITE_DELAY_MS);
  }

  /** A pending write of the cache, done at once (before the window closes). */
  async flush(): Promise<void> {
    if (!this.#writeTimer) return;
    clearTimeout(this.#writeTimer);
    this.#writeTimer = null;
    await this.#deps.bridge.storeWrite(TRANSLATION_STORE, JSON.stringify(this.cache)).catch(() => {});
  }

  async translateLines(lines: readonly string[], service: string, context: string, onPartial?: OnPartial): Promise<string[]> {
    await this.loadCache();
    const key = translationCacheKey(service, lines);
    const hit = this.cache.get(key);
    if (hit) return hit;
    const translation = isAiService(service)
      ? await this.#viaChat(lines, service, context, onPartial)
      : await this.#viaApi(lines, service);
    this.remember(key, translation);
    return translation;
  }

  async #viaApi(lines: readonly string[], service: string): Promise<string[]> {
    if (!Object.hasOwn(translationServices, service)) throw new Error(`알 수 없는 서비스: ${service}`);
    const s = settings.s;
    const region = service === 'microsoft' ? s.msRegion : service === 'amazon' ? s.awsRegion : '';
    const answer = await this.#deps.bridge.translate(lines.join('\n'), service, region || null, s.libreInstance || null);
    return maskBlank(lines, String(answer).split('\n'));
  }

  async #viaChat(lines: readonly string[], service: string, context: string, onPartial?: OnPartial): Promise<string[]> {
    const ep = serviceEndpoint(service);
    if (!ep) throw new Error(`알 수 없는 서비스: ${service}`);
    let acc = '';
    let lastPartial = -Infinity;
    const onEvent = (e: ChatEvent) => {
      if (e?.kind !== 'delta' || typeof e.text !== 'string') return;
      acc += e.text;
      if (!onPartial) return;
      const now = this.#clock();
      if (now - lastPartial <= PARTIAL_EVERY_MS) return;
      // Only complete lines are shown while the answer streams.
      const cut = lastLineEnd(acc);
      if (cut <= 0) return;
      lastPartial = now;
      onPartial(maskBlank(lines, parseNumberedLines(acc.slice(0, cut), lines.length)));
    };
    let answer: string;
    try {
      answer = await this.#deps.bridge.aiChatStream(ep.baseUrl, ep.keyAccount, ep.model, numberedPrompt(lines, context), onEvent).done;
    } catch (e) {
      // A network failure on a provider with a second address: the whole call once more, there.
      if (switchToAltBase(service, e)) return this.translateLines(lines, service, context, onPartial);
      throw e;
    }
    return numberedAnswer(lines, answer);
  }
}

// One text translated by several services, as a view shows it. Each run is a generation: what
// an older run's services answer after a newer run (or a clear) started is dropped, so a
// translation of the previous song never lands under the current lyrics.

import { defaultTranslationServices } from '../shell/ai-defaults';
import { settings } from '../shell/settings.svelte';
import { errorMessage, isAiService, serviceLabel, usableServices } from './registry';
import type { Translator } from './translate';

export type ServiceStatus = 'loading' | 'ok' | 'err';
export type Phase = 'idle' | 'run' | 'ok' | 'fail';

/** The phase of several runs together. */
export function translationStatus(phases: readonly Phase[]): Phase {
  for (const p of ['run', 'ok', 'fail'] as const) if (phases.includes(p)) return p;
  return 'idle';
}

export class TranslationRun {
  results = $state<Record<string, string[]>>({});
  status = $state<Record<string, ServiceStatus>>({});
  errors = $state<Record<string, string>>({});
  ran = $state<string[]>([]);
  started = $state(false);

  #translator: Translator;
  #gen = 0;
  #lines: string[] = [];
  #context = '';

  constructor(translator: Translator) {
    this.#translator = translator;
  }

  get pending(): boolean {
    return !this.started || Object.values(this.status).includes('loading');
  }
  get busy(): number {
    return Object.values(this.status).filter((s) => s === 'loading').length;
  }
  get failed(): string[] {
    return Object.keys(this.status).filter((s) => this.status[s] === 'err');
  }
  get phase(): Phase {
    if (!this.started) return 'idle';
    const all = Object.values(this.status);
    if (all.includes('loading')) return 'run';
    if (all.includes('ok')) return 'ok';
    return all.length > 0 ? 'fail' : 'idle';
  }

  /** Starts a new run; whatever an earlier run still brings is dropped. */
  run(lines: readonly string[], services: readonly string[], context: string): Promise<void> {
    const gen = ++this.#gen;
    this.started = true;
    this.#lines = [...lines];
    this.#context = context;
    this.results = {};
    this.status = {};
    this.errors = {};
    if (!lines.some((l) => l.trim() !== '')) return Promise.resolve();
    this.ran = usableServices(services, defaultTranslationServices());
    if (!settings.s.transSingle) return Promise.all(this.ran.map((s) => this.#one(s, gen))).then(() => {});
    const api = Promise.all(this.ran.filter((s) => !isAiService(s)).map((s) => this.#one(s, gen)));
    // AI services one at a time, until one answers.
    const ai = (async () => {
      for (const s of this.ran.filter(isAiService)) {
        if (gen !== this.#gen) return;
        await this.#one(s, gen);
        if (gen !== this.#gen || this.status[s] === 'ok') return;
      }
    })();
    return Promise.all([api, ai]).then(() => {});
  }

  retry(service: string): Promise<void> {
    return this.#one(service, this.#gen);
  }

  clear(): void {
    this.#gen++;
    this.started = false;
    this.results = {};
    this.status = {};
    this.errors = {};
  }

  async #one(service: string, gen: number): Promise<void> {
    this.status[service] = 'loading';
    delete this.errors[service];
    try {
      const out = await this.#translator.translateLines(this.#lines, service, this.#context, (partial) => {
        if (gen === this.#gen) this.results[service] = partial;
      });
      if (gen !== this.#gen) return;
      this.results[service] = out;
      this.status[service] = 'ok';
    } catch (e) {
      if (gen !== this.#gen) return;
      delete this.results[service];
      this.status[service] = 'err';
      this.errors[service] = `${serviceLabel(service)}: ${errorMessage(e)}`;
    }
  }

  /** Services with some translated line: those of `order` first, then the rest of the run. */
  visible(order: readonly string[], firstOnly: boolean): string[] {
    const has = (s: string) => (this.results[s] ?? []).some((l) => l.trim() !== '');
    const out = [...order.filter(has), ...this.ran.filter((s) => !order.includes(s) && has(s))];
    return firstOnly ? out.slice(0, 1) : [...new Set(out)];
  }

  /** The translations of one line worth showing: not blank and not the source line again. */
  lineAt(order: readonly string[], firstOnly: boolean, index: number, source: string): { s: string; tl: string }[] {
    const out: { s: string; tl: string }[] = [];
    for (const s of this.visible(order, false)) {
      const tl = this.results[s]?.[index] ?? '';
      if (tl.trim() !== '' && tl.trim() !== source.trim()) out.push({ s, tl });
    }
    return firstOnly ? out.slice(0, 1) : out;
  }
}

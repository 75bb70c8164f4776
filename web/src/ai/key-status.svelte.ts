// Which keychain accounts hold a key, as the native side last answered. Only presence is kept:
// the keys themselves never reach the page.

import { bridge } from '../shell/bridge';
import { providerKeyAccount, type AiProvider } from '../shell/ai-defaults';
import { settings } from '../shell/settings.svelte';
import { keyedPresetIds, translationKeyAccounts } from './service-tables';

export interface KeyStatusDeps {
  secretsStatus(accounts: string[]): Promise<unknown[]>;
}

export class KeyStatus {
  /** Account → whether a key exists; an account missing here is unknown and counts as present. */
  has = $state<Record<string, boolean>>({});

  #deps: KeyStatusDeps;

  constructor(deps: KeyStatusDeps) {
    this.#deps = deps;
  }

  accounts(): string[] {
    const providers: AiProvider[] = Array.isArray(settings.s.aiProviders) ? settings.s.aiProviders : [];
    const own = providers.filter((p) => p && !p.free).map((p) => providerKeyAccount(p.id));
    const presets = keyedPresetIds.map(providerKeyAccount);
    return [...new Set([...own, ...presets, 'openrouter', ...translationKeyAccounts()])];
  }

  /** Asks the keychain once; a failure keeps what was known. Never rejects. */
  async refresh(): Promise<void> {
    const accounts = this.accounts();
    try {
      const answer = await this.#deps.secretsStatus(accounts);
      // An answer of another shape would read as every key missing, and prune them all.
      if (!Array.isArray(answer) || answer.length !== accounts.length) return;
      const next: Record<string, boolean> = {};
      accounts.forEach((a, i) => (next[a] = typeof answer[i] === 'string' && answer[i] !== ''));
      this.has = next;
    } catch {
      // Unknown stays unknown: nothing is dropped or hidden on a failed look-up.
    }
  }
}

export const keyStatus = new KeyStatus({
  secretsStatus: (accounts) => bridge.secretsStatus(accounts),
});

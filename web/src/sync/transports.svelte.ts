// The two optional carriers of the sync bridge beside the shared folder: the repository hub
// round and the relay round with its live stream. They hook into the bridge's passes and
// flushes; a carrier that fails never holds back what the shared folder already carries.

import { errorText } from '../shell/format';
import type { CommandBridge } from '../shell/bridge';
import { bridge as shellBridge, listen as shellListen } from '../shell/bridge';
import { platformInfo } from '../shell/platform.svelte';
import type { HubSettings } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { LIBRARY_DATASET } from './records';
import { isUserReason, sync as syncStore, type SyncStore, type SyncTransportHooks } from './sync.svelte';

export const RELAY_DELAY_MS = 1000;
export const HUB_DELAY_MS = 5000;
export const HUB_AFTER_JOIN_MS = 500;
export const HUB_POLL_MS = 60_000;
export const HUB_JOIN_FAILED = 'GitHub 허브에 닿지 못해 합치기를 미룹니다 — ';
/** The pass that reads what a hub round left running brought, with no hub round of its own. */
const HUB_READ = 'hub-read';
const GAP_NOTE = ' · 30일 넘게 떨어져 있던 사이는 데이터 폴더 기록으로 메움';

interface HubAnswer {
  up: number;
  down: number;
  files: number;
  retry: number;
  /** Logs the repository refused to take (a token that may only read), and why; absent when none. */
  refused?: number;
  why?: string;
}

/** A round that took what the repository holds but could put nothing of its own there. */
export const hubReadOnly = (n: number, why: string): string =>
  `⚠ 쓰기 권한이 없는 토큰: 기록 ${n}개를 올리지 못하고 받기만 했습니다 — ${why}`;
interface RelayAnswer {
  up: number;
  down: number;
  gap: boolean;
}

/** What the live stream tells of itself, each time it changes. */
interface StreamState {
  live?: unknown;
  error?: unknown;
}

export type TransportBridge = Pick<CommandBridge, 'relayStreamStart' | 'relayStreamStop'> & {
  libsyncGh(root: string, ds: string, owner: string, repo: string, branch: string, dir: string, again?: boolean): Promise<HubAnswer>;
  relayRound(root: string, ds: string, url: string): Promise<RelayAnswer>;
};

export interface TransportDeps {
  store: SyncStore;
  bridge: TransportBridge;
  settings: () => { hub: HubSettings; relay: { url: string } };
  listen: (event: string, handler: (payload: unknown) => void) => unknown;
  mobile: () => boolean;
  visible: () => boolean;
  now?: () => number;
}


/** Shown for a stream that went down without telling why. */
const STREAM_DOWN_UNTOLD = '까닭은 알리지 않았습니다';

export class SyncTransports implements SyncTransportHooks {
  hubAt = $state(0);
  hubMsg = $state('');
  hubFiles = $state(0);
  relayAt = $state(0);
  relayMsg = $state('');
  /** The live stream runs: set only once a start succeeded, so a later pass tries again. */
  relayLive = $state(false);
  /** Why the live stream's last attempt to connect failed; empty while it is up. */
  relayDown = $state('');

  #d: TransportDeps;
  #now: () => number;
  #relayTimer: ReturnType<typeof setTimeout> | null = null;
  #hubTimer: ReturnType<typeof setTimeout> | null = null;
  #hubStartedAt = 0;
  /** The next hub round is the user's: what the repository refused before is offered again. */
  #hubAgain = false;
  #listening = false;
  /** A relay round a pass stopped waiting for, while it still runs. */
  #relayLeft: { url: string; round: Promise<void> } | null = null;
  /** Writes of this device's log so far: a round that began before one may not have sent it. */
  #writes = 0;
  /** The same for a hub round: no other starts while it runs. */
  #hubLeft: Promise<void> | null = null;
  /** The pass in progress waits for no transport round: the user asked for it, or for another. */
  #overtaken = false;
  #overtake: (() => void) | null = null;

  constructor(deps: TransportDeps) {
    this.#d = deps;
    this.#now = deps.now ?? Date.now;
  }

  get hubOn(): boolean {
    const h = this.#d.settings().hub;
    return this.#d.store.enabled && !!h?.on && (h.owner ?? '').trim() !== '' && (h.repo ?? '').trim() !== '';
  }

  get relayUrl(): string {
    return this.#d.store.enabled ? (this.#d.settings().relay?.url ?? '').trim() : '';
  }

  // ---- hooks of the bridge's pass and flush -----------------------------------------------

  /**
   * The rounds before the read. Once joined, a pass the user asked for does not wait for them, and a
   * request of the user's overtakes a pass that waits on one (a relay or a repository that holds
   * its answer): the round goes on, and when it ends a pass reads what it brought. A round still
   * running is not started again meanwhile (two hub rounds at once would race on the logs).
   */
  async beforeJoin(reason: string): Promise<void> {
    this.#overtaken = isUserReason(reason);
    if (this.hubOn) {
      if (!this.#d.store.joined) {
        // The join waits for the hub, whose logs it must not write over.
        try {
          await this.hubStep();
        } catch (e) {
          throw new Error(HUB_JOIN_FAILED + errorText(e));
        }
      } else if (!this.#hubLeft && reason !== HUB_READ) {
        // Once joined a hub failure only shows.
        const round = this.hubStep().catch(() => {});
        if (await this.#leftBehind(round)) {
          this.#hubLeft = round;
          void round.then(() => {
            this.#hubLeft = null;
            void this.#d.store.run(HUB_READ);
          });
        }
      }
    }
    const url = this.relayUrl;
    if (url !== '' && reason !== 'relay-live' && this.#relayLeft?.url !== url) {
      const writes = this.#writes;
      const round = this.relayStep();
      if (await this.#leftBehind(round)) {
        const left = { url, round };
        this.#relayLeft = left;
        void round.then(() => {
          if (this.#relayLeft === left) this.#relayLeft = null;
          // A write since it began (whose timer's pass found it out) goes up by a round of its
          // own; otherwise only what it brought is read.
          void this.#d.store.run(this.#writes !== writes ? 'relay' : 'relay-live');
        });
      }
    }
  }

  /** Waits for the round unless the user's request overtakes it: true when it was left running. */
  async #leftBehind(round: Promise<void>): Promise<boolean> {
    if (this.#overtaken) return true;
    const overtaken = new Promise<true>((resolve) => (this.#overtake = () => resolve(true)));
    const left = await Promise.race([round.then(() => false), overtaken]);
    this.#overtake = null;
    return left;
  }

  overtake(): void {
    this.#overtaken = true;
    this.#overtake?.();
  }

  afterFirstJoin(): void {
    this.scheduleHub(HUB_AFTER_JOIN_MS);
  }

  afterPass(firstJoin: boolean): void {
    if (firstJoin || (this.relayUrl !== '' && !this.relayLive && this.#d.visible())) void this.live(true);
  }

  afterWrite(): void {
    this.#writes++;
    this.scheduleHub();
    this.scheduleRelay(RELAY_DELAY_MS);
  }

  poll(): boolean {
    if (!this.hubOn) return false;
    // A join waits on the hub, so one that failed is tried again at the hub's pace, not at
    // every poll. A round left running is the hub's round still: a pass every poll would not
    // ask the hub, only read the folder and ask the relay again and again.
    if (this.#hubLeft || this.#now() - this.#hubStartedAt <= HUB_POLL_MS) return !this.#d.store.joined;
    void this.#d.store.run('hub');
    return true;
  }

  async hidden(): Promise<void> {
    if (this.#relayTimer) {
      clearTimeout(this.#relayTimer);
      this.#relayTimer = null;
      await this.relayStep();
    }
    if (this.#hubTimer) {
      clearTimeout(this.#hubTimer);
      this.#hubTimer = null;
      void this.#d.store.run('hub');
    }
  }

  background(): void {
    if (this.#d.mobile()) void this.live(false);
  }

  // ---- rounds and timers -----------------------------------------------------------------

  async hubStep(): Promise<void> {
    this.#hubStartedAt = this.#now();
    const h = this.#d.settings().hub;
    const again = this.#hubAgain;
    this.#hubAgain = false;
    try {
      const r = await this.#d.bridge.libsyncGh(
        this.#d.store.root,
        LIBRARY_DATASET,
        h.owner.trim(),
        h.repo.trim(),
        h.branch.trim() || 'main',
        (h.dir ?? '').trim(),
        again,
      );
      this.hubAt = this.#now();
      this.hubFiles = r.files;
      const counts = `↑${r.up} ↓${r.down}` + (r.retry ? ` · 다시 시도 ${r.retry}` : '');
      // Shown as a fault, but no failure: what came down is in the folder, and a join goes on.
      this.hubMsg = r.refused ? `${hubReadOnly(r.refused, r.why ?? '')} · ${counts}` : counts;
    } catch (e) {
      this.hubMsg = '⚠ ' + errorText(e);
      throw e;
    }
  }

  async relayStep(): Promise<void> {
    try {
      const r = await this.#d.bridge.relayRound(this.#d.store.root, LIBRARY_DATASET, this.relayUrl);
      this.relayAt = this.#now();
      this.relayMsg = `↑${r.up} ↓${r.down}` + (r.gap ? GAP_NOTE : '');
    } catch (e) {
      this.relayMsg = '⚠ ' + errorText(e);
    }
  }

  scheduleRelay(delay = RELAY_DELAY_MS): void {
    if (this.relayUrl === '') return;
    if (this.#relayTimer) clearTimeout(this.#relayTimer);
    this.#relayTimer = setTimeout(() => {
      this.#relayTimer = null;
      void this.#d.store.run('relay');
    }, delay);
  }

  scheduleHub(delay = HUB_DELAY_MS): void {
    if (!this.hubOn) return;
    if (this.#hubTimer) clearTimeout(this.#hubTimer);
    this.#hubTimer = setTimeout(() => {
      this.#hubTimer = null;
      void this.#d.store.run('hub');
    }, delay);
  }

  async live(on: boolean): Promise<void> {
    if (!this.#d.store.enabled) return;
    if (!this.#listening) {
      this.#listening = true;
      this.#d.listen('relay-changed', () => void this.#d.store.run('relay-live'));
      this.#d.listen('relay-stream', (payload) => {
        const p = (payload ?? {}) as StreamState;
        // Kept even before the start's answer, which a quick failure can beat; shown while the
        // stream is on. Each new stream tells its own first state.
        this.relayDown = p.live === true ? '' : typeof p.error === 'string' && p.error !== '' ? p.error : STREAM_DOWN_UNTOLD;
      });
    }
    const wanted = on && this.relayUrl !== '' && this.#d.store.joined;
    if (wanted) {
      try {
        await this.#d.bridge.relayStreamStart(this.#d.store.root, LIBRARY_DATASET, this.relayUrl);
        this.relayLive = true;
      } catch (e) {
        this.relayMsg = '⚠ ' + errorText(e);
        this.relayLive = false;
      }
      return;
    }
    if (this.relayLive) await this.#d.bridge.relayStreamStop().catch(() => {});
    this.relayLive = false;
    this.relayDown = '';
  }

  async relayChanged(): Promise<void> {
    this.relayMsg = '';
    // A round still waiting on the old address holds nothing the new one needs.
    this.overtake();
    await this.live(false);
    if (this.relayUrl !== '') {
      await this.#d.store.run('relay');
      await this.live(true);
    }
  }

  async hubChanged(): Promise<void> {
    this.#hubStartedAt = 0;
    this.hubMsg = '';
    this.#hubAgain = true;
    if (!this.hubOn) return;
    // A round left running is the one asked for; the next starts once it is over.
    await this.#hubLeft;
    await this.#d.store.run('hub');
    // A sync the user asked for meanwhile ran that pass and left its round running: the answer
    // shown is that round's, not the empty line before it.
    await this.#hubLeft;
  }
}

export const transports = new SyncTransports({
  store: syncStore,
  bridge: shellBridge as unknown as TransportBridge,
  settings: () => settings.s,
  listen: (event, handler) => shellListen(event, (e) => handler(e.payload)),
  mobile: () => platformInfo.mobile,
  visible: () => typeof document === 'undefined' || document.visibilityState === 'visible',
});
syncStore.hooks = transports;

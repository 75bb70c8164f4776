// The quick-start section's state: the gateway status and its one poll timer, the action and
// switch messages, the remote form and the quick key inputs. Typed keys live only in these
// inputs until they are handed to the keychain or connect command, and are cleared after.

import { bridge, openExternal } from '../shell/bridge';
import type { GatewayImport, GatewayStatus } from '../shell/bridge-types';
import { keyRows, refreshKeyStatus } from '../shell/keys.svelte';
import { providerKeyAccount } from '../shell/ai-defaults';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import { connectGateway, gatewayOff, INSTALLING_TEXT, OFF_TEXT, type ConnectDeps } from './gateway';
import { keyStatus } from './key-status.svelte';
import { quickKeyPresets, saveQuickKey, setKiloFree, sniffClipboardKey, type Answer, type QuickKeyPreset, type SniffedKey } from './quick-setup';
import { errorMessage } from './registry';

const POLL_MS = 1000;
const WAIT: Answer = { ok: true, text: '…' };

export interface QuickStartDeps extends ConnectDeps {
  flaStatus(savedBase: string): Promise<GatewayStatus>;
  flaInstall(): Promise<unknown>;
  flaImport(): Promise<GatewayImport>;
  confirm(title: string, message: string, okLabel: string): Promise<boolean>;
  /** The settings page's key statuses (its rows and the AI key status). */
  refreshKeyRows(): Promise<void>;
  setKilo(on: boolean): Promise<Answer>;
  saveKey(id: string, key: string): Promise<Answer>;
  sniffKey(): Promise<SniffedKey | null>;
}

export const quickStartDeps: QuickStartDeps = {
  flaStatus: (b) => bridge.flaStatus(b),
  flaConnect: (b, k) => bridge.flaConnect(b, k),
  flaInstall: () => bridge.flaInstall(),
  flaImport: () => bridge.flaImport(),
  confirm: (t, m, ok) => ui.confirm(t, m, ok),
  refreshKeyStatus: () => keyStatus.refresh(),
  refreshKeyRows: () => refreshKeyStatus(),
  setKilo: (on) => setKiloFree(on),
  saveKey: (id, key) => saveQuickKey(id, key),
  sniffKey: () => sniffClipboardKey(),
};

/** "own" (this app's key), "vel" (another app's key, shared) or "" for a quick service's account. */
export const quickKeyState = (id: string): string => keyRows.status[providerKeyAccount(id)] ?? '';
export const quickKeyed = (): QuickKeyPreset[] => quickKeyPresets.filter((p) => quickKeyState(p.id) !== '');

export type GatewayKind = 'connect' | 'remote' | 'import' | 'off';

export class QuickStart {
  status = $state.raw<GatewayStatus | null>(null);
  message = $state<Answer>({ ok: true, text: '' });
  remoteOpen = $state(false);
  remoteBase = $state('');
  remoteKey = $state('');
  kiloMessage = $state<Answer>({ ok: true, text: '' });
  keyInput = $state<Record<string, string>>({});
  keyMessage = $state<Record<string, Answer>>({});

  #deps: QuickStartDeps;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: QuickStartDeps) {
    this.#deps = deps;
  }

  #cancelPoll(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  /** Reads the status; polls each second while an install runs; a failed read ends the poll. */
  async refreshGatewayStatus(): Promise<void> {
    let st: GatewayStatus;
    try {
      st = await this.#deps.flaStatus(typeof settings.s.flaBase === 'string' ? settings.s.flaBase : '');
    } catch {
      return;
    }
    this.status = st;
    this.#cancelPoll();
    const job = st.job;
    if (job && !job.done) {
      this.#timer = setTimeout(() => {
        this.#timer = null;
        void this.refreshGatewayStatus();
      }, POLL_MS);
      return;
    }
    // Only an install started from this page connects when it ends; after a reload it is only followed.
    if (job?.done && this.message.text === INSTALLING_TEXT) {
      this.message = job.error ? { ok: false, text: `❌ ${job.error}` } : await connectGateway(this.#deps);
      await this.refreshGatewayStatus();
    }
  }

  async installGateway(): Promise<void> {
    const ok = await this.#deps.confirm(
      'freellmapi 를 설치할까요?',
      'GitHub 공식 릴리스에서 최신판(약 120MB)을 내려받아 해시를 확인한 뒤 설치하고 뒤에서 실행합니다.',
      '설치',
    );
    if (!ok) return;
    this.message = { ok: true, text: INSTALLING_TEXT };
    try {
      await this.#deps.flaInstall();
    } catch (e) {
      this.message = { ok: false, text: `❌ ${errorMessage(e)}` };
    }
    await this.refreshGatewayStatus();
  }

  async gatewayAction(kind: GatewayKind): Promise<void> {
    this.message = WAIT;
    if (kind === 'connect') this.message = await connectGateway(this.#deps);
    else if (kind === 'remote') {
      const answer = await connectGateway(this.#deps, this.remoteBase, this.remoteKey);
      this.message = answer;
      if (answer.ok) {
        this.remoteOpen = false;
        this.remoteKey = '';
      }
    } else if (kind === 'import') {
      const base = this.status?.base ?? '';
      const names = this.status?.importable ?? [];
      // Keys leave this computer's keychain: the user sees where they go before anything is sent.
      const ok = await this.#deps.confirm(
        '키를 공유기로 옮길까요?',
        `이 앱에 저장된 키(${names.join(', ')})를 ${base} 의 공유기에 넣습니다.`,
        '옮기기',
      );
      if (!ok) {
        this.message = { ok: true, text: '' };
        return;
      }
      try {
        const answer = await this.#deps.flaImport();
        const platforms = Array.isArray(answer?.platforms) ? answer.platforms : [];
        this.message = platforms.length
          ? { ok: true, text: `✅ 옮겼습니다: ${platforms.join(', ')}` }
          : { ok: true, text: '옮길 새 키가 없습니다' };
      } catch (e) {
        this.message = { ok: false, text: `❌ ${errorMessage(e)}` };
      }
    } else {
      gatewayOff();
      this.message = { ok: true, text: OFF_TEXT };
    }
    await this.#deps.refreshKeyRows();
    await this.refreshGatewayStatus();
  }

  async toggleKilo(): Promise<void> {
    const on = settings.s.kiloFree === false;
    this.kiloMessage = on ? { ok: true, text: '켜고 시험하는 중…' } : { ok: true, text: '' };
    this.kiloMessage = await this.#deps.setKilo(on);
  }

  async saveKey(id: string, remove: boolean): Promise<void> {
    const key = remove ? '' : (this.keyInput[id] ?? '').trim();
    if (!remove && key === '') {
      this.keyMessage = { ...this.keyMessage, [id]: { ok: false, text: '키를 붙여넣은 뒤 저장하세요' } };
      return;
    }
    if (remove && !(await this.#deps.confirm('이 서비스의 키를 지우고 AI·번역 목록에서 뺄까요?', '', '지우기'))) return;
    this.keyMessage = { ...this.keyMessage, [id]: { ok: true, text: remove ? '지우는 중…' : '저장하고 시험하는 중…' } };
    const answer = await this.#deps.saveKey(id, key);
    this.keyInput = { ...this.keyInput, [id]: '' };
    this.keyMessage = { ...this.keyMessage, [id]: answer };
    await this.#deps.refreshKeyRows();
  }

  /** On window focus: a key copied on the provider's page fills its empty row. */
  async fromClipboard(): Promise<void> {
    const found = await this.#deps.sniffKey();
    if (!found || (this.keyInput[found.id] ?? '') !== '') return;
    this.keyInput = { ...this.keyInput, [found.id]: found.key };
    this.keyMessage = { ...this.keyMessage, [found.id]: { ok: true, text: '📋 클립보드에서 키를 찾았습니다 — 저장을 누르세요' } };
  }

  openGateway(): void {
    const base = this.status?.base;
    if (base) void openExternal(base).catch((e) => ui.error(e));
  }

  /** The typed keys are dropped when the settings page goes; messages and the poll stay. */
  forgetInputs(): void {
    this.remoteKey = '';
    this.keyInput = {};
  }
}

export const quickStart = new QuickStart(quickStartDeps);

// The local AI gateway as the settings page sees it: connecting and switching it off (its two
// services then take or leave their place in both service orders), and what its row shows for
// a status read from the native side. The gateway's key goes from the remote form straight to
// the connect command; the page keeps it nowhere.

import type { GatewayStatus } from '../shell/bridge-types';
import { settings } from '../shell/settings.svelte';
import type { Answer } from './quick-setup';
import { cut, reorderServices, upsertGatewayProvider } from './quick-setup';
import { errorMessage, LOCAL_GATEWAY_ID } from './registry';

export const CONNECTED_TEXT = '✅ 연결했습니다 — 번역·AI 질의 순서에 들어갔습니다(키 넣은 곳 다음, Kilo 앞)';
export const OFF_TEXT = '껐습니다 — 순서에서 뺐습니다';
export const INSTALLING_TEXT = '설치 중…';
const ERROR_CUT = 300;

export interface ConnectDeps {
  flaConnect(base: string | null, key: string | null): Promise<string>;
  refreshKeyStatus(): Promise<void>;
}

/** The gateway is switched on, has an address and its provider record is in place. */
export function gatewayInUse(): boolean {
  const s = settings.s;
  return (
    s.flaOn === true &&
    typeof s.flaBase === 'string' &&
    s.flaBase !== '' &&
    Array.isArray(s.aiProviders) &&
    s.aiProviders.some((p) => p?.id === LOCAL_GATEWAY_ID)
  );
}

/** Without a base the native side finds (or starts) a gateway on this computer. */
export async function connectGateway(d: ConnectDeps, base?: string, key?: string): Promise<Answer> {
  let answered: string;
  try {
    answered = await d.flaConnect(base ?? null, key ?? null);
  } catch (e) {
    return { ok: false, text: `❌ ${cut(errorMessage(e), ERROR_CUT)}` };
  }
  settings.s.flaBase = answered;
  settings.s.flaOn = true;
  upsertGatewayProvider(answered);
  await d.refreshKeyStatus();
  reorderServices();
  settings.save();
  return { ok: true, text: CONNECTED_TEXT };
}

/** Off takes the services out of the orders; the address, provider record and key stay for a later connect. */
export function gatewayOff(): void {
  settings.s.flaOn = false;
  reorderServices();
  settings.save();
}

export type GatewayButton = 'import' | 'open' | 'off' | 'connect' | 'install' | 'remote';

export interface GatewayRowView {
  state: 'inuse' | 'running' | 'installed' | 'none';
  word: string;
  body: string;
  /** In use: the model that answered last, drawn in bold. */
  lastRouted?: string;
  /** In use through a remote gateway: its address. */
  remoteBase?: string;
  buttons: { kind: GatewayButton; label: string; disabled?: boolean }[];
}

export const jobRunning = (st: GatewayStatus | null | undefined): boolean => !!st?.job && !st.job.done;

const OPEN = { kind: 'open', label: '🖥️ 공유기 화면 열기 ↗' } as const;

/**
 * The first state that applies: in use, running here, installed, none. Where this platform
 * cannot install the gateway, the none state offers only the remote form.
 */
export function gatewayRow(st: GatewayStatus, inUse: boolean, canInstall: boolean): GatewayRowView {
  const platforms = Array.isArray(st.platforms) ? st.platforms.length : 0;
  if (inUse) {
    const importable = Array.isArray(st.importable) ? st.importable.length : 0;
    return {
      state: 'inuse',
      word: `✅ 사용 중${platforms ? ` · 키 ${platforms}곳` : ''}`,
      body: '번역은 번역 전용 묶음(같은 모델 위주 — 말투 일정), AI 질의는 자동 선택으로 보냅니다.',
      lastRouted: st.lastRouted || undefined,
      remoteBase: st.remote ? st.base : undefined,
      buttons: [
        ...(st.local && importable > 0 ? [{ kind: 'import' as const, label: `🔑 키 ${importable}곳 옮기기` }] : []),
        ...(st.base ? [OPEN] : []),
        { kind: 'off', label: '끄기' },
      ],
    };
  }
  if (st.up && st.local)
    return {
      state: 'running',
      word: '켜져 있음',
      body: `이 컴퓨터에서 공유기가 켜져 있습니다(키 ${platforms}곳). 연결하면 통합 키를 받아 순서에 넣습니다 — 키 넣은 곳 다음, Kilo 앞.`,
      buttons: [{ kind: 'connect', label: '🔌 연결' }, OPEN],
    };
  if (st.installed)
    return {
      state: 'installed',
      word: '설치됨 · 꺼짐',
      body: '설치돼 있지만 꺼져 있습니다. 켜고 연결합니다.',
      buttons: [{ kind: 'connect', label: '▶️ 켜고 연결' }],
    };
  const intro =
    '무료 AI 서비스 여러 곳의 키를 한곳에 모아, 막히면 알아서 다음 곳으로 넘기는 프로그램입니다(freellmapi · MIT · 내 컴퓨터에서 실행).';
  const keys = '키는 공유기 화면에서 넣거나 이 앱의 키를 옮길 수 있습니다.';
  return {
    state: 'none',
    word: '없음',
    body: canInstall
      ? `${intro} 설치하면 연결까지 해 둡니다. ${keys}`
      : `${intro} 이 컴퓨터에서 켜 두면 여기서 연결합니다(설치는 macOS 에서만). ${keys}`,
    buttons: [
      ...(canInstall ? [{ kind: 'install' as const, label: '⬇️ 설치하고 연결 (약 120MB)', disabled: jobRunning(st) }] : []),
      { kind: 'remote', label: '다른 기기의 것 쓰기' },
    ],
  };
}

/** The row's bottom line: a running job's progress, else the last action's message. */
export function gatewayBottomLine(st: GatewayStatus | null, message: Answer | null): Answer | null {
  if (st?.job && !st.job.done) return { ok: true, text: st.job.text };
  if (!message || message.text === '' || message.text === INSTALLING_TEXT) return null;
  return message;
}

/** The fold's value: the keyless switch and the quick services holding a key. */
export function quickSummary(kiloOn: boolean, keyed: number): string {
  const parts = [...(kiloOn ? ['키 없이 사용 중'] : []), ...(keyed > 0 ? [`${keyed}곳 연결`] : [])];
  return parts.length ? parts.join(' · ') : '설정 안 함';
}

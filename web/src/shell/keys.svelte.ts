// Keychain key rows of the settings page: statuses, badges, the key dialog and the key guide.
// A key goes from the masked dialog field straight to the keychain command and is never
// shown again; the page keeps it in no setting and no store.

import { bridge } from './bridge';
import { seams } from './seams.svelte';
import { settings } from './settings.svelte';
import { ui } from './ui.svelte';

export interface KeyHelp {
  url: string;
  note: string;
  how: string;
}

export const keyHelp: Readonly<Record<string, KeyHelp>> = {
  nvidia: {
    url: 'https://build.nvidia.com/settings/api-keys',
    note: '무료 · NVIDIA 계정',
    how: '로그인 → 「Generate API Key」 → nvapi-… 복사',
  },
  openrouter: {
    url: 'https://openrouter.ai/settings/keys',
    note: ':free 모델은 무료 · 하루 횟수 제한',
    how: '로그인 → 「Create Key」 → sk-or-… 복사',
  },
  googleai: {
    url: 'https://aistudio.google.com/app/apikey',
    note: '무료 등급 · Google 계정',
    how: '「API 키 만들기」 → AIza… 복사',
  },
  groq: {
    url: 'https://console.groq.com/keys',
    note: '무료 등급 · 분당 횟수 제한',
    how: '로그인 → 「Create API Key」 → gsk_… 복사',
  },
  cerebras: { url: 'https://cloud.cerebras.ai/', note: '무료 등급', how: '로그인 → 왼쪽 「API Keys」 → 키 복사' },
  anthropic: {
    url: 'https://console.anthropic.com/settings/keys',
    note: '유료 · 선불 크레딧',
    how: '로그인 → 「Create Key」 → sk-ant-… 복사',
  },
  openai: {
    url: 'https://platform.openai.com/api-keys',
    note: '유료 · 선불 크레딧',
    how: '로그인 → 「Create new secret key」 → sk-… 복사',
  },
  deepl: {
    url: 'https://www.deepl.com/your-account/keys',
    note: 'API Free 는 월 50만 자 무료(카드 등록 필요)',
    how: '「DeepL API Free」 가입 → 계정 ▸ API 키 → …:fx 복사',
  },
  papago: {
    url: 'https://www.ncloud.com/product/aiService/papagoTranslation',
    note: '유료 · 네이버 클라우드',
    how: '콘솔 ▸ AI·NAVER API ▸ Application 등록 → Client ID · Secret',
  },
  discogs: {
    url: 'https://www.discogs.com/settings/developers',
    note: '무료 · 앨범 아트 출처',
    how: '로그인 → 「Generate new token」 → 복사',
  },
  github: {
    url: 'https://github.com/settings/personal-access-tokens/new',
    note: '무료 · 비공개 저장소 하나만',
    how: '저장소 하나 선택 → Contents 「Read and write」 → 토큰 복사',
  },
};

export function keyHelpFor(account: string): KeyHelp | undefined {
  return keyHelp[account.replace(/^aiprov:/, '')];
}

/** The accounts the settings page shows, in the order it asks for them. */
export function keyAccounts(): string[] {
  const providers = Array.isArray(settings.s.aiProviders) ? settings.s.aiProviders : [];
  return [
    ...new Set([
      ...providers.map((p) => `aiprov:${p.id}`),
      ...seams.presetKeyAccounts(),
      'openrouter',
      'github',
      'relay',
      'discogs',
      ...seams.translationKeyAccounts(),
    ]),
  ];
}

class KeyRows {
  /** Account → "own", "vel" or "" as the keychain last answered. */
  status = $state<Record<string, string>>({});

  /** A fresh page starts with nothing known. */
  reset(): void {
    this.status = {};
  }

  async refresh(): Promise<void> {
    const accounts = keyAccounts();
    try {
      const answer = await bridge.secretsStatus(accounts);
      const next: Record<string, string> = {};
      accounts.forEach((a, i) => (next[a] = typeof answer[i] === 'string' ? (answer[i] as string) : ''));
      this.status = next;
    } catch {
      // The badges keep what they showed.
    }
    void seams.boot.keyStatusRefresh?.();
  }

  badge(account: string): string {
    const st = this.status[account];
    return st === 'own' ? '🔑 저장됨' : st === 'vel' ? '🔑 다른 앱 키 사용' : '키 없음';
  }

  async ask(account: string, title: string): Promise<void> {
    const help = keyHelpFor(account);
    const line = help ? `받는 곳: ${hostOf(help.url)} (${help.note}) — ${help.how}\n` : '';
    const note =
      this.status[account] === 'vel'
        ? '지금은 다른 앱이 저장한 키를 쓰는 중입니다. 여기 저장하면 이 앱 전용 키가 우선합니다.'
        : '키는 OS 보안 저장소에만 보관되며 설정 파일·동기화에는 들어가지 않습니다.';
    const typed = await ui.ask(`${title} — API 키`, '', {
      placeholder: '키를 붙여넣으세요',
      message: line + note,
      okLabel: '저장',
      secret: true,
    });
    if (typed === null) return;
    const key = typed.trim();
    try {
      await bridge.secretSave(account, key);
      ui.toast(key ? '키를 저장했습니다' : '키를 지웠습니다', 'ok');
    } catch (e) {
      ui.error(e);
    }
    await this.refresh();
  }

  async clear(account: string): Promise<void> {
    try {
      await bridge.secretClear(account);
    } catch (e) {
      ui.error(e);
    }
    await this.refresh();
  }
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export const keyRows = new KeyRows();
export const refreshKeyStatus = (): Promise<void> => keyRows.refresh();
export const keyBadge = (account: string): string => keyRows.badge(account);
export const askKey = (account: string, title: string): Promise<void> => keyRows.ask(account, title);
export const clearKey = (account: string): Promise<void> => keyRows.clear(account);

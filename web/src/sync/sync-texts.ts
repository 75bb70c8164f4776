// The words and small parsers of the sync settings section, apart from the drawing: the status
// summary, the repository field, the relay address and the status lines.

import type { HubSettings } from '../shell/settings-defaults';

/** An optional GitHub host, then owner/repo, an optional ".git" and "/"; it may start anywhere. */
const REPO = /(?:github\.com[/:])?([A-Za-z0-9_.-]+)\/([A-Za-z0-9_.-]+?)(?:\.git)?\/?$/;

export function matchRepo(text: string): { owner: string; repo: string } | null {
  const m = REPO.exec(text.trim());
  return m ? { owner: m[1]!, repo: m[2]! } : null;
}

/** What the repository field's text sets: a match fills both, anything else lands in `repo`. */
export function parseRepoField(text: string): { owner: string; repo: string } {
  return matchRepo(text) ?? { owner: '', repo: text.trim() };
}

export function repoFieldText(hub: Pick<HubSettings, 'owner' | 'repo'>): string {
  return hub.owner || hub.repo ? `${hub.owner}/${hub.repo}` : '';
}

/** The hub settings as the round takes them; changes `hub` in place. */
export function normaliseHub(hub: HubSettings): void {
  for (const t of [hub.repo, hub.owner]) {
    if (typeof t !== 'string' || !t.includes('/')) continue;
    const m = matchRepo(t);
    if (m) {
      hub.owner = m.owner;
      hub.repo = m.repo;
      break;
    }
  }
  hub.owner = (hub.owner ?? '').trim();
  hub.repo = (hub.repo ?? '').trim();
  hub.branch = (hub.branch ?? '').trim() || 'main';
  hub.dir = (hub.dir ?? '').trim().replace(/^\/+|\/+$/g, '');
}

export const cleanRelayUrl = (text: string): string => text.trim().replace(/\/+$/, '');

export function syncSummary(v: { state: string; root: string; hubOn: boolean; relayUrl: string; relayLive: boolean; devices: number }): string {
  if (v.state === 'error') return '⚠ 오류';
  if (v.state === 'syncing') return '동기화 중…';
  const parts: string[] = [];
  if (v.root !== '') parts.push('폴더');
  if (v.hubOn) parts.push('GitHub');
  if (v.relayUrl !== '') parts.push(v.relayLive ? '실시간' : '중계');
  return parts.length ? `${parts.join(' + ')} · 기기 ${v.devices}대` : '꺼짐 (이 기기 안)';
}

const hhmm = (ms: number): string => new Date(ms).toLocaleTimeString('ko-KR', { hour: '2-digit', minute: '2-digit' });

export function hubStatusLine(hubMsg: string, hubAt: number, hubFiles: number): string {
  if (hubMsg === '') return '';
  if (hubMsg.startsWith('⚠')) return hubMsg;
  return `✓ ${hhmm(hubAt)} · 허브 기록 ${hubFiles}개 · ${hubMsg}`;
}

/** `relayDown`: why the live stream failed to connect, empty while it is up. */
export function relayStatusLine(relayUrl: string, relayMsg: string, relayAt: number, relayLive: boolean, relayDown = ''): string {
  if (relayUrl === '' || relayMsg === '') return '';
  if (relayMsg.startsWith('⚠')) return relayMsg;
  const live = !relayLive ? '연결 대기' : relayDown === '' ? '실시간 연결됨' : '실시간 끊김';
  return `✓ ${hhmm(relayAt)} · ${live} · ${relayMsg}`;
}

/** The live stream while it is on but cannot connect: it keeps trying, and says why it fails. */
export function relayLiveLine(relayUrl: string, relayLive: boolean, relayDown: string): string {
  if (relayUrl === '' || !relayLive || relayDown === '') return '';
  return `⚠ 실시간 연결이 끊겨 다시 잇는 중 — ${relayDown}`;
}

export function statusLine(v: { state: string; message: string; lastAt: number; devices: number; bad: number }): string {
  if (v.state === 'error') return '⚠ ' + v.message;
  if (v.state === 'syncing') return '동기화 중…';
  if (!v.lastAt) return '';
  return `✓ ${new Date(v.lastAt).toLocaleString('ko-KR')} · 기기 ${v.devices}대의 기록` + (v.bad ? ` · 읽지 못한 줄 ${v.bad}` : '');
}

export const relayTestOk = (version: string): string => `✓ 중계 서버 ${version} — 연결됩니다`;

export const REPO_FORM_HINT = '✗ 저장소를 「아이디/저장소」 꼴로 적어 주세요 (회색 글씨는 예시일 뿐 입력값이 아닙니다)';

export function hubTestOk(info: { fullName: string; private: boolean; canPush: boolean }): string {
  return (
    `✓ ${info.fullName} (` +
    (info.private ? '비공개' : '⚠ 공개 저장소 — 라이브러리가 누구에게나 보입니다') +
    (info.canPush ? ', 쓰기 가능' : ', ⚠ 쓰기 권한 없음') +
    ')'
  );
}

export function folderChangeMessage(next: string): string {
  return next !== ''
    ? `이 기기의 라이브러리 기록을 「${next}」 로 옮겨 그 폴더의 다른 기기 기록과 합칩니다. 지우는 것은 없습니다.`
    : '이후로는 이 기기 안에만 저장합니다. 지금까지 합쳐진 라이브러리는 그대로 남습니다.';
}

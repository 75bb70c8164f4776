// What the AI panel does besides drawing: switching services off and on again at their old
// place, and the card, error and settings menus. Kept out of the component so it can be tested.

import { defaultAiServices } from '../shell/ai-defaults';
import { copyText } from '../shell/bridge';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import type { MenuItem } from '../shell/ui-types';
import { readingMenu } from '../song/reading-menu';
import { errorCards, type AnswerCard, type ChatTurn } from './chat-model';
import { aiChat } from './chat.svelte';
import { promptListMenu } from './prompt-menus';
import { serviceLabel, serviceNames, usableServices } from './registry';
import { serviceColourLegend, serviceListMenu } from './service-menus';

type Anchor = (Event & { clientX: number; clientY: number }) | null;

export interface KilledService {
  tag: string;
  at: number;
}

export const answerModes = [
  { id: 'single', label: '1개만', short: '우선순위 답 하나만', tip: '여러 프로바이더에 동시에 묻고, 우선순위가 가장 높은 답 하나만 표시(상위 답이 오면 자동 교체)' },
  { id: 'all', label: '모두', short: '모든 답 나란히', tip: '모든 프로바이더의 답을 카드로 나란히' },
  { id: 'fallback', label: '차례로', short: '실패하면 다음으로', tip: '1순위부터 차례로 — 실패하면 다음 프로바이더' },
] as const;

const services = (): string[] => (Array.isArray(settings.s.aiServices) ? settings.s.aiServices : []);

/** Older settings kept bare tags; they come back without a place and go to the end. */
export function killedList(): KilledService[] {
  const raw: unknown[] = Array.isArray(settings.s.aiKilled) ? settings.s.aiKilled : [];
  return raw
    .map((e) => (typeof e === 'string' ? { tag: e, at: Number.MAX_SAFE_INTEGER } : (e as KilledService)))
    .filter((e) => e && typeof e.tag === 'string' && e.tag);
}

function setKilled(list: KilledService[]) {
  settings.s.aiKilled = list as unknown as string[];
}

/** Only entries whose service is not in the list again. */
export const killedShown = (): KilledService[] => killedList().filter((e) => !services().includes(e.tag));

export const inServices = (tag: string): boolean => services().includes(tag);

// One key per service, so that switching one back on takes away only the toast about it.
const killToastKey = (tag: string): string => `aikill:${tag}`;

export function killService(tag: string, label: string): void {
  const list = services();
  const at = list.indexOf(tag);
  if (at < 0) return;
  if (list.length <= 1) {
    ui.toast('마지막 하나라 끌 수 없어요', 'error');
    return;
  }
  settings.s.aiServices = list.filter((s) => s !== tag);
  setKilled([...killedList().filter((e) => e.tag !== tag), { tag, at }]);
  ui.toast(`앞으로 ${label}에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기`, 'info', { label: '되돌리기', run: () => reviveService(tag) }, 4000, killToastKey(tag));
}

export function reviveService(tag: string): void {
  ui.dismissToast(killToastKey(tag));
  const entry = killedList().find((e) => e.tag === tag);
  setKilled(killedList().filter((e) => e.tag !== tag));
  const list = services();
  if (list.includes(tag)) return;
  const at = entry ? Math.min(Math.max(entry.at, 0), list.length) : list.length;
  settings.s.aiServices = [...list.slice(0, at), tag, ...list.slice(at)];
}

// A card is labelled with its service's label, and a switched-off entry keeps only the tag.
const killedLabel = (tag: string): string => serviceLabel(tag);

export function killedItems(): MenuItem[] {
  const shown = killedShown();
  const items: MenuItem[] = [{ kind: 'head', label: shown.length ? '끈 프로바이더 — 눌러서 다시 켜기' : '끈 프로바이더 없음' }];
  for (const e of shown) items.push({ label: killedLabel(e.tag), icon: 'plus', hint: '다시 켜기', run: () => reviveService(e.tag) });
  if (shown.length > 1) {
    items.push({ sep: true }, { label: '모두 다시 켜기', run: () => shown.forEach((e) => reviveService(e.tag)) });
  }
  return items;
}

export const killedMenu = (e: Anchor): void => ui.contextMenu(e, killedItems, 'AI 프로바이더');

export function copyAnswer(card: AnswerCard): void {
  void copyText(card.text).then(() => ui.toast('복사했습니다', 'ok'), (err: unknown) => ui.error(err));
}

export function cardItems(card: AnswerCard, index: number, isLast: boolean): MenuItem[] {
  const items: MenuItem[] = [
    { label: '복사', icon: 'copy', run: () => copyAnswer(card) },
    { label: card.pinned ? '고정 해제' : '맨 위 고정', icon: 'pin', run: () => (card.pinned = !card.pinned) },
  ];
  if (isLast) items.push({ label: '이 프로바이더만 다시', icon: 'refresh', run: () => aiChat.retry(index) });
  if (inServices(card.tag)) items.push({ label: '앞으로 이 프로바이더 끄기', danger: true, run: () => killService(card.tag, card.label) });
  return items;
}

export const cardMenu = (e: Anchor, card: AnswerCard, index: number, isLast: boolean): void =>
  ui.contextMenu(e, () => cardItems(card, index, isLast), card.label);

export function errorLine(error: string): string {
  const text = (error ?? '').replace(/^LLM /, '');
  return text ? [...text].slice(0, 120).join('') : '응답 없음';
}

export function errorSummary(failed: readonly AnswerCard[], shortName: (tag: string) => string): string {
  return failed.length === 1 ? `${shortName(failed[0].tag)} 응답 없음` : `${failed.length}곳 응답 없음`;
}

export function errorItems(turn: ChatTurn, isLast: boolean): MenuItem[] {
  const items: MenuItem[] = [];
  const failed = new Set(errorCards(turn));
  turn.cards.forEach((card, index) => {
    if (!failed.has(card)) return;
    items.push({ kind: 'head', label: card.label }, { label: errorLine(card.error), tip: card.error, disabled: true, small: true });
    if (isLast) items.push({ label: '다시 시도', icon: 'refresh', run: () => aiChat.retry(index) });
    if (inServices(card.tag)) items.push({ label: '앞으로 끄기', danger: true, run: () => killService(card.tag, card.label) });
  });
  return items;
}

export const errorMenu = (e: Anchor, turn: ChatTurn, isLast: boolean): void =>
  ui.contextMenu(e, () => errorItems(turn, isLast), '응답 없음');

export function answerModeItems(): MenuItem[] {
  const list = services();
  const items: MenuItem[] = [
    { kind: 'seg', label: '여러 AI 의 답', options: answerModes.map((m) => ({ label: m.label, value: m.id })), value: settings.s.aiMode, pick: (v) => (settings.s.aiMode = String(v)) },
    { sep: true },
    { kind: 'nav', label: 'AI 서비스', icon: 'sparkle', hint: list.length ? serviceNames(list) : '없음', run: () => serviceListMenu(null, services(), 'AI 서비스', undefined, true) },
    { kind: 'nav', label: '프롬프트', icon: 'edit', hint: `${(settings.s.prompts ?? []).length}개`, run: () => promptListMenu(null) },
    { kind: 'toggle', label: '서식 있게 보기', on: settings.s.aiMarkdown, run: () => (settings.s.aiMarkdown = !settings.s.aiMarkdown) },
    {
      kind: 'toggle',
      label: '먼저 도착한 답 펼치기',
      on: settings.s.aiOpenFirst,
      tip: '여러 AI 에 물을 때 가장 먼저 끝난 답을 펼치고 나머지는 접음 (끄면 1순위 서비스 답)',
      run: () => (settings.s.aiOpenFirst = !settings.s.aiOpenFirst),
    },
    ...serviceColourLegend(usableServices(list, defaultAiServices()), 'AI'),
    { sep: true },
    ...readingMenu(true),
  ];
  const open = aiChat.current;
  if (open) {
    items.push({ sep: true }, { label: '마지막 질문 다시 묻기', icon: 'refresh', run: () => aiChat.again() });
    if (open.turns.length > 1) items.push({ label: '마지막 질문 지우기', run: () => aiChat.dropLast() });
    items.push({ label: '이 대화 지우기', danger: true, run: () => aiChat.remove(open.key) });
  }
  return items;
}

export const answerModeMenu = (e: Anchor): void => ui.contextMenu(e, answerModeItems, 'AI');

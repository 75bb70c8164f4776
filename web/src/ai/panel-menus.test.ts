import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import { errorCards, expandedCards, hiddenAnswerCount, newCard, visibleCards, type AnswerCard, type ChatTurn } from './chat-model';
import { serviceLabel } from './registry';
import { errorItems, errorLine, errorSummary, killService, killedItems, reviveService } from './panel-menus';

const A = 'prov:a:m', B = 'prov:b:m', C = 'prov:c:m';

function card(tag: string, state: AnswerCard['state'], extra: Partial<AnswerCard> = {}): AnswerCard {
  return { ...newCard(tag, tag.split(':')[1], false), state, ...extra };
}
const turn = (cards: AnswerCard[]): ChatTurn => ({ id: 't', q: 'q', sent: 'q', cards, run: 0, at: 0 });

beforeEach(() => {
  vi.restoreAllMocks();
  settings.s = freshDefaults();
  settings.s.aiServices = [A, B, C];
  settings.s.aiKilled = [];
});

describe('switching services off and on', () => {
  it('undo puts a service back at its old place, with the toast action', () => {
    const toast = vi.spyOn(ui, 'toast').mockImplementation(() => {});
    killService(B, 'b');
    expect(settings.s.aiServices).toEqual([A, C]);
    const [text, kind, action, ms, key] = toast.mock.calls[0];
    expect([text, kind, action?.label, ms, key]).toEqual(['앞으로 b에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기', 'info', '되돌리기', 4000, `aikill:${B}`]);
    action!.run();
    expect(settings.s.aiServices).toEqual([A, B, C]);
    expect(settings.s.aiKilled).toEqual([]);
  });

  it('refuses to switch off the last service and ignores one not in the list', () => {
    const toast = vi.spyOn(ui, 'toast').mockImplementation(() => {});
    settings.s.aiServices = [A];
    killService(A, 'a');
    expect(settings.s.aiServices).toEqual([A]);
    expect(toast).toHaveBeenCalledWith('마지막 하나라 끌 수 없어요', 'error');
    killService(B, 'b');
    expect(settings.s.aiKilled).toEqual([]);
  });

  it('puts a service at the end when its place is gone, and lists only what is off', () => {
    vi.spyOn(ui, 'toast').mockImplementation(() => {});
    killService(C, 'c');
    killService(B, 'b');
    expect(killedItems().map((i) => i.label)).toEqual(['끈 프로바이더 — 눌러서 다시 켜기', serviceLabel(C), serviceLabel(B), undefined, '모두 다시 켜기']);
    reviveService(C);
    expect(settings.s.aiServices).toEqual([A, C]);
    reviveService(B);
    expect(settings.s.aiServices).toEqual([A, B, C]);
    // An entry whose service came back by another way is not offered again.
    settings.s.aiKilled = [{ tag: A, at: 0 }] as unknown as string[];
    expect(killedItems().map((i) => i.label)).toEqual(['끈 프로바이더 없음']);
  });
});

describe('the switch-off toast', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    ui.toasts = [];
  });
  afterEach(() => {
    ui.toasts = [];
    vi.useRealTimers();
  });
  const revive = (tag: string) => killedItems().find((i) => i.label === serviceLabel(tag))!.run!();

  it('goes away when its service is switched back on from the menu, and stays for another one', () => {
    killService(B, 'b');
    expect(ui.toasts.map((t) => t.text)).toEqual(['앞으로 b에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기']);
    revive(B);
    expect(settings.s.aiServices).toEqual([A, B, C]);
    expect(ui.toasts).toEqual([]);

    killService(B, 'b');
    killService(C, 'c');
    revive(B);
    expect(ui.toasts.map((t) => t.text)).toEqual(['앞으로 c에는 묻지 않아요 — 빈 곳 우클릭으로 되살리기']);
    revive(C);
    expect(ui.toasts).toEqual([]);
  });

  it('leaves a toast about something else alone', () => {
    killService(B, 'b');
    ui.toast('복사했습니다', 'ok');
    revive(B);
    expect(ui.toasts.map((t) => t.text)).toEqual(['복사했습니다']);
  });
});

describe('a turn with failures', () => {
  it('in mode "single" shows the answer that came and names the one that failed', () => {
    const t = turn([card(A, 'err', { error: 'LLM HTTP 500' }), card(B, 'done', { text: 'ok' })]);
    expect(visibleCards(t, 'single').map((c) => c.tag)).toEqual([B]);
    expect(hiddenAnswerCount(t, 'single')).toBe(0);
    const failed = t.cards.filter((c) => c.state === 'err');
    expect(errorSummary(failed, (tag) => tag.split(':')[1].toUpperCase())).toBe('A 응답 없음');
    expect(errorSummary([...failed, card(C, 'err')], () => 'x')).toBe('2곳 응답 없음');
  });

  it('lists each failure with its error, and retry only on the last turn', () => {
    const t = turn([card(A, 'err', { error: `LLM ${'e'.repeat(200)}` }), card(B, 'err', { error: '' })]);
    expect(errorLine(t.cards[0].error)).toBe('e'.repeat(120));
    expect(errorLine('')).toBe('응답 없음');
    const last = errorItems(t, true).map((i) => i.label);
    expect(last.filter((l) => l === '다시 시도')).toHaveLength(2);
    expect(errorItems(t, false).map((i) => i.label)).not.toContain('다시 시도');
    settings.s.aiServices = [C];
    expect(errorItems(t, true).map((i) => i.label)).not.toContain('앞으로 끄기');
  });

  it('an answer cut off after its text came is shown, not summed up as no answer', () => {
    const TIMEOUT = 'network: Timeout was reached: Operation timed out after 120000 milliseconds with 48211 bytes received';
    const cut = (tag: string, extra: Partial<AnswerCard> = {}) => card(tag, 'err', { text: '## 해설\n\n이 노래는', error: TIMEOUT, ...extra });
    const tags = (cards: AnswerCard[]) => cards.map((c) => c.tag);
    // [cards, mode, visible, expanded, hidden behind "다른 답", summed up as failed]
    const rows: [AnswerCard[], string, string[], string[], number, string[]][] = [
      // Alone, or beside failures without text: the cut answer is the one shown.
      [[cut(A), card(B, 'err', { error: 'LLM HTTP 500' })], 'single', [A], [A], 0, [B]],
      [[card(A, 'err', { error: 'x' }), cut(B)], 'fallback', [B], [B], 0, [A]],
      // A finished answer still takes the place; the cut one waits behind "다른 답".
      [[cut(A), card(B, 'done', { text: 'ok' })], 'single', [B], [A, B], 1, []],
      // Beside a stream that is still writing, the order of the services decides, as between streams.
      [[cut(A), card(B, 'stream', { text: '쓰는 중' })], 'single', [A], [A, B], 1, []],
      [[card(A, 'stream'), cut(B)], 'single', [A], [A, B], 1, []],
      [[cut(A), card(B, 'done', { text: 'ok' }), card(C, 'err')], 'all', [A, B], [A, B], 0, [C]],
      // Blanks only are no answer.
      [[cut(A, { text: ' \n ' })], 'single', [], [], 0, [A]],
    ];
    for (const [cards, mode, visible, expanded, hidden, failed] of rows) {
      const t = turn(cards);
      const row = JSON.stringify(cards.map((c) => [c.state, c.text]));
      expect(tags(visibleCards(t, mode)), row).toEqual(visible);
      expect(tags(expandedCards(t)), row).toEqual(expanded);
      expect(hiddenAnswerCount(t, mode), row).toBe(hidden);
      expect(tags(errorCards(t)), row).toEqual(failed);
      expect(errorItems(t, true).filter((i) => i.kind === 'head').map((i) => i.label), row).toEqual(failed.map((f) => f.split(':')[1]));
    }
  });
});

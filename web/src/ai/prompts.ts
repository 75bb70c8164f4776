// The prompt presets as plain list operations, kept apart from the menus so that what they do to
// the settings can be checked without a page.

import { defaultPrompts, type PromptPreset } from '../shell/ai-defaults';
import type { PromptHistoryEntry } from '../shell/settings-defaults';

export const promptIcons = ['💬', '📖', '🎤', '🎧', '🧠', '🌏', '📝', '🎸'] as const;

export const promptIcon = (index: number): string => promptIcons[((index % 8) + 8) % 8];

export const NEW_PROMPT_TEXT = '{artist} - {title}에 대해 ';
export const ADDED_PROMPT_LABEL = '새 프롬프트';
export const ADDED_PROMPT_TEXT = '{artist} - {title}에 대해 한국어로 ';
export const PROMPT_VARS_HINT = '변수: {artist} {title} {lyrics}(가사 전문) {video}(영상 제목) {channel}';

/** A fresh copy: the settings edit presets in place and must never reach the defaults. */
export const resetPromptList = (): PromptPreset[] => defaultPrompts.map((p) => ({ ...p }));

/** Swaps the preset with its neighbour; a step off either end changes nothing. */
export function movePreset(list: PromptPreset[], index: number, step: number): boolean {
  const other = index + step;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return false;
  [list[index], list[other]] = [list[other], list[index]];
  return true;
}

/** The list without the preset; the automatic id goes only when asked and only when it named it. */
export function withoutPreset(
  list: readonly PromptPreset[],
  id: string,
  autoId: string,
  clearAuto: boolean,
): { prompts: PromptPreset[]; autoId: string } {
  return { prompts: list.filter((p) => p.id !== id), autoId: clearAuto && autoId === id ? '' : autoId };
}

/** An id that names no preset means nothing is asked automatically. */
export function autoPrompt(list: readonly PromptPreset[], autoId: string): PromptPreset | undefined {
  return autoId ? list.find((p) => p.id === autoId) : undefined;
}

export const autoPromptLabel = (list: readonly PromptPreset[], autoId: string): string =>
  autoPrompt(list, autoId)?.label ?? '안 함';

export function historyItemLabel(entry: PromptHistoryEntry): string {
  const when = new Date(entry.at).toLocaleString('ko-KR');
  return `${when} — ${[...(entry.prompt ?? '')].slice(0, 50).join('')}`;
}

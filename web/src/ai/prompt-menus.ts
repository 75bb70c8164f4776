// The prompt menus and dialogs of the AI panel and the settings page. Presets are edited in the
// settings object in place, so the settings store saves each change.

import { keyHint } from '../shell/platform.svelte';
import type { PromptPreset } from '../shell/ai-defaults';
import { newId } from '../shell/format';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import type { MenuItem } from '../shell/ui-types';
import { player } from '../player/player.svelte';
import { aiChat } from './chat.svelte';
import {
  NEW_PROMPT_TEXT,
  PROMPT_VARS_HINT,
  autoPrompt,
  historyItemLabel,
  movePreset as moveInList,
  promptIcon,
  resetPromptList,
  withoutPreset,
} from './prompts';

type Anchor = (Event & { clientX: number; clientY: number }) | null;

const presets = (): PromptPreset[] => (Array.isArray(settings.s.prompts) ? settings.s.prompts : []);
const isAuto = (p: PromptPreset): boolean => !!settings.s.aiAutoPromptId && settings.s.aiAutoPromptId === p.id;
const historyOf = (p: PromptPreset) => settings.s.promptHistory?.[p.id] ?? [];

export function askWithPromptMenu(e: Anchor): void {
  if (!player.current) {
    ui.toast('곡을 재생하면 물어볼 수 있어요');
    return;
  }
  ui.contextMenu(e, () => askWithPromptItems(), '프롬프트로 묻기');
}

export function askWithPromptItems(): MenuItem[] {
  const list = presets();
  return [
    ...list.map((p, i) => ({
      label: `${promptIcon(i)} ${p.label}${isAuto(p) ? ' · AUTO' : ''}`,
      checked: aiChat.promptId === p.id,
      run: () => aiChat.askPrompt(p),
    })),
    { sep: true },
    { label: '새 프롬프트…', icon: 'plus', run: () => void editPromptDialog(null) },
    { label: '프롬프트 편집…', icon: 'edit', disabled: list.length === 0, run: () => promptListMenu(null) },
  ];
}

export function promptListMenu(e: Anchor): void {
  ui.contextMenu(e, () => promptListItems(), '프롬프트');
}

export function promptListItems(): MenuItem[] {
  return [
    ...presets().map((p, i) => ({
      kind: 'nav' as const,
      label: `${promptIcon(i)} ${p.label}`,
      hint: isAuto(p) ? '자동' : undefined,
      run: () => presetMenu(null, p, i),
    })),
    { sep: true },
    { label: '새 프롬프트', icon: 'plus', run: () => void editPromptDialog(null) },
  ];
}

export function presetMenu(e: Anchor, preset: PromptPreset, index: number): void {
  ui.contextMenu(e, () => presetItems(preset, index), preset.label);
}

export function presetItems(preset: PromptPreset, index: number): MenuItem[] {
  const thread = aiChat.threadOf(preset.id);
  const auto = isAuto(preset);
  const last = presets().length - 1;
  const items: MenuItem[] = [
    { label: '처음부터 다시 묻기 (이어 묻은 대화 지움)', run: () => aiChat.askPrompt(preset, true) },
  ];
  if (thread && thread.turns.length > 0) items.push({ label: '이 대화 지우기', run: () => aiChat.remove(thread.key) });
  items.push(
    {
      label: auto ? '자동 질의 끄기' : '곡이 바뀔 때마다 자동으로 묻기',
      checked: auto,
      run: () => (settings.s.aiAutoPromptId = isAuto(preset) ? '' : preset.id),
    },
    { label: '편집…', run: () => void editPromptDialog(preset) },
    { label: '이전 버전…', disabled: historyOf(preset).length === 0, run: () => promptHistoryMenu(preset) },
    { label: '왼쪽으로', disabled: index <= 0, run: () => movePreset(index, -1) },
    { label: '오른쪽으로', disabled: index >= last, run: () => movePreset(index, 1) },
    { sep: true },
    { label: '삭제', danger: true, run: () => void deletePreset(preset) },
  );
  return items;
}

export async function editPromptDialog(preset: PromptPreset | null): Promise<void> {
  const name = await ui.ask(preset ? '프롬프트 이름' : '새 프롬프트 — 이름', preset?.label ?? '');
  if (name === null || !name.trim()) return;
  const content = await ui.ask('프롬프트 내용', preset ? preset.prompt : NEW_PROMPT_TEXT, {
    message: `${PROMPT_VARS_HINT}\n${keyHint('⌘Enter')} = 저장`,
    okLabel: '저장',
    multiline: true,
  });
  if (content === null) return;
  if (preset) {
    // The stored object may have been replaced while the dialog was open; edit the live one.
    const live = presets().find((p) => p.id === preset.id);
    if (!live) return;
    if (content !== live.prompt) settings.rememberPrompt(live.id, live.prompt);
    live.label = name.trim();
    live.prompt = content;
  } else {
    settings.s.prompts = [...presets(), { id: newId(), label: name.trim(), prompt: content }];
  }
}

export function movePreset(index: number, step: number): void {
  moveInList(presets(), index, step);
}

/** From the AI panel: asks first, and the automatic prompt goes with its preset. */
export async function deletePreset(preset: PromptPreset): Promise<void> {
  if (!(await ui.confirm(`「${preset.label}」 프롬프트를 삭제할까요?`, '', '삭제', true))) return;
  const next = withoutPreset(presets(), preset.id, settings.s.aiAutoPromptId, true);
  settings.s.prompts = next.prompts;
  settings.s.aiAutoPromptId = next.autoId;
}

/** From the settings page: at once, and the automatic id stays (its row then reads "안 함"). */
export function deletePresetAt(index: number): void {
  const p = presets()[index];
  if (p) settings.s.prompts = withoutPreset(presets(), p.id, settings.s.aiAutoPromptId, false).prompts;
}

export function promptHistoryMenu(preset: PromptPreset): void {
  ui.contextMenu(null, () => promptHistoryItems(preset), `「${preset.label}」 이전 버전`);
}

export function promptHistoryItems(preset: PromptPreset): MenuItem[] {
  return historyOf(preset).map((h) => ({
    label: historyItemLabel(h),
    icon: 'clock',
    run: () => {
      const live = presets().find((p) => p.id === preset.id);
      if (!live) return;
      settings.rememberPrompt(live.id, live.prompt);
      live.prompt = h.prompt;
      ui.toast('이전 버전으로 되돌렸습니다 (지금 내용은 기록에 남음)', 'ok');
    },
  }));
}

export function autoPromptMenu(e: Anchor): void {
  ui.contextMenu(e, () => autoPromptItems(), '곡이 바뀌면 자동으로 묻기');
}

export function autoPromptItems(): MenuItem[] {
  const current = autoPrompt(presets(), settings.s.aiAutoPromptId);
  return [
    { label: '안 함', checked: !current, run: () => (settings.s.aiAutoPromptId = '') },
    ...presets().map((p) => ({
      label: p.label,
      checked: current?.id === p.id,
      run: () => (settings.s.aiAutoPromptId = p.id),
    })),
  ];
}

/** History and the automatic id are left as they are. */
export async function resetPrompts(): Promise<void> {
  if (!(await ui.confirm('AI 프롬프트를 기본값으로 되돌릴까요?', '곡 해설 · 가사 의미 · 아티스트 · 비슷한 곡'))) return;
  settings.s.prompts = resetPromptList();
}

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTO_PROMPT_ID, defaultPrompts } from '../shell/ai-defaults';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import type { MenuItem } from '../shell/ui-types';
import {
  autoPromptItems,
  deletePreset,
  deletePresetAt,
  editPromptDialog,
  presetItems,
  promptHistoryItems,
  resetPrompts,
} from './prompt-menus';
import { autoPromptLabel, movePreset, promptIcon } from './prompts';

const item = (items: MenuItem[], label: string) => {
  const it = items.find((i) => i.label === label);
  if (!it) throw new Error(`no "${label}" in ${items.map((i) => i.label).join(', ')}`);
  return it;
};

/** Answers the dialogs in turn, as a user typing them would. */
function answer(...replies: (string | null)[]) {
  const ask = vi.spyOn(ui, 'ask').mockImplementation(async () => replies.shift() ?? null);
  const confirm = vi.spyOn(ui, 'confirm').mockImplementation(async () => replies.shift() !== null);
  return { ask, confirm };
}

beforeEach(() => {
  vi.restoreAllMocks();
  settings.s = freshDefaults();
});

describe('deleting a preset', () => {
  it('from the panel asks first and takes the automatic prompt with it', async () => {
    answer(null);
    await deletePreset(settings.s.prompts[0]);
    expect(settings.s.prompts).toHaveLength(4);

    const { confirm } = answer('yes');
    await deletePreset(settings.s.prompts[0]);
    expect(confirm).toHaveBeenCalledWith('「가사 의미」 프롬프트를 삭제할까요?', '', '삭제', true);
    expect(settings.s.prompts.map((p) => p.label)).toEqual(['곡 해설', '아티스트', '비슷한 곡']);
    expect(settings.s.aiAutoPromptId).toBe('');
  });

  it('from the panel leaves another automatic prompt alone', async () => {
    answer('yes');
    await deletePreset(settings.s.prompts[2]);
    expect(settings.s.aiAutoPromptId).toBe(AUTO_PROMPT_ID);
  });

  it('from the settings page keeps the id, and the row then reads "안 함"', () => {
    deletePresetAt(0);
    expect(settings.s.prompts).toHaveLength(3);
    expect(settings.s.aiAutoPromptId).toBe(AUTO_PROMPT_ID);
    expect(autoPromptLabel(settings.s.prompts, settings.s.aiAutoPromptId)).toBe('안 함');
    expect(autoPromptItems()[0]).toMatchObject({ label: '안 함', checked: true });
  });
});

describe('editing and history', () => {
  it('keeps the old text only when the content changed', async () => {
    answer(' 새 이름 ', defaultPrompts[1].prompt);
    await editPromptDialog(settings.s.prompts[1]);
    expect(settings.s.prompts[1].label).toBe('새 이름');
    expect(settings.s.promptHistory[defaultPrompts[1].id]).toBeUndefined();

    answer('새 이름', 'changed');
    await editPromptDialog(settings.s.prompts[1]);
    expect(settings.s.prompts[1].prompt).toBe('changed');
    expect(settings.s.promptHistory[defaultPrompts[1].id].map((h) => h.prompt)).toEqual([defaultPrompts[1].prompt]);
  });

  it.each([
    ['a blank name', ['  ', 'x']],
    ['a cancelled name', [null, 'x']],
    ['a cancelled content', ['name', null]],
  ])('changes nothing after %s', async (_, replies) => {
    answer(...replies);
    await editPromptDialog(null);
    expect(settings.s.prompts).toEqual(freshDefaults().prompts);
  });

  it('creates a preset with a fresh id and the starting text offered', async () => {
    const { ask } = answer('내 질문', '{title} 얘기');
    await editPromptDialog(null);
    expect(ask.mock.calls[1][1]).toBe('{artist} - {title}에 대해 ');
    const added = settings.s.prompts[4];
    expect(added).toMatchObject({ label: '내 질문', prompt: '{title} 얘기' });
    expect(settings.s.prompts.filter((p) => p.id === added.id)).toHaveLength(1);
  });

  it('restoring an earlier version keeps the current text in the history', () => {
    const p = settings.s.prompts[2];
    settings.rememberPrompt(p.id, 'old one');
    vi.spyOn(ui, 'toast').mockImplementation(() => {});
    promptHistoryItems(p)[0].run!();
    expect(settings.s.prompts[2].prompt).toBe('old one');
    expect(settings.s.promptHistory[p.id].map((h) => h.prompt)).toEqual([defaultPrompts[2].prompt, 'old one']);
    expect(item(presetItems(settings.s.prompts[2], 2), '이전 버전…').disabled).toBe(false);
    expect(item(presetItems(settings.s.prompts[1], 1), '이전 버전…').disabled).toBe(true);
  });
});

describe('preset list', () => {
  it('reset brings back the four defaults with their ids and keeps history and the automatic id', async () => {
    settings.s.prompts = [{ id: 'x', label: 'x', prompt: 'x' }];
    settings.s.aiAutoPromptId = 'x';
    settings.rememberPrompt('x', 'kept');
    answer('yes');
    await resetPrompts();
    expect(settings.s.prompts).toEqual(defaultPrompts);
    settings.s.prompts[0].label = 'edited';
    expect(defaultPrompts[0].label).toBe('가사 의미');
    expect(settings.s.aiAutoPromptId).toBe('x');
    expect(settings.s.promptHistory.x).toHaveLength(1);
  });

  it('moves only within the list, and the ends are disabled in the menu', () => {
    const list = freshDefaults().prompts;
    expect(movePreset(list, 0, -1)).toBe(false);
    expect(movePreset(list, 3, 1)).toBe(false);
    expect(movePreset(list, 1, -1)).toBe(true);
    expect(list.map((p) => p.label)).toEqual(['곡 해설', '가사 의미', '아티스트', '비슷한 곡']);
    expect(item(presetItems(settings.s.prompts[0], 0), '왼쪽으로').disabled).toBe(true);
    expect(item(presetItems(settings.s.prompts[3], 3), '오른쪽으로').disabled).toBe(true);
  });

  it('toggles the automatic prompt from the preset menu', () => {
    item(presetItems(settings.s.prompts[0], 0), '자동 질의 끄기').run!();
    expect(settings.s.aiAutoPromptId).toBe('');
    item(presetItems(settings.s.prompts[3], 3), '곡이 바뀔 때마다 자동으로 묻기').run!();
    expect(settings.s.aiAutoPromptId).toBe(defaultPrompts[3].id);
    expect(autoPromptItems().filter((i) => i.checked).map((i) => i.label)).toEqual(['비슷한 곡']);
  });

  it('cycles the icons every eight presets', () => {
    expect([0, 7, 8, 9].map(promptIcon)).toEqual(['💬', '🎸', '💬', '📖']);
  });
});

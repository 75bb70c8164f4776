// @vitest-environment jsdom
// The folder picker on the page, with the question it asks for a new folder over it.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import PromptDialog from '../shell/PromptDialog.svelte';
import { ui } from '../shell/ui.svelte';
import FolderPicker from './FolderPicker.svelte';
import { folderPick, TOP } from './folder-picker.svelte';
import { library } from './library.svelte';

const keyOn = (at: Element, key: string) => at.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true }));

afterEach(() => {
  folderPick.cancel();
  ui.prompt = null;
  document.body.replaceChildren();
});

describe('the folder picker under its new-folder question', () => {
  it('Escape and Enter in the question answer the question only; the picker stays for the choice', async () => {
    const views = [mount(FolderPicker, { target: document.body }), mount(PromptDialog, { target: document.body })];
    let picked: string | null | undefined = 'open';
    void folderPick.pick('옮길 곳').then((id) => (picked = id));
    flushSync();
    folderPick.chosen = TOP;
    const ask = async () => {
      const made = folderPick.newFolder();
      flushSync();
      await tick();
      return { made, field: document.querySelector<HTMLInputElement>('.dlg .field')! };
    };

    let { made, field } = await ask();
    keyOn(field, 'Escape');
    await made;
    flushSync();
    expect([ui.prompt, picked, folderPick.chosen]).toEqual([null, 'open', TOP]);

    ({ made, field } = await ask());
    field.value = '새 목록';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    keyOn(field, 'Enter');
    await made;
    flushSync();
    // The new folder is the choice shown, for the user to confirm.
    const made1 = library.nodes.find((n) => n.kind === 'folder' && n.name === '새 목록');
    expect([ui.prompt, picked, folderPick.chosen]).toEqual([null, 'open', made1?.id]);
    views.forEach((v) => unmount(v));
  });
});

import { describe, expect, it } from 'vitest';
import { FolderPickRequest, type PickerUi } from './folder-picker.svelte';
import { chainOf, clip, folder, testLibrary } from './test-kit';
import type { LibraryNode } from './tree';

function setup(nodes: LibraryNode[] = [folder('a', 'Rock', [folder('a1', 'Live'), clip('c')]), folder('b', 'Jazz', [folder('b1', 'Live rock')])]) {
  const library = testLibrary(nodes);
  const toasts: string[] = [];
  const answers: (string | null)[] = [];
  const ui: PickerUi = {
    ask: async () => answers.shift() ?? null,
    toast: (text) => toasts.push(text),
    promptOpen: false,
  };
  return { picker: new FolderPickRequest(library, ui), library, toasts, answers, ui };
}

describe('folder picker', () => {
  it('answers an older request with nothing when a newer one comes', async () => {
    const { picker } = setup();
    const first = picker.pick('one');
    picker.chosen = 'a';
    const second = picker.pick('two', null, [{ sep: true }, { label: 'x' }], '옮기기');
    expect(await first).toBeUndefined();
    expect(picker.chosen).toBeNull();
    expect(picker.req).toMatchObject({ title: 'two', ok: '옮기기' });
    expect(picker.req!.extra).toEqual([{ label: 'x' }]);
    picker.confirm('@all');
    expect(await second).toBe('@all');
    expect(picker.req).toBeNull();
  });

  it('clears the find text on the first Escape and cancels on the second', async () => {
    const { picker } = setup();
    const p = picker.pick('t');
    picker.find = 'ro';
    expect(picker.key({ key: 'Escape' })).toBe(true);
    expect(picker.find).toBe('');
    expect(picker.req).not.toBeNull();
    picker.key({ key: 'Escape' });
    expect(await p).toBeUndefined();
  });

  it('confirms the one match on Enter, else the chosen row, and never while composing', async () => {
    const { picker } = setup();
    let p = picker.pick('t');
    picker.find = 'LIVE';
    expect(picker.matches.map((m) => [m.folder.id, m.path])).toEqual([
      ['a1', 'Rock'],
      ['b1', 'Jazz'],
    ]);
    picker.key({ key: 'Enter' });
    expect(picker.req).not.toBeNull();
    picker.find = 'live r';
    picker.key({ key: 'Enter', isComposing: true });
    expect(picker.req).not.toBeNull();
    picker.key({ key: 'Enter' });
    expect(await p).toBe('b1');
    p = picker.pick('t');
    picker.chosen = 'a';
    picker.key({ key: 'Enter' });
    expect(await p).toBe('a');
  });

  it('leaves every key that is part of a syllable being composed to the input method', async () => {
    const { picker } = setup();
    const p = picker.pick('t');
    picker.find = '록';
    picker.chosen = 'a';
    for (const key of ['ArrowDown', 'ArrowUp', 'ArrowRight', 'ArrowLeft', 'Escape', 'Enter']) {
      expect(picker.key({ key, isComposing: true }), key).toBe(false);
    }
    expect([picker.req !== null, picker.find, picker.chosen]).toEqual([true, '록', 'a']);
    picker.cancel();
    expect(await p).toBeUndefined();
  });

  it('the arrows choose among the rows shown and open or close the chosen folder', async () => {
    const { picker } = setup();
    const p = picker.pick('t');
    const keys = (...list: string[]) => list.forEach((key) => expect(picker.key({ key })).toBe(true));
    keys('ArrowDown');
    expect(picker.chosen).toBe('@all');
    keys('ArrowDown', 'ArrowRight', 'ArrowDown');
    expect([picker.chosen, picker.rows.map((r) => r.folder.id)]).toEqual(['a1', ['a', 'a1', 'b']]);
    keys('ArrowDown', 'ArrowDown', 'ArrowDown');
    expect(picker.chosen).toBe('b');
    keys('ArrowUp', 'ArrowUp', 'ArrowLeft');
    expect([picker.chosen, picker.rows.map((r) => r.folder.id)]).toEqual(['a', ['a', 'b']]);
    expect(picker.focusAsk.what).toBe('a');
    // With find text they go through the matches; the side arrows stay the find field's caret's.
    picker.find = 'live';
    keys('ArrowUp');
    expect(picker.chosen).toBe('b1');
    expect(picker.key({ key: 'ArrowRight' }, true)).toBe(false);
    // Two matches: Enter takes the one the arrows chose.
    picker.key({ key: 'Enter' });
    expect(await p).toBe('b1');
  });

  it('leaves keys alone while a prompt dialog is open', () => {
    const { picker, ui } = setup();
    void picker.pick('t');
    (ui as { promptOpen: boolean }).promptOpen = true;
    expect(picker.key({ key: 'Escape' })).toBe(false);
    expect(picker.req).not.toBeNull();
  });

  it('opens folders the side tree holds open, and its own toggles stay its own', () => {
    const { picker, library } = setup();
    library.collapsed = { a: false, b: true };
    void picker.pick('t');
    expect(picker.rows.map((r) => r.folder.id)).toEqual(['a', 'a1', 'b']);
    picker.toggle('b');
    expect(picker.rows.map((r) => [r.folder.id, r.level])).toEqual([
      ['a', 0],
      ['a1', 1],
      ['b', 0],
      ['b1', 1],
    ]);
    expect(library.collapsed).toEqual({ a: false, b: true });
  });

  it('makes a new folder inside the chosen one and chooses it; at level 8 it says why', async () => {
    const { picker, library, toasts, answers } = setup();
    void picker.pick('t');
    picker.chosen = 'b';
    answers.push('  New  ');
    await picker.newFolder();
    expect(library.find(picker.chosen!)).toMatchObject({ name: 'New' });
    expect(library.parentOf(picker.chosen!)).toBe('b');
    expect(picker.expanded.b).toBe(true);

    const deep = setup(chainOf(8));
    void deep.picker.pick('t');
    deep.picker.chosen = 'f8';
    deep.answers.push('too deep');
    await deep.picker.newFolder();
    expect(deep.toasts).toEqual(['폴더는 8단계까지만 만들 수 있습니다']);
    expect(deep.picker.chosen).toBe('f8');
    expect(toasts).toEqual([]);
  });
});

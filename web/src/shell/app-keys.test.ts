// @vitest-environment jsdom
// The window's shortcuts against keys that something on the page already answered.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { onKey } from './app-keys';
import ContextMenu from './ContextMenu.svelte';
import PromptDialog from './PromptDialog.svelte';
import { providePlayer, seams } from './seams.svelte';
import { freshDefaults } from './settings-defaults';
import { settings } from './settings.svelte';
import { ui } from './ui.svelte';

const keyOn = (at: Element, key: string, code = key) => at.dispatchEvent(new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true }));

/** The window's shortcuts on, the menu mounted, and a focused row behind it that notes each key it hears. */
function rowBehindMenu(): { view: ReturnType<typeof mount>; row: HTMLDivElement; rowHeard: string[] } {
  window.addEventListener('keydown', onKey);
  const view = mount(ContextMenu, { target: document.body });
  const row = document.createElement('div');
  row.tabIndex = 0;
  const rowHeard: string[] = [];
  row.addEventListener('keydown', (e) => void rowHeard.push(e.key));
  document.body.appendChild(row);
  row.focus();
  return { view, row, rowHeard };
}

afterEach(() => {
  window.removeEventListener('keydown', onKey);
  document.body.replaceChildren();
  ui.npOpen = false;
  ui.menu = null;
});

describe('a key the page answered is no shortcut', () => {
  it('Escape in a question asked over the now-playing sheet closes the question only', async () => {
    window.addEventListener('keydown', onKey);
    const view = mount(PromptDialog, { target: document.body });
    ui.npOpen = true;
    const answer = ui.ask('새 프롬프트', '');
    flushSync();
    await tick();
    const field = document.querySelector('.dlg .field')!;
    expect(document.activeElement).toBe(field);
    // A key from the keyboard lets pending work run between the listeners it passes, so the
    // question is gone from the page (and the focus with it) before the window hears the key;
    // a key dispatched by script runs them only at the end.
    const settle = () => flushSync();
    document.addEventListener('keydown', settle);
    keyOn(field, 'Escape');
    document.removeEventListener('keydown', settle);
    flushSync();
    expect([await answer, ui.prompt, ui.npOpen]).toEqual([null, null, true]);
    // With nothing else open the same key closes the sheet.
    keyOn(document.body, 'Escape');
    expect(ui.npOpen).toBe(false);
    unmount(view);
  });

  it('an arrow that a control used (a folder row opening) does not seek as well', () => {
    window.addEventListener('keydown', onKey);
    const seekBy = vi.fn();
    const before = seams.player;
    providePlayer({ ...(before ?? {}), seekBy } as unknown as NonNullable<typeof seams.player>);
    const row = document.createElement('div');
    row.tabIndex = 0;
    row.addEventListener('keydown', (e) => e.preventDefault());
    document.body.appendChild(row);
    keyOn(row, 'ArrowRight');
    expect(seekBy).not.toHaveBeenCalled();
    keyOn(document.body, 'ArrowRight');
    expect(seekBy).toHaveBeenCalledWith(5);
    seams.player = before;
  });

  it('keys inside a modal box of a view of its own (the folder picker) are no shortcuts', () => {
    window.addEventListener('keydown', onKey);
    const seekBy = vi.fn();
    const toggle = vi.fn();
    const before = seams.player;
    providePlayer({ ...(before ?? {}), seekBy, toggle } as unknown as NonNullable<typeof seams.player>);
    const box = document.createElement('div');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    const list = document.createElement('div');
    list.tabIndex = -1;
    box.appendChild(list);
    document.body.appendChild(box);
    list.focus();
    keyOn(list, 'ArrowRight');
    keyOn(list, ' ', 'Space');
    expect([seekBy.mock.calls, toggle.mock.calls]).toEqual([[], []]);
    box.remove();
    keyOn(document.body, 'ArrowRight');
    expect(seekBy).toHaveBeenCalledWith(5);
    seams.player = before;
  });

  it('keys an open menu answers reach it alone, not the library row that keeps the focus', () => {
    // As a library row does: Enter opens or plays it.
    const { view, row, rowHeard } = rowBehindMenu();
    const moved: string[] = [];
    ui.contextMenu(null, [
      { label: '재생', run: () => void moved.push('play') },
      { label: '다른 폴더로 옮기기…', run: () => void moved.push('move') },
    ]);
    flushSync();
    for (const key of ['ArrowDown', 'ArrowDown', 'Enter']) keyOn(row, key);
    flushSync();
    expect(moved).toEqual(['move']);
    expect(rowHeard).toEqual([]);
    expect(ui.menu).toBeNull();
    // With the menu gone the row hears its keys again.
    keyOn(row, 'Enter');
    expect(rowHeard).toEqual(['Enter']);
    unmount(view);
  });

  // A stand-in for a library row or a folder-tree row: F2 renames, the side arrows fold,
  // Delete removes, a letter jumps, Space picks, Enter opens.
  it.each([
    ['F2 (rename)', 'F2', 'F2'],
    ['ArrowLeft (fold), with no menu to go back to', 'ArrowLeft', 'ArrowLeft'],
    ['ArrowRight (unfold)', 'ArrowRight', 'ArrowRight'],
    ['Delete', 'Delete', 'Delete'],
    ['Backspace, with no menu to go back to', 'Backspace', 'Backspace'],
    ['a letter', 'k', 'KeyK'],
    ['Space', ' ', 'Space'],
    ['Enter with no entry highlighted', 'Enter', 'Enter'],
  ])('%s on the row behind an open menu does not act on the row', (_name, key, code) => {
    const { view, row, rowHeard } = rowBehindMenu();
    ui.contextMenu(null, [{ label: '이름 바꾸기' }, { label: '삭제' }]);
    flushSync();
    const ev = new KeyboardEvent('keydown', { key, code, bubbles: true, cancelable: true });
    row.dispatchEvent(ev);
    // Prevented too, so a button behind the menu is not pressed and the page does not scroll.
    expect([rowHeard, ev.defaultPrevented, !!ui.menu]).toEqual([[], true, true]);
    unmount(view);
  });

  it("behind an open menu, zoom keys, Tab and keys on the menu's own controls still pass", () => {
    settings.s = freshDefaults();
    const { view, row, rowHeard } = rowBehindMenu();
    const options = [
      { value: 'a', label: 'A' },
      { value: 'b', label: 'B' },
    ];
    ui.contextMenu(null, [{ kind: 'seg', label: '순서', value: 'a', options, pick: () => {} }]);
    flushSync();
    const before = settings.s.readScale;
    const zoom = new KeyboardEvent('keydown', { key: '=', code: 'Equal', ctrlKey: true, bubbles: true, cancelable: true });
    row.dispatchEvent(zoom);
    expect(settings.s.readScale).toBeGreaterThan(before);
    const tab = new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', bubbles: true, cancelable: true });
    row.dispatchEvent(tab);
    expect([rowHeard, tab.defaultPrevented]).toEqual([['=', 'Tab'], false]);
    // Space on a choice inside the menu keeps its default (pressing that button).
    const seg = document.querySelector<HTMLButtonElement>('.segs button')!;
    const space = new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
    seg.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(false);
    // A text field that kept the focus still edits its text.
    const field = document.createElement('input');
    document.body.appendChild(field);
    const rub = new KeyboardEvent('keydown', { key: 'Backspace', code: 'Backspace', bubbles: true, cancelable: true });
    field.dispatchEvent(rub);
    expect(rub.defaultPrevented).toBe(false);
    unmount(view);
  });
});

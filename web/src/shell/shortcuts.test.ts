import { describe, expect, it } from 'vitest';
import { focusKind, shortcutFor, type KeyPress, type ShortcutContext } from './shortcuts';

type Mods = Partial<Pick<KeyPress, 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'isComposing'>>;
const key = (code: string, mods: Mods = {}, value = ''): KeyPress => ({
  code,
  key: value || code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const ctx = (c: Partial<ShortcutContext> = {}): ShortcutContext => ({
  inField: false,
  onButton: false,
  onSlider: false,
  overlay: false,
  layout: 'expanded',
  page: 'library',
  npOpen: false,
  selecting: false,
  itemOpen: false,
  rows: 0,
  ...c,
});
const esc = key('Escape', {}, 'Escape');

describe('shortcuts', () => {
  it('the table, first matching row wins', () => {
    const cases: [string, KeyPress, Partial<ShortcutContext>, string | null][] = [
      ['Ctrl+= zooms in', key('Equal', { ctrlKey: true }), {}, 'zoomIn'],
      ['Cmd+= zooms in inside a text field', key('Equal', { metaKey: true }), { inField: true }, 'zoomIn'],
      ['numpad + with Mod', key('NumpadAdd', { ctrlKey: true }), {}, 'zoomIn'],
      ['Mod+- zooms out over a menu', key('Minus', { ctrlKey: true }), { overlay: true }, 'zoomOut'],
      ['Mod+0 resets', key('Digit0', { metaKey: true }), {}, 'zoomReset'],
      ['Mod+Alt+= is no zoom', key('Equal', { ctrlKey: true, altKey: true }), {}, null],
      ['zoom not while composing', key('Equal', { ctrlKey: true, isComposing: true }), {}, null],
      ['= alone types', key('Equal'), {}, null],
      ['Space plays', key('Space'), {}, 'playPause'],
      ['Space on a button presses it', key('Space'), { onButton: true }, null],
      ['Space on a slider', key('Space'), { onSlider: true }, null],
      ['Space in a field types', key('Space'), { inField: true }, null],
      ['Space while a dialog is open', key('Space'), { overlay: true }, null],
      ['Shift+Left previous', key('ArrowLeft', { shiftKey: true }), {}, 'prev'],
      ['Shift+Right next', key('ArrowRight', { shiftKey: true }), {}, 'next'],
      ['Alt+Left on the library goes back', key('ArrowLeft', { altKey: true }), {}, 'libBack'],
      ['Alt+Left on search seeks back', key('ArrowLeft', { altKey: true }), { page: 'search' }, 'seekBack'],
      ['Alt+Right on the library goes forward', key('ArrowRight', { altKey: true }), {}, 'libForward'],
      ['Left seeks back', key('ArrowLeft'), {}, 'seekBack'],
      ['Right seeks forward', key('ArrowRight'), {}, 'seekForward'],
      ['Left on a slider is the slider\'s', key('ArrowLeft'), { onSlider: true }, null],
      ['Mod+Left passes', key('ArrowLeft', { ctrlKey: true }), {}, null],
      ['Mod+Up louder', key('ArrowUp', { metaKey: true }), {}, 'volumeUp'],
      ['Mod+Down softer', key('ArrowDown', { ctrlKey: true }), {}, 'volumeDown'],
      ['Up alone passes', key('ArrowUp'), {}, null],
      ['Escape closes the sheet first', esc, { npOpen: true, selecting: true }, 'closeSheet'],
      ['Escape ends a selection', esc, { selecting: true, itemOpen: true }, 'endSelect'],
      ['Escape with an item open', esc, { itemOpen: true }, 'libBackOrUp'],
      ['Escape on search', esc, { page: 'search', itemOpen: true }, null],
      ['Mod+A selects all rows', key('KeyA', { ctrlKey: true }), { rows: 3 }, 'selectAll'],
      ['Mod+A with no rows', key('KeyA', { ctrlKey: true }), { rows: 0 }, null],
      ['Mod+A with an item open', key('KeyA', { ctrlKey: true }), { rows: 3, itemOpen: true }, null],
      ['Mod+[ back', key('BracketLeft', { metaKey: true }), {}, 'libBack'],
      ['Mod+] forward', key('BracketRight', { metaKey: true }), {}, 'libForward'],
      ['Mod+[ off the library', key('BracketLeft', { metaKey: true }), { page: 'settings' }, null],
      ['Mod+F finds', key('KeyF', { ctrlKey: true }), { page: 'search' }, 'findInLibrary'],
      ['Mod+, settings', key('Comma', { ctrlKey: true }), {}, 'toggleSettings'],
      ['Mod+Shift+\\ side', key('Backslash', { ctrlKey: true, shiftKey: true }), { layout: 'medium' }, 'toggleSide'],
      ['Mod+Shift+\\ compact', key('Backslash', { ctrlKey: true, shiftKey: true }), { layout: 'compact' }, null],
      ['Mod+Alt+\\ now-playing', key('Backslash', { ctrlKey: true, altKey: true }), {}, 'toggleNp'],
      ['Mod+Alt+\\ medium', key('Backslash', { ctrlKey: true, altKey: true }), { layout: 'medium' }, null],
      ['Mod+\\ middle', key('Backslash', { metaKey: true }), {}, 'toggleMid'],
      ['Mod+\\ at 1179 px (medium) does nothing', key('Backslash', { metaKey: true }), { layout: 'medium' }, null],
      ['nothing while composing', key('Space', { isComposing: true }), {}, null],
    ];
    for (const [what, k, c, want] of cases) expect(shortcutFor(k, ctx(c)), what).toBe(want);
  });

  it('tells fields, buttons and sliders apart', () => {
    const el = (tagName: string, attrs: Record<string, string> = {}, editable = false) => ({
      tagName,
      isContentEditable: editable,
      getAttribute: (n: string) => attrs[n] ?? null,
    });
    expect(focusKind(el('INPUT'))).toEqual({ inField: true, onButton: false, onSlider: false });
    expect(focusKind(el('INPUT', { type: 'range' }))).toEqual({ inField: false, onButton: false, onSlider: true });
    expect(focusKind(el('TEXTAREA')).inField).toBe(true);
    expect(focusKind(el('SELECT')).inField).toBe(true);
    expect(focusKind(el('DIV', {}, true)).inField).toBe(true);
    expect(focusKind(el('BUTTON')).onButton).toBe(true);
    expect(focusKind(el('DIV', { role: 'button' })).onButton).toBe(true);
    expect(focusKind(el('DIV', { role: 'slider' })).onSlider).toBe(true);
    expect(focusKind(null)).toEqual({ inField: false, onButton: false, onSlider: false });
  });
});

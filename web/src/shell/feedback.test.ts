import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  activateRow,
  askText,
  errorText,
  finishPrompt,
  groupItems,
  moveHighlight,
  openMenu,
  placePopover,
  ToastClock,
  type FeedbackHost,
} from './feedback';
import type { MenuItem } from './ui-types';
import { UiStore } from './ui.svelte';

const host = (layout = 'expanded'): FeedbackHost => ({ menu: null, prompt: null, toasts: [], layout });
const pointer = (x: number, y: number, pointerType = 'mouse') => ({ clientX: x, clientY: y, pointerType, preventDefault: vi.fn() });

describe('menu form', () => {
  it('popover for a mouse in wide layouts, a sheet for touch, compact or no event; a submenu keeps the form', () => {
    const h = host();
    const e = pointer(40, 50);
    openMenu(h, e, [], 'T');
    expect(e.preventDefault).toHaveBeenCalled();
    expect(h.menu).toMatchObject({ x: 40, y: 50, title: 'T' });
    const first = h.menu;
    openMenu(h, null, [{ label: 'sub' }]);
    expect(h.menu).toMatchObject({ x: 40, y: 50, back: first });

    for (const [layout, ev] of [['expanded', pointer(1, 2, 'touch')], ['compact', pointer(1, 2)], ['medium', null]] as const) {
      const s = host(layout);
      openMenu(s, ev, []);
      expect(s.menu!.x, layout).toBeUndefined();
      expect(s.menu!.back).toBeUndefined();
    }
    // A submenu of a sheet is a sheet.
    const s = host('compact');
    openMenu(s, pointer(1, 2), []);
    openMenu(s, null, []);
    expect(s.menu!.x).toBeUndefined();
    expect(s.menu!.back).toBeDefined();
  });
});

describe('menu rows', () => {
  it('groups by separators and headings; empty groups vanish', () => {
    const items: MenuItem[] = [
      { label: 'a' },
      { sep: true, label: '' },
      { sep: true, label: '' },
      { kind: 'head', label: 'H' },
      { label: 'b' },
      { kind: 'head', label: 'Lonely' },
      { sep: true, label: '' },
    ];
    expect(groupItems(items)).toEqual([
      { rows: [{ label: 'a' }] },
      { head: 'H', rows: [{ label: 'b' }] },
      { head: 'Lonely', rows: [] },
    ]);
    expect(groupItems([{ kind: 'head', label: 'x' }, { sep: true }, { kind: 'head', label: 'y' }])).toEqual([
      { head: 'x', rows: [] },
      { head: 'y', rows: [] },
    ]);
  });

  it('arrow keys skip what cannot be activated and wrap; nothing to land on gives -1', () => {
    const items: MenuItem[] = [
      { kind: 'head', label: 'h' },
      { label: 'a' },
      { label: 'x', disabled: true },
      { kind: 'seg', options: [] },
      { kind: 'step' },
      { sep: true },
      { kind: 'toggle', label: 't' },
    ];
    expect(moveHighlight(items, -1, 1)).toBe(1);
    expect(moveHighlight(items, -1, -1)).toBe(6);
    expect(moveHighlight(items, 1, 1)).toBe(6);
    expect(moveHighlight(items, 6, 1)).toBe(1);
    expect(moveHighlight(items, 1, -1)).toBe(6);
    expect(moveHighlight([{ label: 'a', disabled: true }, { label: 'b', disabled: true }], -1, 1)).toBe(-1);
  });

  it('activation closes the menu unless the row opened another, is a switch, or is disabled', () => {
    const h = host();
    const menu = { items: [] };
    const cases: [string, MenuItem, boolean][] = [
      ['plain', { run: vi.fn() }, false],
      ['nav opening a submenu', { kind: 'nav', run: () => openMenu(h, null, []) }, true],
      ['toggle', { kind: 'toggle', run: vi.fn() }, true],
      ['disabled', { run: vi.fn(), disabled: true }, true],
      ['heading', { kind: 'head' }, true],
    ];
    for (const [what, it, stays] of cases) {
      h.menu = menu;
      activateRow(h, it);
      expect(h.menu !== null, what).toBe(stays);
    }
    const run = vi.fn();
    h.menu = menu;
    activateRow(h, { run, disabled: true });
    expect(run).not.toHaveBeenCalled();
  });

  it('popovers stay 8 px inside the window and open upwards near the bottom', () => {
    const cases: [number, number, number, number, { left: number; top: number }][] = [
      [100, 100, 260, 200, { left: 100, top: 100 }],
      [990, 700, 260, 200, { left: 732, top: 500 }],
      [5, 5, 260, 200, { left: 8, top: 5 }],
      [100, 300, 260, 700, { left: 100, top: 8 }],
      [100, 592, 260, 200, { left: 100, top: 592 }],
      [100, 593, 260, 200, { left: 100, top: 393 }],
    ];
    for (const [x, y, w, hgt, want] of cases) expect(placePopover(x, y, w, hgt, 1000, 800), `${x},${y}`).toEqual(want);
  });
});

describe('dialogs', () => {
  it('answers the text, null on cancel, and "" for an accepted confirm', async () => {
    const h = host();
    const a = askText(h, 'Name', 'x', {});
    expect(h.prompt).toMatchObject({ title: 'Name', value: 'x' });
    finishPrompt(h, '  typed ');
    expect(await a).toBe('  typed ');
    expect(h.prompt).toBeNull();

    const b = askText(h, 'Name', '', {});
    finishPrompt(h, null);
    expect(await b).toBeNull();

    const c = askText(h, 'Sure?', '', { confirm: true });
    finishPrompt(h, 'ignored');
    expect(await c).toBe('');
  });

  it('a refused text keeps the dialog open with the text and the complaint; cancel still answers', async () => {
    const h = host();
    const check = (t: string) => (t.includes('http') ? '' : 'no link');
    const a = askText(h, 'Links', '', { check });
    finishPrompt(h, 'just words');
    expect(h.prompt).toMatchObject({ title: 'Links', value: 'just words', error: 'no link' });
    finishPrompt(h, 'https://x');
    expect(await a).toBe('https://x');
    expect(h.prompt).toBeNull();

    const b = askText(h, 'Links', '', { check });
    finishPrompt(h, 'words');
    finishPrompt(h, null);
    expect(await b).toBeNull();
    expect(h.prompt).toBeNull();
  });

  it('a newer request answers the one it replaces with null', async () => {
    const h = host();
    const first = askText(h, 'one', '', {});
    const second = askText(h, 'two', '', {});
    expect(await first).toBeNull();
    expect(h.prompt!.title).toBe('two');
    finishPrompt(h, 'ok');
    expect(await second).toBe('ok');
  });

  it('the store: confirm is true or false, and a replaced confirm is false', async () => {
    const ui = new UiStore(false);
    const yes = ui.confirm('a?');
    expect(ui.prompt).toMatchObject({ confirm: true, okLabel: '확인', danger: false, message: '' });
    finishPrompt(ui, '');
    expect(await yes).toBe(true);
    const replaced = ui.confirm('b?', 'msg', '지우기', true);
    const no = ui.confirm('c?');
    expect(await replaced).toBe(false);
    finishPrompt(ui, null);
    expect(await no).toBe(false);
    // back() answers a shown dialog with null.
    const asked = ui.ask('name');
    expect(ui.back()).toBe(true);
    expect(await asked).toBeNull();
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('one at a time; the same key keeps the id and restarts the time; an action adds 2500 ms', () => {
    const h = host();
    const clock = new ToastClock();
    clock.show(h, 'a', 'info', undefined, 1600, 'readscale');
    expect(h.toasts).toEqual([{ id: 1, text: 'a', kind: 'info', key: 'readscale' }]);
    vi.advanceTimersByTime(1000);
    clock.show(h, 'b', 'info', undefined, 1600, 'readscale');
    expect(h.toasts).toEqual([{ id: 1, text: 'b', kind: 'info', key: 'readscale' }]);
    vi.advanceTimersByTime(1599);
    expect(h.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(h.toasts).toEqual([]);

    clock.show(h, 'c', 'ok', undefined, 3200, 'x');
    clock.show(h, 'd', 'ok', undefined, 3200, 'y');
    expect(h.toasts.map((t) => t.id)).toEqual([3]);
    clock.show(h, 'e', 'ok', undefined, 3200);
    expect(h.toasts.map((t) => t.id)).toEqual([4]);

    const run = vi.fn();
    clock.show(h, 'f', 'info', { label: '되돌리기', run }, 3200);
    vi.advanceTimersByTime(3200 + 2499);
    expect(h.toasts).toHaveLength(1);
    clock.act(h, h.toasts[0]!);
    expect(run).toHaveBeenCalledTimes(1);
    expect(h.toasts).toEqual([]);
  });

  it('error toasts read the prefix, a colon and the message, for 5 s', async () => {
    expect(errorText('plain text')).toBe('plain text');
    expect(errorText(new Error('boom'))).toBe('boom');
    expect(errorText(new Error('boom'), '재생 실패')).toBe('재생 실패: boom');
    const ui = new UiStore(false);
    ui.error('network: down', '모델 목록');
    expect(ui.toasts).toMatchObject([{ text: '모델 목록: network: down', kind: 'error' }]);
    vi.advanceTimersByTime(4999);
    expect(ui.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(ui.toasts).toHaveLength(0);
  });
});

// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { modalFocus, skipHiddenFocus } from './actions';
import { keepKeyFocusInView, trackInputKind } from './page-focus';

// jsdom lays nothing out: every control counts as shown.
function button(parent: HTMLElement, name: string): HTMLButtonElement {
  const b = document.createElement('button');
  b.textContent = name;
  b.getClientRects = () => [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList;
  parent.appendChild(b);
  return b;
}
const tab = (at: Element, shiftKey = false) =>
  at.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));
const ringed = () => [...document.querySelectorAll('.kbd-focus')].map((e) => e.textContent);

afterEach(() => document.body.replaceChildren());

describe('focus that a trap moves on Tab is ringed until it leaves', () => {
  it.each([
    ['Tab', false, 'b'],
    ['Shift+Tab round to the end', true, 'c'],
  ])('a modal box, %s', (_name, shift, to) => {
    const box = document.createElement('div');
    document.body.appendChild(box);
    const [a] = ['a', 'b', 'c'].map((n) => button(box, n));
    const outside = button(document.body, 'outside');
    const action = modalFocus(box);
    a!.focus();
    tab(a!, shift);
    expect([document.activeElement?.textContent, ringed()]).toEqual([to, [to]]);
    outside.focus();
    expect(ringed()).toEqual([]);
    action.destroy();
  });

  it('a hidden view skipped by Tab', () => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const before = button(root, 'before');
    const view = document.createElement('div');
    view.className = 'gone';
    root.appendChild(view);
    const inside = button(view, 'inside');
    button(root, 'after');
    const action = skipHiddenFocus(root, '.gone');
    before.focus();
    tab(before);
    inside.focus();
    expect([document.activeElement?.textContent, ringed()]).toEqual(['after', ['after']]);
    before.focus();
    expect(ringed()).toEqual([]);
    action.destroy();
  });
});

// A control kept in its place but hidden (visibility) still has boxes; focus() on it does
// nothing, so a trap that picked it held the focus where it was.
describe('Tab in a modal box passes over controls hidden by visibility', () => {
  it.each([
    ['Tab, the control hidden', false, 'self', 'c'],
    ['Tab, its parent hidden', false, 'parent', 'c'],
    ['Shift+Tab, the control hidden', true, 'self', 'a'],
  ])('%s', (_name, shift, where, to) => {
    const box = document.createElement('div');
    document.body.appendChild(box);
    const a = button(box, 'a');
    const holder = document.createElement('span');
    box.appendChild(holder);
    button(holder, 'hidden').style.visibility = where === 'self' ? 'hidden' : '';
    if (where === 'parent') holder.style.visibility = 'hidden';
    const c = button(box, 'c');
    const action = modalFocus(box);
    const from = shift ? c : a;
    from.focus();
    tab(from, shift);
    expect(document.activeElement?.textContent).toBe(to);
    action.destroy();
  });
});

// Once a box closes by a key, the focus it gives back is ringed; the web view rings script
// focus only when the focus before was ringed, and that was inside the box, now gone.
describe('the focus a modal box gives back', () => {
  trackInputKind(window);
  it.each([
    ['closed by a key: ringed', 'keydown', ['opener']],
    ['closed by a click: not ringed', 'pointerdown', []],
  ])('%s', async (_name, input, want) => {
    const opener = button(document.body, 'opener');
    opener.focus();
    const box = document.createElement('div');
    document.body.appendChild(box);
    const inside = button(box, 'inside');
    const action = modalFocus(box);
    inside.focus();
    window.dispatchEvent(new Event(input));
    box.remove();
    action.destroy();
    await new Promise((r) => setTimeout(r));
    expect([document.activeElement?.textContent, ringed()]).toEqual(['opener', want]);
  });
});

// The web view scrolls only a text field's caret into view; a field a key focused is brought
// in whole. Focus that a pointer gave is the user's own place on the page and is left alone.
describe('a text field reached by a key is brought wholly into view', () => {
  const frames: FrameRequestCallback[] = [];
  trackInputKind(window);
  keepKeyFocusInView({ addEventListener: window.addEventListener.bind(window), requestAnimationFrame: (f) => frames.push(f) });
  it.each([
    ['a text field reached by a key', 'keydown', 'input', false, 1],
    ['a text area reached by a key', 'keydown', 'textarea', false, 1],
    ['a text field clicked', 'pointerdown', 'input', false, 0],
    ['a text field touched', 'touchstart', 'input', false, 0],
    ['a check box reached by a key', 'keydown', 'checkbox', false, 0],
    ['a field the focus left before the frame', 'keydown', 'input', true, 0],
  ])('%s', (_name, input, kind, leaves, scrolls) => {
    const el = document.createElement(kind === 'textarea' ? 'textarea' : 'input');
    if (kind === 'checkbox') el.setAttribute('type', 'checkbox');
    const calls: unknown[] = [];
    el.scrollIntoView = (arg?: boolean | ScrollIntoViewOptions) => void calls.push(arg);
    document.body.appendChild(el);
    const other = button(document.body, 'other');
    window.dispatchEvent(new Event(input));
    el.focus();
    if (leaves) other.focus();
    // Nothing before the frame: the web view's own scroll to the caret comes first.
    expect(calls).toEqual([]);
    frames.splice(0).forEach((f) => f(0));
    expect(calls).toEqual(scrolls ? [{ block: 'nearest', inline: 'nearest' }] : []);
  });
});

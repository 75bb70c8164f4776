// Where the focus goes when a page changes by keyboard. A keyboard or screen-reader user who
// opens a folder, goes back or switches tabs lands on the new page's heading (or its first
// control) instead of the page's body; going back lands on the row that was opened.

import { focusKind } from './shortcuts';

let keys = false;

/** Remembers whether the last input was a key press or a pointer. */
export function trackInputKind(target: Pick<Window, 'addEventListener'> = window): void {
  target.addEventListener('keydown', () => (keys = true), { capture: true, passive: true });
  for (const kind of ['pointerdown', 'mousedown', 'touchstart'] as const) target.addEventListener(kind, () => (keys = false), { capture: true, passive: true });
}

/** The last input was a key press. */
export const byKeyboard = (): boolean => keys;

/**
 * Brings a text field that a key focused wholly into view. For a field the web view scrolls only
 * its caret into view, so one reached by Tab near a scroller's edge could stay half hidden.
 */
export function keepKeyFocusInView(target: Pick<Window, 'addEventListener' | 'requestAnimationFrame'> = window): void {
  target.addEventListener(
    'focusin',
    (e) => {
      const el = e.target;
      if (!keys || !(el instanceof HTMLElement) || !focusKind(el).inField) return;
      // After the web view's own scroll to the caret, which would undo an earlier one.
      target.requestAnimationFrame(() => {
        if (document.activeElement === el) el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      });
    },
    { capture: true, passive: true },
  );
}

const CONTROLS = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function visible(el: HTMLElement): boolean {
  return el.getClientRects().length > 0 && !el.closest('[aria-hidden="true"], [inert]');
}

/** Focuses the first visible match of `selector` in `root`; false when there is none. */
export function focusIn(root: ParentNode | null | undefined, selector: string): boolean {
  const el = [...(root?.querySelectorAll<HTMLElement>(selector) ?? [])].find(visible);
  if (!el) return false;
  const heading = el.matches('[data-page-heading]');
  el.focus({ preventScroll: heading });
  if (document.activeElement !== el) return false;
  // A heading is no control: the web view does not always ring it when script focuses it.
  if (heading) ringUntilBlur(el);
  return true;
}

/**
 * Draws the focus ring on `el` until the focus leaves it, for focus that script moves on a key
 * press: the web view rings it only when the focus before was ringed, so a Tab that a focus trap
 * takes over could leave the keyboard user with no ring at all.
 */
export function ringUntilBlur(el: HTMLElement): void {
  el.classList.add('kbd-focus');
  el.addEventListener('blur', () => el.classList.remove('kbd-focus'), { once: true });
}

/** Focuses the page's heading, else its first control. */
export function focusPage(root: ParentNode | null | undefined): boolean {
  return focusIn(root, '[data-page-heading]') || focusIn(root, CONTROLS);
}

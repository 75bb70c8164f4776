// The keyboard shortcuts, the mouse's back and forward buttons and the context menu of the page.

import { seams } from './seams.svelte';
import { focusKind, shortcutFor, type ShortcutAction } from './shortcuts';
import { ui } from './ui.svelte';
import { readZoomIn, readZoomOut, setReadScale } from './zoom';

function libraryBackStep(): void {
  const lib = seams.library;
  if (!lib) return;
  if (!lib.back() && lib.itemOpen) lib.up();
}

export function runShortcut(action: ShortcutAction): void {
  const p = seams.player;
  const lib = seams.library;
  switch (action) {
    case 'zoomIn':
      return readZoomIn();
    case 'zoomOut':
      return readZoomOut();
    case 'zoomReset':
      return setReadScale(1);
    case 'playPause':
      return p?.toggle();
    case 'prev':
      return p?.prev();
    case 'next':
      return p?.next();
    case 'seekBack':
      return p?.seekBy(-5);
    case 'seekForward':
      return p?.seekBy(5);
    case 'volumeUp':
      return p?.setVolume(p.volume + 5);
    case 'volumeDown':
      return p?.setVolume(p.volume - 5);
    case 'libBack':
      return libraryBackStep();
    case 'libBackOrUp':
      if (lib && !lib.back()) lib.up();
      return;
    case 'libForward':
      return lib?.forward();
    case 'closeSheet':
      ui.npOpen = false;
      return;
    case 'endSelect':
      return lib?.endSelect();
    case 'selectAll':
      lib?.startSelect();
      lib?.pickAll();
      return;
    case 'findInLibrary':
      ui.showPage('library');
      setTimeout(() => document.querySelector<HTMLInputElement>('.lib-search input')?.focus());
      return;
    case 'toggleSettings':
      return ui.toggleSettings();
    case 'toggleSide':
      return ui.toggleSide();
    case 'toggleNp':
      return ui.toggleNp();
    case 'toggleMid':
      return ui.toggleMid();
  }
}

export function onKey(e: KeyboardEvent): void {
  // A key that a control or a question on the page has already answered (an Escape that
  // cancelled a question, an arrow that opened a folder row) is no shortcut as well. The
  // question is gone by the time the window hears the key, so the rule "no question open"
  // cannot tell it.
  if (e.defaultPrevented) return;
  const lib = seams.library;
  const action = shortcutFor(e, {
    ...focusKind(document.activeElement as HTMLElement | null),
    // A modal box of a view of its own (the folder picker) counts too: its keys are not the page's.
    overlay: !!ui.prompt || !!ui.menu || !!document.querySelector('[aria-modal="true"]'),
    layout: ui.layout,
    page: ui.tab,
    npOpen: ui.npOpen,
    selecting: lib?.selecting ?? false,
    itemOpen: lib?.itemOpen ?? false,
    rows: lib?.rowCount ?? 0,
  });
  if (!action) return;
  e.preventDefault();
  runShortcut(action);
}

/** The mouse's back and forward buttons step through the library's places. */
export function onMouseUp(e: MouseEvent): void {
  if (ui.tab !== 'library' || (e.button !== 3 && e.button !== 4)) return;
  e.preventDefault();
  if (e.button === 3) libraryBackStep();
  else seams.library?.forward();
}

/** The web view's own menu is kept for text fields and selected text only. */
export function onContextMenu(e: MouseEvent): void {
  if (e.defaultPrevented) return;
  const t = e.target as HTMLElement | null;
  if (t?.closest?.('input, textarea, [contenteditable]:not([contenteditable="false"])')) return;
  if ((window.getSelection()?.toString() ?? '') !== '') return;
  e.preventDefault();
}

// The window's keyboard shortcuts as a table: a key press and where it happens → an action name.

export type ShortcutAction =
  | 'zoomIn'
  | 'zoomOut'
  | 'zoomReset'
  | 'playPause'
  | 'prev'
  | 'next'
  | 'libBack'
  | 'libForward'
  | 'seekBack'
  | 'seekForward'
  | 'volumeUp'
  | 'volumeDown'
  | 'closeSheet'
  | 'endSelect'
  | 'selectAll'
  | 'libBackOrUp'
  | 'findInLibrary'
  | 'toggleSettings'
  | 'toggleSide'
  | 'toggleNp'
  | 'toggleMid';

export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

export interface ShortcutContext {
  /** Focus inside an input, text area, select or editable element. */
  inField: boolean;
  /** Focus on a button or a control with the role "button". */
  onButton: boolean;
  /** Focus on a slider. */
  onSlider: boolean;
  /** A dialog or a menu is open. */
  overlay: boolean;
  layout: 'compact' | 'medium' | 'expanded';
  page: string;
  npOpen: boolean;
  /** The library view: selection mode, an item open, how many rows it shows. */
  selecting: boolean;
  itemOpen: boolean;
  rows: number;
}

const ZOOM: Record<string, ShortcutAction> = {
  Equal: 'zoomIn',
  NumpadAdd: 'zoomIn',
  Minus: 'zoomOut',
  NumpadSubtract: 'zoomOut',
  Digit0: 'zoomReset',
  Numpad0: 'zoomReset',
};

/** The action a key press asks for, or null to let it pass untouched. */
export function shortcutFor(e: KeyPress, c: ShortcutContext): ShortcutAction | null {
  const mod = e.ctrlKey || e.metaKey;
  if (e.isComposing) return null;
  // Zoom works everywhere, text fields included.
  if (mod && !e.altKey && ZOOM[e.code]) return ZOOM[e.code]!;
  if (c.inField || c.overlay) return null;

  const lib = c.page === 'library';
  const esc = e.key === 'Escape';
  const k = e.code;
  if (k === 'Space' && !c.onButton && !c.onSlider) return 'playPause';
  if (e.shiftKey && k === 'ArrowLeft') return 'prev';
  if (e.shiftKey && k === 'ArrowRight') return 'next';
  if (e.altKey && k === 'ArrowLeft' && lib && !mod) return 'libBack';
  if (e.altKey && k === 'ArrowRight' && lib && !mod) return 'libForward';
  if (k === 'ArrowLeft' && !mod && !c.onSlider) return 'seekBack';
  if (k === 'ArrowRight' && !mod && !c.onSlider) return 'seekForward';
  if (mod && k === 'ArrowUp') return 'volumeUp';
  if (mod && k === 'ArrowDown') return 'volumeDown';
  if (esc && c.npOpen) return 'closeSheet';
  if (esc && lib && c.selecting && !mod) return 'endSelect';
  if (mod && k === 'KeyA' && lib && !c.itemOpen && c.rows > 0) return 'selectAll';
  if (esc && lib && c.itemOpen && !mod) return 'libBackOrUp';
  if (mod && k === 'BracketLeft' && lib) return 'libBack';
  if (mod && k === 'BracketRight' && lib) return 'libForward';
  if (mod && k === 'KeyF') return 'findInLibrary';
  if (mod && k === 'Comma') return 'toggleSettings';
  if (mod && e.shiftKey && k === 'Backslash' && c.layout !== 'compact') return 'toggleSide';
  if (mod && e.altKey && k === 'Backslash' && c.layout === 'expanded') return 'toggleNp';
  if (mod && k === 'Backslash' && c.layout === 'expanded') return 'toggleMid';
  return null;
}

interface FocusLike {
  tagName?: string;
  isContentEditable?: boolean;
  getAttribute?(name: string): string | null;
  closest?(sel: string): unknown;
}

/** Where the focus is, as the table needs it. */
export function focusKind(el: FocusLike | null | undefined): Pick<ShortcutContext, 'inField' | 'onButton' | 'onSlider'> {
  const tag = (el?.tagName ?? '').toUpperCase();
  const role = el?.getAttribute?.('role') ?? '';
  const type = tag === 'INPUT' ? (el?.getAttribute?.('type') ?? 'text').toLowerCase() : '';
  const slider = role === 'slider' || type === 'range';
  return {
    inField: (tag === 'INPUT' && !slider && type !== 'button' && type !== 'checkbox' && type !== 'radio') ||
      tag === 'TEXTAREA' || tag === 'SELECT' || !!el?.isContentEditable,
    onButton: tag === 'BUTTON' || role === 'button' || type === 'button',
    onSlider: slider,
  };
}

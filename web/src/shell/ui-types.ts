// Records of the page-wide menus, dialogs and toasts that the layout store carries.

/** One row of a menu; every field is optional. */
export interface MenuItem {
  /** Absent for an action row. */
  kind?: 'head' | 'nav' | 'toggle' | 'seg' | 'step';
  label?: string;
  /** An icon name, or a text of at most two characters shown as it is. */
  icon?: string;
  hint?: string;
  tip?: string;
  run?: () => void;
  checked?: boolean;
  on?: boolean;
  danger?: boolean;
  small?: boolean;
  disabled?: boolean;
  up?: () => void;
  hue?: number;
  sep?: boolean;
  options?: { label: string; value: unknown }[];
  value?: unknown;
  pick?: (value: unknown) => void;
  minus?: () => void;
  plus?: () => void;
  tap?: () => void;
}

export type MenuItems = MenuItem[] | (() => MenuItem[]);

export interface OpenMenu {
  items: MenuItems;
  title?: string;
  /** The menu this one replaced (a submenu's way back). */
  back?: OpenMenu;
  /** Pointer position of a popover; both absent for a bottom sheet. */
  x?: number;
  y?: number;
}

export interface PromptOptions {
  message?: string;
  okLabel?: string;
  placeholder?: string;
  multiline?: boolean;
  danger?: boolean;
  confirm?: boolean;
  /** Checks the text on accept: a non-empty answer is an error shown in the dialog, which stays open. */
  check?: (text: string) => string;
}

export interface PromptRequest extends PromptOptions {
  title: string;
  value: string;
  /** The check's complaint about the text last accepted. */
  error?: string;
  /** Answers the caller: the text, or null when cancelled. */
  resolve: (value: string | null) => void;
}

export interface Toast {
  id: number;
  text: string;
  kind: 'info' | 'ok' | 'error';
  action?: { label: string; run: () => void };
  key?: string;
}

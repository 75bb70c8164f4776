// The program's one window.
import { host } from '../host';
import { shellInvoke } from './core';
import { listen, type UnlistenFn } from './event';
import type { Image } from './image';

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}

export class ShellWindow {
  constructor(readonly label: string) {}

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return shellInvoke<T>(`plugin:window|${cmd}`, { label: this.label, ...args });
  }

  setTitle(value: string): Promise<void> {
    return this.call('set_title', { value });
  }
  title(): Promise<string> {
    return this.call('title');
  }
  startDragging(): Promise<void> {
    return this.call('start_dragging');
  }
  toggleMaximize(): Promise<void> {
    return this.call('toggle_maximize');
  }
  setFullscreen(value: boolean): Promise<void> {
    return this.call('set_fullscreen', { value });
  }
  isMaximized(): Promise<boolean> {
    return this.call('is_maximized');
  }
  isFullscreen(): Promise<boolean> {
    return this.call('is_fullscreen');
  }
  isFocused(): Promise<boolean> {
    return this.call('is_focused');
  }
  isVisible(): Promise<boolean> {
    return this.call('is_visible');
  }
  scaleFactor(): Promise<number> {
    return this.call('scale_factor');
  }
  innerSize(): Promise<PhysicalSize> {
    return this.call('inner_size');
  }
  outerSize(): Promise<PhysicalSize> {
    return this.call('outer_size');
  }
  innerPosition(): Promise<PhysicalPosition> {
    return this.call('inner_position');
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.call('outer_position');
  }
  listen<T>(event: string, handler: (e: { payload: T }) => void): Promise<UnlistenFn> {
    return listen<T>(event, handler);
  }
  // Work the page must finish before the window closes: the shell waits for it, up to 2 s.
  onCloseRequested(handler: () => unknown): UnlistenFn {
    const h = host();
    return h?.beforeClose ? h.beforeClose(handler) : () => {};
  }
}

let current: ShellWindow | undefined;
export function getCurrentWindow(): ShellWindow {
  return (current ??= new ShellWindow('main'));
}

export type { Image };

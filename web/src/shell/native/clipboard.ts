// Plain text on the system clipboard.
import { shellInvoke } from './core';
import type { Image } from './image';

export function readText(): Promise<string> {
  return shellInvoke<string>('plugin:clipboard-manager|read_text');
}

export function writeText(text: string, opts?: { label?: string }): Promise<void> {
  return shellInvoke('plugin:clipboard-manager|write_text', { label: opts?.label, text });
}

export type { Image };

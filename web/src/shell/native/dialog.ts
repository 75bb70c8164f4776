// Native file and message dialogs.
import { shellInvoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
}
export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}
export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shellInvoke('plugin:dialog|open', { options: Object.freeze({ ...options }) });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return shellInvoke('plugin:dialog|save', { options: Object.freeze({ ...options }) });
}

export function message(text: string, options: MessageOptions = {}): Promise<string> {
  return shellInvoke('plugin:dialog|message', { message: text, ...options });
}

export async function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
  return (await shellInvoke<string>('plugin:dialog|message', { message: text, buttons: 'YesNo', ...options })) === 'Yes';
}

export async function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  return (await shellInvoke<string>('plugin:dialog|message', { message: text, buttons: 'OkCancel', ...options })) === 'Ok';
}

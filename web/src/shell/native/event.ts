// The shell's event bus.
import { host } from '../host';
import { shellInvoke } from './core';

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}
export type UnlistenFn = () => void;

// Events the shell itself sends.
export const ShellEventName = {
  CloseRequested: 'shell://close-requested',
} as const;

export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const h = host();
  if (!h) throw 'the shell is not available';
  return h.listen(event, (e) => handler(e as ShellEvent<T>));
}

export async function once<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  let off: UnlistenFn = () => {};
  off = await listen<T>(event, (e) => {
    off();
    handler(e);
  });
  return off;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return shellInvoke('plugin:event|emit', { event, payload });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return shellInvoke('plugin:event|emit_to', { target, event, payload });
}

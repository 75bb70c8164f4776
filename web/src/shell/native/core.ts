// The shell's page-side modules reach the shell only through this.
import { host } from '../host';

export function shellInvoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = host();
  if (!h) return Promise.reject('the shell is not available');
  return h.invoke<T>(cmd, args);
}

// The native side's bridge as the shell injects it. Absent when the page runs in a plain browser.

export interface HostChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void) | null;
  close(): void;
}

export interface HostBridge {
  // options.background: a fill the page started on its own, run apart from the user's requests.
  invoke<T = unknown>(
    cmd: string,
    args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView,
    options?: { background?: boolean },
  ): Promise<T>;
  listen(event: string, handler: (e: { event: string; id: number; payload: unknown }) => void): () => void;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => HostChannel<T>;
  // Registers work the page must finish before the window closes (the shell waits up to 2 s).
  beforeClose?(fn: () => unknown): () => void;
}

declare global {
  interface Window {
    __QLR__?: HostBridge;
  }
}

export function host(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QLR__;
}

export const inShell = (): boolean => host() !== undefined;

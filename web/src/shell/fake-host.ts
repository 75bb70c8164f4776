// A recording stand-in for the shell's bridge, for page tests. Install it before importing the
// bridge (after `vi.resetModules()`), since the bridge looks for the shell once at start.

import type { HostBridge, HostChannel } from './host';

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
  /** Present (true) when sent as a background fill. */
  background?: true;
}

export type Answerer = (cmd: string, args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: HostCall[];
  channels: HostChannel[];
  /** Ids of the channels closed so far. */
  closed: number[];
  /** Replaces how commands are answered; a thrown value becomes the rejection. */
  answer: Answerer;
  remove(): void;
}

type Global = { window?: unknown };

export function installFakeHost(answer: Answerer = () => null): FakeHost {
  const fake: FakeHost = {
    calls: [],
    channels: [],
    closed: [],
    answer,
    remove() {
      delete (globalThis as Global).window;
    },
  };
  let nextChannel = 1;
  class Channel<T = unknown> implements HostChannel<T> {
    readonly id = nextChannel++;
    onmessage: ((message: T) => void) | null;
    constructor(onmessage?: (message: T) => void) {
      this.onmessage = onmessage ?? null;
      fake.channels.push(this as HostChannel<unknown>);
    }
    close() {
      fake.closed.push(this.id);
    }
  }
  const host: HostBridge = {
    invoke<T>(cmd: string, args?: unknown, options?: { background?: boolean }): Promise<T> {
      const a = (args ?? {}) as Record<string, unknown>;
      fake.calls.push(options?.background === true ? { cmd, args: a, background: true } : { cmd, args: a });
      try {
        return Promise.resolve(fake.answer(cmd, a) as T);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: () => () => {},
    Channel: Channel as HostBridge['Channel'],
  };
  (globalThis as Global).window = { __QLR__: host };
  return fake;
}

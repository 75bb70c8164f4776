// The three playback logs of the data folder: what happened while nobody watched
// ("play-diag.json"), pauses nobody asked for ("pause-log.json") and how tracks started,
// recovered or gave up ("track-log.json"). They are only ever appended to.

export const PLAY_DIAG = 'play-diag.json';
export const PAUSE_LOG = 'pause-log.json';
export const TRACK_LOG = 'track-log.json';

export const PLAY_DIAG_MAX = 400;
export const PAUSE_LOG_MAX = 50;
export const TRACK_LOG_MAX = 150;
export const DIAG_FLUSH_MS = 60_000;

export interface LogStore {
  storeRead(name: string): Promise<string | null>;
  storeWrite(name: string, text: string): Promise<unknown>;
}

export type LogEntry = Record<string, unknown>;

/** Drops absent members so an entry holds only what was known. */
export function compact<T extends LogEntry>(entry: T): T {
  const out: LogEntry = {};
  for (const [k, v] of Object.entries(entry)) if (v !== undefined) out[k] = v;
  return out as T;
}

function parseLog(text: string | null): unknown[] {
  if (text === null || text === '') return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

/**
 * Appends through one chain for all three logs, so no two read-append-write cycles overlap
 * and entries made in the same instant all survive.
 */
export class LogWriter {
  #chain: Promise<void> = Promise.resolve();

  constructor(private readonly store: LogStore) {}

  appendLog(name: string, entry: LogEntry, max: number): Promise<void> {
    return this.appendLogs(name, [entry], max);
  }

  appendLogs(name: string, entries: readonly LogEntry[], max: number): Promise<void> {
    if (entries.length === 0) return this.#chain;
    const batch = entries.slice();
    this.#chain = this.#chain.then(async () => {
      try {
        const list = parseLog(await this.store.storeRead(name));
        list.push(...batch);
        const kept = list.slice(-max);
        // The two event logs are meant to be read by a person; the diagnostics are bulk.
        const text = name === PLAY_DIAG ? JSON.stringify(kept) : JSON.stringify(kept, null, 1);
        await this.store.storeWrite(name, text);
      } catch {
        /* a failed append is lost; the next one starts afresh */
      }
    });
    return this.#chain;
  }

  /** Resolves once every append asked for so far has finished. */
  idle(): Promise<void> {
    return this.#chain;
  }
}

export interface NetInfo {
  type?: string;
  eff?: string;
  dl?: number;
  rtt?: number;
}

/** One play diagnostics event as the engine hands it over. */
export interface DiagEvent {
  k: string;
  ms?: number;
  t?: number;
  buf?: number;
  q?: string;
}

export interface DiagContext {
  offscreen(): boolean;
  videoId(): string;
  net(): NetInfo | undefined;
  now(): Date;
}

/**
 * Keeps play diagnostics only while the page is off-screen, writing them about once a
 * minute and at the first event after the page is back.
 */
export class DiagIntake {
  #buffer: LogEntry[] = [];
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly writer: LogWriter,
    private readonly ctx: DiagContext,
  ) {}

  take(e: DiagEvent): void {
    if (!this.ctx.offscreen()) {
      if (this.#buffer.length > 0) this.flush();
      return;
    }
    this.#buffer.push(
      compact({
        at: this.ctx.now().toISOString(),
        v: this.ctx.videoId(),
        k: e.k,
        ms: e.ms,
        t: e.t,
        buf: e.buf,
        q: e.q,
        net: this.ctx.net(),
      }),
    );
    this.#timer ??= setTimeout(() => this.flush(), DIAG_FLUSH_MS);
  }

  flush(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    const entries = this.#buffer;
    this.#buffer = [];
    void this.writer.appendLogs(PLAY_DIAG, entries, PLAY_DIAG_MAX);
  }

  get waiting(): number {
    return this.#buffer.length;
  }
}

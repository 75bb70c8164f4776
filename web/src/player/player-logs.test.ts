import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DiagIntake, LogWriter, PAUSE_LOG, PLAY_DIAG, TRACK_LOG, type LogStore } from './player-logs';

function memoryStore(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const writes: { name: string; text: string }[] = [];
  const store: LogStore = {
    // Answers later, so that overlapping cycles would lose entries if they were not chained.
    storeRead: (name) => new Promise((r) => setTimeout(() => r(files.get(name) ?? null), 0)),
    storeWrite: async (name, text) => {
      files.set(name, text);
      writes.push({ name, text });
      return null;
    },
  };
  return { files, writes, store, read: (name: string) => JSON.parse(files.get(name)!) as Record<string, unknown>[] };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('appending', () => {
  it('keeps the newest entries up to the cap', async () => {
    const old = Array.from({ length: 50 }, (_, i) => ({ n: i }));
    const m = memoryStore({ [PAUSE_LOG]: JSON.stringify(old) });
    const w = new LogWriter(m.store);
    void w.appendLog(PAUSE_LOG, { n: 50 }, 50);
    await vi.runAllTimersAsync();
    const got = m.read(PAUSE_LOG);
    expect(got).toHaveLength(50);
    expect(got[0]).toEqual({ n: 1 });
    expect(got[49]).toEqual({ n: 50 });
  });

  it.each([['{"not":"a list"}'], ['[1, 2'], ['']])('replaces a damaged log (%s) with the new entry', async (text) => {
    const m = memoryStore({ [TRACK_LOG]: text });
    const w = new LogWriter(m.store);
    void w.appendLog(TRACK_LOG, { kind: 'x' }, 150);
    await vi.runAllTimersAsync();
    expect(m.read(TRACK_LOG)).toEqual([{ kind: 'x' }]);
  });

  it('keeps two entries made in the same instant, in order, across logs', async () => {
    const m = memoryStore();
    const w = new LogWriter(m.store);
    void w.appendLog(TRACK_LOG, { kind: 'a' }, 150);
    void w.appendLog(PAUSE_LOG, { v: 'p' }, 50);
    void w.appendLog(TRACK_LOG, { kind: 'b' }, 150);
    await vi.runAllTimersAsync();
    expect(m.read(TRACK_LOG)).toEqual([{ kind: 'a' }, { kind: 'b' }]);
    expect(m.writes.map((x) => x.name)).toEqual([TRACK_LOG, PAUSE_LOG, TRACK_LOG]);
  });

  it('writes the event logs indented by one space and the diagnostics compactly', async () => {
    const m = memoryStore();
    const w = new LogWriter(m.store);
    void w.appendLog(TRACK_LOG, { at: 'x', kind: 'nudge' }, 150);
    void w.appendLogs(PLAY_DIAG, [{ at: 'x', k: 'q' }], 400);
    void w.appendLogs(PLAY_DIAG, [], 400);
    await vi.runAllTimersAsync();
    expect(m.files.get(TRACK_LOG)).toBe('[\n {\n  "at": "x",\n  "kind": "nudge"\n }\n]');
    expect(m.files.get(PLAY_DIAG)).toBe('[{"at":"x","k":"q"}]');
    expect(m.writes).toHaveLength(2);
  });

  it('goes on after an append whose write failed', async () => {
    const m = memoryStore();
    let fail = true;
    const store: LogStore = {
      storeRead: m.store.storeRead,
      storeWrite: (name, text) => {
        if (fail) {
          fail = false;
          return Promise.reject('disk full');
        }
        return m.store.storeWrite(name, text);
      },
    };
    const w = new LogWriter(store);
    void w.appendLog(TRACK_LOG, { kind: 'lost' }, 150);
    void w.appendLog(TRACK_LOG, { kind: 'kept' }, 150);
    await vi.runAllTimersAsync();
    expect(m.read(TRACK_LOG)).toEqual([{ kind: 'kept' }]);
  });
});

describe('play diagnostics intake', () => {
  function intake() {
    const m = memoryStore();
    const w = new LogWriter(m.store);
    const state = { off: true };
    const d = new DiagIntake(w, {
      offscreen: () => state.off,
      videoId: () => 'vvvvvvvvvvv',
      net: () => undefined,
      now: () => new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)),
    });
    return { m, d, state };
  }

  it('writes ten off-screen events once, at the first event on screen, and drops that one', async () => {
    const { m, d, state } = intake();
    for (let i = 0; i < 10; i++) d.take({ k: 'stall', ms: 500 + i, t: i, buf: 1.5 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(m.writes).toHaveLength(0);
    state.off = false;
    d.take({ k: 'buffering', t: 3, buf: 0 });
    await vi.runAllTimersAsync();
    expect(m.writes).toHaveLength(1);
    const got = m.read(PLAY_DIAG);
    expect(got).toHaveLength(10);
    expect(Object.keys(got[0]!)).toEqual(['at', 'v', 'k', 'ms', 't', 'buf']);
    expect(got[0]).toEqual({ at: '2026-01-02T03:04:05.006Z', v: 'vvvvvvvvvvv', k: 'stall', ms: 500, t: 0, buf: 1.5 });
  });

  it('flushes off-screen events after a minute', async () => {
    const { m, d } = intake();
    d.take({ k: 'q', q: 'hd720' });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(m.writes).toHaveLength(0);
    d.take({ k: 'tickgap', ms: 1600 });
    await vi.advanceTimersByTimeAsync(1);
    await vi.runAllTimersAsync();
    expect(m.read(PLAY_DIAG).map((e) => e.k)).toEqual(['q', 'tickgap']);
  });

  it('never writes what happens while visible', async () => {
    const { m, d, state } = intake();
    state.off = false;
    for (let i = 0; i < 5; i++) d.take({ k: 'buffering', t: i, buf: 0 });
    await vi.runAllTimersAsync();
    expect(m.writes).toHaveLength(0);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pl, testLibrary } from '../library/test-kit';
import type { HubSettings } from '../shell/settings-defaults';
import { hubStatusLine } from './sync-texts';
import { hubReadOnly, SyncTransports, type TransportBridge } from './transports.svelte';
import { device, FakeFolder } from './test-kit';

interface Rig {
  f: FakeFolder;
  t: SyncTransports;
  calls: string[];
  bridge: Record<'libsyncGh' | 'relayRound' | 'relayStreamStart' | 'relayStreamStop', ReturnType<typeof vi.fn>>;
  fire: () => void;
  /** What the live stream tells of itself. */
  tell: (state: unknown) => void;
  dev: ReturnType<typeof device>;
  visible: { on: boolean };
}

function rig(opts: { relay?: string; hub?: boolean; hubFails?: string } = {}): Rig {
  const f = new FakeFolder();
  const dev = device(f, 'a', testLibrary([pl('p', 'P')]));
  const hub: HubSettings = { on: !!opts.hub, owner: 'me', repo: 'lib', branch: '', dir: ' sync ' };
  const relay = { url: opts.relay ?? '' };
  const calls: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const bridge = {
    libsyncGh: vi.fn(async (..._a: unknown[]) => {
      calls.push('hub');
      if (opts.hubFails) throw new Error(opts.hubFails);
      return { up: 2, down: 1, files: 3, retry: 0 };
    }),
    relayRound: vi.fn(async () => {
      calls.push('relay');
      return { up: 1, down: 0, gap: false };
    }),
    relayStreamStart: vi.fn(async () => {
      calls.push('stream-start');
      return null;
    }),
    relayStreamStop: vi.fn(async () => {
      calls.push('stream-stop');
      return null;
    }),
  };
  const visible = { on: true };
  const t = new SyncTransports({
    store: dev.store,
    bridge: bridge as unknown as TransportBridge,
    settings: () => ({ hub, relay }),
    listen: (e, h) => handlers.set(e, h),
    mobile: () => false,
    visible: () => visible.on,
    now: () => Date.now(),
  });
  dev.store.hooks = t;
  return {
    f,
    t,
    calls,
    bridge: bridge as Rig['bridge'],
    fire: () => handlers.get('relay-changed')?.(1),
    tell: (state) => handlers.get('relay-stream')?.(state),
    dev,
    visible,
  };
}

const reasons = (r: Rig) => r.f.calls.filter((c) => c.cmd === 'libsyncRead').length;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('transport rounds', () => {
  const burst = async (r: Rig) => {
    await r.dev.store.run('start');
    await vi.advanceTimersByTimeAsync(600); // past the hub round after the first join
    r.calls.length = 0;
    const writesBefore = r.f.calls.filter((c) => c.cmd === 'libsyncWrite').length;
    for (const name of ['1', '2', '3']) {
      r.dev.lib.rename('p', name);
      r.dev.store.schedule();
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(200); // 300 ms after the last edit: the write
    expect(r.f.calls.filter((c) => c.cmd === 'libsyncWrite').length - writesBefore).toBe(1);
  };

  it('a burst of edits gives one write and one relay round 1 s after it', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    await burst(r);
    await vi.advanceTimersByTimeAsync(999);
    expect(r.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls).toEqual(['relay']);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.calls).toEqual(['relay']);
  });

  it('a burst of edits gives one hub round 5 s after the write, with the hub settings cleaned', async () => {
    const r = rig({ hub: true });
    await burst(r);
    await vi.advanceTimersByTimeAsync(4999);
    expect(r.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls).toEqual(['hub']);
    expect(r.t.hubMsg).toBe('↑2 ↓1');
    expect(r.t.hubFiles).toBe(3);
    expect(r.bridge.libsyncGh).toHaveBeenLastCalledWith('', 'apps/qlr/library', 'me', 'lib', 'main', 'sync', false);
  });

  it('the first join with the hub on asks the hub again 500 ms after its flush, and starts the stream', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9', hub: true });
    await r.dev.store.run('start');
    expect(r.calls).toEqual(['hub', 'relay', 'stream-start']);
    await vi.advanceTimersByTimeAsync(499);
    expect(r.calls.filter((c) => c === 'hub')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls.filter((c) => c === 'hub')).toHaveLength(2);
    expect(r.t.relayLive).toBe(true);
  });

  it('a hub failure before the join fails the pass and leaves the library; once joined it only shows', async () => {
    const r = rig({ hub: true, hubFails: 'GitHub 404' });
    const text = r.dev.lib.text;
    await r.dev.store.run('start');
    expect(r.dev.store.state).toBe('error');
    expect(r.dev.store.message).toBe('GitHub 허브에 닿지 못해 합치기를 미룹니다 — GitHub 404');
    expect(r.t.hubMsg).toBe('⚠ GitHub 404');
    expect(r.dev.lib.text).toBe(text);
    expect(r.f.calls.some((c) => c.cmd === 'libsyncWrite')).toBe(false);
  });

  it('a hub that refuses the writes is shown as a fault, and the join it has fed goes on', async () => {
    const r = rig({ hub: true });
    const why = 'GitHub 권한 없음: Resource not accessible by personal access token';
    r.bridge.libsyncGh.mockResolvedValueOnce({ up: 0, down: 2, files: 3, retry: 0, refused: 1, why });
    await r.dev.store.run('start');
    expect([r.dev.store.state, r.dev.store.joined]).toEqual(['ok', true]);
    expect(r.t.hubMsg).toBe(`${hubReadOnly(1, why)} · ↑0 ↓2`);
    expect(hubStatusLine(r.t.hubMsg, r.t.hubAt, r.t.hubFiles)).toBe(r.t.hubMsg);
    await vi.advanceTimersByTimeAsync(600); // the round after the join, which may write
    expect(r.t.hubMsg).toBe('↑2 ↓1');
    // Only a round the user asks for has the refused writes offered again.
    const again = () => r.bridge.libsyncGh.mock.calls.map((c) => c[6]);
    expect(again()).toEqual([false, false]);
    await r.t.hubChanged();
    await r.dev.store.run('hub');
    expect(again()).toEqual([false, false, true, false]);
  });

  it('"relay-changed" during a pass gives exactly one more pass, and it skips the relay round', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    await r.dev.store.run('start');
    r.calls.length = 0;
    const before = reasons(r);
    const release = r.f.hold('libsyncRead');
    const pass = r.dev.store.run('manual');
    await vi.advanceTimersByTimeAsync(0);
    r.fire();
    r.fire();
    release();
    await pass;
    expect(reasons(r) - before).toBe(2);
    expect(r.calls.filter((c) => c === 'relay')).toHaveLength(1);
  });

  it('a sync the user asks for does not wait behind a relay round that stalls; the round, once over, is read', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    await r.dev.store.run('start');
    const b = device(r.f, 'b', testLibrary());
    b.lib.seeded = true;
    await b.store.run('start');
    b.lib.rename('p', 'From b');
    await b.store.flush();
    let answer!: (a: { up: number; down: number; gap: boolean }) => void;
    r.bridge.relayRound.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    r.calls.length = 0;
    const stalled = r.dev.store.run('relay'); // the timer's pass, its round held open by the relay
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls).toEqual([]);
    let asked = false;
    void r.dev.store.run('manual').then(() => (asked = true));
    await vi.waitFor(() => expect(asked).toBe(true));
    await stalled;
    expect([r.dev.store.state, r.dev.lib.nodes.map((n) => n.name)]).toEqual(['ok', ['From b']]);
    // The round still running is not asked again by the passes meanwhile.
    expect(r.bridge.relayRound).toHaveBeenCalledTimes(2);
    const reads = reasons(r);
    answer({ up: 0, down: 2, gap: false });
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
    expect(r.t.relayMsg).toBe('↑0 ↓2');
    expect(reasons(r)).toBe(reads + 1);
    await r.dev.store.run('relay');
    expect(r.bridge.relayRound).toHaveBeenCalledTimes(3);
  });

  it('an edit written while a relay round the user overtook is still out goes up by a round once that one ends', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    await r.dev.store.run('start');
    let answer!: (a: { up: number; down: number; gap: boolean }) => void;
    r.bridge.relayRound.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const stalled = r.dev.store.run('relay');
    await vi.advanceTimersByTimeAsync(0);
    await r.dev.store.run('manual');
    await stalled;
    // The round out took this device's log before the edit.
    r.dev.lib.rename('p', 'Edited meanwhile');
    await r.dev.store.flush();
    await vi.advanceTimersByTimeAsync(1000); // the relay timer's pass, with the round still out
    await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
    const rounds = r.bridge.relayRound.mock.calls.length;
    answer({ up: 0, down: 0, gap: false });
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
    expect(r.bridge.relayRound.mock.calls.length - rounds).toBe(1);
  });

  it('a sync the user asks for reads the folder without waiting for the relay round it starts', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    await r.dev.store.run('start');
    let answer!: (a: { up: number; down: number; gap: boolean }) => void;
    r.bridge.relayRound.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const reads = reasons(r);
    let asked = false;
    void r.dev.store.run('manual').then(() => (asked = true));
    await vi.waitFor(() => expect(asked).toBe(true));
    expect([reasons(r) - reads, r.dev.store.state]).toEqual([1, 'ok']);
    answer({ up: 0, down: 1, gap: false });
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
    expect([reasons(r) - reads, r.t.relayMsg]).toEqual([2, '↑0 ↓1']);
  });

  it('a sync the user asks for stays the user’s when a background reason comes after it, and waits on no round', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9', hub: true });
    await r.dev.store.run('start');
    await vi.advanceTimersByTimeAsync(600);
    r.bridge.relayRound.mockImplementationOnce(() => new Promise(() => {})); // a relay holding the round open
    const stalled = r.dev.store.run('relay');
    await vi.advanceTimersByTimeAsync(0);
    let asked = false;
    void r.dev.store.run('manual').then(() => (asked = true));
    // Before the pass asked for starts: a live event (or a timer) asks for a pass of its own.
    r.bridge.libsyncGh.mockImplementationOnce(() => new Promise(() => {})); // and the repository stalls
    r.fire();
    await vi.waitFor(() => expect(asked).toBe(true));
    expect(r.dev.store.state).toBe('ok');
    await stalled;
  });

  it('once joined, a hub round that stalls is overtaken by the user, not started twice, and read once it is over', async () => {
    const r = rig({ hub: true });
    await r.dev.store.run('start');
    await vi.advanceTimersByTimeAsync(600);
    let answer!: (a: { up: number; down: number; files: number; retry: number }) => void;
    r.bridge.libsyncGh.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const hubRounds = r.bridge.libsyncGh.mock.calls.length;
    const stalled = r.dev.store.run('hub');
    await vi.advanceTimersByTimeAsync(0);
    let asked = false;
    void r.dev.store.run('manual').then(() => (asked = true));
    await vi.waitFor(() => expect(asked).toBe(true));
    await stalled;
    await r.dev.store.run('hub'); // the timer's next pass: the round still running is not asked again
    expect(r.bridge.libsyncGh.mock.calls.length - hubRounds).toBe(1);
    // The user's hub sync takes the round under way, then asks for one of its own.
    const changed = r.t.hubChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.bridge.libsyncGh.mock.calls.length - hubRounds).toBe(1);
    const reads = reasons(r);
    answer({ up: 0, down: 3, files: 4, retry: 0 });
    await changed;
    await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
    expect(r.bridge.libsyncGh.mock.calls.length - hubRounds).toBe(2);
    expect(reasons(r) - reads).toBeGreaterThanOrEqual(2); // the read of what the left round brought, and the user's
    expect(r.t.hubMsg).toBe('↑2 ↓1');
  });

  it('the user’s hub sync answers with its own round even when a sync asked after it leaves that round running', async () => {
    const r = rig({ hub: true });
    await r.dev.store.run('start');
    await vi.advanceTimersByTimeAsync(600);
    const release = r.f.hold('libsyncRead');
    const busy = r.dev.store.run('changed'); // a pass reading the folder
    await vi.waitFor(() => expect(r.f.calls.at(-1)?.cmd).toBe('libsyncRead'));
    let answer!: (a: { up: number; down: number; files: number; retry: number }) => void;
    r.bridge.libsyncGh.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    let settled = false;
    const changed = r.t.hubChanged().then(() => (settled = true));
    void r.dev.store.run('manual');
    release();
    await busy;
    await vi.advanceTimersByTimeAsync(0);
    expect(r.bridge.libsyncGh).toHaveBeenLastCalledWith('', 'apps/qlr/library', 'me', 'lib', 'main', 'sync', true);
    expect([settled, r.t.hubMsg]).toEqual([false, '']);
    answer({ up: 0, down: 3, files: 4, retry: 0 });
    await changed;
    expect(r.t.hubMsg).toBe('↑0 ↓3');
    await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
  });

  it('hiding the window runs a pending relay round at once; the stream stays up on the desktop', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    await r.dev.store.run('start');
    r.calls.length = 0;
    r.dev.lib.rename('p', 'Hidden');
    await r.dev.store.pushNow();
    expect(r.calls).toEqual(['relay']);
    r.dev.store.background();
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.calls).toEqual(['relay']);
    expect(r.t.relayLive).toBe(true);
  });

  it('the poll asks the hub every 60 s instead of the signature', async () => {
    const r = rig({ hub: true });
    await r.dev.store.run('start');
    await vi.advanceTimersByTimeAsync(600);
    r.calls.length = 0;
    await r.dev.store.poll();
    expect(r.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_001);
    await r.dev.store.poll();
    await vi.waitFor(() => expect(r.calls).toEqual(['hub']));
  });

  it('while a hub round the user overtook is still out, the poll reads only on a changed signature', async () => {
    const r = rig({ hub: true, relay: 'http://127.0.0.1:9' });
    await r.dev.store.run('start');
    await vi.advanceTimersByTimeAsync(600);
    let answer!: (a: { up: number; down: number; files: number; retry: number }) => void;
    r.bridge.libsyncGh.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const stalled = r.dev.store.run('hub');
    await vi.advanceTimersByTimeAsync(0);
    await r.dev.store.run('manual');
    await stalled;
    const reads = reasons(r);
    const relayRounds = r.bridge.relayRound.mock.calls.length;
    for (let i = 0; i < 20; i++) {
      // Two minutes of polls, past the hub's pace: the round out is the hub's round.
      await vi.advanceTimersByTimeAsync(6000);
      await r.dev.store.poll();
      await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
    }
    expect([reasons(r) - reads, r.bridge.relayRound.mock.calls.length - relayRounds]).toEqual([0, 0]);
    answer({ up: 0, down: 1, files: 3, retry: 0 });
    await vi.waitFor(() => expect(reasons(r)).toBe(reads + 1)); // what it brought is read
    await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
  });

  it("a join that failed on the hub is tried again at the hub's pace, not at every poll", async () => {
    const r = rig({ hub: true, hubFails: 'GitHub 404' });
    await r.dev.store.run('start');
    expect(r.dev.store.joined).toBe(false);
    expect(r.bridge.libsyncGh).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 9; i++) {
      await vi.advanceTimersByTimeAsync(6000);
      await r.dev.store.poll();
      await vi.waitFor(() => expect(r.dev.store.running).toBe(false));
    }
    expect(r.bridge.libsyncGh).toHaveBeenCalledTimes(1);
    expect(r.dev.store.message).toBe('GitHub 허브에 닿지 못해 합치기를 미룹니다 — GitHub 404');
    r.bridge.libsyncGh.mockResolvedValue({ up: 0, down: 0, files: 0, retry: 0 });
    await vi.advanceTimersByTimeAsync(6001);
    await r.dev.store.poll();
    await vi.waitFor(() => expect(r.dev.store.joined).toBe(true));
    expect(r.bridge.libsyncGh).toHaveBeenCalledTimes(2);
    expect(r.dev.store.state).toBe('ok');
  });

  it('a failed stream start is shown and tried again by the next pass', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    r.bridge.relayStreamStart.mockRejectedValueOnce(new Error('중계에 닿지 못함: refused'));
    await r.dev.store.run('start');
    expect(r.t.relayLive).toBe(false);
    expect(r.t.relayMsg).toBe('⚠ 중계에 닿지 못함: refused');
    await r.dev.store.run('manual');
    expect(r.t.relayLive).toBe(true);
    expect(r.bridge.relayStreamStart).toHaveBeenCalledTimes(2);
  });

  it('the live stream tells when it cannot connect and when it is up again; stopped, it is not shown down', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    await r.dev.store.run('start');
    expect([r.t.relayLive, r.t.relayDown]).toEqual([true, '']);
    r.tell({ live: false, error: '중계 503: busy' });
    expect(r.t.relayDown).toBe('중계 503: busy');
    r.tell({ live: true });
    expect(r.t.relayDown).toBe('');
    r.tell({ live: false });
    expect(r.t.relayDown).toBe('까닭은 알리지 않았습니다');
    await r.t.live(false);
    expect([r.t.relayLive, r.t.relayDown]).toEqual([false, '']);
  });

  it('a relay round that reports a gap says how it was filled', async () => {
    const r = rig({ relay: 'http://127.0.0.1:9' });
    r.bridge.relayRound.mockResolvedValueOnce({ up: 0, down: 5, gap: true });
    await r.dev.store.run('start');
    expect(r.t.relayMsg).toBe('↑0 ↓5 · 30일 넘게 떨어져 있던 사이는 데이터 폴더 기록으로 메움');
  });

  it('without a relay address no relay round, timer or stream happens', async () => {
    const r = rig();
    await r.dev.store.run('start');
    r.dev.lib.rename('p', 'x');
    await r.dev.store.flush();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.calls).toEqual([]);
  });
});

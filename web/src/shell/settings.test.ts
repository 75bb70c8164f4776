import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import corrupt from './fixtures/settings-corrupt.json?raw';
import early from './fixtures/settings-early.json?raw';
import { installFakeHost, type FakeHost } from './fake-host';
import { freshMigrations } from './settings-defaults';

// Transform the modules once up front; each test then imports them afresh from that cache.
beforeAll(async () => {
  await Promise.all([import('./settings.svelte')]);
}, 60_000);

type SettingsModule = typeof import('./settings.svelte');

let host: FakeHost;
let files: Map<string, string>;
let failReads: (string | null)[];
let failWrites: Set<string>;

async function freshStore(stored?: string): Promise<InstanceType<SettingsModule['SettingsStore']>> {
  vi.resetModules();
  files = new Map(stored === undefined ? [] : [['settings.json', stored]]);
  failReads = [];
  failWrites = new Set();
  host = installFakeHost((cmd, args) => {
    const name = args.name as string;
    if (cmd === 'store_read') {
      const failure = failReads.shift();
      if (failure) throw failure;
      return files.get(name) ?? null;
    }
    if (cmd === 'store_write') {
      if (failWrites.has(name)) throw 'Permission denied (os error 13)';
      files.set(name, args.text as string);
      return null;
    }
    throw `unexpected ${cmd}`;
  });
  const { SettingsStore } = await import('./settings.svelte');
  return new SettingsStore();
}

const writes = () => host.calls.filter((c) => c.cmd === 'store_write').map((c) => c.args.name);

beforeEach(() => {
  vi.useFakeTimers({ now: 1_765_000_000_000 });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  host.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('settings load', () => {
  it('starts from the defaults without a file and writes only once asked to save', async () => {
    const st = await freshStore();
    st.s.theme = 'dark';
    st.save();
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toEqual([]);

    await st.load();
    expect(st.loaded).toBe(true);
    expect(st.s.migrated).toEqual([...freshMigrations]);
    expect(st.problem).toBe('');
    st.save();
    await vi.advanceTimersByTimeAsync(399);
    expect(writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes()).toEqual(['settings.json']);
    expect(JSON.parse(files.get('settings.json')!).theme).toBe('dark');
    expect(files.get('settings.json')).not.toContain('\n');
  });

  it('replaces the defaults with the migrated stored object', async () => {
    const st = await freshStore(early);
    await st.load();
    expect(st.s.theme).toBe('dark');
    expect(st.s.hub.owner).toBe('mina');
    expect(st.s.myFutureKey).toEqual({ keep: [1, 2, 3] });
  });

  it('keeps a file it cannot parse under another name before anything replaces it', async () => {
    const st = await freshStore(corrupt);
    await st.load();
    expect(st.loaded).toBe(true);
    expect(st.s.theme).toBe('system');
    const aside = 'settings.bad-1765000000000.json';
    expect(files.get(aside)).toBe(corrupt);
    expect(st.problem).toContain(aside);

    st.s.volume = 10;
    st.save();
    await vi.advanceTimersByTimeAsync(400);
    expect(writes()).toEqual([aside, 'settings.json']);
    expect(JSON.parse(files.get('settings.json')!).volume).toBe(10);
  });

  it('writes nothing over an unparsable file while it could not be kept aside', async () => {
    const st = await freshStore(corrupt);
    failWrites.add('settings.bad-1765000000000.json');
    await st.load();
    expect(st.problem).not.toBe('');
    st.save();
    await vi.advanceTimersByTimeAsync(400);
    await st.flush();
    expect(files.get('settings.json')).toBe(corrupt);

    failWrites.clear();
    st.save();
    await vi.advanceTimersByTimeAsync(400);
    expect(files.get('settings.bad-1765000000000.json')).toBe(corrupt);
    expect(JSON.parse(files.get('settings.json')!).theme).toBe('system');
  });

  it('retries a failed read instead of taking the defaults for the stored file', async () => {
    const st = await freshStore(early);
    failReads = ['data dir not initialised', 'Input/output error (os error 5)'];
    const done = st.load();
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(st.s.theme).toBe('dark');
    expect(st.problem).toBe('');
    expect(host.calls.filter((c) => c.cmd === 'store_read')).toHaveLength(3);
  });

  it('goes on booting when reads keep failing, holds every write, and takes the file once it reads', async () => {
    const st = await freshStore(early);
    failReads = Array(8).fill('data dir not initialised');
    const done = st.load();
    await vi.advanceTimersByTimeAsync(2000);
    await done;
    expect(st.loaded).toBe(true);
    expect(st.s.theme).toBe('system');
    expect(st.problem).toContain('data dir not initialised');

    st.s.volume = 1;
    st.save();
    await vi.advanceTimersByTimeAsync(400);
    expect(writes()).toEqual([]);

    await vi.advanceTimersByTimeAsync(60_000);
    expect(st.s.theme).toBe('dark');
    expect(st.problem).toBe('');
    expect(writes()).toEqual(['settings.json']);
    expect(JSON.parse(files.get('settings.json')!).theme).toBe('dark');
  });
});

describe('settings save', () => {
  it('makes one write of ten changes within 300 ms, 400 ms after the last', async () => {
    const st = await freshStore();
    await st.load();
    for (let i = 0; i < 10; i++) {
      st.s.volume = i;
      st.save();
      await vi.advanceTimersByTimeAsync(30);
    }
    await vi.advanceTimersByTimeAsync(369);
    expect(writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes()).toEqual(['settings.json']);
    expect(JSON.parse(files.get('settings.json')!).volume).toBe(9);
  });

  it('flushes a pending write at once and nothing when none is pending', async () => {
    const st = await freshStore();
    await st.load();
    st.s.volume = 3;
    st.save();
    await st.flush();
    expect(writes()).toEqual(['settings.json']);
    await st.flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes()).toEqual(['settings.json']);
  });

  it('tells a failed write, keeps the change and tries again, sooner at the next change, until one works', async () => {
    const st = await freshStore();
    await st.load();
    failWrites.add('settings.json');
    st.s.volume = 4;
    st.save();
    await vi.advanceTimersByTimeAsync(400);
    expect(st.saveError).toBe('Permission denied (os error 13)');
    expect(st.s.volume).toBe(4);
    expect(writes()).toHaveLength(1);
    // Tried again without a change, the wait doubling.
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(3999);
    expect(writes()).toHaveLength(2);
    // A change tries after the usual wait, not at the back-off's end; a flush tries at once.
    st.s.shuffle = true;
    st.save();
    await vi.advanceTimersByTimeAsync(400);
    expect(writes()).toHaveLength(3);
    await st.flush();
    expect(writes()).toHaveLength(4);
    expect(st.saveError).not.toBe('');
    expect(files.has('settings.json')).toBe(false);

    failWrites.clear();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(st.saveError).toBe('');
    expect(JSON.parse(files.get('settings.json')!)).toMatchObject({ volume: 4, shuffle: true });
    const after = writes().length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(writes()).toHaveLength(after);
  });
});

describe('prompt history', () => {
  it('adds a changed text in front, skips an unchanged one and keeps the 30 newest', async () => {
    const st = await freshStore();
    st.rememberPrompt('p', 'one');
    vi.advanceTimersByTime(5);
    st.rememberPrompt('p', 'one');
    expect(st.s.promptHistory.p).toEqual([{ at: 1_765_000_000_000, prompt: 'one' }]);
    for (let i = 2; i <= 31; i++) st.rememberPrompt('p', `text ${i}`);
    const list = st.s.promptHistory.p!;
    expect(list).toHaveLength(30);
    expect(list[0]!.prompt).toBe('text 31');
    expect(list.at(-1)!.prompt).toBe('text 2');
  });
});

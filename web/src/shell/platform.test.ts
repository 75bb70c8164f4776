import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from './fake-host';

// Transform the modules once up front; each test then imports them afresh from that cache.
beforeAll(async () => {
  await Promise.all([import('./platform.svelte')]);
}, 60_000);

type PlatformModule = typeof import('./platform.svelte');

let host: FakeHost | null;
let mod: PlatformModule;
let visibility: (() => void) | undefined;
const doc = { title: '', hidden: false, addEventListener: (_t: string, fn: () => void) => (visibility = fn) };

interface Lock {
  released: boolean;
  release(): Promise<void>;
}
let locks: Lock[];
let wakeLock: { request: ReturnType<typeof vi.fn> } | undefined;

async function load(opts: { host?: boolean; answer?: FakeHost['answer']; wake?: boolean; mobileHost?: object } = {}) {
  vi.resetModules();
  host = opts.host === false ? null : installFakeHost(opts.answer ?? (() => null));
  if (!host) vi.stubGlobal('window', {});
  if (opts.mobileHost) (globalThis as unknown as { window: Record<string, unknown> }).window.QlrNative = opts.mobileHost;
  locks = [];
  wakeLock =
    opts.wake === false
      ? undefined
      : {
          request: vi.fn(async () => {
            const l: Lock = { released: false, release: async () => void (l.released = true) };
            locks.push(l);
            return l;
          }),
        };
  vi.stubGlobal('navigator', { userAgent: 'test', wakeLock });
  doc.title = '';
  doc.hidden = false;
  visibility = undefined;
  vi.stubGlobal('document', doc);
  mod = await import('./platform.svelte');
}

const commands = () => (host?.calls ?? []).map((c) => c.cmd);

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  host?.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('platform probe', () => {
  it.each<[string, () => unknown, string, boolean]>([
    ['the desktop', () => 'macos', 'macos', false],
    ['an Android host', () => 'android', 'android', true],
    ['an iOS host', () => 'ios', 'ios', true],
    ['a failing probe', () => { throw 'boom'; }, 'macos', false],
  ])('on %s', async (_name, answer, platform, mobile) => {
    await load({ answer });
    await mod.probePlatform();
    expect([mod.platformInfo.platform, mod.platformInfo.mobile, mod.platformInfo.version]).toEqual([platform, mobile, '0.6.12']);
  });
});

describe('window title', () => {
  it('names the song before the application and sets the window title on the desktop', async () => {
    await load();
    mod.setWindowTitle('IU - Love wins all');
    expect(doc.title).toBe('IU - Love wins all — QLR Quillora v0.6.12');
    mod.setWindowTitle('');
    expect(doc.title).toBe('QLR Quillora v0.6.12');
    expect(host!.calls).toEqual([
      { cmd: 'plugin:window|set_title', args: { label: 'main', value: 'IU - Love wins all — QLR Quillora v0.6.12' } },
      { cmd: 'plugin:window|set_title', args: { label: 'main', value: 'QLR Quillora v0.6.12' } },
    ]);
  });

  it('ignores a failing window service', async () => {
    await load({ answer: () => Promise.reject('not allowed') });
    mod.setWindowTitle('x');
    await Promise.resolve();
    expect(doc.title).toBe('x — QLR Quillora v0.6.12');
  });

  it('sets only the document title on a mobile host and in a plain browser', async () => {
    await load({ answer: () => 'android' });
    await mod.probePlatform();
    mod.setWindowTitle('x');
    expect(commands()).toEqual(['app_platform']);

    await load({ host: false });
    mod.setWindowTitle('y');
    expect(doc.title).toBe('y — QLR Quillora v0.6.12');
  });
});

describe('screen wake', () => {
  it('takes the web view lock on the desktop once, and releases it', async () => {
    await load();
    await mod.keepScreenAwake(true);
    await mod.keepScreenAwake(true);
    expect(commands()).toEqual(['keep_awake', 'keep_awake']);
    expect(host!.calls[0]!.args).toEqual({ on: true });
    expect(wakeLock!.request).toHaveBeenCalledExactlyOnceWith('screen');
    await mod.keepScreenAwake(false);
    expect(locks[0]!.released).toBe(true);
    await mod.keepScreenAwake(false);
    expect(locks).toHaveLength(1);
  });

  it('asks for one lock when calls overlap and lets go of one that came too late', async () => {
    await load();
    await Promise.all([mod.keepScreenAwake(true), mod.keepScreenAwake(true)]);
    expect(wakeLock!.request).toHaveBeenCalledOnce();

    await mod.keepScreenAwake(false);
    const on = mod.keepScreenAwake(true);
    const off = mod.keepScreenAwake(false);
    await Promise.all([on, off]);
    expect(locks.at(-1)!.released).toBe(true);
  });

  it('takes the lock again when the page is shown while it is wanted', async () => {
    await load();
    await mod.keepScreenAwake(true);
    doc.hidden = true;
    visibility!();
    doc.hidden = false;
    visibility!();
    await vi.waitFor(() => expect(wakeLock!.request).toHaveBeenCalledTimes(2));

    await mod.keepScreenAwake(false);
    visibility!();
    await Promise.resolve();
    expect(wakeLock!.request).toHaveBeenCalledTimes(2);
  });

  it('leaves it to a host that keeps the screen on itself', async () => {
    await load({ answer: () => true });
    await mod.keepScreenAwake(true);
    expect(wakeLock!.request).not.toHaveBeenCalled();

    const keepScreenOn = vi.fn();
    await load({ mobileHost: { keepScreenOn } });
    await mod.keepScreenAwake(true);
    expect(keepScreenOn).toHaveBeenCalledExactlyOnceWith(true);
    expect(commands()).toEqual([]);
    expect(wakeLock!.request).not.toHaveBeenCalled();
  });

  it('logs a failing host call and still takes the lock', async () => {
    await load({ answer: () => Promise.reject('keep_awake failed') });
    await mod.keepScreenAwake(true);
    expect(console.warn).toHaveBeenCalledWith('keepAwake', 'keep_awake failed');
    expect(wakeLock!.request).toHaveBeenCalledOnce();
  });

  it('does nothing more where the web view has no wake lock', async () => {
    await load({ wake: false });
    await expect(mod.keepScreenAwake(true)).resolves.toBeUndefined();
    await expect(mod.keepScreenAwake(false)).resolves.toBeUndefined();
  });

  it('uses the web lock in a plain browser without asking a host', async () => {
    await load({ host: false });
    await mod.keepScreenAwake(true);
    expect(wakeLock!.request).toHaveBeenCalledOnce();
  });
});

describe('key hints', () => {
  it.each<[string, string, string]>([
    ['⌘ 클릭 · Shift 범위', 'Ctrl+클릭 · Shift 범위', '⌘ 클릭 · Shift 범위'],
    ['설정 (⌘,)', '설정 (Ctrl+,)', '설정 (⌘,)'],
    ['⌘A', 'Ctrl+A', '⌘A'],
    ['메뉴 (⇧⌘\\)', '메뉴 (Ctrl+Shift+\\)', '메뉴 (⇧⌘\\)'],
    ['칸 (⌘⌥\\) · 이전 (⌘[)', '칸 (Ctrl+Alt+\\) · 이전 (Ctrl+[)', '칸 (⌘⌥\\) · 이전 (⌘[)'],
    ['⌃⌘F', 'Ctrl+F', '⌃⌘F'],
    ['no keys', 'no keys', 'no keys'],
  ])('%s', (mac, linux, apple) => {
    expect(mod.keyHint(mac, 'linux')).toBe(linux);
    expect(mod.keyHint(mac, 'windows')).toBe(linux);
    expect(mod.keyHint(mac, 'macos')).toBe(apple);
  });
});

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// Transform the modules once up front; each test then imports them afresh from that cache.
beforeAll(async () => {
  await Promise.all([import('./bridge'), import('./mock')]);
}, 60_000);

type BridgeModule = typeof import('./bridge');

let mod: BridgeModule;
const opened: unknown[][] = [];
const clipboard: string[] = [];

function fakeStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

async function plainBrowser(userAgent = 'Mozilla/5.0 (Macintosh)') {
  vi.resetModules();
  opened.length = 0;
  clipboard.length = 0;
  vi.stubGlobal('window', { open: (...a: unknown[]) => opened.push(a) });
  vi.stubGlobal('navigator', { userAgent, clipboard: { writeText: async (t: string) => void clipboard.push(t) } });
  vi.stubGlobal('localStorage', fakeStorage());
  mod = await import('./bridge');
  // Loaded ahead so that the fake clock does not run past the mock's first delay while it loads.
  await import('./mock');
}

// Every mock answer comes after a short random delay: run the clock until the call settles.
async function settle<T>(p: Promise<T>): Promise<T> {
  let done = false;
  p.then(
    () => (done = true),
    () => (done = true),
  );
  for (let i = 0; i < 100 && !done; i++) await vi.advanceTimersByTimeAsync(50);
  return p;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('development mock in a plain browser', () => {
  it('is used when the shell is absent', async () => {
    await plainBrowser();
    expect(mod.hostPresent).toBe(false);
    expect(await settle(mod.bridge.playerPort())).toBe(-1);
  });

  it.each([
    ['Mozilla/5.0 (Linux; Android 14)', 'android'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0)', 'ios'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'macos'],
  ])('answers the platform from the user agent %s', async (ua, platform) => {
    await plainBrowser(ua);
    expect(await settle(mod.bridge.platform())).toBe(platform);
  });

  it('fails the commands it does not serve with its browser text', async () => {
    await plainBrowser();
    const b = mod.bridge;
    for (const [call, cmd] of [
      [() => b.relayRound('r', 'd', 'u'), 'relay_round'],
      [() => b.keepAwake(true), 'keep_awake'],
      [() => b.fileRead('/x'), 'file_read'],
    ] as const) {
      await expect(settle(call())).rejects.toBe(`mock: ${cmd} not available in the browser`);
    }
  });

  it('keeps stores in local storage and serves a demonstration library', async () => {
    await plainBrowser();
    expect(await settle(mod.bridge.storeRead('settings.json'))).toBeNull();
    await settle(mod.bridge.storeWrite('settings.json', '{"a":1}'));
    expect(await settle(mod.bridge.storeRead('settings.json'))).toBe('{"a":1}');
    await settle(mod.bridge.storeDelete('settings.json'));
    expect(await settle(mod.bridge.storeRead('settings.json'))).toBeNull();

    const lib = (await settle(mod.bridge.storeRead('library.jsonl')))!;
    expect(lib.endsWith('\n')).toBe(true);
    const lines = lib.trimEnd().split('\n').map((l) => JSON.parse(l));
    expect(lines[0]).toEqual({ t: 'lib', app: 'harrowmint', kind: 'quillora', version: 3 });
    const ids = lines.slice(1).map((l) => l.id as string);
    expect(ids).toEqual([...ids].sort());
    expect(new Set(lines.slice(1).map((l) => l.kind))).toEqual(new Set(['folder', 'playlist', 'clip']));
  });

  it('answers lyrics, failing the sites the demonstration leaves empty', async () => {
    await plainBrowser();
    const lr = await settle(mod.bridge.fetchLyrics('a', 't', 'lrclib'));
    expect(lr.plain.split('\n')).toHaveLength(28);
    expect(lr.synced.split('\n')[0]).toMatch(/^\[\d\d:\d\d\.\d\d\]/);
    expect((await settle(mod.bridge.fetchLyrics('a', 't', 'freelyrics'))).synced).toBe('');
    await expect(settle(mod.bridge.fetchLyrics('a', 't', 'genius'))).rejects.toBe('genius: empty');
  });

  it('pages search and comments as the callers expect', async () => {
    await plainBrowser();
    const s = await settle(mod.bridge.ytSearch('x'));
    expect(s.items).toHaveLength(8);
    expect(s.nextPageToken).toBe('more');
    const c = await settle(mod.bridge.ytComments('v'));
    expect([c.items.length, c.nextPageToken]).toEqual([8, 'next']);
    expect((await settle(mod.bridge.ytComments('v', 'next'))).nextPageToken).toBe('');
    expect(await settle(mod.bridge.translate('hello\n\nworld', 'google'))).toBe('〔번역〕 hello\n\n〔번역〕 world');
  });

  it('simulates a gateway that is installed a while after the install', async () => {
    await plainBrowser();
    await settle(mod.bridge.flaInstall());
    expect((await settle(mod.bridge.flaStatus(''))).installed).toBe(false);
    await vi.advanceTimersByTimeAsync(2500);
    const st = await settle(mod.bridge.flaStatus(''));
    expect([st.installed, st.up, st.job?.done]).toEqual([true, true, true]);
    expect(await settle(mod.bridge.secretsStatus(['aiprov:freellmapi', 'aiprov:nvidia', 'github']))).toEqual([
      'own',
      'vel',
      '',
    ]);
  });

  it('streams answers in pieces and translates numbered lines one by one', async () => {
    await plainBrowser();
    const pieces: string[] = [];
    const s = mod.bridge.aiChatStream('u', 'k', 'm', 'tell me', (e) => pieces.push(e.text));
    const whole = await settle(s.done);
    expect(pieces.every((p) => p.length <= 12)).toBe(true);
    expect(pieces.join('')).toBe(whole);

    const lines: string[] = [];
    const t = mod.bridge.aiChatStream('u', 'k', 'm', 'Translate these numbered lines:\n1| Hello\n2| World', (e) =>
      lines.push(e.text),
    );
    await vi.advanceTimersByTimeAsync(800);
    expect(lines).toEqual(['1| 〔AI〕 Hello\n']);
    expect(await settle(t.done)).toBe('1| 〔AI〕 Hello\n2| 〔AI〕 World\n');
  });

  it('opens links in a new tab without an opener and copies through the browser clipboard', async () => {
    await plainBrowser();
    await mod.openExternal('https://x.example/');
    expect(opened).toEqual([['https://x.example/', '_blank', 'noopener']]);
    await mod.copyText('link');
    expect(clipboard).toEqual(['link']);
  });
});

// Which platform the page runs on, the window title, and keeping the screen on while reading.

import { bridge, hostPresent, setNativeTitle } from './bridge';

export const APP_VERSION = '0.6.12';
export const appTitle = `QLR Quillora v${APP_VERSION}`;

export interface PlatformInfo {
  platform: string;
  readonly version: string;
  /** Android or iOS. */
  mobile: boolean;
}

class PlatformState implements PlatformInfo {
  platform = $state('macos');
  readonly version = APP_VERSION;
  mobile = $state(false);
}

export const platformInfo: PlatformInfo = new PlatformState();

/** Asks the native side which platform this is; a failure leaves "macos". */
export async function probePlatform(): Promise<void> {
  try {
    const name = await bridge.platform();
    if (typeof name === 'string' && name !== '') platformInfo.platform = name;
  } catch {
    // The page still works as the desktop build.
  }
  platformInfo.mobile = platformInfo.platform === 'android' || platformInfo.platform === 'ios';
}

const KEY_NAMES: Record<string, string> = { '⌃': 'Ctrl', '⌘': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift' };
const KEY_ORDER = ['⌃', '⌘', '⌥', '⇧'];

/**
 * A key hint as the platform's keys read: written with the Mac's symbols ("⌘⇧\\", "⌘ 클릭"),
 * it stays so on Apple systems and reads "Ctrl+Shift+\\", "Ctrl+클릭" elsewhere.
 */
export function keyHint(text: string, platform = platformInfo.platform): string {
  if (platform === 'macos' || platform === 'ios') return text;
  return text.replace(/([⌃⌘⌥⇧]+) ?/g, (_m, mods: string) => {
    const keys = [...new Set(KEY_ORDER.filter((k) => mods.includes(k)).map((k) => KEY_NAMES[k]!))];
    return `${keys.join('+')}+`;
  });
}

/** Puts the song into the document's title and, on the desktop, the window's. */
export function setWindowTitle(song: string): void {
  const title = song ? `${song} — ${appTitle}` : appTitle;
  if (typeof document !== 'undefined') document.title = title;
  if (hostPresent && !platformInfo.mobile) setNativeTitle(title).catch(() => {});
}

interface MobileHost {
  keepScreenOn?: (on: boolean) => void;
}

interface ScreenLock {
  release(): Promise<void>;
}

interface ScreenLockApi {
  request(type: 'screen'): Promise<ScreenLock>;
}

let wanted = false;
let held: ScreenLock | null = null;
let requesting = false;

function lockApi(): ScreenLockApi | undefined {
  return typeof navigator === 'undefined'
    ? undefined
    : (navigator as Navigator & { wakeLock?: ScreenLockApi }).wakeLock;
}

async function screenLock(on: boolean): Promise<void> {
  if (on) {
    const api = lockApi();
    // One request at a time, so that two quick calls never leave a second lock nobody releases.
    if (!api || held || requesting) return;
    requesting = true;
    try {
      const lock = await api.request('screen');
      if (wanted) held = lock;
      else await lock.release();
    } catch {
      // Refused (hidden document, no permission): the screen just follows its own timer.
    } finally {
      requesting = false;
    }
    return;
  }
  const lock = held;
  held = null;
  if (lock) await lock.release().catch(() => {});
}

/** Keeps the display on (reading mode) or lets it sleep again. */
export async function keepScreenAwake(on: boolean): Promise<void> {
  wanted = on;
  try {
    const mobile = typeof window === 'undefined' ? undefined : (window as Window & { QlrNative?: MobileHost }).QlrNative;
    if (mobile) {
      mobile.keepScreenOn?.(on);
      return;
    }
    if (hostPresent && (await bridge.keepAwake(on))) return;
  } catch (e) {
    console.warn('keepAwake', e);
  }
  await screenLock(on);
}

// The system drops a screen lock while the page is hidden; take it again on return.
if (typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || !wanted) return;
    held = null;
    void keepScreenAwake(true);
  });
}

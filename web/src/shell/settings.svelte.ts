// The settings object of every subsystem, kept in the named store "settings.json". A change
// that could not be written stays in `s`, is told on the settings page and is tried again.

import { errorText } from './format';
import { bridge } from './bridge';
import { Saver } from './saver.svelte';
import { freshDefaults, type PromptHistoryEntry, type Settings } from './settings-defaults';
import { isPlainObject, loadSettings } from './settings-load';

const STORE = 'settings.json';
const SAVE_DELAY_MS = 400;
/** Waits between reads that failed while booting; then the boot goes on and reads retry in the background. */
const BOOT_RETRY_MS = [100, 250, 500, 1000];
const RETRY_MAX_MS = 10_000;
const HISTORY_MAX = 30;
/** How the settings page and the question before closing begin a failed save. */
export const SETTINGS_SAVE_FAILED = '설정을 저장하지 못했습니다';

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class SettingsStore {
  s = $state<Settings>(freshDefaults());
  loaded = $state(false);
  /** What is wrong with the stored file, for the user to see; empty when nothing is. */
  problem = $state('');
  /** Why the last write failed (the system's text); empty once a write succeeds. */
  get saveError(): string {
    return this.#saver.error;
  }

  #saver = new Saver({ write: () => this.#writeNow(), delayMs: SAVE_DELAY_MS, label: 'settings save failed' });
  #loading: Promise<void> | null = null;
  // Until the stored file has been read (or found missing) nothing may be written over it.
  #readOk = false;
  // An unreadable file waiting to be kept under another name before anything replaces it.
  #aside: { name: string; text: string; error: string } | null = null;

  /** Reads the stored settings once; never rejects. */
  load(): Promise<void> {
    this.#loading ??= this.#load();
    return this.#loading;
  }

  async #load(): Promise<void> {
    for (let attempt = 0; ; attempt++) {
      if (await this.#read()) break;
      const wait = BOOT_RETRY_MS[attempt];
      if (wait === undefined) {
        this.#retryLater(2000);
        break;
      }
      await sleep(wait);
    }
    this.loaded = true;
  }

  #retryLater(ms: number): void {
    setTimeout(async () => {
      if (await this.#read()) this.save();
      else this.#retryLater(Math.min(ms * 2, RETRY_MAX_MS));
    }, ms);
  }

  /** One attempt; true when the store could be read, whatever it held. */
  async #read(): Promise<boolean> {
    let raw: string | null;
    try {
      raw = await bridge.storeRead(STORE);
    } catch (e) {
      // The folder may not be ready yet, or the disk failed: not the same as having no file.
      console.warn('settings load failed', e);
      this.problem = `설정 파일을 읽지 못해 다시 시도하는 중입니다. 그동안 바꾼 설정은 저장되지 않습니다: ${errorText(e)}`;
      return false;
    }
    this.#readOk = true;
    this.problem = '';
    if (raw === null || raw === '') return true;
    try {
      this.s = loadSettings(JSON.parse(raw));
    } catch (e) {
      console.warn('settings load failed', e);
      this.#aside = { name: `settings.bad-${Date.now()}.json`, text: raw, error: errorText(e) };
      await this.#keepAside();
    }
    return true;
  }

  async #keepAside(): Promise<boolean> {
    const aside = this.#aside;
    if (!aside) return true;
    try {
      await bridge.storeWrite(aside.name, aside.text);
    } catch (e) {
      this.problem = `설정 파일을 읽을 수 없고 따로 보관하지도 못해 설정을 저장하지 않습니다: ${aside.error} / ${errorText(e)}`;
      return false;
    }
    this.#aside = null;
    this.problem = `설정 파일을 읽을 수 없어 기본 설정으로 시작했습니다. 원래 파일은 ${aside.name} 로 보관했습니다: ${aside.error}`;
    return true;
  }

  /** Asks for a write 400 ms after the last change; nothing before the stored settings are loaded. */
  save(): void {
    if (!this.loaded) return;
    this.#saver.changed();
  }

  /** Writes a pending change (or a retry) at once; else waits for the write under way. */
  async flush(): Promise<void> {
    await this.#saver.flush();
  }

  async #writeNow(): Promise<boolean> {
    if (!this.#readOk) return false;
    if (!(await this.#keepAside())) return false;
    await bridge.storeWrite(STORE, JSON.stringify($state.snapshot(this.s)));
    return true;
  }

  /** Keeps a prompt's earlier text, newest first, at most 30; an unchanged text adds nothing. */
  rememberPrompt(id: string, text: string): void {
    if (!isPlainObject(this.s.promptHistory)) this.s.promptHistory = {};
    const old = this.s.promptHistory[id];
    const list: PromptHistoryEntry[] = Array.isArray(old) ? old : [];
    if (list.length > 0 && list[0]?.prompt === text) return;
    this.s.promptHistory[id] = [{ at: Date.now(), prompt: text }, ...list].slice(0, HISTORY_MAX);
  }
}

export const settings = new SettingsStore();

// A store file the page could not read is moved aside (by the native side, under
// "name.bad-{ms}.json") before anything replaces it, so a write of what this run holds
// never takes the place of what the file held. A file that did not parse is moved at once;
// one whose read failed (the disk, the folder not ready) only before the first write, so a
// file that would read next start is left where it is when nothing needs writing.

import type { CommandBridge } from './bridge';
import { errorText } from './format';

export type KeepAsideBridge = Pick<CommandBridge, 'storeRead' | 'storeKeepAside'>;

/** The word with its object particle: "을" after a closing consonant, "를" after a vowel. */
export function withObject(word: string): string {
  const c = word.codePointAt(word.length - 1) ?? 0;
  if (c < 0xac00 || c > 0xd7a3) return `${word}을(를)`;
  return word + ((c - 0xac00) % 28 === 0 ? '를' : '을');
}

export class KeptAside {
  /** What the user is told about the file (it could not be read, and where it went); empty while all is well. */
  problem = $state('');

  #bridge: KeepAsideBridge;
  #name: string;
  #what: string;
  // The file could not be read and is still at its name.
  #pending = false;
  #why = '';

  /** `what` names the file for the user ("AI 대화 파일"). */
  constructor(bridge: KeepAsideBridge, name: string, what: string) {
    this.#bridge = bridge;
    this.#name = name;
    this.#what = what;
  }

  /**
   * The parsed file when it reads as `shape` wants; null for no file, an empty one, or one
   * that could not be read or used (then kept aside). Never rejects. `readFile` is a read of
   * the file already under way, taken in place of a read of its own.
   */
  async read(shape: (v: unknown) => boolean, readFile?: () => Promise<string | null>): Promise<unknown> {
    let raw: string | null;
    try {
      raw = await (readFile ? readFile() : this.#bridge.storeRead(this.#name));
    } catch (e) {
      console.error('store read failed', this.#name, e);
      this.#unread(errorText(e));
      this.problem = `${withObject(this.#what)} 읽지 못했습니다 (${this.#why}). 저장하기 전에 원래 파일을 따로 보관합니다.`;
      return null;
    }
    if (raw === null || raw.trim() === '') return null;
    try {
      const v: unknown = JSON.parse(raw);
      if (shape(v)) return v;
      throw new Error('담긴 내용의 형식이 맞지 않습니다');
    } catch (e) {
      console.error('store read failed', this.#name, e);
      this.#unread(errorText(e));
      await this.beforeWrite().catch(() => {});
      return null;
    }
  }

  #unread(why: string): void {
    this.#pending = true;
    this.#why = why;
  }

  /** Moves an unread file aside if it is still at its name; throws (nothing may be written) when that fails. */
  async beforeWrite(): Promise<void> {
    if (!this.#pending) return;
    let kept: string | null;
    try {
      kept = await this.#bridge.storeKeepAside(this.#name);
    } catch (e) {
      this.problem = `${withObject(this.#what)} 읽지 못했고 (${this.#why}) 따로 보관하지도 못해 저장하지 않습니다: ${errorText(e)}`;
      throw new Error(`읽지 못한 파일을 따로 보관하지 못했습니다: ${errorText(e)}`);
    }
    this.#pending = false;
    this.problem = kept ? `${withObject(this.#what)} 읽지 못해 (${this.#why}) 원래 파일을 ${kept} 로 보관했습니다.` : '';
  }
}

// Rank keys carry the order of siblings through the library file and through sync.
// Keys compare as plain text; the alphabet is in code order, so text order is rank order.

export const RANK_ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

const BASE = RANK_ALPHABET.length; // 62

/** Rank map: node id to its key among its siblings. */
export type RankMap = Map<string, string>;

/**
 * A rank map whose entries `fill` puts in at its first use. Filling a Map with a big
 * library's keys costs the web view's engine about as much as the rest of the tree build, and
 * the keys are wanted only when the library is next written. Until then the map stands on a
 * prototype whose Map methods (and `size`) fill it and put back the plain Map prototype, so
 * every caller sees a plain Map holding the same entries in the same order. (Methods of its
 * own, deleted afterwards, would leave the engine a slower map for good.)
 *
 * `fill` puts in, through `put`, at most `limit` more entries than before and answers whether
 * any are left; idle time can then fill the map a piece at a time (`fillRankMapAhead`), rather
 * than its first use all at once.
 */
export function deferredRankMap(fill: (put: (id: string, key: string) => void, limit: number) => boolean): RankMap {
  const ranks: RankMap = new Map();
  const put = (id: string, key: string) => void mapSet.call(ranks, id, key);
  const settle = () => {
    Object.setPrototypeOf(ranks, Map.prototype);
    unfilled.delete(ranks);
    fill(put, Infinity);
  };
  unfilled.set(ranks, (limit) => {
    if (fill(put, limit)) return true;
    settle();
    return false;
  });
  const pending = Object.create(Map.prototype) as object;
  for (const name of Reflect.ownKeys(Map.prototype)) {
    if (name === 'constructor') continue;
    const { value, get } = Object.getOwnPropertyDescriptor(Map.prototype, name) as PropertyDescriptor;
    if (typeof value === 'function') {
      const method = value as (...args: unknown[]) => unknown;
      Object.defineProperty(pending, name, {
        value(this: RankMap, ...args: unknown[]) {
          settle();
          return method.apply(this, args);
        },
      });
    } else if (get) {
      Object.defineProperty(pending, name, {
        get(this: RankMap) {
          settle();
          return get.call(this);
        },
      });
    }
  }
  return Object.setPrototypeOf(ranks, pending) as RankMap;
}

const mapSet = Map.prototype.set;
const unfilled = new WeakMap<RankMap, (limit: number) => boolean>();

/**
 * Puts at most `limit` more of a deferred map's entries in; answers whether any are left (never,
 * for a map that is filled or plain). The map reads the same whether or when this is called.
 */
export function fillRankMapAhead(ranks: RankMap, limit: number): boolean {
  const step = unfilled.get(ranks);
  return step !== undefined && step(limit);
}

/** A key of the alphabet's symbols that does not end in "0". */
export function validRankKey(key: unknown): key is string {
  // Checked symbol by symbol: the reader and the writer ask this once per node, and the web
  // view's engine runs a regular expression this short several times slower.
  if (typeof key !== 'string' || key.length === 0) return false;
  for (let i = 0; i < key.length; i++) {
    const c = key.charCodeAt(i);
    if (c < 48 || (c > 57 && c < 65) || (c > 90 && c < 97) || c > 122) return false;
  }
  return key.charCodeAt(key.length - 1) !== 48;
}

const CODE_SYMBOLS = 8;

/**
 * A number in the order of the texts for valid keys, -1 for any other value: the key's first
 * eight symbols (the alphabet's places from 1, 0 past the key's end) as one exact number.
 * Keys of different numbers compare as their numbers; keys of equal numbers are equal unless
 * one is longer than eight symbols, when only the texts tell.
 */
export function rankKeyCode(key: unknown): number {
  if (typeof key !== 'string' || key.length === 0 || key.charCodeAt(key.length - 1) === 48) return -1;
  let code = 0;
  for (let i = 0; i < key.length; i++) {
    const c = key.charCodeAt(i);
    let place: number;
    if (c >= 48 && c <= 57) place = c - 47;
    else if (c >= 65 && c <= 90) place = c - 54;
    else if (c >= 97 && c <= 122) place = c - 60;
    else return -1;
    if (i < CODE_SYMBOLS) code = code * (BASE + 1) + place;
  }
  for (let i = key.length; i < CODE_SYMBOLS; i++) code *= BASE + 1;
  return code;
}

function indexOf(symbol: string): number {
  const c = symbol.charCodeAt(0);
  if (c <= 57) return c - 48; // 0-9
  if (c <= 90) return c - 55; // A-Z
  return c - 61; // a-z
}

/** A valid key strictly between `lower` and `upper`; an empty bound is open. */
export function rankBetween(lower: string, upper: string): string {
  if (upper !== '' && !(lower < upper)) throw new Error(`rankBetween: ${lower} >= ${upper}`);
  if (lower.endsWith('0') || upper.endsWith('0')) throw new Error('rankBetween: trailing 0');
  return between(lower, upper);
}

function between(lower: string, upper: string): string {
  if (upper !== '') {
    // A lower key shorter than the prefix reads as padded with "0".
    let n = 0;
    while (n < upper.length && upper[n] === (n < lower.length ? lower[n] : '0')) n++;
    if (n > 0) return upper.slice(0, n) + between(lower.slice(n), upper.slice(n));
  }
  const lo = lower === '' ? 0 : indexOf(lower);
  const hi = upper === '' ? BASE : indexOf(upper);
  if (hi - lo > 1) return RANK_ALPHABET[(lo + hi + 1) >> 1];
  if (upper.length > 1) return upper[0];
  return RANK_ALPHABET[lo] + between(lower.slice(1), '');
}

/**
 * Gives the ids of one sibling list (in display order) valid, strictly increasing keys
 * in `ranks`, keeping the longest increasing chain of existing keys so that nodes whose
 * place did not change keep their keys.
 */
export function rerankSiblings(ids: readonly string[], ranks: RankMap): void {
  siblingKeys(ids, ranks);
}

/** The keys of a list in list order when every one is valid and they rise strictly; else null. */
export function risingKeys(ids: readonly string[], ranks: RankMap): string[] | null {
  const out: string[] = new Array(ids.length);
  let prevKey = '';
  for (let i = 0; i < ids.length; i++) {
    const k = ranks.get(ids[i]);
    if (!validRankKey(k) || !(prevKey < k)) return null;
    prevKey = out[i] = k;
  }
  return out;
}

/** `rerankSiblings`, answering the list's keys in list order. */
export function siblingKeys(ids: readonly string[], ranks: RankMap): string[] {
  // The common case on every save: nothing moved, nothing to change.
  const rising = risingKeys(ids, ranks);
  if (rising) return rising;
  const n = ids.length;
  const out: string[] = new Array(n);

  const keys: (string | null)[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const k = ranks.get(ids[i]);
    keys[i] = validRankKey(k) ? k : null;
  }

  // Longest strictly increasing chain. piles[L] holds, in list order, the positions whose
  // chain length is L + 1; their keys never increase along a pile, so the earliest
  // predecessor with a smaller key is found by binary search.
  const piles: number[][] = [];
  const prev = new Int32Array(n).fill(-1);
  const kept = new Uint8Array(n);
  let anyKey = false;
  for (let i = 0; i < n; i++) {
    const k = keys[i];
    if (k === null) continue;
    anyKey = true;
    // Number of piles whose last key is smaller than k.
    let a = 0;
    let b = piles.length;
    while (a < b) {
      const m = (a + b) >> 1;
      const pile = piles[m];
      if ((keys[pile[pile.length - 1]] as string) < k) a = m + 1;
      else b = m;
    }
    if (a > 0) {
      const pile = piles[a - 1];
      let x = 0;
      let y = pile.length - 1; // the last one is known to be smaller
      while (x < y) {
        const m = (x + y) >> 1;
        if ((keys[pile[m]] as string) < k) y = m;
        else x = m + 1;
      }
      prev[i] = pile[x];
    }
    if (a === piles.length) piles.push([i]);
    else piles[a].push(i);
  }
  if (anyKey) {
    for (let i = piles[piles.length - 1][0]; i >= 0; i = prev[i]) kept[i] = 1;
  }

  let i = 0;
  while (i < n) {
    if (kept[i]) {
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < n && !kept[j + 1]) j++;
    const lo = i > 0 ? (keys[i - 1] as string) : '';
    const hi = j + 1 < n ? (keys[j + 1] as string) : '';
    fill(ids, ranks, i, j, lo, hi);
    i = j + 1;
  }
  for (let k = 0; k < n; k++) out[k] = ranks.get(ids[k]) as string;
  return out;
}

function fill(ids: readonly string[], ranks: RankMap, a: number, b: number, lo: string, hi: string): void {
  if (a > b) return;
  const m = (a + b) >> 1;
  const key = rankBetween(lo, hi);
  ranks.set(ids[m], key);
  fill(ids, ranks, a, m - 1, lo, key);
  fill(ids, ranks, m + 1, b, key, hi);
}

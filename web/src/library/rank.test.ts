import { describe, expect, it } from 'vitest';
import { RANK_ALPHABET, deferredRankMap, fillRankMapAhead, rankBetween, rankKeyCode, rerankSiblings, validRankKey, type RankMap } from './rank';

// Small seeded generator so that a failing run can be repeated.
function lcg(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

describe('rankBetween', () => {
  it.each([
    ['', '', 'V'],
    ['', 'V', 'G'],
    ['V', '', 'l'],
    ['V', 'l', 'd'],
    ['1', '2', '1V'],
    ['', '1', '0V'],
    ['', '0V', '0G'],
    ['1', '101', '100V'],
    ['z', '', 'zV'],
    ['zz', '', 'zzV'],
    ['1', '2V', '2'],
    ['0V', '1', '0l'],
  ])('between %j and %j is %j', (lower, upper, want) => {
    expect(rankBetween(lower, upper)).toBe(want);
  });

  it('walks the front and the end of a list as documented', () => {
    const front = ['V'];
    while (front.length < 9) front.push(rankBetween('', front[front.length - 1]));
    expect(front).toEqual(['V', 'G', '8', '4', '2', '1', '0V', '0G', '08']);
    const back = ['V'];
    while (back.length < 7) back.push(rankBetween(back[back.length - 1], ''));
    expect(back).toEqual(['V', 'l', 't', 'x', 'z', 'zV', 'zl']);
  });

  it.each([
    ['V', 'V', 'rankBetween: V >= V'],
    ['l', 'V', 'rankBetween: l >= V'],
    ['V1', 'V', 'rankBetween: V1 >= V'],
    ['10', '', 'rankBetween: trailing 0'],
    ['', 'V0', 'rankBetween: trailing 0'],
  ])('refuses %j, %j', (lower, upper, message) => {
    expect(() => rankBetween(lower, upper)).toThrow(new Error(message));
  });

  it('keeps random inserts valid, ordered and short', () => {
    for (const seed of [1, 7, 42, 2024]) {
      for (const endBias of [false, true]) {
        const rand = lcg(seed);
        const keys: string[] = [];
        for (let step = 0; step < 2000; step++) {
          // With the bias a fifth of the inserts go to the ends, where keys grow fastest.
          const r = endBias ? rand(10) : 9;
          const at = r === 0 ? 0 : r === 1 ? keys.length : rand(keys.length + 1);
          const key = rankBetween(keys[at - 1] ?? '', keys[at] ?? '');
          expect(validRankKey(key)).toBe(true);
          if (at > 0) expect(keys[at - 1] < key).toBe(true);
          if (at < keys.length) expect(key < keys[at]).toBe(true);
          keys.splice(at, 0, key);
        }
        const longest = Math.max(...keys.map((k) => k.length));
        expect(longest).toBeLessThanOrEqual(endBias ? 50 : 6);
      }
    }
  });

  it('grows a key by at most one symbol per four inserts at one spot', () => {
    const spots: [string, (lo: string, hi: string, k: string) => [string, string]][] = [
      ['end', (_lo, _hi, k) => [k, '']],
      ['front', (_lo, _hi, k) => ['', k]],
      ['after a key', (_lo, hi, k) => [k, hi]],
      ['before a key', (lo, _hi, k) => [lo, k]],
    ];
    for (const [, next] of spots) {
      let [lo, hi] = ['V', 'l'];
      let k = '';
      for (let i = 0; i < 100; i++) {
        k = rankBetween(lo, hi);
        [lo, hi] = next(lo, hi, k);
      }
      expect(k.length).toBeLessThanOrEqual(26);
    }
  });

  it('finds a key between any two valid keys', () => {
    const rand = lcg(99);
    const randomKey = () => {
      let k = '';
      const len = 1 + rand(5);
      for (let i = 0; i < len; i++) k += RANK_ALPHABET[rand(62)];
      return k.replace(/0+$/, '') || '1';
    };
    for (let i = 0; i < 5000; i++) {
      let [a, b] = [randomKey(), randomKey()];
      if (a === b) continue;
      if (b < a) [a, b] = [b, a];
      const k = rankBetween(a, b);
      expect(validRankKey(k), `${a} ${b} -> ${k}`).toBe(true);
      expect(a < k && k < b, `${a} ${b} -> ${k}`).toBe(true);
    }
  });
});

describe('validRankKey', () => {
  it.each([
    ['V', true],
    ['0V', true],
    ['zz', true],
    ['', false],
    ['0', false],
    ['10', false],
    ['a-b', false],
    ['é', false],
    [5, false],
    [null, false],
  ])('%j is %s', (key, want) => {
    expect(validRankKey(key)).toBe(want);
  });
  it('agrees with the pattern of its alphabet on the code units at and beside its edges', () => {
    const pattern = /^[0-9A-Za-z]*[1-9A-Za-z]$/;
    const units = [0, 32, 47, 48, 49, 57, 58, 64, 65, 90, 91, 96, 97, 122, 123, 127, 0xe9, 0xff10, 0xd800];
    for (const a of units) {
      for (const b of units) {
        for (const key of [String.fromCharCode(a), String.fromCharCode(a, b), `V${String.fromCharCode(a)}V`]) {
          expect(validRankKey(key), JSON.stringify(key)).toBe(pattern.test(key));
        }
      }
    }
  });
});

describe('rankKeyCode', () => {
  it('is -1 exactly for what validRankKey refuses, on the code units at and beside its edges', () => {
    const units = [0, 32, 47, 48, 49, 57, 58, 64, 65, 90, 91, 96, 97, 122, 123, 127, 0xe9, 0xff10, 0xd800];
    const others = ['', 5, null, undefined, ['V'], 'V'.repeat(20), `${'V'.repeat(9)}0`, `${'V'.repeat(9)}-`];
    const keys: unknown[] = [...others];
    for (const a of units) {
      for (const b of units) keys.push(String.fromCharCode(a), String.fromCharCode(a, b), `V${String.fromCharCode(a)}V`, `${'z'.repeat(8)}${String.fromCharCode(a)}`);
    }
    for (const key of keys) expect(rankKeyCode(key) >= 0, JSON.stringify(key)).toBe(validRankKey(key));
  });

  it('orders keys as their texts: by number when the numbers differ, equal numbers only for equal leading symbols', () => {
    const rand = lcg(17);
    // Short keys, keys of exactly eight symbols and longer ones that share their first eight.
    const stems = ['', 'V', 'zzzzzzz', '0000000', 'Vz1'];
    const keyOf = () => {
      let s = stems[rand(stems.length)];
      for (let n = 1 + rand(6); n > 0; n--) s += RANK_ALPHABET[rand(62)];
      return s.replace(/0+$/, '') || 'V';
    };
    const keys = Array.from({ length: 600 }, keyOf).concat(['1', 'z', 'zzzzzzzz', 'zzzzzzzz1', 'zzzzzzzzz', '00000001', '000000001', '1', 'zzzzzzzz']);
    for (const a of keys) {
      for (const b of keys.slice(0, 80)) {
        const x = rankKeyCode(a);
        const y = rankKeyCode(b);
        if (x !== y) expect(x < y, `${a} ${b}`).toBe(a < b);
        else expect(a.slice(0, 8), `${a} ${b}`).toBe(b.slice(0, 8));
      }
    }
  });
});

const mapOf = (entries: Record<string, string>): RankMap => new Map(Object.entries(entries));
const keysOf = (ids: string[], ranks: RankMap) => ids.map((id) => ranks.get(id));

describe('rerankSiblings', () => {
  it('gives new lists evenly spread keys', () => {
    const three = ['a', 'b', 'c'];
    const ranks: RankMap = new Map();
    rerankSiblings(three, ranks);
    expect(keysOf(three, ranks)).toEqual(['G', 'V', 'l']);
    const seven = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
    ranks.clear();
    rerankSiblings(seven, ranks);
    expect(keysOf(seven, ranks)).toEqual(['8', 'G', 'O', 'V', 'd', 'l', 't']);
  });

  it('does nothing to an empty list or an ordered one', () => {
    const ranks = mapOf({ a: '1', b: 'V', c: 'zV' });
    rerankSiblings([], ranks);
    rerankSiblings(['a', 'b', 'c'], ranks);
    expect(ranks).toEqual(mapOf({ a: '1', b: 'V', c: 'zV' }));
  });

  it('changes only the key of a moved node', () => {
    const ranks = mapOf({ a: 'G', b: 'V', c: 'l', d: 't', e: 'x' });
    // e moved between a and b.
    rerankSiblings(['a', 'e', 'b', 'c', 'd'], ranks);
    expect(ranks).toEqual(mapOf({ a: 'G', e: 'O', b: 'V', c: 'l', d: 't' }));
    // b moved to the front.
    rerankSiblings(['b', 'a', 'e', 'c', 'd'], ranks);
    expect(keysOf(['b', 'a', 'e', 'c', 'd'], ranks)).toEqual(['8', 'G', 'O', 'l', 't']);
  });

  it('appends after a last key z with zV', () => {
    const ranks = mapOf({ a: 'V', b: 'z' });
    rerankSiblings(['a', 'b', 'n'], ranks);
    expect(ranks.get('n')).toBe('zV');
  });

  it.each([
    // Invalid keys count as missing and sit between the kept neighbours.
    [{ a: 'G', b: '10', c: 'l' }, ['a', 'b', 'c'], ['G', 'W', 'l']],
    [{ a: 'G', b: 'x-', c: 'l' }, ['a', 'b', 'c'], ['G', 'W', 'l']],
    // Equal keys: the earlier one stays in the chain.
    [{ a: 'V', b: 'V', c: 'l' }, ['a', 'b', 'c'], ['V', 'd', 'l']],
    // Of two chains of the same length the first one to reach it stays.
    [{ a: 'l', b: 'G', c: 'V', d: 'x' }, ['a', 'b', 'c', 'd'], ['8', 'G', 'V', 'x']],
    // A reversed list keeps the first key and rebuilds before it.
    [{ a: 'x', b: 'l', c: 'V' }, ['a', 'b', 'c'], ['x', 'z', 'zV']],
    // b and c both could precede d; the earlier one, b, does, and c gets a new key.
    [{ a: 'G', b: 'V', c: 'O', d: 't' }, ['a', 'b', 'c', 'd'], ['G', 'V', 'h', 't']],
  ])('repairs %j in order %j', (start, ids, want) => {
    const ranks = mapOf(start);
    rerankSiblings(ids, ranks);
    expect(keysOf(ids, ranks)).toEqual(want);
  });

  it('keeps the longest increasing chain in shuffled lists', () => {
    const rand = lcg(5);
    for (let round = 0; round < 200; round++) {
      const n = 1 + rand(40);
      const ids = Array.from({ length: n }, (_, i) => `n${i}`);
      const ranks: RankMap = new Map();
      rerankSiblings(ids, ranks);
      // Shuffle a few nodes, drop a few keys.
      for (let k = rand(4); k >= 0; k--) {
        const from = rand(n);
        const [id] = ids.splice(from, 1);
        ids.splice(rand(n), 0, id);
      }
      for (let k = rand(3); k > 0; k--) ranks.delete(ids[rand(n)]);
      const before = new Map(ranks);
      rerankSiblings(ids, ranks);
      const keys = keysOf(ids, ranks) as string[];
      for (let i = 0; i < n; i++) {
        expect(validRankKey(keys[i])).toBe(true);
        if (i > 0) expect(keys[i - 1] < keys[i]).toBe(true);
      }
      const old = ids.map((id) => before.get(id)).filter((k): k is string => k !== undefined);
      const unchanged = ids.filter((id) => before.get(id) === ranks.get(id)).length;
      expect(unchanged).toBe(longestIncreasing(old));
    }
  });
});

// Plain quadratic reference.
function longestIncreasing(keys: string[]): number {
  const len = keys.map(() => 1);
  for (let i = 0; i < keys.length; i++)
    for (let j = 0; j < i; j++) if (keys[j] < keys[i]) len[i] = Math.max(len[i], len[j] + 1);
  return Math.max(0, ...len);
}

describe('deferredRankMap', () => {
  const entries: [string, string][] = [
    ['b', 'V'],
    ['a', 'G'],
    ['c', 'l'],
  ];
  // Each way in, as the first use, must see (or change) the filled map.
  it.each<[string, (m: RankMap) => unknown, unknown, [string, string][]]>([
    ['get', (m) => m.get('a'), 'G', entries],
    ['has', (m) => m.has('c'), true, entries],
    ['size', (m) => m.size, 3, entries],
    ['spread', (m) => [...m], entries, entries],
    ['keys', (m) => [...m.keys()], ['b', 'a', 'c'], entries],
    ['values', (m) => [...m.values()], ['V', 'G', 'l'], entries],
    ['entries', (m) => [...m.entries()], entries, entries],
    [
      'forEach',
      (m) => {
        const seen: string[] = [];
        m.forEach((v, k) => seen.push(k + v));
        return seen;
      },
      ['bV', 'aG', 'cl'],
      entries,
    ],
    ['set of a new id', (m) => m.set('d', 'z').size, 4, [...entries, ['d', 'z']]],
    [
      'set of a filled id',
      (m) => m.set('a', 'z').size,
      3,
      [
        ['b', 'V'],
        ['a', 'z'],
        ['c', 'l'],
      ],
    ],
    ['delete', (m) => m.delete('b'), true, entries.slice(1)],
    ['clear', (m) => m.clear(), undefined, []],
    ['a copy', (m) => [...new Map(m)], entries, entries],
  ])('%s', (_way, use, answer, after) => {
    let fills = 0;
    const map = deferredRankMap((put) => {
      fills++;
      for (const [id, key] of entries) put(id, key);
      return false;
    });
    expect(map).toBeInstanceOf(Map);
    expect(use(map)).toEqual(answer);
    expect([...map]).toEqual(after);
    expect(map).toEqual(new Map(after));
    expect(Object.getPrototypeOf(map)).toBe(Map.prototype);
    expect(fills).toBe(1);
  });

  // Filled a piece at a time ahead of its use, or finished by a use part way, the map holds
  // the same entries in the same order as one filled at once.
  const stepwise = () => {
    let next = 0;
    const calls: number[] = [];
    const map = deferredRankMap((put, limit) => {
      calls.push(limit);
      const end = Math.min(entries.length, next + limit);
      for (; next < end; next++) put(...entries[next]);
      return next < entries.length;
    });
    return { map, calls };
  };
  it('fills ahead a piece at a time', () => {
    const { map, calls } = stepwise();
    expect([fillRankMapAhead(map, 2), fillRankMapAhead(map, 2), fillRankMapAhead(map, 2)]).toEqual([true, false, false]);
    expect(Object.getPrototypeOf(map)).toBe(Map.prototype);
    expect([...map]).toEqual(entries);
    expect(calls).toEqual([2, 2, Infinity]);
    expect(fillRankMapAhead(new Map(entries), 1)).toBe(false);
  });
  it('finishes at a use part way through', () => {
    const { map } = stepwise();
    expect(fillRankMapAhead(map, 1)).toBe(true);
    expect(map.set('a', 'z').get('a')).toBe('z');
    expect([...map]).toEqual([entries[0], ['a', 'z'], entries[2]]);
    expect(fillRankMapAhead(map, 1)).toBe(false);
    expect([...map]).toEqual([entries[0], ['a', 'z'], entries[2]]);
  });
});

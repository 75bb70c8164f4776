import { describe, expect, it } from 'vitest';
import { keepRecent } from './recent';

describe('keepRecent', () => {
  it.each<[string, [string, number][], string, number, string[], string[]]>([
    ['a new key under the limit', [['a', 1]], 'b', 3, ['a', 'b'], []],
    ['a new key at the limit drops the oldest', [['a', 1], ['b', 2], ['c', 3]], 'd', 3, ['b', 'c', 'd'], ['a']],
    ['a key set again becomes the newest and drops nothing', [['a', 1], ['b', 2], ['c', 3]], 'a', 3, ['b', 'c', 'a'], []],
    ['a map over the limit is trimmed to it', [['a', 1], ['b', 2], ['c', 3]], 'd', 1, ['d'], ['a', 'b', 'c']],
  ])('%s', (_what, start, key, max, keys, dropped) => {
    const map = new Map(start);
    const told: string[] = [];
    keepRecent(map, key, 9, max, (k) => told.push(k));
    expect([...map.keys()]).toEqual(keys);
    expect(map.get(key)).toBe(9);
    expect(told).toEqual(dropped);
  });
});

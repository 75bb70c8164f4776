// Caches that keep only their newest entries: a Map's order is its insertion order, so an entry
// set again moves to the end and the oldest are at the front.

/** Sets `key` as the newest entry and drops the oldest past `max`, telling `dropped` of each. */
export function keepRecent<K, V>(map: Map<K, V>, key: K, value: V, max: number, dropped?: (key: K) => void): void {
  map.delete(key);
  map.set(key, value);
  for (const old of map.keys()) {
    if (map.size <= max) break;
    map.delete(old);
    dropped?.(old);
  }
}

// A cache kept in insertion order and saved as a JSON list of [key, value] pairs, oldest first.
// A hit leaves an entry where it is; putting a key again makes it the newest; past the limit
// the oldest go.

export class OrderedCache<V = string> {
  readonly map = new Map<string, V>();
  constructor(readonly max: number) {}

  get(key: string): V | undefined {
    return this.map.get(key);
  }

  put(key: string, value: V): void {
    this.map.delete(key);
    this.map.set(key, value);
    while (this.map.size > this.max) this.map.delete(this.map.keys().next().value!);
  }

  /** Adds the pairs of a parsed file whose value passes `valid`; anything else is skipped. */
  load(parsed: unknown, valid: (v: unknown) => v is V): void {
    if (!Array.isArray(parsed)) return;
    for (const pair of parsed)
      if (Array.isArray(pair) && typeof pair[0] === 'string' && valid(pair[1])) this.put(pair[0], pair[1]);
  }

  toJSON(): [string, V][] {
    return [...this.map];
  }
}

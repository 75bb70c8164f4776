// Sorting many places by a text each, for the library file's long lists. The web view's
// engine is slow at sorts with a compare callback; here each text's leading code units,
// ranked and packed with its place into one exact double, go through the native number
// sort, and only places whose leading units are alike are compared as texts.

const EXACT = 2 ** 53;
const SCAN = 12; // leading code units looked at
const rankOf = new Uint16Array(65536); // 0 between calls

/**
 * The leading code units of many texts, in the order they are added. A caller that already
 * touches each text in turn gathers them there: reading a text's units once, while it is at
 * hand, costs far less than the sort's later walks over texts scattered through memory.
 */
export class LeadingUnits {
  units: Uint16Array;
  lengths: Uint8Array;
  count = 0;

  constructor(capacity = 16) {
    this.units = new Uint16Array(Math.max(capacity, 1) * SCAN);
    this.lengths = new Uint8Array(Math.max(capacity, 1));
  }

  add(text: string): void {
    let at = this.count;
    if (at === this.lengths.length) this.grow();
    const end = text.length < SCAN ? text.length : SCAN;
    this.lengths[at] = end;
    at *= SCAN;
    for (let c = 0; c < end; c++) this.units[at + c] = text.charCodeAt(c);
    this.count++;
  }

  private grow(): void {
    const units = new Uint16Array(this.units.length * 2);
    units.set(this.units);
    this.units = units;
    const lengths = new Uint8Array(this.lengths.length * 2);
    lengths.set(this.lengths);
    this.lengths = lengths;
  }
}

/**
 * Sorts `list` (places in `texts`) by text in code unit order, as `<` compares texts. Equal
 * texts go by `tie`, or keep their order in `list` when there is none. Answers whether the
 * texts were all different.
 */
export function sortByText(list: number[], texts: readonly string[], tie?: (a: number, b: number) => number): boolean {
  if (list.length < 2) return true;
  // The tree's many short sibling lists share one buffer; a long list gets one of its own.
  let lead = shared;
  if (list.length > SHARED_TEXTS) lead = new LeadingUnits(list.length);
  else lead.count = 0;
  for (let j = 0; j < list.length; j++) lead.add(texts[list[j]]);
  return sortByLeadingUnits(list, texts, lead, tie);
}

const SHARED_TEXTS = 4096;
const shared = new LeadingUnits(64);

/** `sortByText`, with `lead` holding the leading units of `texts[list[j]]` at entry j. */
export function sortByLeadingUnits(list: number[], texts: readonly string[], lead: LeadingUnits, tie?: (a: number, b: number) => number): boolean {
  const m = list.length;
  if (m < 2) return true;
  const compare = (a: number, b: number) => {
    const x = texts[a];
    const y = texts[b];
    return x < y ? -1 : x > y ? 1 : tie ? tie(a, b) : 0;
  };
  const { units: lu, lengths } = lead;

  // The leading code units in use, ranked in code order from 1; 0 stands for a text's end.
  const units: number[] = [];
  for (let j = 0; j < m; j++) {
    const at = j * SCAN;
    const end = at + lengths[j];
    for (let c = at; c < end; c++) {
      const u = lu[c];
      if (rankOf[u] === 0) {
        rankOf[u] = 1;
        units.push(u);
      }
    }
  }
  units.sort((a, b) => a - b);
  for (let r = 0; r < units.length; r++) rankOf[units[r]] = r + 1;
  const base = units.length + 1;
  // Places are packed below a power of two, so that taking them apart again is exact division
  // rather than a floating-point remainder (a library call per text in this engine).
  let stride = 1;
  while (stride < m) stride *= 2;
  let width = 0;
  for (let span = base; width < SCAN && span * stride <= EXACT; span *= base) width++;

  const packed = new Float64Array(m);
  for (let j = 0; j < m; j++) {
    const at = j * SCAN;
    const length = lengths[j];
    let v = 0;
    for (let c = 0; c < width; c++) v = v * base + (c < length ? rankOf[lu[at + c]] : 0);
    packed[j] = v * stride + j;
  }
  for (const u of units) rankOf[u] = 0;
  if (width === 0) {
    list.sort(compare);
    return allDifferent(list, texts, 0, m);
  }
  packed.sort();

  const was = list.slice();
  let runs = false;
  let prev = -1;
  for (let j = 0; j < m; j++) {
    const p = packed[j];
    const v = Math.floor(p / stride);
    const at = p - v * stride;
    list[j] = was[at];
    if (v === prev) runs = true;
    prev = v;
    packed[j] = v;
  }
  if (!runs) return true;
  // Alike in their leading units (or equal): these compare as texts, in place.
  let different = true;
  for (let a = 0; a < m; ) {
    let b = a + 1;
    while (b < m && packed[b] === packed[a]) b++;
    if (b - a > 1) {
      const run = list.slice(a, b).sort(compare);
      for (let j = a; j < b; j++) list[j] = run[j - a];
      different = allDifferent(list, texts, a, b) && different;
    }
    a = b;
  }
  return different;
}

/** No two neighbours alike in the sorted stretch `list[a..b)`. */
function allDifferent(list: readonly number[], texts: readonly string[], a: number, b: number): boolean {
  for (let j = a + 1; j < b; j++) if (texts[list[j - 1]] === texts[list[j]]) return false;
  return true;
}

// Sorting many places by a text each, for the library file's long lists. The web view's
// engine is slow at sorts with a compare callback; here each text's leading code units,
// ranked and packed with its place into one exact double, go through the native number
// sort, and only places whose leading units are alike are compared as texts.

const EXACT = 2 ** 53;
const SCAN = 12; // leading code units looked at
const rankOf = new Uint16Array(65536); // 0 between calls

/**
 * Sorts `list` (places in `texts`) by text in code unit order, as `<` compares texts. Equal
 * texts go by `tie`, or keep their order in `list` when there is none.
 */
export function sortByText(list: number[], texts: readonly string[], tie?: (a: number, b: number) => number): void {
  const m = list.length;
  if (m < 2) return;
  const compare = (a: number, b: number) => {
    const x = texts[a];
    const y = texts[b];
    return x < y ? -1 : x > y ? 1 : tie ? tie(a, b) : 0;
  };

  // The leading code units in use, ranked in code order from 1; 0 stands for a text's end.
  const units: number[] = [];
  for (let j = 0; j < m; j++) {
    const t = texts[list[j]];
    const end = Math.min(t.length, SCAN);
    for (let c = 0; c < end; c++) {
      const u = t.charCodeAt(c);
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
    const t = texts[list[j]];
    let v = 0;
    for (let c = 0; c < width; c++) v = v * base + (c < t.length ? rankOf[t.charCodeAt(c)] : 0);
    packed[j] = v * stride + j;
  }
  for (const u of units) rankOf[u] = 0;
  if (width === 0) {
    list.sort(compare);
    return;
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
  if (!runs) return;
  // Alike in their leading units (or equal): these compare as texts, in place.
  for (let a = 0; a < m; ) {
    let b = a + 1;
    while (b < m && packed[b] === packed[a]) b++;
    if (b - a > 1) {
      const run = list.slice(a, b).sort(compare);
      for (let j = a; j < b; j++) list[j] = run[j - a];
    }
    a = b;
  }
}

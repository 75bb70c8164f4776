// Where two arms of the idle-memory bench differ, mapping by mapping: reads the mappings that
// `MAPPINGS=DIR node bench/idle-memory/run.mjs` kept, and prints for each library size and
// process (the UI process, the web process, the network process) the groups of mappings whose
// resident size differs most between the two arms (medians over the rounds), with their private
// and anonymous parts, and the libraries one arm maps that the other does not.
// Groups: a file by its name, [heap], [stack], shared memory by its name, and unnamed anonymous
// mappings by permissions and size (the threads' stacks are 8 MiB, malloc's thread heaps 64 MiB
// at most, the script engine's reservations larger).
// Usage: node bench/idle-memory/mappings.mjs DIR [ARM-A ARM-B]   (program and bare unless given)
import { readdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';

const dir = process.argv[2];
const [armA, armB] = [process.argv[3] ?? 'program', process.argv[4] ?? 'bare'];
if (!dir) throw new Error('usage: node bench/idle-memory/mappings.mjs DIR [ARM-A ARM-B]');
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? 0 : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const role = (r) => (r === 'ui' ? 'ui' : /^WebKitWeb/.test(r) ? 'web' : /^WebKitNet/.test(r) ? 'network' : r);

function sizeClass(kb) {
  if (kb <= 132) return '<=132K';
  if (kb < 1024) return '<1M';
  if (kb < 8192) return '1-8M';
  if (kb <= 8196) return '8M';
  if (kb <= 65536) return '8-64M';
  return '>64M';
}

/** One process's mappings, grouped: name -> {rss, priv, dirty, anon, n}. */
function groups(text) {
  const out = new Map();
  let cur = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
      const path = head[4].trim();
      let name;
      if (path === '') name = `anon ${head[3]} ${sizeClass(size)}`;
      else if (path.startsWith('[')) name = path;
      else if (path.startsWith('/memfd:') || path.startsWith('/dev/shm')) name = `shm ${path.replace(/ \(deleted\)$/, '').replace(/[0-9a-f]{6,}|\d+/g, '#')}`;
      else name = basename(path.replace(/ \(deleted\)$/, ''));
      cur = out.get(name) ?? { rss: 0, priv: 0, dirty: 0, anon: 0, n: 0 };
      cur.n++;
      out.set(name, cur);
      continue;
    }
    const m = /^(Rss|Private_Clean|Private_Dirty|Anonymous):\s+(\d+) kB/.exec(line);
    if (!m || !cur) continue;
    const kb = Number(m[2]);
    if (m[1] === 'Rss') cur.rss += kb;
    else if (m[1] === 'Anonymous') cur.anon += kb;
    else {
      cur.priv += kb;
      if (m[1] === 'Private_Dirty') cur.dirty += kb;
    }
  }
  return out;
}

// by size -> arm -> role -> round -> groups
const runs = new Map();
const threads = new Map();
for (const f of readdirSync(dir)) {
  const m = /^r(\d+)-(\d+)-(.+?)-(.+)-(\d+)\.smaps$/.exec(f);
  if (!m) continue;
  const [, round, n, arm, r] = m;
  const text = readFileSync(join(dir, f), 'utf8');
  const key = `${n}|${arm}|${role(r)}`;
  if (!runs.has(key)) runs.set(key, new Map());
  const byRound = runs.get(key);
  // Several processes of one role (Chromium's renderers) add up.
  const g = groups(text);
  const prev = byRound.get(round);
  if (prev) for (const [k, v] of g) {
    const p = prev.get(k) ?? { rss: 0, priv: 0, dirty: 0, anon: 0, n: 0 };
    for (const x of Object.keys(p)) p[x] += v[x];
    prev.set(k, p);
  }
  else byRound.set(round, g);
  const t = Number(/^# threads (\d+)/.exec(text)?.[1] ?? NaN);
  threads.set(`${key}|${round}`, (threads.get(`${key}|${round}`) ?? 0) + t);
}

const mib = (kb) => (kb / 1024).toFixed(1);
const sizes = [...new Set([...runs.keys()].map((k) => Number(k.split('|')[0])))].sort((a, b) => a - b);
for (const n of sizes) {
  for (const r of ['ui', 'web', 'network']) {
    const a = runs.get(`${n}|${armA}|${r}`), b = runs.get(`${n}|${armB}|${r}`);
    if (!a || !b) continue;
    const names = new Set([...a.values(), ...b.values()].flatMap((g) => [...g.keys()]));
    const med = (byRound, name, x) => median([...byRound.values()].map((g) => g.get(name)?.[x] ?? 0));
    const total = (byRound, x) => median([...byRound.values()].map((g) => [...g.values()].reduce((s, v) => s + v[x], 0)));
    const th = (arm) => median([...threads].filter(([k]) => k.startsWith(`${n}|${arm}|${r}|`)).map(([, v]) => v));
    console.log(`\n${n} nodes, ${r} process: ${armA} Rss ${mib(total(a, 'rss'))} MiB (private ${mib(total(a, 'priv'))}, anonymous ${mib(total(a, 'anon'))}, ${th(armA)} threads); ` +
      `${armB} Rss ${mib(total(b, 'rss'))} MiB (private ${mib(total(b, 'priv'))}, anonymous ${mib(total(b, 'anon'))}, ${th(armB)} threads)`);
    const rows = [...names].map((name) => ({
      name,
      d: med(a, name, 'rss') - med(b, name, 'rss'),
      a: ['rss', 'priv', 'dirty', 'anon', 'n'].map((x) => med(a, name, x)),
      b: ['rss', 'priv', 'dirty', 'anon', 'n'].map((x) => med(b, name, x)),
    }));
    rows.sort((x, y) => Math.abs(y.d) - Math.abs(x.d));
    console.log(`  ${'mapping'.padEnd(34)} ${'Rss diff'.padStart(9)}   ${armA}: rss/private/dirty/anon MiB, count   ${armB}: same`);
    for (const row of rows.slice(0, 24)) {
      if (Math.abs(row.d) < 256) break;
      const f = (v) => `${mib(v[0])}/${mib(v[1])}/${mib(v[2])}/${mib(v[3])} x${v[4]}`;
      console.log(`  ${row.name.slice(0, 34).padEnd(34)} ${mib(row.d).padStart(9)}   ${f(row.a).padEnd(32)} ${f(row.b)}`);
    }
    const only = rows.filter((x) => x.name.includes('.so') && x.b[4] === 0 && x.a[4] > 0);
    if (only.length) console.log(`  libraries only ${armA} maps (${mib(only.reduce((s, x) => s + x.a[0], 0))} MiB resident): ` +
      only.sort((x, y) => y.a[0] - x.a[0]).map((x) => `${x.name} ${mib(x.a[0])}`).join(', '));
    const onlyB = rows.filter((x) => x.name.includes('.so') && x.a[4] === 0 && x.b[4] > 0);
    if (onlyB.length) console.log(`  libraries only ${armB} maps: ${onlyB.map((x) => `${x.name} ${mib(x.b[0])}`).join(', ')}`);
  }
}

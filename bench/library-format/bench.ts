// Library file figures: reading (parse and tree build) and writing a generated library of
// 100,000 nodes, each against plain JSON.parse / JSON.stringify over the same lines, in
// whatever engine runs it. Writes are timed cold (nothing made ahead: the first save after an
// edit made right after the load, the text read handed on to take lines from), plain (the
// keys kept, no text read and nothing made ahead: a save after an import, a sync load or a
// bulk edit) and as the program saves after an edit once its idle time has made the lines ahead. Several builds of the reader and writer (this one and an older one)
// can be timed in one run. Prints one JSON object through the `report` callback.

import { writeLibraryText as writeNow, type LineMemo, type lineMaker, type parseLibraryText, type writeLibraryText } from '../../web/src/library/format';
import { referenceBuildLibraryTree, referenceWriteLibraryText } from '../../web/src/library/format-reference';
import { buildLibraryTree, type FolderNode, type LibraryNode, type LibraryRecord } from '../../web/src/library/tree';

/** One build of the library file code (an older one may lack the lines made ahead). */
export interface LibraryFormat {
  parseLibraryText: typeof parseLibraryText;
  writeLibraryText: typeof writeLibraryText;
  lineMaker?: typeof lineMaker;
}

/** The tree with one item renamed, as an edit leaves it: only the lists above the item are new. */
function renamedOne(nodes: readonly LibraryNode[]): LibraryNode[] {
  const at = nodes.findIndex((n) => n.kind === 'folder' && n.children.length > 0);
  const folder = nodes[at] as FolderNode;
  const children = folder.children.slice();
  children[0] = { ...children[0], name: `${children[0].name} (live)` };
  const top = nodes.slice();
  top[at] = { ...folder, children };
  return top;
}

export function generate(total: number): LibraryNode[] {
  // mulberry32
  let seed = 20261214;
  const rand = (n: number) => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return (((t ^ (t >>> 14)) >>> 0) % n);
  };
  const idChars = '0123456789abcdef';
  const uuid = () => {
    let s = '';
    for (let i = 0; i < 32; i++) s += idChars[rand(16)];
    return `${s.slice(0, 8)}-${s.slice(8, 12)}-4${s.slice(13, 16)}-${s.slice(16, 20)}-${s.slice(20)}`;
  };
  const vid = () => uuid().replace(/-/g, '').slice(0, 11);
  let made = 0;
  const titles = ['Bohemian Rhapsody', '밤편지', 'Live at Wembley 1986 (Remastered)', 'Lo-fi beats to study to', 'Symphony No. 9 "Choral"'];
  // Folders nest up to four deep and hold a few hundred rows each, as libraries do.
  const folderOdds = [60, 10, 3, 0];
  const list = (depth: number, size: number): LibraryNode[] => {
    const out: LibraryNode[] = [];
    for (let i = 0; i < size && made < total; i++) {
      made++;
      const id = uuid();
      const r = rand(100);
      if (r < folderOdds[depth]) {
        out.push({ kind: 'folder', id, name: `Folder ${made}`, children: list(depth + 1, 20 + rand(400)) });
      } else if (r < 40) {
        const listId = `PL${vid()}${vid()}`;
        out.push({ kind: 'playlist', id, listId, name: `${titles[rand(5)]} ${made}`, url: `https://www.youtube.com/playlist?list=${listId}`, author: 'Some Channel', count: rand(500), thumb: `https://i.ytimg.com/vi/${vid()}/hqdefault.jpg`, addedAt: 1700000000000 + made, ...(rand(10) ? {} : { fav: true as const }) });
      } else {
        const videoId = vid();
        out.push({ kind: 'clip', id, videoId, name: `${titles[rand(5)]} ${made}`, url: `https://www.youtube.com/watch?v=${videoId}`, author: 'Artist - Topic', thumb: `https://i.ytimg.com/vi/${videoId}/mqdefault.jpg`, addedAt: 1700000000000 + made });
      }
    }
    return out;
  };
  return list(0, total);
}

/** Plain data with its keys sorted and maps as their entries, to tell two trees apart. */
const canonical = (v: unknown): string =>
  JSON.stringify(v, (_k, x) =>
    x instanceof Map ? [...x] : x && typeof x === 'object' && !Array.isArray(x) ? Object.fromEntries(Object.entries(x).sort(([a], [b]) => (a < b ? -1 : 1))) : x,
  );

/**
 * This build's writer and tree builder against the plain ones they replaced, on the whole
 * generated library: the same bytes and keys, and the same tree read back (the page tests check
 * the same on a few thousand nodes). Answers what differs, and how long the check took.
 */
function agreement(nodes: LibraryNode[]): { differs: string[]; ms: number } {
  const t = performance.now();
  const differs: string[] = [];
  const data = { nodes, sortModes: { '': 'name' as const } };
  const mine = new Map();
  const theirs = new Map();
  const text = writeNow(data, mine);
  if (text !== referenceWriteLibraryText(data, theirs)) differs.push('the bytes written');
  if (canonical(mine) !== canonical(theirs)) differs.push('the keys given');
  const records = text.split('\n').slice(1).flatMap((l) => (l === '' ? [] : [JSON.parse(l) as LibraryRecord]));
  const { repaired, ...tree } = buildLibraryTree(records);
  if (repaired) differs.push('a repair where none was needed');
  if (canonical(tree) !== canonical(referenceBuildLibraryTree(records))) differs.push('the tree read');
  return { differs, ms: round1(performance.now() - t) };
}

const median = (xs: readonly number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const round1 = (x: number) => +x.toFixed(1);
const round2 = (x: number) => +x.toFixed(2);

/** A figure against its baseline: medians, and the spread of each round's own ratio. */
function against(times: number[], baseline: number[]) {
  const ratios = times.map((t, i) => t / baseline[i]);
  return {
    ms: round1(median(times)),
    ratio: round2(median(times) / median(baseline)),
    roundRatio: round2(median(ratios)),
    roundRatioMin: round2(Math.min(...ratios)),
    roundRatioMax: round2(Math.max(...ratios)),
  };
}

/**
 * One timed call. `setup`, untimed, makes what the call works on (a build's own tree, say);
 * it is alive only from just before that call until the call is done.
 */
interface Timed {
  name: string;
  setup?: () => unknown;
  run: (state: unknown) => unknown;
}

/** Times of every call, per round: wall clock, CPU time and minor page faults of the engine's main thread. */
interface Samples {
  wall: Record<string, number[]>;
  cpu: Record<string, number[]>;
  faults: Record<string, number[]>;
}

/** The main thread's CPU time so far in ms, when the engine's host can tell (see bench/webview.mjs). */
type CpuClock = () => Promise<number>;

const PAUSE_MS = 100;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A full collection, done when it returns, where the host gives one (webview_run's extension). */
const collector = (globalThis as { __benchGc?: () => void }).__benchGc;

/** The main thread's minor page faults so far, where the host can tell (webview_run). */
const faultCount = (() => {
  const handler = (globalThis as { webkit?: { messageHandlers?: { faults?: { postMessage(m: string): Promise<number> } } } }).webkit?.messageHandlers?.faults;
  return handler ? () => handler.postMessage('') : null;
})();

/**
 * Runs every call once per round, in an order that turns from round to round. Each call runs
 * in a task of its own after a pause, as the program reads its library; with `collect` a full
 * collection comes first. (In the web view that is a poor default: the engine then hands the
 * freed memory back to the system, and a call that allocates much pays a page fault for every
 * page it takes back, which on a busy virtual machine outweighs the work itself. The faults
 * are counted to show it.)
 */
async function timeRounds(fns: Timed[], rounds: number, collect: boolean): Promise<Samples> {
  const out: Samples = { wall: {}, cpu: {}, faults: {} };
  const cpuClock = (globalThis as { benchCpuTime?: CpuClock }).benchCpuTime;
  for (let i = -2; i < rounds; i++) {
    for (let j = 0; j < fns.length; j++) {
      const { name, setup, run } = fns[(j + i + 2) % fns.length];
      await pause(PAUSE_MS);
      let state = setup?.();
      if (collect) collector?.();
      const f0 = faultCount ? await faultCount() : null;
      const c0 = cpuClock ? await cpuClock() : null;
      const t = performance.now();
      run(state);
      const wall = performance.now() - t;
      const c1 = cpuClock ? await cpuClock() : null;
      const f1 = faultCount ? await faultCount() : null;
      state = null;
      // The first two rounds only warm the paths.
      if (i < 0) continue;
      (out.wall[name] ??= []).push(wall);
      if (c0 !== null && c1 !== null) (out.cpu[name] ??= []).push(c1 - c0);
      if (f0 !== null && f1 !== null) (out.faults[name] ??= []).push(f1 - f0);
    }
  }
  return out;
}

/**
 * Times every build against the plain JSON calls in `rounds` rounds. Within a round each
 * timed call runs once, in an order that turns from round to round, so a busy machine weighs
 * on all of them alike; each round's ratio is taken to the baseline timed in that same round.
 * Reads run first, with nothing but the text kept (as at start, when the read has the heap to
 * itself), then the writes, each over a tree (or, for the baseline, records) read for it alone
 * just before. `collect` (when the host gives a collector) starts each call on a collected heap.
 */
export async function runBench(report: (result: object) => void, builds: Record<string, LibraryFormat>, rounds = 15, collect = false, total = 100_000): Promise<void> {
  const names = Object.keys(builds);
  const agreed = agreement(generate(total));
  const text = (() => {
    const data = { nodes: generate(total), sortModes: { '': 'name' } };
    const texts = names.map((name) => builds[name].writeLibraryText(data, new Map()));
    names.forEach((name, k) => {
      if (texts[k] !== texts[0]) throw new Error(`${name}: writes other bytes`);
      const lib = builds[name].parseLibraryText(texts[0]);
      if (!lib || builds[name].writeLibraryText(lib, lib.ranks) !== texts[0]) throw new Error(`${name}: round trip failed`);
    });
    return texts[0];
  })();

  const readMs = await timeRounds(
    [
      { name: 'baseline', run: () => text.split('\n').map((l) => (l === '' ? null : JSON.parse(l))) },
      ...names.map((name): Timed => ({ name, run: () => builds[name].parseLibraryText(text) })),
    ],
    rounds,
    collect,
  );

  const records = () => text.split('\n').flatMap((l) => (l === '' ? [] : [JSON.parse(l)]));
  const writes: Timed[] = [
    {
      name: 'baseline',
      setup: records,
      run: (objects) => {
        let s = '';
        for (const o of objects as object[]) s += JSON.stringify(o) + '\n';
        return s;
      },
    },
  ];
  type Lib = NonNullable<ReturnType<typeof parseLibraryText>>;
  names.forEach((name) => {
    const { parseLibraryText: parse, writeLibraryText: write, lineMaker: maker } = builds[name];
    const read = () => parse(text) as Lib;
    // The first save after an edit, nothing made ahead: the tree's rank map has been in use
    // since the read. The memo is the store's, empty until then, and the text read is handed on
    // as the store hands it (an older build ignores both).
    const inUse = () => {
      const lib = read();
      void lib.ranks.size;
      return lib;
    };
    const cold = (lib: unknown) => write(lib as Lib, (lib as Lib).ranks, undefined, new WeakMap(), (lib as Lib).readLines);
    writes.push({ name, setup: inUse, run: cold });
    writes.push({ name: `${name} first`, setup: read, run: cold });
    writes.push({ name: `${name} fresh`, setup: inUse, run: (lib) => write(lib as Lib, new Map(), undefined, new WeakMap()) });
    // The plain save: the keys kept, but no text read to take lines from and nothing made
    // ahead, as a save costs after an import, a sync load or a bulk edit.
    writes.push({ name: `${name} plain`, setup: inUse, run: (lib) => write(lib as Lib, (lib as Lib).ranks, undefined, new WeakMap()) });
    // The save after an edit as the program makes it: the lines were made ahead in idle time
    // after the load (where the build does that), then one item was renamed.
    writes.push({
      name: `${name} edited`,
      setup: () => {
        const lib = inUse();
        const memo: LineMemo = new WeakMap();
        if (maker) {
          const step = maker(lib, lib.ranks, memo, lib.readLines);
          while (step(5000));
        }
        return { lib: { ...lib, nodes: renamedOne(lib.nodes) }, memo };
      },
      run: (state) => {
        const { lib, memo } = state as { lib: Lib; memo: LineMemo };
        return write(lib, lib.ranks, undefined, memo);
      },
    });
  });
  const writeMs = await timeRounds(writes, rounds, collect);

  const figures = (all: Samples, name: string) => {
    const f: Record<string, object> = { wall: against(all.wall[name], all.wall.baseline) };
    if (all.cpu[name]) f.cpu = against(all.cpu[name], all.cpu.baseline);
    if (all.faults[name]) f.faults = { build: median(all.faults[name]), baseline: median(all.faults.baseline) };
    return f;
  };
  const result: Record<string, object> = {};
  for (const name of names) {
    result[name] = {
      read: figures(readMs, name),
      write: figures(writeMs, name),
      writeFirstMs: round1(median(writeMs.wall[`${name} first`])),
      writeFreshKeysMs: round1(median(writeMs.wall[`${name} fresh`])),
      plain: figures(writeMs, `${name} plain`),
      edited: figures(writeMs, `${name} edited`),
    };
  }
  report({
    nodes: text.split('\n').length - 2,
    collected: collect && collector !== undefined,
    bytes: text.length,
    rounds,
    agreement: agreed,
    jsonParseMs: round1(median(readMs.wall.baseline)),
    jsonStringifyMs: round1(median(writeMs.wall.baseline)),
    builds: result,
    samples: { read: readMs, write: writeMs },
  });
}

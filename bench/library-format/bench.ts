// Library file figures: reading (parse and tree build) and writing a generated library of
// 100,000 nodes, each against plain JSON.parse / JSON.stringify over the same lines, in
// whatever engine runs it. Several builds of the reader and writer (this one and an older one)
// can be timed in one run. Prints one JSON object through the `report` callback.

import type { parseLibraryText, writeLibraryText } from '../../web/src/library/format';
import type { LibraryNode } from '../../web/src/library/tree';

/** One build of the library file code. */
export interface LibraryFormat {
  parseLibraryText: typeof parseLibraryText;
  writeLibraryText: typeof writeLibraryText;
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

type Timed = [string, () => unknown][];

/** Times of every call, per round: wall clock, and CPU time of the engine's main thread. */
interface Samples {
  wall: Record<string, number[]>;
  cpu: Record<string, number[]>;
}

/** The main thread's CPU time so far in ms, when the engine's host can tell (see bench/webview.mjs). */
type CpuClock = () => Promise<number>;

const PAUSE_MS = 100;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Runs every call once per round, in an order that turns from round to round. Each call runs
 * in a task of its own after a pause, as the program reads its library: the engine then does
 * the collecting it puts off until idle between calls, not inside whichever call comes next.
 */
async function timeRounds(fns: Timed, rounds: number): Promise<Samples> {
  const out: Samples = { wall: {}, cpu: {} };
  const cpuClock = (globalThis as { benchCpuTime?: CpuClock }).benchCpuTime;
  for (let i = -2; i < rounds; i++) {
    for (let j = 0; j < fns.length; j++) {
      const [name, fn] = fns[(j + i + 2) % fns.length];
      await pause(PAUSE_MS);
      const c0 = cpuClock ? await cpuClock() : null;
      const t = performance.now();
      fn();
      const wall = performance.now() - t;
      const c1 = cpuClock ? await cpuClock() : null;
      // The first two rounds only warm the paths.
      if (i < 0) continue;
      (out.wall[name] ??= []).push(wall);
      if (c0 !== null && c1 !== null) (out.cpu[name] ??= []).push(c1 - c0);
    }
  }
  return out;
}

/**
 * Times every build against the plain JSON calls in `rounds` rounds. Within a round each
 * timed call runs once, in an order that turns from round to round, so a busy machine or the
 * collector's debts weigh on all of them alike; each round's ratio is taken to the baseline
 * timed in that same round. Reads run first, with nothing but the text kept (as at start,
 * when the read has the heap to itself), then the writes.
 */
export async function runBench(report: (result: object) => void, builds: Record<string, LibraryFormat>, rounds = 15, total = 100_000): Promise<void> {
  const names = Object.keys(builds);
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
    [['baseline', () => text.split('\n').map((l) => (l === '' ? null : JSON.parse(l)))], ...names.map((name): Timed[number] => [name, () => builds[name].parseLibraryText(text)])],
    rounds,
  );

  const objects = text.split('\n').flatMap((l) => (l === '' ? [] : [JSON.parse(l)]));
  const libs = names.map((name) => builds[name].parseLibraryText(text) as NonNullable<ReturnType<typeof parseLibraryText>>);
  const writes: Timed = [
    [
      'baseline',
      () => {
        let s = '';
        for (const o of objects) s += JSON.stringify(o) + '\n';
        return s;
      },
    ],
  ];
  names.forEach((name, k) => {
    const { writeLibraryText } = builds[name];
    writes.push([name, () => writeLibraryText(libs[k], libs[k].ranks)]);
    writes.push([`${name} fresh`, () => writeLibraryText(libs[k], new Map())]);
  });
  const writeMs = await timeRounds(writes, rounds);

  const figures = (all: Samples, name: string) => {
    const f: Record<string, object> = { wall: against(all.wall[name], all.wall.baseline) };
    if (all.cpu[name]) f.cpu = against(all.cpu[name], all.cpu.baseline);
    return f;
  };
  const result: Record<string, object> = {};
  for (const name of names) {
    result[name] = {
      read: figures(readMs, name),
      write: figures(writeMs, name),
      writeFreshKeysMs: round1(median(writeMs.wall[`${name} fresh`])),
    };
  }
  report({
    nodes: objects.length - 1,
    bytes: text.length,
    rounds,
    jsonParseMs: round1(median(readMs.wall.baseline)),
    jsonStringifyMs: round1(median(writeMs.wall.baseline)),
    builds: result,
    samples: { read: readMs, write: writeMs },
  });
}

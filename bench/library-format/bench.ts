// Library file figures: reading (parse and tree build) and writing a generated library of
// 100,000 nodes, each against plain JSON.parse / JSON.stringify over the same lines, in
// whatever engine runs it. Prints one JSON object through the `report` callback.

import { parseLibraryText, writeLibraryText } from '../../web/src/library/format';
import type { RankMap } from '../../web/src/library/rank';
import type { LibraryNode } from '../../web/src/library/tree';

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

/** Median times of several functions, run in turn so that a busy machine slows them alike. */
function medians(fns: (() => unknown)[], times: number): number[] {
  const samples = fns.map(() => [] as number[]);
  for (let i = 0; i < times; i++) {
    fns.forEach((fn, k) => {
      const t = performance.now();
      fn();
      samples[k].push(performance.now() - t);
    });
  }
  return samples.map((s) => s.sort((a, b) => a - b)[Math.floor(times / 2)]);
}

export function runBench(report: (result: object) => void, total = 100_000, times = 11): void {
  const nodes = generate(total);
  const ranks: RankMap = new Map();
  const text = writeLibraryText({ nodes, sortModes: { '': 'name' } }, ranks);
  const lines = text.split('\n').filter((l) => l !== '');
  const objects = lines.map((l) => JSON.parse(l));
  const lib = parseLibraryText(text);
  if (!lib || writeLibraryText(lib, lib.ranks) !== text) throw new Error('round trip failed');

  // Warm both paths before timing.
  for (let i = 0; i < 2; i++) {
    parseLibraryText(text);
    writeLibraryText(lib, lib.ranks);
  }
  const [parse, jsonParse, write, writeFresh, jsonStringify] = medians(
    [
      () => parseLibraryText(text),
      () => text.split('\n').map((l) => (l === '' ? null : JSON.parse(l))),
      () => writeLibraryText(lib, lib.ranks),
      () => writeLibraryText(lib, new Map()),
      () => {
        let s = '';
        for (const o of objects) s += JSON.stringify(o) + '\n';
        return s;
      },
    ],
    times,
  );
  report({
    nodes: lines.length - 1,
    bytes: text.length,
    parseMs: +parse.toFixed(1),
    jsonParseMs: +jsonParse.toFixed(1),
    parseRatio: +(parse / jsonParse).toFixed(2),
    writeMs: +write.toFixed(1),
    writeFreshKeysMs: +writeFresh.toFixed(1),
    jsonStringifyMs: +jsonStringify.toFixed(1),
    writeRatio: +(write / jsonStringify).toFixed(2),
  });
}

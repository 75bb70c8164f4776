// The page's folders depend on each other in one direction: a folder that a later one builds on
// imports nothing of it, and reaches it through a seam the later folder fills at registration.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname);
const isDir = (p: string) => statSync(p, { throwIfNoEntry: false })?.isDirectory() ?? false;
const folders = readdirSync(SRC).filter((f) => isDir(join(SRC, f)));

function* sources(dir: string): Generator<string> {
  for (const f of readdirSync(dir)) {
    const p = join(dir, f);
    if (isDir(p)) yield* sources(p);
    else if (/\.(ts|svelte)$/.test(f) && !f.includes('.test.')) yield p;
  }
}

// Static and lazy imports alike: a lazy one ties the folders together just the same.
const IMPORT = /(?:from\s+|import\s*\(\s*)['"](\.[^'"]+)['"]/g;

/** Every "a imports b" between two different top folders, with one file that does it. */
function folderEdges(): Map<string, string> {
  const edges = new Map<string, string>();
  for (const file of sources(SRC)) {
    const from = relative(SRC, file).split(sep)[0];
    if (!folders.includes(from)) continue;
    for (const m of readFileSync(file, 'utf8').matchAll(IMPORT)) {
      const to = relative(SRC, resolve(file, '..', m[1])).split(sep)[0];
      if (to !== from && folders.includes(to) && !edges.has(`${from}>${to}`)) edges.set(`${from}>${to}`, relative(SRC, file));
    }
  }
  return edges;
}

describe('page folders', () => {
  it('no two folders import each other', () => {
    const edges = folderEdges();
    const both = [...edges.keys()]
      .map((k) => k.split('>'))
      .filter(([a, b]) => a < b && edges.has(`${b}>${a}`))
      .map(([a, b]) => `${a} <-> ${b} (${edges.get(`${a}>${b}`)}, ${edges.get(`${b}>${a}`)})`);
    expect(both).toEqual([]);
  });

  it('the walk sees the imports between folders', () => {
    // Without this a broken pattern would find no import at all and the check above would pass.
    const edges = folderEdges();
    expect(edges.has('song>shell')).toBe(true);
    expect(edges.has('ai>song')).toBe(true);
  });
});

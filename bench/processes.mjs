// What the benches read of the machine: its load, and the processes' tree and memory under /proc.
import { readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';

/** Each process id's children, as read now (processes that end meanwhile are passed over). */
export function childMap() {
  const map = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  return map;
}

/**
 * A process's resident, proportional and private memory in kB (all 0 once it has ended), and its
 * anonymous memory: the one figure no other process's start or end moves (a library page shared
 * with another program counts in neither's private memory until that one ends).
 */
export function memoryOf(pid) {
  try {
    const t = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (name) => Number(t.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { rss: kb('Rss'), pss: kb('Pss'), uss: kb('Private_Clean') + kb('Private_Dirty'), anon: kb('Anonymous') };
  } catch { return { rss: 0, pss: 0, uss: 0, anon: 0 }; }
}

/** The machine's load averages over 1, 5 and 15 minutes, for a figure's context. */
export const loadAverage = (digits = 2) => loadavg().map((x) => x.toFixed(digits)).join(' ');

/**
 * What a group of processes would take on a machine of their own, in kB: every page private to
 * one of them, and each mapping that shares pages (with one another or with any other program)
 * counted once, whole, at its largest resident size among them. Unlike PSS, it does not shrink
 * when other programs on the machine map the same libraries.
 */
export function aloneOf(pids) {
  let total = 0;
  const shared = new Map();
  for (const pid of pids) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
    } catch {
      continue; // gone
    }
    let key = null;
    let inMapping = 0;
    const close = () => {
      if (key !== null && inMapping > 0) shared.set(key, Math.max(shared.get(key) ?? 0, inMapping));
    };
    for (const line of text.split('\n')) {
      const head = /^([0-9a-f]+-[0-9a-f]+) \S+ ([0-9a-f]+) (\S+) (\d+)/.exec(line);
      if (head) {
        close();
        // A file (or shared memory) by its device, inode and offset; anonymous memory shared
        // after a fork sits at the same addresses in both processes.
        key = head[4] !== '0' ? `${head[3]}:${head[4]}:${head[2]}` : `anon:${head[1]}`;
        inMapping = 0;
        continue;
      }
      const m = /^(Private|Shared)_(?:Clean|Dirty):\s+(\d+) kB/.exec(line);
      if (!m) continue;
      if (m[1] === 'Private') total += Number(m[2]);
      else inMapping += Number(m[2]);
    }
    close();
  }
  for (const kb of shared.values()) total += kb;
  return total;
}

/**
 * A process started as the leader of its own group, every process below it, and every other
 * process still in its group: a helper that leaves the tree on purpose (Chromium's crash
 * handlers are adopted by init) is part of the program all the same.
 */
export function groupOf(leader) {
  const out = new Set(treeOf(leader));
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || out.has(Number(d))) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]) === leader) out.add(Number(d));
    } catch { /* gone */ }
  }
  return [...out];
}

/** A process and every process below it, as the tree stands now. */
export function treeOf(root) {
  const kids = childMap();
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const k of kids.get(p) ?? []) walk(k);
  };
  walk(root);
  return out;
}

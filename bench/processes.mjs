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

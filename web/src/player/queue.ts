// The play queue's records and arithmetic. The engine keeps every entry it was ever given in
// `tracks` and plays them through `order`, a list of indexes into it; everything here works
// on copies so the engine can assign the results to its reactive members whole.

import { newId } from '../shell/format';
import { thumbUrl } from '../library/link';
import type { QueueTrack, SourceKind, TrackSource } from '../library/track';
import { isVideoId } from './player-protocol';

export type { QueueTrack, SourceKind, TrackSource, VideoRow } from '../library/track';
export { makeTrack } from '../library/track';

/** The positional part of a queue. */
export interface QueueOrder {
  order: number[];
  /** Index into `order` of the current entry; -1 when nothing is loaded. */
  pos: number;
  /** Length of the play-next block right after `pos`. */
  queued: number;
}

/** Groups the queue by where entries came from; empty for an entry without a source. */
export function sourceKey(track: Pick<QueueTrack, 'src'> | null | undefined): string {
  const src = track?.src;
  if (!src) return '';
  return src.libId || src.listId || src.name || '';
}

/** A shuffled copy (Fisher-Yates from the last element down to the second). */
export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const out = list.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j]!, out[i]!];
  }
  return out;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

/** The order of a queue replaced whole, with the start entry current. */
export function freshOrder(count: number, start: number, shuffle: boolean, random: () => number = Math.random): QueueOrder {
  if (count <= 0) return { order: [], pos: -1, queued: 0 };
  const first = clamp(Math.trunc(Number.isFinite(start) ? start : 0), 0, count - 1);
  const all = Array.from({ length: count }, (_, i) => i);
  if (!shuffle) return { order: all, pos: first, queued: 0 };
  const rest = shuffled(
    all.filter((i) => i !== first),
    random,
  );
  return { order: [first, ...rest], pos: 0, queued: 0 };
}

/** The entry `index` played right after the current entry and the earlier play-next entries. */
export function insertNext(q: QueueOrder, index: number): QueueOrder {
  const order = q.order.slice();
  order.splice(q.pos + 1 + q.queued, 0, index);
  return { order, pos: q.pos, queued: q.queued + 1 };
}

/** Entries appended; with shuffle they are mixed into everything after the play-next block. */
export function appendIndexes(q: QueueOrder, indexes: readonly number[], shuffle: boolean, random: () => number = Math.random): QueueOrder {
  if (!shuffle) return { ...q, order: [...q.order, ...indexes] };
  const keep = Math.max(0, q.pos + q.queued + 1);
  const head = q.order.slice(0, keep);
  const rest = shuffled([...q.order.slice(keep), ...indexes], random);
  return { ...q, order: [...head, ...rest] };
}

/** Position i made current; entries jumped over count as played from the play-next block. */
export function jumpTo(q: QueueOrder, i: number): QueueOrder | null {
  if (!Number.isInteger(i) || i < 0 || i >= q.order.length) return null;
  const queued = i > q.pos ? Math.max(0, q.queued - (i - q.pos)) : q.queued;
  return { order: q.order, pos: i, queued };
}

/** Position i dropped from the order; never the current one. */
export function removeAt(q: QueueOrder, i: number): QueueOrder | null {
  if (!Number.isInteger(i) || i < 0 || i >= q.order.length || i === q.pos) return null;
  const order = q.order.slice();
  order.splice(i, 1);
  let { pos, queued } = q;
  if (i < pos) pos -= 1;
  else if (i <= pos + queued) queued = Math.max(0, queued - 1);
  return { order, pos, queued };
}

/** One entry (not the current one) put back before the entry that stood at `to`. */
export function moveTo(q: QueueOrder, from: number, to: number): QueueOrder | null {
  const n = q.order.length;
  if (!Number.isInteger(from) || !Number.isInteger(to)) return null;
  if (from === q.pos || from === to || from < 0 || from >= n || to < 0 || to > n) return null;
  const cur = q.pos >= 0 ? q.order[q.pos] : undefined;
  const order = q.order.slice();
  const [moved] = order.splice(from, 1);
  order.splice(to > from ? to - 1 : to, 0, moved!);
  const pos = cur === undefined ? q.pos : order.indexOf(cur);
  return { order, pos, queued: q.queued };
}

/**
 * The entries up to the end of the play-next block stay; the rest is shuffled, or put back in
 * the order the entries were queued.
 */
export function reorderRest(q: QueueOrder, shuffle: boolean, random: () => number = Math.random): QueueOrder {
  const keep = Math.max(0, q.pos + q.queued + 1);
  const head = q.order.slice(0, keep);
  const tail = q.order.slice(keep);
  const rest = shuffle ? shuffled(tail, random) : tail.sort((a, b) => a - b);
  return { ...q, order: [...head, ...rest] };
}

/** The first position after `pos` whose entry is not skipped; `order.length` when none is left. */
export function nextCandidate(order: readonly number[], pos: number, skipped: (index: number) => boolean): number {
  let c = pos + 1;
  while (c < order.length && skipped(order[c]!)) c++;
  return c;
}

/** The previous position for `prev`, passing over skipped entries above 0. */
export function prevCandidate(order: readonly number[], pos: number, skipped: (index: number) => boolean): number {
  let c = pos - 1;
  while (c > 0 && skipped(order[c]!)) c--;
  return c;
}

/**
 * Where a saved queue resumes: the saved whole seconds, or 0 when the track was (almost)
 * over: less than 10 s left, or more than 95 % played.
 */
export function resumePosition(time: unknown, duration: unknown): number {
  const t = typeof time === 'number' && Number.isFinite(time) ? Math.floor(time) : 0;
  if (t <= 0) return 0;
  const d = typeof duration === 'number' && Number.isFinite(duration) ? duration : 0;
  if (d > 0 && (d - t < 10 || t / d > 0.95)) return 0;
  return t;
}

export interface SavedQueue extends QueueOrder {
  tracks: QueueTrack[];
  title: string;
  time: number;
  duration: number;
}

/** "queue.json": compact, members in their fixed order, absent source fields left out. */
export function queueFileText(q: SavedQueue): string {
  const tracks = q.tracks.map((t) => {
    const src: Record<string, unknown> = { kind: t.src.kind, name: t.src.name };
    if (t.src.listId !== undefined) src.listId = t.src.listId;
    if (t.src.libId !== undefined) src.libId = t.src.libId;
    if (t.src.path !== undefined) src.path = t.src.path;
    return { key: t.key, videoId: t.videoId, title: t.title, channel: t.channel, thumb: t.thumb, src };
  });
  return JSON.stringify({
    tracks,
    order: q.order,
    pos: q.pos,
    queued: q.queued,
    title: q.title,
    time: q.time,
    duration: q.duration,
  });
}

const KINDS: readonly string[] = ['clip', 'playlist', 'search', 'related'];
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function readSource(v: unknown): TrackSource {
  if (!isObj(v)) return { kind: 'clip', name: '' };
  const src: TrackSource = { kind: (KINDS.includes(text(v.kind)) ? v.kind : 'clip') as SourceKind, name: text(v.name) };
  if (typeof v.listId === 'string') src.listId = v.listId;
  if (typeof v.libId === 'string') src.libId = v.libId;
  if (Array.isArray(v.path) && v.path.every((p) => typeof p === 'string')) src.path = v.path as string[];
  return src;
}

/**
 * A saved queue read defensively: only entries with a valid video id, only integer indexes
 * of those entries (each once), the order rebuilt when nothing usable is left of it, the
 * position clamped. Null when no entry is usable, so a damaged file leaves an empty queue.
 */
export function readSavedQueue(raw: unknown): SavedQueue | null {
  if (!isObj(raw) || !Array.isArray(raw.tracks)) return null;
  const tracks: QueueTrack[] = [];
  const newIndex = new Map<number, number>();
  const keys = new Set<string>();
  raw.tracks.forEach((t, i) => {
    if (!isObj(t) || !isVideoId(t.videoId)) return;
    // Timers tell entries apart by key, so a missing or repeated key gets a fresh one.
    let key = text(t.key);
    if (!key || keys.has(key)) key = newId();
    keys.add(key);
    newIndex.set(i, tracks.length);
    tracks.push({
      key,
      videoId: t.videoId,
      title: text(t.title),
      channel: text(t.channel),
      thumb: text(t.thumb) || thumbUrl(t.videoId),
      src: readSource(t.src),
    });
  });
  if (tracks.length === 0) return null;

  const fileOrder = Array.isArray(raw.order) ? raw.order : [];
  const filePos = Number.isInteger(raw.pos) ? (raw.pos as number) : 0;
  const order: number[] = [];
  const seen = new Set<number>();
  // Where the saved current entry (or the first usable one after it) lands in the new order.
  let pos = -1;
  fileOrder.forEach((v, p) => {
    const idx = Number.isInteger(v) ? newIndex.get(v as number) : undefined;
    if (idx === undefined || seen.has(idx)) return;
    seen.add(idx);
    if (pos < 0 && p >= filePos) pos = order.length;
    order.push(idx);
  });
  if (order.length === 0) {
    order.push(...tracks.map((_, i) => i));
    pos = clamp(filePos, 0, order.length - 1);
  } else if (pos < 0) {
    pos = order.length - 1;
  }
  const fileQueued = Number.isInteger(raw.queued) ? (raw.queued as number) : 0;
  const queued = clamp(fileQueued, 0, order.length - pos - 1);
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { tracks, order, pos, queued, title: text(raw.title), time: num(raw.time), duration: num(raw.duration) };
}

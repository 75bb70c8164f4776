// The library as the sync store sees it: a map of records keyed by node id, built from the
// library text and turned back into it, the field operations between two such maps, and the
// three-way merge of the old whole-file sync that a first join may still have to finish.

import { libraryHeader, LINE_FIELDS, writtenFields, type WrittenFields } from '../library/format';
import type { LibraryNode, SortModes } from '../library/tree';
import type { OpIn } from '../shell/bridge-types';

export const LIBRARY_DATASET = 'apps/qlr/library';
export const ROOT_RECORD = '@root';
export const OLD_BASE_STORE = 'library.base.jsonl';
export const OLD_GH_SHA_STORE = 'library.gh-sha.txt';

export type SyncRecord = Record<string, unknown>;
export type RecordMap = Map<string, SyncRecord>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Code-unit order, which is byte order for the ASCII ids the library makes. */
const byCodeUnit = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

/** The JSON object a trimmed, non-empty line holds, or null. */
function lineObject(line: string): Record<string, unknown> | null {
  let v: unknown;
  try {
    v = JSON.parse(line);
  } catch {
    return null;
  }
  return isObject(v) ? v : null;
}

/** Each trimmed line that holds a JSON object; anything else is passed over. */
function objectLines(text: string): Record<string, unknown>[] {
  const out: Record<string, unknown>[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    const v = lineObject(line);
    if (v) out.push(v);
  }
  return out;
}

/** The record a line's object stands for, or null when it stands for none. */
function recordOf(obj: Record<string, unknown>): [string, SyncRecord] | null {
  if (obj.t === 'lib') return typeof obj.rootSort === 'string' ? [ROOT_RECORD, { rootSort: obj.rootSort }] : null;
  if (typeof obj.t === 'string') return null;
  const id = obj.id;
  if (typeof id !== 'string' || id === '' || id === ROOT_RECORD) return null;
  const { id: _id, ...fields } = obj;
  return [id, fields];
}

export function toRecords(text: string): RecordMap {
  const map: RecordMap = new Map();
  for (const obj of objectLines(text)) {
    const rec = recordOf(obj);
    if (rec) map.set(rec[0], rec[1]);
  }
  return map;
}

type LineRecord = [string, SyncRecord] | null;

/**
 * toRecords of successive texts of one library: a line that the last text held too gives
 * the very record it gave then, so only changed lines are parsed, and a diff sees the
 * unchanged records as the same objects. Records are never changed in place.
 */
export class TextRecords {
  #lines = new Map<string, LineRecord>();

  of(text: string): RecordMap {
    return this.ofLines(text.split('\n'));
  }

  /** The same of a text's lines. */
  ofLines(lines: readonly string[]): RecordMap {
    const map: RecordMap = new Map();
    const seen = new Map<string, LineRecord>();
    for (const raw of lines) {
      const line = raw.trim();
      if (line === '') continue;
      let rec = seen.get(line);
      if (rec === undefined) rec = this.#lines.get(line);
      if (rec === undefined) {
        const v = lineObject(line);
        rec = v ? recordOf(v) : null;
      }
      seen.set(line, rec);
      if (rec) map.set(rec[0], rec[1]);
    }
    this.#lines = seen;
    return map;
  }

  /** Lets the records of the last text go. */
  clear(): void {
    this.#lines = new Map();
  }
}

/** A tree as the library writes it: its keys as the last write settled them. */
export interface WrittenTree {
  nodes: readonly LibraryNode[];
  ranks: ReadonlyMap<string, string>;
  sortModes: SortModes;
}

/**
 * Whether a record `treeRecords` made holds the fields of the line now. It holds the line's
 * fields and no others, none undefined, so each field read by its name tells (an absent one
 * reads undefined on both sides): the engine reads a named field of these few shapes at once,
 * where a loop over the names made every read a lookup.
 */
const holdsFields = (rec: SyncRecord, l: WrittenFields): boolean =>
  rec.parent === l.parent && rec.rank === l.rank && rec.kind === l.kind && rec.name === l.name && rec.sort === l.sort &&
  rec.listId === l.listId && rec.videoId === l.videoId && rec.url === l.url && rec.author === l.author &&
  rec.count === l.count && rec.thumb === l.thumb && rec.addedAt === l.addedAt && rec.fav === l.fav && rec.mark === l.mark;
// A field added to the lines and not to the check above would let a changed record pass as unchanged.
type Unchecked = Exclude<keyof WrittenFields, 'id' | 'parent' | 'rank' | 'kind' | 'name' | 'sort' | 'listId' | 'videoId' | 'url' | 'author' | 'count' | 'thumb' | 'addedAt' | 'fav' | 'mark'>;
const everyFieldChecked: [Unchecked] extends [never] ? true : never = true;
void everyFieldChecked;

/**
 * toRecords of the text the tree is written as, made from the tree itself: the lines are not
 * parsed again, the records hold the tree's own texts, and a record of `prev` (a map this made)
 * that holds what its node's line does now is taken as it is, so that a diff sees it unchanged. Call it only
 * after the tree's lines were written, which settles its keys. Answers null for a tree whose
 * lines the writer makes otherwise (ids that repeat or are not ids, kinds that are not texts):
 * its lines are the ones to read.
 */
export function treeRecords(tree: WrittenTree, prev?: RecordMap): RecordMap | null {
  const { ranks, sortModes } = tree;
  const map: RecordMap = new Map();
  const rootSort = libraryHeader(sortModes).rootSort;
  if (rootSort !== undefined) {
    const was = prev?.get(ROOT_RECORD);
    map.set(ROOT_RECORD, was?.rootSort === rootSort && Object.keys(was).length === 1 ? was : { rootSort });
  }
  const visit = (list: readonly LibraryNode[], parent: string | null): boolean => {
    for (const node of list) {
      // Not written, as the writer passes over them.
      if (typeof node !== 'object' || node === null) continue;
      const id = node.id;
      if (typeof id !== 'string' || id === '' || id === ROOT_RECORD || map.has(id) || typeof node.kind !== 'string') return false;
      const rank = ranks.get(id);
      if (rank === undefined) return false;
      const line = writtenFields(node, parent, rank, sortModes);
      let rec = prev?.get(id);
      if (rec === undefined || !holdsFields(rec, line)) {
        rec = {};
        for (let i = 1; i < LINE_FIELDS.length; i++) {
          const v = line[LINE_FIELDS[i]];
          // As a number reads back from its text: -0 is written "0".
          if (v !== undefined) rec[LINE_FIELDS[i]] = v === 0 ? 0 : v;
        }
      }
      map.set(id, rec);
      if (node.kind === 'folder' && Array.isArray(node.children) && !visit(node.children, id)) return false;
    }
    return true;
  };
  return visit(tree.nodes, null) ? map : null;
}

/** Library text from the merged records of a read: header, then one line per record in id order. */
export function fromRecords(records: Record<string, SyncRecord>): string {
  const header: Record<string, unknown> = { ...libraryHeader({}) };
  const root = records[ROOT_RECORD];
  if (isObject(root) && typeof root.rootSort === 'string') header.rootSort = root.rootSort;
  let text = JSON.stringify(header) + '\n';
  const ids = Object.keys(records)
    .filter((id) => id !== ROOT_RECORD)
    .sort(byCodeUnit);
  for (const id of ids) text += JSON.stringify({ id, ...records[id] }) + '\n';
  return text;
}

/** A text that is equal for equal values, whatever the order of object members. */
export function canonicalJson(v: unknown): string {
  if (v === undefined) return '∅';
  if (Array.isArray(v)) return '[' + v.map(canonicalJson).join(',') + ']';
  if (isObject(v)) {
    const keys = Object.keys(v)
      .filter((k) => v[k] !== undefined)
      .sort(byCodeUnit);
    return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonicalJson(v[k])).join(',') + '}';
  }
  return JSON.stringify(v);
}

// Most values are strings and numbers that are either the same value or plainly differ; the
// canonical text is only made for the rest. No value's text is that of none, and two texts are
// the same only when equal: a first join compares every field of the library with none, and
// making the texts of them all left megabytes of garbage.
export const same = (a: unknown, b: unknown): boolean => {
  if (a === b) return true;
  if (a === undefined || b === undefined || (typeof a === 'string' && typeof b === 'string')) return false;
  return canonicalJson(a) === canonicalJson(b);
};

/** Whether any field differs, before the sorted field list of a record is made. */
function changed(before: SyncRecord | undefined, after: SyncRecord): boolean {
  if (before === after) return false;
  if (!before) return true;
  for (const f in after) if (Object.hasOwn(after, f) && !same(before[f], after[f])) return true;
  for (const f in before) if (Object.hasOwn(before, f) && !Object.hasOwn(after, f) && !same(before[f], after[f])) return true;
  return false;
}

export function diffOps(oldMap: RecordMap, newMap: RecordMap): OpIn[] {
  const ops: OpIn[] = [];
  if (oldMap === newMap) return ops;
  // A record that is the same object has no op; only the rest is sorted.
  const ids: string[] = [];
  for (const [id, after] of newMap) if (oldMap.get(id) !== after) ids.push(id);
  for (const id of oldMap.keys()) if (!newMap.has(id)) ids.push(id);
  ids.sort(byCodeUnit);
  for (const id of ids) {
    const before = oldMap.get(id);
    const after = newMap.get(id);
    if (after) {
      if (!changed(before, after)) continue;
      // A new record (every one, at a first join) has its own fields only: no union to make.
      const fields = before ? [...new Set([...Object.keys(before), ...Object.keys(after)])] : Object.keys(after);
      fields.sort(byCodeUnit);
      for (const f of fields) {
        const v = after[f];
        if (!same(before?.[f], v)) ops.push({ r: id, f, v: v === undefined ? null : v });
      }
    } else if (id === ROOT_RECORD) {
      // The root record only carries header fields: it loses them, it is never tombstoned.
      for (const f of Object.keys(before ?? {}).sort(byCodeUnit)) ops.push({ r: id, f, v: null });
    } else {
      ops.push({ r: id, v: null });
    }
  }
  return ops;
}

/** Fields that hold a value: a field set to null is one the dataset holds as removed. */
function valuedFields(rec: SyncRecord): number {
  let n = 0;
  for (const f in rec) if (Object.hasOwn(rec, f) && rec[f] !== null && rec[f] !== undefined) n++;
  return n;
}

/**
 * Whether a read's merged records are exactly the records of the map: the same ids, fields
 * and values, where a null or missing field is a removed one and a record without a value
 * is no record (neither reaches the library's text). `seen` keeps the pairs found equal, for
 * the next call over mostly the same objects.
 */
export function sameRecords(map: RecordMap, records: Record<string, SyncRecord>, seen?: WeakMap<SyncRecord, SyncRecord>): boolean {
  let count = 0;
  for (const id in records) {
    if (!Object.hasOwn(records, id)) continue;
    const theirs = records[id];
    if (!isObject(theirs)) return false;
    const mine = map.get(id);
    // Records are never changed in place: a pair found equal before is equal now, and so is
    // a record the read holds that is the map's own.
    if (mine !== undefined && (mine === theirs || seen?.get(theirs) === mine)) {
      count++;
      continue;
    }
    const n = valuedFields(theirs);
    if (n === 0 && !mine) continue;
    if (!mine) return false;
    count++;
    for (const f in theirs) {
      if (Object.hasOwn(theirs, f) && theirs[f] !== null && !same(mine[f], theirs[f])) return false;
    }
    if (n !== valuedFields(mine)) return false;
    seen?.set(theirs, mine);
  }
  return count === map.size;
}

/** Every field of the local records that the dataset does not know at all; changes nothing else. */
export function addOnlyOps(remote: Record<string, unknown>, local: RecordMap): OpIn[] {
  const missing: RecordMap = new Map();
  for (const [id, rec] of local) {
    if (id !== ROOT_RECORD && !Object.hasOwn(remote, id)) missing.set(id, rec);
  }
  return diffOps(new Map(), missing);
}

// ---- the old whole-file sync ------------------------------------------------------------

interface LibraryLines {
  header: Record<string, unknown> | null;
  items: Map<string, Record<string, unknown>>;
}

export function parseLibraryLines(text: string): LibraryLines {
  let header: Record<string, unknown> | null = null;
  const items = new Map<string, Record<string, unknown>>();
  for (const obj of objectLines(text)) {
    if (obj.t === 'lib') header = obj;
    else if (typeof obj.t === 'string') continue;
    else if (typeof obj.id === 'string') items.set(obj.id, obj);
  }
  return { header, items };
}

/** Field by field: a side that changed from the base wins; when both changed, the local one. */
export function mergeFields(
  base: Record<string, unknown> | undefined,
  local: Record<string, unknown>,
  remote: Record<string, unknown>,
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const keys = [...new Set([...Object.keys(local), ...Object.keys(remote), ...Object.keys(base ?? {})])];
  for (const k of keys) {
    const b = base?.[k];
    const l = local[k];
    const r = remote[k];
    const v = same(l, r) ? l : same(l, b) ? r : l;
    if (v !== undefined) out[k] = v;
  }
  return out;
}

function pick(
  b: Record<string, unknown> | undefined,
  l: Record<string, unknown> | undefined,
  r: Record<string, unknown> | undefined,
): Record<string, unknown> | undefined {
  if (same(l, r)) return l;
  if (same(l, b)) return r;
  if (same(r, b)) return l;
  if (l && r) return mergeFields(b, l, r);
  return l ?? r;
}

export function mergeLibraryFiles(baseText: string, localText: string, remoteText: string): string {
  const base = parseLibraryLines(baseText);
  const local = parseLibraryLines(localText);
  const remote = parseLibraryLines(remoteText);
  const ids = new Set([...base.items.keys(), ...local.items.keys(), ...remote.items.keys()]);
  const kept: Record<string, unknown>[] = [];
  for (const id of ids) {
    const item = pick(base.items.get(id), local.items.get(id), remote.items.get(id));
    if (item) kept.push(item);
  }
  kept.sort((a, b) => byCodeUnit(a.id as string, b.id as string));
  const header =
    local.header && remote.header
      ? mergeFields(base.header ?? undefined, local.header, remote.header)
      : (local.header ?? remote.header ?? libraryHeader({}));
  return [header, ...kept].map((o) => JSON.stringify(o)).join('\n') + '\n';
}

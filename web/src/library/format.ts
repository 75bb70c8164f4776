// The library file "library.jsonl", version 3: a header line and one line per node.
// Other devices read the same lines through sync, so the bytes written here are an interface.

import { rankKeyCode, risingKeys, siblingKeys, type RankMap } from './rank';
import { LeadingUnits, sortByLeadingUnits, sortByText } from './text-order';
import {
  LibraryTreeBuilder,
  setSortMode,
  sortModeEntry,
  type LibraryData,
  type LibraryNode,
  type LibraryRecord,
  type LibraryTree,
  type PlaylistNode,
  type ReadLines,
  type SortModes,
} from './tree';

export const LIBRARY_KIND = 'quillora';
export const OLD_EXPORT_KIND = 'tessaloom';

export interface LibraryHeader {
  t: 'lib';
  app: 'harrowmint';
  kind: typeof LIBRARY_KIND;
  version: 3;
  rootSort?: string;
}

/** One line of the file, keys in the order they are written. */
export interface LibraryLine {
  id: string;
  parent: string | null;
  rank: string;
  kind: LibraryNode['kind'];
  name: string;
  sort?: string;
  listId?: string;
  videoId?: string;
  url?: string;
  author?: string;
  count?: number;
  thumb?: string;
  addedAt?: number;
  fav?: true;
  mark?: true;
}

export type LibraryForm = 'lines' | 'array' | 'tessaloom';

export interface ParsedLibrary extends LibraryTree {
  /** Which form the text had: the line form, or one of the old export forms. */
  form: LibraryForm;
  /**
   * Of a line-form text, where each node's line stands in it, for making the next write's
   * lines ahead. Not enumerable: a by-product of the read, not part of the tree.
   */
  readonly readLines?: ReadLines;
}

export interface ParseOptions {
  /**
   * Set when the text becomes the library itself (not an import). Old export forms carry
   * node ids unchecked; a later duplicate or a missing id then gets a fresh id from this
   * function, so the store and the sync records never see two nodes under one id.
   */
  freshId?: () => string;
  /**
   * Set for an import: a later line of an id already read (or a line without an id) is kept
   * as a node of its own under an id from this function, not dropped, since the import makes
   * every id anew and each line may be an item the file holds.
   */
  repeatId?: () => string;
}

const usable = (mode: string | undefined): mode is string => mode !== undefined && mode !== 'manual';
const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function libraryHeader(sortModes: SortModes): LibraryHeader {
  const header: LibraryHeader = { t: 'lib', app: 'harrowmint', kind: LIBRARY_KIND, version: 3 };
  const rootSort = sortModeEntry(sortModes, '');
  if (usable(rootSort)) header.rootSort = rootSort;
  return header;
}

/** A line's fields in file order, every one present; an absent field is left undefined. */
type LineFields = { [K in keyof Required<LibraryLine>]: LibraryLine[K] | undefined };

const emptyLine = (): LineFields => ({
  id: undefined,
  parent: null,
  rank: '',
  kind: undefined,
  name: '',
  sort: undefined,
  listId: undefined,
  videoId: undefined,
  url: undefined,
  author: undefined,
  count: undefined,
  thumb: undefined,
  addedAt: undefined,
  fav: undefined,
  mark: undefined,
});

// One object of a fixed shape is refilled for every line and handed to JSON.stringify, which
// leaves undefined fields out: the engine writes every line along one path, and a big library
// makes no object per line for the collector.
function fillLine(line: LineFields, node: LibraryNode, parent: string | null, rank: string, sortModes: SortModes): LineFields {
  line.id = node.id;
  line.parent = parent;
  line.rank = rank;
  line.kind = node.kind;
  line.name = typeof node.name === 'string' ? node.name : '';
  if (node.kind === 'folder') {
    const sort = sortModeEntry(sortModes, node.id);
    line.sort = usable(sort) ? sort : undefined;
    line.listId = line.videoId = line.url = line.author = line.thumb = undefined;
    line.count = line.addedAt = line.fav = line.mark = undefined;
    return line;
  }
  const playlist = node.kind === 'playlist';
  const count = playlist ? (node as PlaylistNode).count : undefined;
  line.sort = undefined;
  line.listId = playlist && typeof node.listId === 'string' ? node.listId : undefined;
  line.videoId = !playlist && typeof node.videoId === 'string' ? node.videoId : undefined;
  // Nodes of an old export may have none; an empty text would read as an address that is empty.
  line.url = typeof node.url === 'string' ? node.url : undefined;
  line.author = nonEmptyText(node.author) ? node.author : undefined;
  line.count = typeof count === 'number' && Number.isFinite(count) ? count : undefined;
  line.thumb = nonEmptyText(node.thumb) ? node.thumb : undefined;
  line.addedAt = typeof node.addedAt === 'number' && Number.isFinite(node.addedAt) ? node.addedAt : undefined;
  line.fav = node.fav === true ? true : undefined;
  line.mark = node.mark === true ? true : undefined;
  return line;
}

/** The fields of a node's line as it would be written now, in file order; absent ones undefined. */
export type WrittenFields = Readonly<LineFields>;

const scratch = emptyLine();

/**
 * The fields of the line `node` is written as under `parent` with the key `rank`, for a reader
 * of the tree's records that need not parse its lines again. One object refilled at every
 * call: it holds this node's fields until the next call.
 */
export const writtenFields = (node: LibraryNode, parent: string | null, rank: string, sortModes: SortModes): WrittenFields =>
  fillLine(scratch, node, parent, rank, sortModes);

/** The names of a line's fields, in file order. */
export const LINE_FIELDS: readonly (keyof LineFields)[] = Object.keys(emptyLine()) as (keyof LineFields)[];

/**
 * The file text of a tree. Reranks every sibling list first, so `ranks` is changed in
 * place and afterwards holds a key for every node. `lines`, when given, receives the text's
 * lines (without their line ends), for a reader that would otherwise split the text again.
 * `memo`, when given, lends the lines it holds and takes the ones this write makes. `read`, the
 * text the tree was read from, gives the lines that stand there as they would be written.
 */
export function writeLibraryText(data: LibraryData, ranks: RankMap, lines?: string[], memo?: LineMemo, read?: ReadLines): string {
  const gathered = gatherByLists(data.nodes, ranks, data.sortModes, memo, read) ?? gatherInTreeOrder(data.nodes, ranks);
  return joinLines(data.sortModes, gathered, lines, memo) as string;
}

/**
 * `writeLibraryText` into `lines` alone, answering the text's length: for a keeper of the
 * lines, which makes the text from them (`linesText`) only where it is sent.
 */
export function writeLibraryLines(data: LibraryData, ranks: RankMap, lines: string[], memo?: LineMemo, read?: ReadLines): number {
  const gathered = gatherByLists(data.nodes, ranks, data.sortModes, memo, read) ?? gatherInTreeOrder(data.nodes, ranks);
  return joinLines(data.sortModes, gathered, lines, memo, false) as number;
}

/**
 * The file text of a write's lines (the header's first): each line ended by a line break.
 * Built as a rope, which the engine makes at once and joins only where it is read whole.
 */
export function linesText(lines: readonly string[]): string {
  let text = '';
  for (let i = 0; i < lines.length; i++) text += lines[i] + '\n';
  return text;
}

/**
 * Lines written or made before, per sibling list. Lists and nodes are never changed in place
 * (an edit copies the lists above what it touches), so a list's lines stand as long as its
 * parent, its nodes' keys and its folders' sort modes do; a save after an edit then makes only
 * the lines of the lists the edit copied.
 */
export type LineMemo = WeakMap<readonly LibraryNode[], ListLines>;
interface ListLines {
  parent: string | null;
  /** Place by place: the node, the key and the sort mode (folders only) its line was made with. */
  nodes: readonly LibraryNode[];
  ranks: readonly string[];
  sorts: readonly (string | undefined)[];
  lines: readonly string[];
}

const sortOf = (node: LibraryNode, sortModes: SortModes) => (node.kind === 'folder' ? sortModeEntry(sortModes, node.id) : undefined);

/** Whether `known` holds the lines of `nodes` as they would be written now. */
function linesHold(known: ListLines | undefined, nodes: readonly LibraryNode[], parent: string | null, rankOf: (k: number) => unknown, sortModes: SortModes): known is ListLines {
  if (known === undefined || known.parent !== parent || known.nodes.length !== nodes.length) return false;
  for (let k = 0; k < nodes.length; k++) {
    const node = nodes[k];
    if (known.nodes[k] !== node || known.ranks[k] !== rankOf(k) || known.sorts[k] !== sortOf(node, sortModes)) return false;
  }
  return true;
}

/**
 * Makes the lines of a tree's lists ahead of its next write, into `memo`, looking at most at
 * about `limit` nodes a call; each call answers whether any are left. Lines are made with the
 * keys the nodes have now, for lists whose keys are valid and rising (the write gives the others
 * new keys, so their lines would go unused). `read`, the text the tree was read from, lets a
 * made line that is the line read be kept as a piece of that text: the memo then costs little
 * memory beyond the file text that is kept anyway.
 */
export function lineMaker(data: LibraryData, ranks: RankMap, memo: LineMemo, read?: ReadLines): (limit: number) => boolean {
  const fields = emptyLine();
  const { sortModes } = data;
  const lists: { list: readonly LibraryNode[]; parent: string | null }[] = [{ list: data.nodes, parent: null }];
  return (limit) => {
    for (let seen = 0; seen < limit && lists.length > 0; ) {
      const { list, parent } = lists.pop()!;
      const nodes = objectsOf(list);
      seen += nodes.length + 1;
      for (const node of nodes) {
        if (node.kind === 'folder' && Array.isArray(node.children) && node.children.length > 0) lists.push({ list: node.children, parent: node.id });
      }
      const keys = nodes.length > 0 ? risingKeys(nodes.map((n) => n.id), ranks) : null;
      if (!keys || linesHold(memo.get(list), nodes, parent, (k) => keys[k], sortModes)) continue;
      const places = read?.places.get(list);
      const from = places?.length === nodes.length ? places : null;
      const sorts = nodes.map((n) => sortOf(n, sortModes));
      const lines = nodes.map((node, k) => {
        return lineToWrite(fillLine(fields, node, parent, keys[k], sortModes), read, from ? from[k] : -1);
      });
      memo.set(list, { parent, nodes, ranks: keys, sorts, lines });
    }
    return lists.length > 0;
  };
}

/** The line of `line`: the one read at `at` in `read` when it is that line, else made anew. */
const lineToWrite = (line: LineFields, read: ReadLines | undefined, at: number): string =>
  (read && at >= 0 ? lineFromRead(read, at, line) : undefined) ?? JSON.stringify(line);

const FIRST_KEY = LINE_FIELDS.map((k) => `{${JSON.stringify(k)}:`);
const NEXT_KEY = LINE_FIELDS.map((k) => `,${JSON.stringify(k)}:`);

/**
 * The line JSON.stringify makes of `line`, as a piece of the text read (sharing its memory,
 * and sparing the write the making of it) when the line read at `at` is that line already;
 * otherwise undefined. The line's parts are matched in order, code unit by code unit: the
 * engine compiles these loops, where each call of a text method costs more than the compare.
 */
function lineFromRead(read: ReadLines, at: number, line: LineFields): string | undefined {
  const { text } = read;
  let p = at;
  let first = true;
  for (let f = 0; f < LINE_FIELDS.length && p >= 0; f++) {
    const v = line[LINE_FIELDS[f]];
    if (v === undefined) continue;
    p = part(text, p, first ? FIRST_KEY[f] : NEXT_KEY[f], v);
    first = false;
  }
  if (p < 0 || first || text.charCodeAt(p) !== 125) return undefined;
  p++;
  if (p < text.length && text.charCodeAt(p) !== 10) return undefined;
  return text.slice(at, p);
}

/** Where a field (`key`, then the value `v`) ends if the text has it at `p`; else -1. */
function part(text: string, p: number, key: string, v: unknown): number {
  if (!textAt(text, p, key)) return -1;
  p += key.length;
  if (typeof v === 'string') return stringEnd(text, p, v);
  if (typeof v === 'number') return numberEnd(text, p, v);
  const word = v === null ? 'null' : v === true ? 'true' : '';
  return word !== '' && textAt(text, p, word) ? p + word.length : -1;
}

function textAt(text: string, p: number, s: string): boolean {
  const n = s.length;
  if (p + n > text.length) return false;
  for (let k = 0; k < n; k++) if (text.charCodeAt(p + k) !== s.charCodeAt(k)) return false;
  return true;
}

/** Where the text `v`, as JSON.stringify writes it, ends if the text read has it at `p`; else -1. */
function stringEnd(text: string, p: number, v: string): number {
  if (text.charCodeAt(p) !== 34) return -1;
  const n = v.length;
  let q = p + 1;
  if (q + n >= text.length) return -1;
  for (let k = 0; k < n; k++, q++) {
    const c = v.charCodeAt(k);
    // What JSON.stringify may write otherwise than as it stands: quotes, backslashes, control
    // characters and surrogates.
    if (c < 32 || c === 34 || c === 92 || (c >= 0xd800 && c <= 0xdfff)) return writtenEnd(text, p, v);
    if (text.charCodeAt(q) !== c) return -1;
  }
  return text.charCodeAt(q) === 34 ? q + 1 : -1;
}

/** Where the number `v`, as JSON.stringify writes it, ends if the text has it at `p`; else -1. */
function numberEnd(text: string, p: number, v: number): number {
  if (Number.isSafeInteger(v) && v >= 0) {
    // Digits alone, without a leading zero; up to 16 of them add up exactly as far as `v` can go.
    let n = 0;
    let q = p;
    for (let c = text.charCodeAt(q); c >= 48 && c <= 57; c = text.charCodeAt(++q)) n = n * 10 + (c - 48);
    const digits = q - p;
    return digits > 0 && digits <= 16 && (digits === 1 || text.charCodeAt(p) !== 48) && n === v ? q : -1;
  }
  return writtenEnd(text, p, v);
}

function writtenEnd(text: string, p: number, v: unknown): number {
  const s = JSON.stringify(v);
  return textAt(text, p, s) ? p + s.length : -1;
}

/**
 * The nodes to write: per node its node, its parent's id and its key, side by side (taking
 * them in file order then costs one trip to memory per line rather than three), and the
 * places of those triples in file order. With a memo: each node's line where the memo holds
 * it, and each list's place, to give the memo the lines this write makes.
 */
interface Gathered {
  meta: unknown[];
  order: number[];
  /** The text read, and per node where its line starts there (-1: nowhere). */
  from?: { read: ReadLines; places: number[] };
  known?: (string | undefined)[];
  lists?: GatheredList[];
}
interface GatheredList {
  list: readonly LibraryNode[];
  nodes: readonly LibraryNode[];
  start: number;
  parent: string | null;
  /** Whether the memo held the list's lines. */
  held: boolean;
}

// Nodes that are objects; anything else in a list (a damaged import) is not written.
const objectsOf = (list: readonly LibraryNode[]): readonly LibraryNode[] => {
  for (const n of list) {
    if (typeof n !== 'object' || n === null) return list.filter((x) => typeof x === 'object' && x !== null);
  }
  return list;
};
const childrenOf = (node: LibraryNode): readonly LibraryNode[] => (node.kind === 'folder' && Array.isArray(node.children) ? node.children : []);

/**
 * The usual save, over a tree with one node per id: each sibling list's nodes gathered side by
 * side, then sorted by id, and only then their keys checked, in file order. A library read
 * from its file lies in memory in file order, so reading every key's symbols in that order is
 * a walk through memory rather than a jump per node (in tree order that check cost as much as
 * the sort). Keys are compared as exact numbers of their leading symbols. Answers null, with
 * `ranks` untouched, for ids that repeat or are not texts; reranking the lists of such a tree
 * in another order than the tree's could give the nodes of one id other keys.
 */
function gatherByLists(top: readonly LibraryNode[], ranks: RankMap, sortModes: SortModes, memo?: LineMemo, read?: ReadLines): Gathered | null {
  const meta: unknown[] = [];
  const ids: string[] = [];
  const places: number[] | undefined = read && [];
  const lists: number[] = []; // each list's first and end place, in tree order of the lists
  const arrays: GatheredList[] = [];
  const lead = new LeadingUnits(ranks.size);
  const visit = (list: readonly LibraryNode[], parent: string | null): boolean => {
    const start = ids.length;
    const nodes = objectsOf(list);
    for (const node of nodes) {
      const id = node.id;
      if (typeof id !== 'string') return false;
      meta.push(node, parent, ranks.get(id));
      ids.push(id);
      lead.add(id);
    }
    if (places) {
      const at = read!.places.get(list);
      if (at && at.length === nodes.length) for (let k = 0; k < at.length; k++) places.push(at[k]);
      else for (let k = 0; k < nodes.length; k++) places.push(-1);
    }
    const end = ids.length;
    lists.push(start, end);
    if (memo && end > start) arrays.push({ list, nodes, start, parent, held: false });
    for (let i = start; i < end; i++) {
      const node = meta[i * 3] as LibraryNode;
      if (node.kind === 'folder' && !visit(childrenOf(node), ids[i])) return false;
    }
    return true;
  };
  if (!visit(top, null)) return null;
  const order = ids.map((_, i) => i);
  if (!sortByLeadingUnits(order, ids, lead)) return null;

  const codes = new Float64Array(ids.length);
  for (let j = 0; j < order.length; j++) {
    const i = order[j];
    codes[i] = rankKeyCode(meta[i * 3 + 2]);
  }
  for (let l = 0; l < lists.length; l += 2) {
    const start = lists[l];
    const end = lists[l + 1];
    // Valid keys rising strictly along the list; equal leading symbols compare as texts.
    let ordered = true;
    for (let i = start; i < end && ordered; i++) {
      const code = codes[i];
      ordered = code >= 0 && (i === start || codes[i - 1] < code || (codes[i - 1] === code && (meta[i * 3 - 1] as string) < (meta[i * 3 + 2] as string)));
    }
    if (ordered) continue;
    const keys = siblingKeys(ids.slice(start, end), ranks);
    for (let i = start; i < end; i++) meta[i * 3 + 2] = keys[i - start];
  }
  const from = places && { read: read!, places };
  if (!memo) return { meta, order, from };

  // The lines the memo holds for lists whose keys and sort modes are still those of their lines.
  // (Filled, not made with a length: the engine keeps an array that big made that way sparse.)
  const known: (string | undefined)[] = ids.map(() => undefined);
  for (const gathered of arrays) {
    const { list, nodes, start, parent } = gathered;
    const lines = memo.get(list);
    if (linesHold(lines, nodes, parent, (k) => meta[(start + k) * 3 + 2], sortModes)) {
      gathered.held = true;
      for (let k = 0; k < nodes.length; k++) known[start + k] = lines.lines[k];
    }
  }
  return { meta, order, from, known, lists: arrays };
}

/** Any tree: the nodes in tree order, each sibling list reranked before what lies below it. */
function gatherInTreeOrder(top: readonly LibraryNode[], ranks: RankMap): Gathered {
  const meta: unknown[] = [];
  const ids: string[] = [];
  const visit = (list: readonly LibraryNode[], parent: string | null) => {
    const nodes = objectsOf(list);
    const keys = siblingKeys(
      nodes.map((x) => x.id),
      ranks,
    );
    for (let i = 0; i < nodes.length; i++) {
      const node = nodes[i];
      meta.push(node, parent, keys[i]);
      ids.push(node.id);
      if (node.kind === 'folder') visit(childrenOf(node), node.id);
    }
  };
  visit(top, null);
  // Lines in id order; a repeated id (never written by the store) keeps tree order.
  const order = ids.map((_, i) => i);
  if (ids.every((id) => typeof id === 'string')) sortByText(order, ids);
  // Ids that are not texts come only from damaged imports; they keep the plain comparison.
  else order.sort((a, b) => (ids[a] < ids[b] ? -1 : ids[a] > ids[b] ? 1 : a - b));
  return { meta, order };
}

/** The text, or with `text` false only its length (the lines then go to `lines` alone). */
function joinLines(sortModes: SortModes, { meta, order, from, known, lists }: Gathered, lines?: string[], memo?: LineMemo, text = true): string | number {
  // Lines are made in file order: the texts of a library read from its file lie in memory in
  // that order, which spares the engine's caches a walk in tree order. Appending builds the
  // text as a rope; the web view's engine joins an array of this size far more slowly.
  const header = JSON.stringify(libraryHeader(sortModes));
  lines?.push(header);
  let out = text ? header + '\n' : '';
  let length = header.length + 1;
  const fields = emptyLine();
  for (let j = 0; j < order.length; j++) {
    const i = order[j];
    const m = i * 3;
    // A line the memo holds is taken as it is: making it again is most of a write's cost.
    let line = known?.[i];
    if (line === undefined) {
      const made = fillLine(fields, meta[m] as LibraryNode, meta[m + 1] as string | null, meta[m + 2] as string, sortModes);
      line = lineToWrite(made, from?.read, from ? from.places[i] : -1);
      if (known) known[i] = line;
    }
    lines?.push(line);
    if (text) out += line + '\n';
    length += line.length + 1;
  }
  // The lists whose lines were made here go to the memo.
  if (memo && known && lists) {
    for (const { list, nodes, start, parent, held } of lists) {
      if (held) continue;
      const end = start + nodes.length;
      const ranks: string[] = [];
      for (let i = start; i < end; i++) ranks.push(meta[i * 3 + 2] as string);
      memo.set(list, { parent, nodes, ranks, sorts: nodes.map((n) => sortOf(n, sortModes)), lines: known.slice(start, end) as string[] });
    }
  }
  return text ? out : length;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * Reads library text: the line form, or one of the two old export forms. Answers null when
 * the text is not a library; throws the JSON reader's error on a line that is not JSON.
 */
export function parseLibraryText(text: string, options: ParseOptions = {}): ParsedLibrary | null {
  const body = text.trim();
  if (body === '') return null;

  let whole: unknown;
  let isJson = true;
  try {
    whole = JSON.parse(body);
  } catch {
    isJson = false;
  }
  if (isJson && !(isObject(whole) && whole.t === 'lib')) {
    if (Array.isArray(whole)) return oldForm(whole, {}, 'array', options);
    if (isObject(whole) && whole.kind === OLD_EXPORT_KIND && Array.isArray(whole.nodes)) {
      const modes: SortModes = {};
      if (isObject(whole.sortModes)) {
        for (const [id, mode] of Object.entries(whole.sortModes)) setSortMode(modes, id, mode as string);
      }
      return oldForm(whole.nodes, modes, 'tessaloom', options);
    }
    return null;
  }

  let header: Record<string, unknown> | null = null;
  const builder = new LibraryTreeBuilder();
  const lines = body.split('\n');
  for (let i = 0, at = 0; i < lines.length; at += lines[i].length + 1, i++) {
    const raw = lines[i];
    // A line as written here starts and ends with a brace: nothing to trim.
    const whole = raw.charCodeAt(0) === 123 && raw.charCodeAt(raw.length - 1) === 125;
    const line = whole ? raw : raw.trim();
    if (line === '') continue;
    const value: unknown = JSON.parse(line);
    if (!isObject(value)) continue;
    const t = value.t;
    if (t === 'lib') header = value;
    else if (typeof t === 'string') continue;
    else if (typeof value.id === 'string' && typeof value.kind === 'string') builder.add(value as LibraryRecord, whole ? at : -1);
  }
  if (!header || header.kind !== LIBRARY_KIND) return null;

  const tree = builder.finish(options.repeatId);
  if (typeof header.rootSort === 'string' && header.rootSort !== 'manual') setSortMode(tree.sortModes, '', header.rootSort);
  const places = builder.linePlaces();
  return Object.defineProperty({ ...tree, form: 'lines' as const }, 'readLines', { value: places && { text: body, places } });
}

function oldForm(nodes: unknown[], sortModes: SortModes, form: LibraryForm, options: ParseOptions): ParsedLibrary {
  const list = nodes as LibraryNode[];
  // An old form is always a migration: written back, it reads in the line form.
  return { nodes: options.freshId ? mendIds(list, options.freshId) : list, sortModes, ranks: new Map(), form, repaired: true };
}

/** Old forms as they stand, but with one node per id: later duplicates and missing ids renamed. */
function mendIds(list: LibraryNode[], freshId: () => string): LibraryNode[] {
  const seen = new Set<string>();
  const walk = (nodes: unknown): LibraryNode[] => {
    if (!Array.isArray(nodes)) return nodes as LibraryNode[];
    return nodes.map((n: unknown) => {
      if (!isObject(n)) return n as unknown as LibraryNode;
      let node = n as unknown as LibraryNode;
      if (!nonEmptyText(node.id) || seen.has(node.id)) {
        let id = freshId();
        while (seen.has(id)) id = freshId();
        node = { ...node, id };
      }
      seen.add(node.id);
      if (node.kind === 'folder') node = { ...node, children: walk(node.children) };
      return node;
    });
  };
  return walk(list);
}

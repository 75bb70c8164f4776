// Lyrics as text: the artist and title pairs a song is looked up under, the synced (LRC)
// format with its line and word times, and the ranking of the answers of several sites.
// Pure functions over plain values; the lyrics store calls them.

import { coreTitle, foldText, isNoiseTag, SPACED_DASH, stripTrackNumber, TRACK_NUMBER, VERSION_TAG } from './song-id';

/** One site's answer, as the store keeps it. */
export interface SiteLyrics {
  site: string;
  plain: string;
  synced: string;
  url: string;
}

export interface LrcWord {
  t: number;
  text: string;
}

export interface LrcLine {
  t: number;
  text: string;
  /** Word times of the line; null when it has none or the line is sung more than once. */
  words: LrcWord[] | null;
}

export interface QueryPair {
  artist: string;
  title: string;
}

/** A failure text that means the site has no lyrics for the song (not that it is unreachable). */
export const NO_LYRICS = /empty|not ?found|no lyrics|404|no provider/i;
/** A synced-lyrics failure that means the service did not answer; worth asking again. */
export const SYNC_DOWN = /HTTP (5\d\d|429)|network|timed? ?out|connect/i;

/** The title without bracket groups and video words (the song identification's core title). */
export const cleanTitle = coreTitle;
/** Accents, quotes and symbols folded away, "&" read as "and". */
export const foldTitle = foldText;

const FIRST_BRACKET = /[([]([^)\]]+)[)\]]/;
const QUOTED_FIRST = /^["“'‘](.+?)[.,]?["”'’][.,]?\s+(.+)$/;
const UNSPACED_DASH = /^([^-–—]{2,40}?)[-–—]([^-–—]{2,}.*)$/;
const NOT_AN_ARTIST = new Set(['complete', 'full', 'remix', 'cover', 'karaoke', 'instrumental']);

/** The bracket of a raw title that may name the artist: not a version, decoration or kind of take. */
function bracketArtist(title: string): string {
  const inner = FIRST_BRACKET.exec(title)?.[1]?.trim() ?? '';
  if (!inner || VERSION_TAG.test(inner) || isNoiseTag(inner) || NOT_AN_ARTIST.has(inner.toLowerCase())) return '';
  return inner;
}

/**
 * The artist and title pairs to look a song up under, the likeliest first: the quoted-title
 * form, the pair as given, the bracketed artist, the cleaned title, the parts of a dashed
 * title, folded forms, the two swapped, and the title alone.
 */
export function candidatePairs(artist: string, title: string): QueryPair[] {
  const out: QueryPair[] = [];
  const seen = new Set<string>();
  const add = (a: string, t: string) => {
    const pa = a.trim();
    const pt = t.trim();
    if (!pt) return;
    const k = `${pa}|${pt}`.toLowerCase();
    if (seen.has(k)) return;
    seen.add(k);
    out.push({ artist: pa, title: pt });
  };
  const c = stripTrackNumber(cleanTitle(title));
  const s = bracketArtist(title);

  const q = QUOTED_FIRST.exec(c);
  if (q) add(q[2]!.replace(/^[-–—:|\s]+/, ''), q[1]!.replace(/[.,]+$/, ''));
  add(artist, title);
  if (s) add(s, c);
  add(artist, c);
  const parts = c
    .split(SPACED_DASH)
    .map(stripTrackNumber)
    .filter((p) => p && !TRACK_NUMBER.test(p));
  if (parts.length >= 2) {
    add(artist, parts[parts.length - 1]!);
    add(artist, parts[0]!);
    add(parts[0]!, parts.slice(1).join(' - '));
  } else {
    const m = UNSPACED_DASH.exec(c);
    if (m && /\s/.test(m[2]!)) {
      add(m[1]!, m[2]!);
      add('', m[2]!);
    }
  }
  if (s) add(s, title);
  const d = foldTitle(c);
  const f = foldTitle(artist);
  add(f, d);
  if (/^the /i.test(f)) add(f.slice(4), d);
  add(c, artist);
  add('', c);
  if (d !== c) add('', d);
  return out;
}

/** Seconds of a time tag: «01:02.5» is 62.5, «01:02.05» 62.05, «01:02:50» 62.5. */
export function lrcTime(minutes: string | number, seconds: string | number, fraction?: string): number {
  const frac = fraction ? Number(`0.${fraction}`) : 0;
  return Number(minutes) * 60 + Number(seconds) + frac;
}

const OFFSET_LINE = /^\s*\[offset:\s*([+-]?\d+)\s*\]/i;
const TIME_TAG = /^\s*\[(\d+):(\d+)(?:[.:](\d+))?\]/;
const WORD_TAG = /<(\d+):(\d+)(?:[.:](\d+))?>/g;

/** Timed lines of an LRC text, sorted by time (equal times keep the file's order). */
export function parseLrc(text: string): LrcLine[] {
  if (!text) return [];
  let offset = 0;
  const lines: LrcLine[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const off = OFFSET_LINE.exec(raw);
    if (off) {
      offset = Number(off[1]) / 1000;
      continue;
    }
    const times: number[] = [];
    let rest = raw;
    for (let m = TIME_TAG.exec(rest); m; m = TIME_TAG.exec(rest)) {
      times.push(lrcTime(m[1]!, m[2]!, m[3]));
      rest = rest.slice(m[0].length);
    }
    if (times.length === 0) continue;
    const tags = [...rest.matchAll(WORD_TAG)];
    let words: LrcWord[] | null = null;
    if (tags.length > 0) {
      words = [];
      tags.forEach((m, i) => {
        const from = m.index + m[0].length;
        const to = i + 1 < tags.length ? tags[i + 1]!.index : rest.length;
        const w = rest.slice(from, to);
        if (w) words!.push({ t: lrcTime(m[1]!, m[2]!, m[3]), text: w });
      });
    }
    const lineText = rest.replace(WORD_TAG, '').trim();
    // A line sung at several times keeps no word timing: the words belong to one of them only.
    const keepWords = times.length === 1 ? words : null;
    for (const t of times) lines.push({ t, text: lineText, words: keepWords && keepWords.map((w) => ({ ...w })) });
  }
  if (offset !== 0) {
    for (const l of lines) {
      l.t = Math.max(0, l.t - offset);
      if (l.words) for (const w of l.words) w.t = Math.max(0, w.t - offset);
    }
  }
  // Array.prototype.sort is stable, so lines of equal time keep their order in the file.
  return lines.sort((a, b) => a.t - b.t);
}

/** Index of the line sung at a time: the last whose time has come (−1 before the first). */
export function lineAt(lines: readonly LrcLine[], clock: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid]!.t <= clock) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** Index of the word of a line sung at a time; −1 without words or before the first. */
export function wordAt(line: LrcLine | undefined | null, clock: number): number {
  if (!line?.words) return -1;
  let cur = -1;
  for (let i = 0; i < line.words.length && line.words[i]!.t <= clock; i++) cur = i;
  return cur;
}

/** The distinct words of a hit, for telling whether two sites found the same song. */
export function hitWords(hit: SiteLyrics): Set<string> {
  const text = (hit.plain || hit.synced.replace(/\[[^\]]*\]/g, ' ')).toLowerCase();
  return new Set(text.split(/[^\p{L}\p{N}']+/u).filter((w) => w.length > 1));
}

/** How many other hits share at least half of this hit's words (by Jaccard measure). */
export function agreement(hit: SiteLyrics, hits: readonly SiteLyrics[]): number {
  const a = hitWords(hit);
  let n = 0;
  for (const h of hits) {
    if (h === hit) continue;
    const b = hitWords(h);
    let both = 0;
    for (const w of a) if (b.has(w)) both++;
    if (both / Math.max(1, a.size + b.size - both) >= 0.5) n++;
  }
  return n;
}

const blank = (s: string) => s.trim() === '';

/**
 * Hits best first: the pinned site, then synced lyrics, then the hit most others agree
 * with, then the user's site order. Equal hits keep their arrival order.
 */
export function rankHits(hits: readonly SiteLyrics[], order: readonly string[], pinned: string): SiteLyrics[] {
  const keyed = hits.map((h) => ({
    h,
    k: [h.site === pinned ? 1 : 0, blank(h.synced) ? 0 : 1, agreement(h, hits), -Math.max(0, order.indexOf(h.site))],
  }));
  keyed.sort((x, y) => {
    for (let i = 0; i < x.k.length; i++) if (x.k[i] !== y.k[i]) return y.k[i]! - x.k[i]!;
    return 0;
  });
  return keyed.map((x) => x.h);
}

/** More than half of the letters are Hangul syllables; no letters at all is false. */
export function isMostlyHangul(text: string): boolean {
  let letters = 0;
  let hangul = 0;
  for (const ch of text) {
    if (!/\p{L}/u.test(ch)) continue;
    letters++;
    if (ch >= '가' && ch <= '힣') hangul++;
  }
  return letters > 0 && hangul / letters > 0.5;
}

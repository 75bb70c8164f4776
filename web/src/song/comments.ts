// Pure rules of the comments tab: time stamps in a text, how one run's translated lines are
// shared out among the texts it translated, the end line, and the waits before a failed
// continuation page is asked for again.

import type { CommentItem } from '../shell/bridge-types';

export const PART_SIZE = 6;

/** Comments of a page translated together by one run. */
export function partTexts(page: { items: readonly CommentItem[] }, part: number): string[] {
  return page.items.slice(PART_SIZE * part, PART_SIZE * part + PART_SIZE).map((c) => c.text);
}

export const partCount = (items: number): number => Math.ceil(items / PART_SIZE);

/** The texts as one list of lines, for a run. */
export const textLines = (texts: readonly string[]): string[] => texts.flatMap((t) => t.split('\n'));

/** Per text, its lines of the service's result, joined again; empty without a result. */
export function textTranslation(run: { results: Record<string, string[]> }, texts: readonly string[], service: string): string[] {
  const lines = run.results[service];
  if (!lines) return [];
  let at = 0;
  return texts.map((t) => {
    const n = t.split('\n').length;
    const share = lines.slice(at, at + n).join('\n');
    at += n;
    return share;
  });
}

export interface Share {
  s: string;
  tl: string;
}

/**
 * One share when a single service is wanted: the first with as many lines as the text (a
 * finished service that lost a line gives way to one that kept them all), else the first
 * finished one, else the first.
 */
export function pickShare(shares: readonly Share[], text: string, finished: (service: string) => boolean): Share[] {
  if (shares.length <= 1) return [...shares];
  const want = text.split('\n').filter((l) => l.trim() !== '').length;
  const full = (sh: Share) => sh.tl.split('\n').filter((l) => l.trim() !== '').length >= want;
  return [shares.find(full) ?? shares.find((sh) => finished(sh.s)) ?? shares[0]!];
}

// An optional hour, a minute, two second digits, as a word of its own: 1:02:03, 12:34, 0:45.
const STAMP = /(?<![\w:])(?:(\d{1,2}):)?(\d{1,2}):(\d{2})(?![\w]|:\d)/g;

export type TextPiece = { text: string } | { stamp: string; at: number };

/** A text cut at its time stamps; the rest stays as it is. */
export function splitStamps(text: string): TextPiece[] {
  const out: TextPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(STAMP)) {
    const i = m.index;
    if (i > last) out.push({ text: text.slice(last, i) });
    const h = m[1] === undefined ? 0 : Number(m[1]);
    out.push({ stamp: m[0], at: h * 3600 + Number(m[2]) * 60 + Number(m[3]) });
    last = i + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}

const grouped = new Intl.NumberFormat('ko-KR');

export function endLine(count: number, total: string): string {
  return `댓글 ${grouped.format(count)}개 — 끝${total ? ` · YouTube 표시 ${total}개` : ''}`;
}

/** The letter an avatar shows without a picture. */
export function avatarLetter(author: string): string {
  return [...author.replace('@', '')][0]?.toUpperCase() ?? '';
}

export const RETRY_FIRST_MS = 2000;
export const RETRY_MAX_MS = 60_000;

/** The wait after the n-th failure in a row of a continuation page: doubling, capped. */
export function retryWait(failures: number): number {
  return Math.min(RETRY_FIRST_MS * 2 ** Math.max(0, failures - 1), RETRY_MAX_MS);
}

// Pure rules of the facts tab: how a title is cleaned for searches, how a Songfacts address
// tells whose song it is, how a failure turns into a section's state, and which candidate
// is shown.

import { errorText } from '../shell/format';
// The words by which every service's failure tells an outage.
import { SYNC_DOWN } from './lyrics';

export type FactsKind = 'facts' | 'knowledge';
export type SectionState = 'loading' | 'ok' | 'none' | 'blocked' | 'down';
export type CandidateId = 'both' | 'song' | 'album' | 'artist' | 'custom';

const PROVIDER_LABELS: Record<string, string> = {
  songfacts: 'SongFacts',
  songtell: 'Songtell',
  genius: 'Genius',
  namu: '나무위키',
  'wikipedia-ko': '위키백과',
  'wikipedia-en': 'Wikipedia',
};

export const providerLabel = (key: string): string => PROVIDER_LABELS[key] ?? key;

/** "Talkin' Loud" → "Talking Loud"; quotes gone, trimmed. */
export function cleanFactsTitle(title: string): string {
  return title
    .replace(/\b(\w+)in['’](?=\s|$)/gi, '$1ing')
    .replace(/["“”]/g, '')
    .trim();
}

export function factsSlugOf(url: string): string {
  const at = url.indexOf('/facts/');
  if (at < 0) return '';
  const rest = url.slice(at + 7);
  const end = rest.indexOf('/');
  return end < 0 ? rest : rest.slice(0, end);
}

export function sameArtist(slug: string, artist: string): boolean {
  const a = artist
    .toLowerCase()
    .trim()
    .replace(/^the /, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  const s = slug.replace(/^the-/, '');
  return a !== '' && s !== '' && (a === s || a.includes(s) || s.includes(a));
}

export function slugTitle(slug: string): string {
  return slug
    .split('-')
    .map((p) => (p ? p[0]!.toUpperCase() + p.slice(1) : p))
    .join(' ');
}

export { errorText };

/**
 * A failed search: "blocked:" texts show the section as blocked with the rest as its reason;
 * a source that did not answer (network trouble, 5xx, 429) is down, not without facts.
 */
export function failedState(e: unknown): { state: 'blocked' | 'none' | 'down'; note?: string } {
  const text = errorText(e);
  if (text.startsWith('blocked:')) return { state: 'blocked', note: text.slice(8).trim() };
  return SYNC_DOWN.test(text) ? { state: 'down' } : { state: 'none' };
}

export interface CandidateLike {
  id: string;
  pending?: boolean;
  sections: { state: SectionState }[];
}

const busy = (c: CandidateLike): boolean => !!c.pending || c.sections.some((s) => s.state === 'loading');

/** The user's pick; else the first candidate still searching or with a find; else the first. */
export function chooseCandidate<C extends CandidateLike>(cands: readonly C[], picked: string | null): C | undefined {
  const mine = picked === null ? undefined : cands.find((c) => c.id === picked);
  return mine ?? cands.find((c) => busy(c) || c.sections.some((s) => s.state === 'ok')) ?? cands[0];
}

export const candidateBusy = busy;

/** A candidate that is done and found nothing is dimmed in the chip row. */
export const candidateEmpty = (c: CandidateLike): boolean => !busy(c) && !c.sections.some((s) => s.state === 'ok');

export function factsContext(artist: string, title: string, kind: FactsKind): string {
  return `${artist} - ${title} 에 관한 ${kind === 'facts' ? '곡 해설' : '백과사전'} 문단`;
}

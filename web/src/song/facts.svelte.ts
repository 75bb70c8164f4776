// The facts tab's store: for the playing song, several searches against several providers,
// grouped into candidates the user picks with chips. Each load is a generation of its own: a
// reload of the same song (or a custom search replaced by another) starts new sections, and
// whatever an older request answers is dropped instead of landing in them.

import { bridge } from '../shell/bridge';
import type { KnowledgeResult, SongFactsResult, TrackAlbum } from '../shell/bridge-types';
import { settings } from '../shell/settings.svelte';
import {
  chooseCandidate,
  cleanFactsTitle,
  factsContext,
  factsSlugOf,
  failedState,
  sameArtist,
  slugTitle,
  type CandidateId,
  type FactsKind,
  type SectionState,
} from './facts';
import { isMostlyHangul } from './lyrics';
import { nowPlaying } from './nowplaying.svelte';
import { newTextRun, songSeams, type TextPhase, type TextRun } from './song-seams.svelte';

export interface FactsSection {
  kind: FactsKind;
  provider: string;
  state: SectionState;
  title: string;
  url: string;
  items: string[];
  open: boolean;
  trans: TextRun;
  note?: string;
}

export interface FactsCandidate {
  id: CandidateId;
  label: string;
  tip: string;
  pending?: boolean;
  sections: FactsSection[];
}

interface Found {
  title: string;
  url: string;
  items: string[];
}

/** The searches the store runs: the bridge in the program, fakes in tests. */
export interface FactsDeps {
  songFacts(artist: string, title: string, provider: string): Promise<SongFactsResult>;
  knowledge(query: string, provider: string, kind?: string | null, must?: string | null): Promise<KnowledgeResult>;
  trackAlbum(artist: string, title: string): Promise<TrackAlbum | null>;
  newRun(): TextRun;
}

const bridgeDeps: FactsDeps = {
  songFacts: (a, t, p) => bridge.songFacts(a, t, p),
  knowledge: (q, p, k, m) => bridge.knowledge(q, p, k, m),
  trackAlbum: (a, t) => bridge.trackAlbum(a, t),
  newRun: newTextRun,
};

const facts = (r: SongFactsResult): Found => ({ title: '', url: r.sourceUrl, items: r.facts });
const article = (r: KnowledgeResult): Found => ({ title: r.title, url: r.sourceUrl, items: r.paras });
const isWiki = (p: string) => p.startsWith('wikipedia');

export class FactsStore {
  key = $state('');
  cands = $state<FactsCandidate[]>([]);
  picked = $state<string | null>(null);
  readonly cur = $derived(chooseCandidate(this.cands, this.picked));
  readonly sections = $derived(this.cur?.sections ?? []);

  #deps: FactsDeps;
  #gen = 0;

  constructor(deps: FactsDeps = bridgeDeps) {
    this.#deps = deps;
  }

  /** True while an answer of generation `gen` for `key` may still be written. */
  #live(gen: number, key: string): boolean {
    return gen === this.#gen && this.key === key;
  }

  #addSection(gen: number, key: string, cand: FactsCandidate, kind: FactsKind, provider: string, fetch: () => Promise<Found>): void {
    cand.sections.push({ kind, provider, state: 'loading', title: '', url: '', items: [], open: true, trans: this.#deps.newRun() });
    // The reactive copy, which is what the view reads.
    const section = cand.sections[cand.sections.length - 1]!;
    // A custom search replaced by another keeps the generation: its sections are told apart
    // by whether their candidate is still listed.
    const live = () => this.#live(gen, key) && this.cands.includes(cand);
    fetch().then(
      (found) => {
        if (!live()) return;
        section.title = found.title;
        section.url = found.url;
        section.items = found.items;
        section.state = found.items.length > 0 ? 'ok' : 'none';
      },
      (e: unknown) => {
        if (!live()) return;
        const failed = failedState(e);
        section.state = failed.state;
        if (failed.note !== undefined) section.note = failed.note;
      },
    );
  }

  #candidate(c: FactsCandidate): FactsCandidate {
    this.cands.push(c);
    return this.cands[this.cands.length - 1]!;
  }

  load(key: string, artist: string, title: string, factsProviders: readonly string[], knowledgeProviders: readonly string[]): void {
    const gen = ++this.#gen;
    this.key = key;
    this.picked = null;
    const t = cleanFactsTitle(title);
    const wiki = knowledgeProviders.filter(isWiki);
    const d = this.#deps;
    this.cands = [];
    const both =
      factsProviders.length > 0
        ? this.#candidate({ id: 'both', label: artist ? `${artist} · ${title}` : title, tip: '가수 + 곡 — SongFacts · Songtell 의 이 가수 곡 해설', sections: [] })
        : null;
    const song = this.#candidate({ id: 'song', label: t, tip: '곡 제목만 — 위키 곡 문서 · 다른 가수 버전(원곡 · 커버)', sections: [] });
    const album =
      artist && wiki.length > 0
        ? this.#candidate({ id: 'album', label: '앨범', tip: '이 곡이 실린 앨범 — 위키 앨범 문서', pending: true, sections: [] })
        : null;
    const who = artist || title;
    const artistCand = knowledgeProviders.length > 0 ? this.#candidate({ id: 'artist', label: who, tip: '가수 — 위키백과 · 나무위키', sections: [] }) : null;

    if (both) for (const p of factsProviders) this.#addSection(gen, key, both, 'facts', p, () => d.songFacts(artist, title, p).then(facts));
    if (factsProviders.includes('songfacts')) {
      this.#addSection(gen, key, song, 'facts', 'songfacts', () =>
        d.songFacts('', t, 'songfacts').then((r) => {
          const s = factsSlugOf(r.sourceUrl);
          // The same artist's page is already under "both".
          if (!s || sameArtist(s, artist)) return { title: '', url: '', items: [] };
          return { title: `다른 버전 — ${slugTitle(s)}`, url: r.sourceUrl, items: r.facts };
        }),
      );
    }
    const songQuery = artist ? `${t} ${artist}` : t;
    for (const p of wiki) this.#addSection(gen, key, song, 'knowledge', p, () => d.knowledge(songQuery, p, 'song', t).then(article));
    if (artistCand) for (const p of knowledgeProviders) this.#addSection(gen, key, artistCand, 'knowledge', p, () => d.knowledge(who, p).then(article));

    if (album) {
      d.trackAlbum(artist, title)
        .catch(() => null)
        .then((found) => {
          if (!this.#live(gen, key)) return;
          if (!found?.album) {
            this.cands = this.cands.filter((c) => c !== album);
            return;
          }
          album.label = found.year ? `${found.album} (${found.year})` : found.album;
          album.tip = `앨범 「${found.album}」 — 위키 앨범 문서`;
          album.pending = false;
          for (const p of wiki)
            this.#addSection(gen, key, album, 'knowledge', p, () => d.knowledge(`${found.album} ${artist} album`, p, 'album', found.album).then(article));
        });
    }
  }

  custom(text: string, factsProviders: readonly string[], knowledgeProviders: readonly string[]): void {
    const gen = this.#gen;
    const key = this.key;
    const d = this.#deps;
    this.cands = this.cands.filter((c) => c.id !== 'custom');
    const cand = this.#candidate({ id: 'custom', label: text, tip: '직접 넣은 검색어', sections: [] });
    if (factsProviders.includes('songfacts')) {
      this.#addSection(gen, key, cand, 'facts', 'songfacts', () =>
        d.songFacts('', text, 'songfacts').then((r) => ({ title: slugTitle(factsSlugOf(r.sourceUrl)), url: r.sourceUrl, items: r.facts })),
      );
    }
    for (const p of knowledgeProviders.filter(isWiki)) this.#addSection(gen, key, cand, 'knowledge', p, () => d.knowledge(text, p, 'any').then(article));
    this.picked = 'custom';
  }
}

export const factsStore = new FactsStore();

const textHooks = () => songSeams.textTranslation;

/** The translation state of the shown candidate's found sections, for the tab badge. */
export function factsPhase(): TextPhase {
  const phases = factsStore.sections.filter((s) => s.state === 'ok').map((s) => s.trans.phase);
  return textHooks()?.status(phases) ?? 'idle';
}

export function translateSection(section: FactsSection): void {
  const hooks = textHooks();
  if (!hooks) return;
  const { artist, title } = nowPlaying.song;
  void section.trans.run(section.items, hooks.services('facts'), factsContext(artist, title, section.kind));
}

export function translateAllFacts(): void {
  for (const c of factsStore.cands) for (const s of c.sections) if (s.state === 'ok') translateSection(s);
}

export function reloadFacts(): void {
  const s = settings.s;
  factsStore.load(nowPlaying.songKey, nowPlaying.core.artist, nowPlaying.core.title, s.factsProviders, s.knowledgeProviders);
}

/** Found sections that still wait for their first translation (never Korean ones). */
export function untranslatedSections(sections: readonly FactsSection[]): FactsSection[] {
  return sections.filter((s) => s.state === 'ok' && !s.trans.started && !isMostlyHangul(s.items.join(' ')));
}

import { describe, expect, it } from 'vitest';
import type { KnowledgeResult, SongFactsResult, TrackAlbum } from '../shell/bridge-types';
import { chooseCandidate, cleanFactsTitle, factsSlugOf, failedState, sameArtist, slugTitle, type SectionState } from './facts';
import { FactsStore, type FactsDeps } from './facts.svelte';
import { idleRun } from './song-seams.svelte';

describe('facts text rules', () => {
  it('cleans titles for searches', () => {
    const cases: [string, string][] = [
      ["Talkin' Loud", 'Talking Loud'],
      ['Lovin’ You Baby', 'Loving You Baby'],
      ["NOTHIN'", 'NOTHing'],
      ["Rock 'n' Roll", "Rock 'n' Roll"],
      ["goin'on", "goin'on"],
      ['"Heroes"', 'Heroes'],
      ['  “Quoted” Song ', 'Quoted Song'],
      ["사랑in' 노래", "사랑in' 노래"],
    ];
    for (const [input, want] of cases) expect(cleanFactsTitle(input), input).toBe(want);
  });

  it('reads Songfacts addresses and compares artists loosely', () => {
    expect(factsSlugOf('https://www.songfacts.com/facts/the-beatles/yesterday')).toBe('the-beatles');
    expect(factsSlugOf('https://x/facts/adele')).toBe('adele');
    expect(factsSlugOf('https://x/songs/adele')).toBe('');
    const same: [string, string, boolean][] = [
      ['the-beatles', 'The Beatles', true],
      ['pink-floyd', 'Pink Floyd', true],
      ['ac-dc', 'AC/DC', true],
      ['beyonce', 'Beyoncé', true],
      ['jay-z', 'Jay-Z & Kanye', true],
      ['adele', 'Coldplay', false],
      ['adele', '아이유', false],
      ['', 'Adele', false],
    ];
    for (const [slug, artist, want] of same) expect(sameArtist(slug, artist), `${slug} / ${artist}`).toBe(want);
    expect(slugTitle('river-choir')).toBe('River Choir');
  });

  it('maps failures to a section state', () => {
    expect(failedState('blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)')).toEqual({
      state: 'blocked',
      note: 'Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)',
    });
    expect(failedState(new Error('blocked:  bot page '))).toEqual({ state: 'blocked', note: 'bot page' });
    expect(failedState('Not found: no facts found')).toEqual({ state: 'none' });
    expect(failedState('Not found: song not found (blocked: no)')).toEqual({ state: 'none' });
  });

  it.each<[string, SectionState]>([
    ['network: timed out (blocked: no)', 'down'],
    ['network: Could not establish connection', 'down'],
    ['HTTP 503', 'down'],
    ['HTTP 502', 'down'],
    ['HTTP 429', 'down'],
    ['HTTP 500', 'down'],
    ['HTTP 403', 'none'],
    ['Not found: not found', 'none'],
    ['Not found: no result for this artist', 'none'],
    ['unknown facts provider: x', 'none'],
    ['blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 429)', 'blocked'],
  ])('a source failing with %s is %s', (text, want) => {
    expect(failedState(text).state).toBe(want);
  });

  it('shows the picked candidate, else the first busy or found one, else the first', () => {
    const c = (id: string, ...states: SectionState[]) => ({ id, sections: states.map((state) => ({ state })) });
    const cases: [ReturnType<typeof c>[], string | null, string][] = [
      [[c('both', 'none'), c('song', 'loading'), c('artist', 'ok')], null, 'song'],
      [[c('both', 'none'), c('song', 'none'), c('artist', 'ok')], null, 'artist'],
      [[c('both', 'none', 'blocked'), c('song')], null, 'both'],
      [[c('both', 'ok'), c('artist', 'ok', 'ok')], 'artist', 'artist'],
      [[c('both', 'ok')], 'custom', 'both'],
    ];
    for (const [cands, picked, want] of cases) expect(chooseCandidate(cands, picked)?.id).toBe(want);
    expect(chooseCandidate([{ id: 'both', sections: [] }, { id: 'album', pending: true, sections: [] }], null)?.id).toBe('album');
    expect(chooseCandidate([], null)).toBeUndefined();
  });
});

interface Call {
  kind: 'facts' | 'knowledge' | 'album';
  args: unknown[];
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/** Bridge calls that wait until the test answers them. */
function deferredDeps(): FactsDeps & { calls: Call[] } {
  const calls: Call[] = [];
  const call = <T>(kind: Call['kind'], args: unknown[]) =>
    new Promise<T>((resolve, reject) => calls.push({ kind, args, resolve: resolve as (v: unknown) => void, reject }));
  return {
    calls,
    songFacts: (...a) => call<SongFactsResult>('facts', a),
    knowledge: (...a) => call<KnowledgeResult>('knowledge', a),
    trackAlbum: (...a) => call<TrackAlbum | null>('album', a),
    newRun: idleRun,
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
const factsOf = (url: string, ...facts: string[]): SongFactsResult => ({ source: 'x', sourceUrl: url, facts });
const articleOf = (title: string, ...paras: string[]): KnowledgeResult => ({ source: 'x', sourceUrl: `https://w/${title}`, title, paras });
const find = (calls: Call[], kind: Call['kind'], ...args: unknown[]) => {
  const c = calls.find((x) => x.kind === kind && args.every((a, i) => x.args[i] === a));
  if (!c) throw new Error(`no ${kind} call with ${JSON.stringify(args)} in ${JSON.stringify(calls.map((x) => [x.kind, ...x.args]))}`);
  return c;
};
const shape = (store: FactsStore) => store.cands.map((c) => [c.id, c.sections.map((s) => `${s.kind}:${s.provider}`)]);

describe('FactsStore', () => {
  it('builds its candidates and searches from the settings', () => {
    const cases: { facts: string[]; know: string[]; artist: string; want: unknown; calls: number }[] = [
      {
        facts: ['songfacts', 'songtell'],
        know: ['wikipedia-ko', 'wikipedia-en'],
        artist: 'Harborline',
        want: [
          ['both', ['facts:songfacts', 'facts:songtell']],
          ['song', ['facts:songfacts', 'knowledge:wikipedia-ko', 'knowledge:wikipedia-en']],
          ['album', []],
          ['artist', ['knowledge:wikipedia-ko', 'knowledge:wikipedia-en']],
        ],
        calls: 2 + 1 + 2 + 2 + 1,
      },
      { facts: [], know: ['namu'], artist: 'Harborline', want: [['song', []], ['artist', ['knowledge:namu']]], calls: 1 },
      { facts: ['songtell'], know: [], artist: 'Harborline', want: [['both', ['facts:songtell']], ['song', []]], calls: 1 },
      {
        facts: ['genius'],
        know: ['wikipedia-en'],
        artist: '',
        want: [
          ['both', ['facts:genius']],
          ['song', ['knowledge:wikipedia-en']],
          ['artist', ['knowledge:wikipedia-en']],
        ],
        calls: 3,
      },
    ];
    for (const c of cases) {
      const d = deferredDeps();
      const store = new FactsStore(d);
      store.load('k', c.artist, "Talkin' Lanterns", c.facts, c.know);
      expect(shape(store), JSON.stringify(c)).toEqual(c.want);
      expect(d.calls.length).toBe(c.calls);
    }
    const d = deferredDeps();
    const store = new FactsStore(d);
    store.load('k', '', "Talkin' Lanterns", ['genius'], ['wikipedia-en']);
    expect(store.cands.map((c) => c.label)).toEqual(["Talkin' Lanterns", 'Talking Lanterns', "Talkin' Lanterns"]);
    find(d.calls, 'knowledge', 'Talking Lanterns', 'wikipedia-en', 'song', 'Talking Lanterns');
    find(d.calls, 'knowledge', "Talkin' Lanterns", 'wikipedia-en', undefined, undefined);
  });

  it('fills sections from the answers: found, none, blocked, and the other artist of a title search', async () => {
    const d = deferredDeps();
    const store = new FactsStore(d);
    store.load('k', 'Harborline', 'Paper Lanterns', ['songfacts', 'genius'], ['wikipedia-en']);
    find(d.calls, 'facts', 'Harborline', 'Paper Lanterns', 'songfacts').resolve(factsOf('https://sf/facts/harborline/paper-lanterns', 'One fact.'));
    find(d.calls, 'facts', 'Harborline', 'Paper Lanterns', 'genius').reject('blocked: Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)');
    find(d.calls, 'facts', '', 'Paper Lanterns', 'songfacts').resolve(factsOf('https://sf/facts/river-choir/paper-lanterns', 'Cover fact.'));
    find(d.calls, 'knowledge', 'Paper Lanterns Harborline').resolve(articleOf('Paper Lanterns (song)'));
    await tick();
    const [both, song] = store.cands;
    expect(both!.sections.map((s) => [s.state, s.note])).toEqual([
      ['ok', undefined],
      ['blocked', 'Genius 가 접근을 막았습니다(봇 확인 페이지, HTTP 403)'],
    ]);
    expect(song!.sections.map((s) => [s.state, s.title, s.items])).toEqual([
      ['ok', '다른 버전 — River Choir', ['Cover fact.']],
      ['none', 'Paper Lanterns (song)', []],
    ]);

    // The title search that lands on the same artist adds nothing under "song".
    const d2 = deferredDeps();
    const again = new FactsStore(d2);
    again.load('k', 'The Harborline', 'Paper Lanterns', ['songfacts'], []);
    find(d2.calls, 'facts', '', 'Paper Lanterns', 'songfacts').resolve(factsOf('https://sf/facts/harborline/paper-lanterns', 'Fact.'));
    await tick();
    expect(again.cands[1]!.sections.map((s) => [s.state, s.url, s.items])).toEqual([['none', '', []]]);
  });

  it('looks the album up: found, not found, failed', async () => {
    for (const [answer, want] of [
      [{ album: 'Night Ferry', year: '2019' }, 'Night Ferry (2019)'],
      [{ album: 'Night Ferry', year: '' }, 'Night Ferry'],
      [null, null],
      [new Error('network: down'), null],
    ] as const) {
      const d = deferredDeps();
      const store = new FactsStore(d);
      store.load('k', 'Harborline', 'Paper Lanterns', [], ['wikipedia-ko', 'namu']);
      expect(store.cands.find((c) => c.id === 'album')?.pending).toBe(true);
      const call = find(d.calls, 'album', 'Harborline', 'Paper Lanterns');
      if (answer instanceof Error) call.reject(answer);
      else call.resolve(answer);
      await tick();
      const album = store.cands.find((c) => c.id === 'album');
      if (want === null) {
        expect(album).toBeUndefined();
        continue;
      }
      expect([album!.label, album!.tip, album!.pending]).toEqual([want, '앨범 「Night Ferry」 — 위키 앨범 문서', false]);
      expect(album!.sections.map((s) => s.provider)).toEqual(['wikipedia-ko']);
      find(d.calls, 'knowledge', 'Night Ferry Harborline album', 'wikipedia-ko', 'album', 'Night Ferry');
    }
  });

  it('cur follows the searches, and a pick holds even when another finds more', async () => {
    const d = deferredDeps();
    const store = new FactsStore(d);
    store.load('k', 'Harborline', 'Paper Lanterns', ['songtell'], ['wikipedia-en']);
    expect(store.cur?.id).toBe('both');
    find(d.calls, 'facts', 'Harborline', 'Paper Lanterns', 'songtell').reject('Not found: lyrics not found');
    await tick();
    expect(store.cur?.id).toBe('song');
    store.picked = 'artist';
    find(d.calls, 'knowledge', 'Paper Lanterns Harborline').resolve(articleOf('Song', 'para'));
    find(d.calls, 'album').resolve(null);
    find(d.calls, 'knowledge', 'Harborline').reject('Not found: no match');
    await tick();
    expect(store.cur?.id).toBe('artist');
    expect(store.sections.map((s) => s.state)).toEqual(['none']);
    store.picked = null;
    expect(store.cur?.id).toBe('song');
  });

  it('drops the answers of an older song, of an older reload and of a replaced custom search', async () => {
    const d = deferredDeps();
    const store = new FactsStore(d);
    store.load('a|one', 'A', 'One', ['songtell'], ['wikipedia-en']);
    const old = d.calls.splice(0);
    store.load('b|two', 'B', 'Two', ['songtell'], ['wikipedia-en']);
    for (const c of old) c.kind === 'album' ? c.resolve({ album: 'Old', year: '' }) : c.resolve(factsOf('https://x', 'old fact'));
    await tick();
    expect(store.cands.find((c) => c.id === 'album')).toMatchObject({ label: '앨범', pending: true });
    expect(store.cands.flatMap((c) => c.sections).every((s) => s.state === 'loading')).toBe(true);

    // "다시 찾기" asks for the same song again while the first answers are still out.
    const first = d.calls.splice(0);
    store.load('b|two', 'B', 'Two', ['songtell'], ['wikipedia-en']);
    for (const c of first) c.kind === 'album' ? c.resolve(null) : c.resolve(factsOf('https://x', 'stale fact'));
    await tick();
    expect(store.cands.map((c) => c.id)).toContain('album');
    expect(store.cands.flatMap((c) => c.sections).every((s) => s.state === 'loading')).toBe(true);

    d.calls.splice(0);
    store.custom('first text', ['songfacts'], ['wikipedia-en']);
    const older = d.calls.splice(0);
    store.custom('second text', ['songfacts'], ['wikipedia-en']);
    expect(store.cands.filter((c) => c.id === 'custom').map((c) => c.label)).toEqual(['second text']);
    expect(store.cur?.label).toBe('second text');
    for (const c of older) c.resolve(factsOf('https://sf/facts/old-artist/x', 'old custom fact'));
    await tick();
    expect(store.cur!.sections.map((s) => s.state)).toEqual(['loading', 'loading']);
    find(d.calls, 'facts', '', 'second text', 'songfacts').resolve(factsOf('https://sf/facts/new-artist/x', 'new fact'));
    await tick();
    expect(store.cur!.sections.map((s) => [s.state, s.title])).toEqual([
      ['ok', 'New Artist'],
      ['loading', ''],
    ]);
  });
});

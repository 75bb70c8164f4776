import { describe, expect, it } from 'vitest';
import {
  agreement,
  candidatePairs,
  hitWords,
  isMostlyHangul,
  lineAt,
  lrcTime,
  NO_LYRICS,
  parseLrc,
  rankHits,
  SYNC_DOWN,
  wordAt,
  type SiteLyrics,
} from './lyrics';

const pairs = (artist: string, title: string) => candidatePairs(artist, title).map((p) => `${p.artist} | ${p.title}`);

describe('candidatePairs', () => {
  it('walks a dashed title with a decoration in the documented order', () => {
    expect(pairs('Channel', 'Artist - Song (Official Video)')).toEqual([
      'Channel | Artist - Song (Official Video)',
      'Channel | Artist - Song',
      'Channel | Song',
      'Channel | Artist',
      'Artist | Song',
      // The folded form loses the dash; the two swapped; the title alone, then folded.
      'Channel | Artist Song',
      'Artist - Song | Channel',
      ' | Artist - Song',
      ' | Artist Song',
    ]);
  });

  it.each<[string, string, string, string[]]>([
    // The quoted title comes first, the artist behind it without its separator.
    ['quoted title', 'Uploads', '"Lantern," - Mirelle', ['Mirelle | Lantern']],
    ['curly quotes', 'Uploads', '‘Lantern’ Mirelle', ['Mirelle | Lantern']],
    // A bracket naming the artist pairs with the cleaned title; a version tag never does.
    ['bracketed artist', 'Uploads', 'Lantern (Mirelle)', ['Uploads | Lantern (Mirelle)', 'Mirelle | Lantern']],
    ['version tag is no artist', 'Mirelle', 'Lantern (Remastered 2009)', ['Mirelle | Lantern (Remastered 2009)', 'Mirelle | Lantern']],
    ['decoration is no artist', 'Mirelle', 'Lantern [Official Audio]', ['Mirelle | Lantern [Official Audio]', 'Mirelle | Lantern']],
    ['kind of take is no artist', 'Mirelle', 'Lantern (Karaoke)', ['Mirelle | Lantern (Karaoke)', 'Mirelle | Lantern']],
    // Dash forms: spaced en and em dashes split; an unspaced dash splits only before words.
    ['en dash', 'Uploads', 'Mirelle – Lantern', ['Uploads | Mirelle – Lantern', 'Uploads | Lantern', 'Uploads | Mirelle', 'Mirelle | Lantern']],
    ['track number part dropped', 'Uploads', '03 - Mirelle - Lantern', ['Uploads | 03 - Mirelle - Lantern', 'Uploads | Mirelle - Lantern', 'Uploads | Lantern', 'Uploads | Mirelle']],
    ['unspaced dash before words', 'Uploads', 'Mirelle-Paper Lantern', ['Uploads | Mirelle-Paper Lantern', 'Mirelle | Paper Lantern', ' | Paper Lantern']],
    ['unspaced dash in a word', 'Uploads', 'Re-Lantern', ['Uploads | Re-Lantern', 'Uploads | Re Lantern', 'Re-Lantern | Uploads']],
  ])('%s', (_why, artist, title, start) => {
    const got = pairs(artist, title);
    expect(got.slice(0, start.length)).toEqual(start);
  });

  it('folds accents and a leading "the", and dedupes case-insensitively', () => {
    const got = pairs('The Mirellés', 'Lantérn & Paper');
    expect(got).toEqual([
      'The Mirellés | Lantérn & Paper',
      'The Mirelles | Lantern and Paper',
      'Mirelles | Lantern and Paper',
      'Lantérn & Paper | The Mirellés',
      ' | Lantérn & Paper',
      ' | Lantern and Paper',
    ]);
    // The same pair in another case is asked once.
    expect(pairs('MIRELLE', 'lantern').filter((p) => p.toLowerCase() === 'mirelle | lantern')).toHaveLength(1);
  });

  it('never asks with an empty title', () => {
    // Only the swapped pair is left, the artist asked as a title.
    expect(candidatePairs('Mirelle', '')).toEqual([{ artist: '', title: 'Mirelle' }]);
    expect(candidatePairs('Mirelle', '(Official Video)').every((p) => p.title !== '')).toBe(true);
  });
});

describe('parseLrc, lineAt and wordAt', () => {
  it.each<[string, number]>([
    ['01:02.5', 62.5],
    ['01:02.05', 62.05],
    ['01:02:50', 62.5],
    ['00:07', 7],
    ['10:00.123', 600.123],
  ])('the tag [%s] is %s s', (tag, want) => {
    const m = /^(\d+):(\d+)(?:[.:](\d+))?$/.exec(tag)!;
    expect(lrcTime(m[1]!, m[2]!, m[3])).toBeCloseTo(want, 9);
    expect(parseLrc(`[${tag}]x`)[0]!.t).toBeCloseTo(want, 9);
  });

  it('drops metadata and untimed lines, keeps blank timed lines, and sorts by time', () => {
    const lrc = parseLrc('[ti:Song]\n[ar:Someone]\nuntimed\n[00:03.00]Second\r\n[00:01.00]First\n[00:05.00]\n');
    expect(lrc.map((l) => [l.t, l.text])).toEqual([
      [1, 'First'],
      [3, 'Second'],
      [5, ''],
    ]);
  });

  it('repeats a line sung at several times, without word timing', () => {
    const lrc = parseLrc('[00:05.00][00:50.00]<00:05.00>Hey <00:05.50>you');
    expect(lrc).toEqual([
      { t: 5, text: 'Hey you', words: null },
      { t: 50, text: 'Hey you', words: null },
    ]);
  });

  it('reads word times and drops empty words', () => {
    const [line] = parseLrc('[00:10.00]Lead <00:10.00>one <00:10.40><00:10.50>two');
    expect(line!.text).toBe('Lead one two');
    expect(line!.words).toEqual([
      { t: 10, text: 'one ' },
      { t: 10.5, text: 'two' },
    ]);
    expect([9.9, 10, 10.45, 11].map((c) => wordAt(line, c))).toEqual([-1, 0, 0, 1]);
    expect(wordAt(parseLrc('[00:01.00]plain')[0], 5)).toBe(-1);
    expect(wordAt(undefined, 5)).toBe(-1);
  });

  it('applies an offset to lines and words, never below zero', () => {
    const lrc = parseLrc('[offset:500]\n[00:00.30]A\n[00:02.00]<00:02.00>B <00:02.60>C');
    expect(lrc[0]!.t).toBe(0);
    expect(lrc[1]!.t).toBeCloseTo(1.5, 9);
    expect(lrc[1]!.words!.map((w) => w.t)).toEqual([1.5, expect.closeTo(2.1, 9)]);
    // A negative offset makes the lyrics later; the last offset line wins.
    expect(parseLrc('[offset:+100]\n[offset:-250]\n[00:01.00]A')[0]!.t).toBeCloseTo(1.25, 9);
  });

  it('makes the last of equal times current', () => {
    const lrc = parseLrc('[00:10.00]A\n[00:10.00]B\n[00:12.00]C');
    expect([0, 9.99, 10, 11, 12, 99].map((c) => lineAt(lrc, c))).toEqual([-1, -1, 1, 1, 2, 2]);
    expect(lineAt([], 3)).toBe(-1);
  });

  it('finds the current line by binary search over many lines', () => {
    const lrc = parseLrc(Array.from({ length: 101 }, (_, i) => `[00:${String(i % 60).padStart(2, '0')}.00]`.replace(/^\[00/, `[${String(Math.floor(i / 60)).padStart(2, '0')}`) + `L${i}`).join('\n'));
    for (const i of [0, 1, 50, 59, 60, 99, 100]) expect(lineAt(lrc, i + 0.5)).toBe(i);
  });
});

const hit = (site: string, plain: string, synced = ''): SiteLyrics => ({ site, plain, synced, url: '' });

describe('rankHits', () => {
  const A = 'the river runs through the valley tonight and we are home';
  const B = 'completely different words about cars engines roads';

  it.each<[string, SiteLyrics[], string[], string, string[]]>([
    ['synced beats the first site', [hit('lrclib', A), hit('freelyrics', A, '[00:01.00]x')], ['lrclib', 'freelyrics'], '', ['freelyrics', 'lrclib']],
    ['a pin beats synced', [hit('lrclib', A), hit('freelyrics', A, '[00:01.00]x')], ['lrclib', 'freelyrics'], 'lrclib', ['lrclib', 'freelyrics']],
    ['agreement beats the order', [hit('genius', B), hit('netease', A), hit('chartlyrics', A)], ['genius', 'netease', 'chartlyrics'], '', ['netease', 'chartlyrics', 'genius']],
    ['then the order', [hit('freelyrics', A), hit('lrclib', A)], ['lrclib', 'freelyrics'], '', ['lrclib', 'freelyrics']],
    // A site missing from the order ranks like the first; equal keys keep their arrival order.
    ['unknown site ranks first in order', [hit('freelyrics', A), hit('other', A), hit('lrclib', A)], ['lrclib', 'freelyrics'], '', ['other', 'lrclib', 'freelyrics']],
    ['unknown site arriving second ties with the first', [hit('lrclib', A), hit('other', A), hit('freelyrics', A)], ['lrclib', 'freelyrics'], '', ['lrclib', 'other', 'freelyrics']],
    ['blank synced is plain', [hit('lrclib', A, '  '), hit('freelyrics', A)], ['freelyrics', 'lrclib'], '', ['freelyrics', 'lrclib']],
  ])('%s', (_why, hits, order, pinned, want) => {
    expect(rankHits(hits, order, pinned).map((h) => h.site)).toEqual(want);
  });

  it('reads words of synced text without time tags, and counts agreement by identity', () => {
    expect([...hitWords(hit('x', '', '[00:01.00]Don\'t stop [00:02.00]me a'))].sort()).toEqual(["don't", 'me', 'stop']);
    const one = hit('x', A);
    expect(agreement(one, [one, hit('y', A), hit('z', B)])).toBe(1);
  });

  // Two of four distinct words shared is exactly half: those sites agree; two of five do not.
  it.each<[string, string, number]>([
    ['alpha beta gamma', 'alpha beta delta', 1],
    ['alpha beta gamma', 'alpha beta delta epsilon', 0],
  ])('"%s" and "%s": agreed with %i times', (mine, theirs, want) => {
    const one = hit('x', mine);
    expect(agreement(one, [one, hit('y', theirs)])).toBe(want);
  });
});

describe('text classification', () => {
  it.each<[string, boolean, boolean]>([
    ['Not found: lrclib: Not found: lyrics not found', true, false],
    ['Not found: lrclib: network: connection refused', true, true],
    ['Not found: lrclib: lrclib HTTP 503', true, true],
    ['Not found: lrclib: no synced', true, false],
    ['freelyrics: empty', true, false],
    ['http client: could not build', false, false],
    ['Not found: lrclib: lrclib HTTP 429', true, true],
    ['operation timed out', false, true],
  ])('%s', (text, noLyrics, down) => {
    expect(NO_LYRICS.test(text)).toBe(noLyrics);
    expect(SYNC_DOWN.test(text)).toBe(down);
  });
});

describe('isMostlyHangul', () => {
  it.each<[string, boolean]>([
    ['밤하늘의 별처럼', true],
    ['사랑해요 너를 love', true],
    ['사랑 I love you so', false],
    ['반반 ab', false],
    ['12345 !!!', false],
    ['', false],
    ['ㅋㅋㅋ ok', false],
  ])('%s', (text, want) => {
    expect(isMostlyHangul(text)).toBe(want);
  });
});

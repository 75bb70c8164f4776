import { describe, expect, it } from 'vitest';
import {
  freshOrder,
  insertNext,
  jumpTo,
  moveTo,
  nextCandidate,
  prevCandidate,
  queueFileText,
  readSavedQueue,
  removeAt,
  reorderRest,
  resumePosition,
  shuffled,
  sourceKey,
  type QueueOrder,
} from './queue';

// Entries are named by letters; `order` holds their indexes into this list.
const NAMES = 'ABCDEFGHXY';
const q = (letters: string, pos: number, queued = 0): QueueOrder => ({
  order: [...letters].map((c) => NAMES.indexOf(c)),
  pos,
  queued,
});
const letters = (o: QueueOrder | null) => (o ? o.order.map((i) => NAMES[i]).join('') : null);

describe('queue arithmetic', () => {
  it('play next keeps the block in the order entries were added', () => {
    let o = q('ABCD', 0);
    o = insertNext(o, NAMES.indexOf('X'));
    o = insertNext(o, NAMES.indexOf('Y'));
    expect([letters(o), o.pos, o.queued]).toEqual(['AXYBCD', 0, 2]);
  });

  it.each<[string, number, number, number, number | null]>([
    // queue, pos, queued, jump to, queued after (null: refused)
    ['AXYBCD', 0, 2, 4, 0],
    ['AXYBCD', 0, 2, 1, 1],
    ['AXYBCD', 0, 2, 2, 0],
    ['AXYBCD', 3, 0, 1, 0],
    ['AXYBCD', 0, 2, 6, null],
    ['AXYBCD', 0, 2, -1, null],
  ])('jump in %s (pos %i, queued %i) to %i leaves queued %s', (ls, pos, queued, to, after) => {
    const r = jumpTo(q(ls, pos, queued), to);
    expect(r ? r.queued : null).toBe(after);
    if (r) expect(r.pos).toBe(to);
  });

  it.each<[string, number, number, number, string | null, number, number]>([
    // queue, pos, queued, remove, order after, pos after, queued after
    ['AXYBCD', 0, 2, 1, 'AYBCD', 0, 1],
    ['AXYBCD', 0, 2, 2, 'AXBCD', 0, 1],
    ['AXYBCD', 0, 2, 3, 'AXYCD', 0, 2],
    ['ABCDE', 2, 1, 0, 'BCDE', 1, 1],
    ['ABCDE', 2, 0, 2, null, 2, 0],
    ['ABCDE', 2, 0, 5, null, 2, 0],
  ])('remove from %s (pos %i, queued %i) at %i', (ls, pos, queued, at, want, wantPos, wantQueued) => {
    const r = removeAt(q(ls, pos, queued), at);
    expect(letters(r)).toBe(want);
    if (r) expect([r.pos, r.queued]).toEqual([wantPos, wantQueued]);
  });

  it.each<[string, number, number, number, string | null, number]>([
    // queue, pos, from, to, order after, pos after
    ['ABCDE', 0, 4, 2, 'ABECD', 0],
    ['ABCDE', 0, 1, 3, 'ACBDE', 0],
    ['ABCDE', 0, 0, 2, null, 0],
    ['ABCDE', 0, 3, 3, null, 0],
    ['ABCDE', 2, 0, 4, 'BCDAE', 1],
    ['ABCDE', 2, 4, 0, 'EABCD', 3],
    ['ABCDE', 0, 2, 5, 'ABDEC', 0],
  ])('move in %s (pos %i) from %i to %i', (ls, pos, from, to, want, wantPos) => {
    const r = moveTo(q(ls, pos, 1), from, to);
    expect(letters(r)).toBe(want);
    if (r) expect([r.pos, r.queued]).toEqual([wantPos, 1]);
  });

  it('a fresh shuffled order starts with the start entry', () => {
    const o = freshOrder(5, 3, true, () => 0.5);
    expect(o.order[0]).toBe(3);
    expect([...o.order].sort()).toEqual([0, 1, 2, 3, 4]);
    expect(o.pos).toBe(0);
    expect(freshOrder(5, 9, false)).toEqual({ order: [0, 1, 2, 3, 4], pos: 4, queued: 0 });
    expect(freshOrder(0, 0, true)).toEqual({ order: [], pos: -1, queued: 0 });
  });

  it('reordering the rest keeps everything up to the play-next block', () => {
    const o = q('CABXEDF', 2, 1);
    const on = reorderRest(o, true, () => 0);
    expect(letters(on)!.slice(0, 4)).toBe('CABX');
    expect([...letters(on)!.slice(4)].sort().join('')).toBe('DEF');
    // Off puts the rest back in the order the entries were queued (ascending index).
    expect(letters(reorderRest(o, false))).toBe('CABXDEF');
  });

  it('shuffles by Fisher-Yates from the top down', () => {
    const draws = [0.99, 0, 0.5];
    let i = 0;
    // i=3 swaps with 3, i=2 with 0, i=1 with 1.
    expect(shuffled(['a', 'b', 'c', 'd'], () => draws[i++]!)).toEqual(['c', 'b', 'a', 'd']);
  });

  it('candidates pass over skipped entries; prev never past position 0', () => {
    const skipped = (i: number) => i === 1 || i === 2 || i === 0;
    expect(nextCandidate([0, 1, 2, 3], 0, skipped)).toBe(3);
    expect(nextCandidate([0, 1, 2], 0, skipped)).toBe(3);
    expect(prevCandidate([0, 1, 2, 3], 3, skipped)).toBe(0);
  });

  it('names sources by library id, then list id, then name', () => {
    expect(sourceKey({ src: { kind: 'playlist', name: 'n', listId: 'PL1', libId: 'L1' } })).toBe('L1');
    expect(sourceKey({ src: { kind: 'playlist', name: 'n', listId: 'PL1' } })).toBe('PL1');
    expect(sourceKey({ src: { kind: 'search', name: '검색: x' } })).toBe('검색: x');
    expect(sourceKey(null)).toBe('');
  });
});

describe('resumePosition', () => {
  it.each<[unknown, unknown, number]>([
    [100, 103, 0],
    [50, 2000, 50],
    [1900, 2000, 1900],
    [1950, 2000, 0],
    [50.9, 0, 50],
    [-4, 100, 0],
    ['12', 100, 0],
    [NaN, 100, 0],
    [30, 'x', 30],
  ])('time %s of %s resumes at %i', (t, d, want) => {
    expect(resumePosition(t, d)).toBe(want);
  });
});

describe('the queue file', () => {
  const track = (id: string, extra: Record<string, unknown> = {}) => ({
    key: `k-${id}`,
    videoId: id,
    title: `t ${id}`,
    channel: 'c',
    thumb: 'th',
    src: { kind: 'clip', name: 'n' },
    ...extra,
  });
  const A = 'aaaaaaaaaaa';
  const B = 'bbbbbbbbbbb';
  const C = 'ccccccccccc';

  it('writes members in their order and leaves absent source fields out', () => {
    const text = queueFileText({
      tracks: [{ ...track(A), src: { kind: 'playlist', name: 'P', listId: 'PL1' } } as never],
      order: [0],
      pos: 0,
      queued: 0,
      title: 'T',
      time: 12.5,
      duration: 200,
    });
    expect(text).toBe(
      `{"tracks":[{"key":"k-${A}","videoId":"${A}","title":"t ${A}","channel":"c","thumb":"th","src":{"kind":"playlist","name":"P","listId":"PL1"}}],"order":[0],"pos":0,"queued":0,"title":"T","time":12.5,"duration":200}`,
    );
  });

  it('reads a sound file back as it was', () => {
    const saved = { tracks: [track(A), track(B)], order: [1, 0], pos: 1, queued: 0, title: 'T', time: 5, duration: 9 };
    expect(readSavedQueue(JSON.parse(queueFileText(readSavedQueue(saved)!)))).toEqual(readSavedQueue(saved));
    expect(readSavedQueue(saved)).toMatchObject({ order: [1, 0], pos: 1, title: 'T', time: 5, duration: 9 });
  });

  it.each<[string, unknown, Partial<{ order: number[]; pos: number; queued: number; ids: string[] }> | null]>([
    ['not an object', [1, 2], null],
    ['tracks not a list', { tracks: 'x' }, null],
    ['no usable track', { tracks: [{ videoId: 'short' }, null, 7] }, null],
    ['order absent', { tracks: [track(A), track(B)], pos: 1 }, { order: [0, 1], pos: 1 }],
    ['order of junk', { tracks: [track(A), track(B)], order: ['0', 1.5, -1, 9], pos: 1 }, { order: [0, 1], pos: 1 }],
    ['pos past the end', { tracks: [track(A), track(B)], order: [0, 1], pos: 7 }, { pos: 1 }],
    ['pos not a number', { tracks: [track(A), track(B)], order: [0, 1], pos: 'x' }, { pos: 0 }],
    // The bad entry at index 1 goes; B and C move down and the current entry C is kept current.
    [
      'a bad entry in the middle',
      { tracks: [track(A), { videoId: 'x' }, track(B), track(C)], order: [0, 1, 2, 3], pos: 3 },
      { order: [0, 1, 2], pos: 2, ids: [A, B, C] },
    ],
    [
      'the current entry was the bad one',
      { tracks: [track(A), { videoId: 'x' }, track(B)], order: [0, 1, 2], pos: 1 },
      { order: [0, 1], pos: 1 },
    ],
    ['repeated indexes', { tracks: [track(A), track(B)], order: [0, 0, 1], pos: 2 }, { order: [0, 1], pos: 1 }],
    ['queued beyond the order', { tracks: [track(A), track(B)], order: [0, 1], pos: 0, queued: 5 }, { queued: 1 }],
  ])('a damaged file: %s', (_name, raw, want) => {
    const got = readSavedQueue(raw);
    if (want === null) {
      expect(got).toBeNull();
      return;
    }
    expect(got).not.toBeNull();
    if (want.order) expect(got!.order).toEqual(want.order);
    if (want.pos !== undefined) expect(got!.pos).toBe(want.pos);
    if (want.queued !== undefined) expect(got!.queued).toBe(want.queued);
    if (want.ids) expect(got!.tracks.map((t) => t.videoId)).toEqual(want.ids);
  });

  it('gives repeated or missing keys fresh ones and fills missing fields', () => {
    const got = readSavedQueue({ tracks: [track(A), { ...track(B), key: `k-${A}` }, { videoId: C }] })!;
    const keys = got.tracks.map((t) => t.key);
    expect(new Set(keys).size).toBe(3);
    expect(got.tracks[2]).toMatchObject({ title: '', channel: '', src: { kind: 'clip', name: '' } });
    expect(got.tracks[2]!.thumb).toContain(C);
  });
});

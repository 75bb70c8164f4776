import { describe, expect, it } from 'vitest';
import { makeTrack, type QueueTrack } from './queue';
import {
  dropPosition,
  hasSeveralSources,
  orderRows,
  rowKey,
  rowMenu,
  saveAsFolder,
  scrollTargetFor,
  sourceRows,
  windowBounds,
  type QueueActions,
  type QueueRow,
} from './queue-view';
import type { ClipDraft } from './player-seams.svelte';

const vid = (n: number) => `v${String(n).padStart(10, '0')}`;
const P = (name: string, path?: string[]) => ({ kind: 'playlist' as const, name, listId: `PL${name}`, ...(path ? { path } : {}) });
const track = (n: number, src: QueueTrack['src'] = P('A')) => makeTrack({ videoId: vid(n), title: `t${n}`, channel: 'c', thumb: 'th' }, src);

const heads = (rows: QueueRow[]) => rows.filter((r) => r.kind === 'head').map((r) => (r.kind === 'head' ? `${r.label}:${r.count}` : ''));

describe('rows of the order mode', () => {
  const base = { order: [0, 1, 2, 3, 4, 5], title: 'Mix', shuffle: false, pastOpen: false };

  it('at position 0: no past and no "now" heading, the current row first', () => {
    const rows = orderRows({ ...base, pos: 0, queued: 0 });
    expect(rows[0]).toEqual({ kind: 'entry', p: 0, zone: 'now' });
    expect(heads(rows)).toEqual(['이어서: Mix:5']);
  });

  it('past (closed and open), now, play next and the rest with shuffle', () => {
    const closed = orderRows({ ...base, pos: 2, queued: 2, shuffle: true });
    expect(heads(closed)).toEqual(['지난 곡:2', '지금 재생:1', '⤒ 다음에 재생:2', '이어서: Mix 🔀:1']);
    expect(closed.filter((r) => r.kind === 'entry').map((r) => (r.kind === 'entry' ? `${r.p}${r.zone}` : ''))).toEqual([
      '2now',
      '3queued',
      '4queued',
      '5rest',
    ]);
    const open = orderRows({ ...base, pos: 2, queued: 0, pastOpen: true, title: '' });
    expect(open.slice(0, 3).map(rowKey)).toEqual(['hpast', 'r0', 'r1']);
    expect(heads(open).at(-1)).toBe('이어서:3');
  });

  it('scrolls the now row to two rows below the top, never above 0', () => {
    expect(scrollTargetFor(orderRows({ ...base, pos: 2, queued: 0, pastOpen: true }))).toBe(58 * 4 - 116);
    expect(scrollTargetFor(orderRows({ ...base, pos: 0, queued: 0 }))).toBe(0);
  });
});

describe('the virtual window', () => {
  it.each<[number, number, [number, number]]>([
    [0, 600, [0, 19]],
    [58 * 1000, 600, [992, 1019]],
    [58 * 1000 + 560, 600, [1001, 1028]],
    [58 * 4990, 600, [4982, 5000]],
  ])('scrolled to %i in %i px of 5,000 rows draws %j', (y, h, want) => {
    const [start, end] = windowBounds(y, h, 5000);
    expect([start, end]).toEqual(want);
    // Only about the visible rows plus 8 on either side.
    expect(end - start).toBeLessThanOrEqual(Math.ceil(h / 58) + 17);
  });
});

describe('sources', () => {
  it('one row per source in first-play order with counts after the current entry', () => {
    const tracks = [track(0, P('A', ['Rock'])), track(1, P('B')), track(2, P('A', ['Rock'])), track(3, { kind: 'clip', name: '' })];
    const rows = sourceRows([0, 1, 2, 3], tracks, 1);
    expect(rows).toEqual([
      { kind: 'source', key: 'PLA', name: 'Rock › A', total: 2, left: 1, first: 2 },
      { kind: 'source', key: 'PLB', name: 'B', total: 1, left: 0, first: -1 },
      { kind: 'source', key: '(기타)', name: '기타', total: 1, left: 1, first: 3 },
    ]);
    expect(hasSeveralSources([0, 2], tracks)).toBe(false);
    expect(hasSeveralSources([0, 1], tracks)).toBe(true);
  });
});

describe('row menu', () => {
  const calls: string[] = [];
  const actions: QueueActions = {
    jump: (p) => void calls.push(`jump ${p}`),
    removeAt: (p) => void calls.push(`remove ${p}`),
    playNext: (t) => void calls.push(`next ${t.title}`),
    moveTo: (a, b) => void calls.push(`move ${a}>${b}`),
    toggleExclude: (k) => void calls.push(`exclude ${k}`),
    openOnSite: (v) => void calls.push(`open ${v}`),
  };
  const menu = (p: number, several = true, excluded: string[] = []) =>
    rowMenu({ p, pos: 3, count: 8, track: track(p), several, excluded }, actions);
  const disabled = (items: ReturnType<typeof menu>) => items.filter((i) => i.label && i.disabled).map((i) => i.label);

  it.each<[number, string[]]>([
    [1, ['다음에 재생', '위로']],
    [3, ['지금 재생', '다음에 재생', '위로', '아래로', '목록에서 빼기']],
    [4, ['위로']],
    [5, []],
    [7, ['아래로']],
  ])('at position %i disables %j', (p, want) => {
    expect(disabled(menu(p))).toEqual(want);
  });

  it('play next takes the entry out and queues a copy; up and down move one step', () => {
    calls.length = 0;
    const items = menu(6);
    for (const label of ['다음에 재생', '위로', '아래로']) items.find((i) => i.label === label)!.run!();
    expect(calls).toEqual(['remove 6', 'next t6', 'move 6>5', 'move 6>8']);
  });

  it('offers skipping a source only with several sources', () => {
    expect(menu(5, false).some((i) => i.label?.includes('건너뛰기'))).toBe(false);
    expect(menu(5).find((i) => i.label === '「A」 건너뛰기')?.icon).toBe('eyeOff');
    expect(menu(5, true, ['PLA']).find((i) => i.label === '「A」 다시 재생')?.icon).toBe('eye');
  });
});

describe('drops', () => {
  it.each<[number, boolean, number | null]>([
    [3, false, null],
    [1, true, null],
    [4, false, 4],
    [4, true, 5],
  ])('over row %i (lower half %s) with the current entry at 3 lands at %s', (p, lower, want) => {
    expect(dropPosition(p, 3, lower)).toBe(want);
  });
});

describe('save as a folder', () => {
  function deps(answers: { place?: string; name?: string | null; deep?: boolean } = {}) {
    const log: string[] = [];
    const added: ClipDraft[][] = [];
    return {
      log,
      added,
      d: {
        pickFolder: async (title: string) => {
          log.push(`pick ${title}`);
          return answers.place;
        },
        ask: async (title: string, value: string) => {
          log.push(`ask ${title}: ${value}`);
          return answers.name === undefined ? 'Saved' : answers.name;
        },
        library: {
          addFolder: (parent: string | null, name: string) => {
            log.push(`folder ${parent} ${name}`);
            return answers.deep ? null : 'F1';
          },
          addItems: (folder: string | null, items: ClipDraft[]) => {
            log.push(`items ${folder}`);
            added.push(items);
          },
        },
        toast: (text: string) => void log.push(`toast ${text}`),
        error: (text: string) => void log.push(`error ${text}`),
        watchUrl: (id: string) => `https://w/${id}`,
        now: new Date(2026, 0, 2, 3, 4),
      },
    };
  }
  const q = { order: [2, 0, 1], tracks: [track(1), track(2), track(1)], title: '' };

  it('saves each video once, in one library edit, and counts videos', async () => {
    const { d, log, added } = deps({ place: '@all' });
    await expect(saveAsFolder(q, d)).resolves.toBe(2);
    expect(log[1]).toBe(`ask 새 폴더 이름: 대기열 — ${new Date(2026, 0, 2, 3, 4).toLocaleString('ko-KR')}`);
    expect(log.slice(2)).toEqual(['folder null Saved', 'items F1', 'toast 2곡을 「Saved」에 저장했습니다']);
    expect(added).toHaveLength(1);
    expect(added[0]!.map((c) => c.videoId)).toEqual([vid(1), vid(2)]);
    expect(added[0]![0]).toEqual({ kind: 'clip', videoId: vid(1), name: 't1', url: `https://w/${vid(1)}`, author: 'c', thumb: 'th' });
  });

  it('stops when the picker or the name is dismissed, and refuses a folder too deep', async () => {
    const none = deps();
    expect(await saveAsFolder(q, none.d)).toBeNull();
    expect(none.log).toHaveLength(1);
    const blank = deps({ place: 'X', name: '  ' });
    expect(await saveAsFolder(q, blank.d)).toBeNull();
    expect(blank.log.some((l) => l.startsWith('folder'))).toBe(false);
    const deep = deps({ place: 'X', deep: true });
    expect(await saveAsFolder(q, deep.d)).toBeNull();
    expect(deep.log.at(-1)).toBe('error 폴더가 너무 깊습니다');
    expect(deep.added).toEqual([]);
  });
});

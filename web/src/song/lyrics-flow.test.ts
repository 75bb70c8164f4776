import { describe, expect, it } from 'vitest';
import { flowTarget, rememberedHeight, type FlowInput } from './lyrics-flow';

// Rows 30 px apart; the list is 600 px high and scrolled so that row k sits at 30k − 300.
const rows = (k: number) => (k >= 0 && k < 20 ? 30 * k - 300 : null);
const LINES = ['a', 'b', '', 'c', 'd', '', '', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'];
const input = (over: Partial<FlowInput>): FlowInput => ({ cur: 8, lines: LINES, flowOn: true, treadmillAt: null, flowHeight: -1, boxHeight: 600, top: rows, ...over });

describe('flowTarget', () => {
  it.each<[string, Partial<FlowInput>, number | null]>([
    ['40 % down by default', {}, -60 - 240],
    ['at the height the user left it', { flowHeight: 100 }, -60 - 100],
    ['off without treadmill mode', { flowOn: false }, null],
    ['nothing before the first line', { cur: -1 }, null],
    ['nothing for a missing row', { cur: 25 }, null],
    // Treadmill mode works even with the setting off, and ignores the remembered height.
    ['treadmill middle', { flowOn: false, treadmillAt: -1, flowHeight: 100 }, -60 - 240],
    // One sung line above: from row 8 up over the blank rows 5 and 6 is row 7, 6 px below the top.
    ['treadmill one line above skips nothing here', { treadmillAt: 1 }, 30 * 7 - 300 - 6],
    ['treadmill one line above skips blank rows', { cur: 7, treadmillAt: 1 }, 30 * 4 - 300 - 6],
    ['treadmill two lines above', { cur: 7, treadmillAt: 2 }, 30 * 3 - 300 - 6],
    ['treadmill stops at the first line', { cur: 3, treadmillAt: 9 }, -300 - 6],
    ['treadmill at the top', { cur: 0, treadmillAt: 0 }, -306],
  ])('%s', (_why, over, want) => {
    expect(flowTarget(input(over))).toBe(want);
  });

  it('leaves a line that is already in place alone', () => {
    expect(flowTarget(input({ top: () => 240.5 }))).toBeNull();
    expect(flowTarget(input({ top: () => 241.5 }))).toBe(1.5);
  });
});

describe('rememberedHeight', () => {
  it.each<[string, number, number | null, number | null]>([
    ['a user scroll keeps the current line where it was left', 1000, 180, 180],
    ['our own scroll is no user scroll', 699, 180, null],
    ['a current line scrolled out of sight is not remembered', 1000, -5, null],
    ['nor one below the list', 1000, 601, null],
    ['nor a missing one', 1000, null, null],
  ])('%s', (_why, now, top, want) => {
    expect(rememberedHeight(now, 700, top, 600)).toBe(want);
  });
});

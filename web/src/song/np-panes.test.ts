import { describe, expect, it } from 'vitest';
import {
  assignPaneTabs,
  clickAction,
  DoneTicks,
  keptViews,
  ownPanes,
  paneCount,
  placeInColumn,
  splitTooNarrow,
  swapTab,
  swipeTarget,
  visiblePanes,
  type Pane,
  type PaneInputs,
  type PaneStore,
} from './np-panes';

const store = (over: Partial<PaneStore> = {}): PaneStore => ({
  npTab: 'lyrics',
  npTab2: 'ai',
  npTab3: 'comments',
  midTab: '',
  npTabLow: 'ai',
  midTabLow: 'comments',
  sideTab: '',
  ...over,
});

const inputs = (over: Partial<PaneInputs> = {}): PaneInputs => ({
  variant: 'column',
  layout: 'expanded',
  deckWidth: 400,
  npSplit: false,
  hideMid: false,
  npCol: true,
  npPanes: 1,
  vidCol: 'np',
  vidPos: 'top',
  midTab: '',
  sideTab: '',
  ...over,
});

describe('assignPaneTabs', () => {
  it.each<[string, Partial<PaneStore>, Pane[], Partial<Record<Pane, string>>]>([
    ['equal settings: the second visible pane falls back to ai', { npTab: 'lyrics', npTab2: 'lyrics' }, [1, 2], { 1: 'lyrics', 2: 'ai' }],
    ['invalid ids are replaced in fallback order', { npTab: 'nope', npTab2: '' }, [1, 2], { 1: 'ai', 2: 'lyrics' }],
    ['visible panes come first whatever their number', { npTab: 'facts', sideTab: 'facts' }, [7, 1], { 7: 'facts', 1: 'ai' }],
    ['hidden panes never take a visible tab but may repeat each other', { npTab: 'ai', npTab2: 'ai', npTab3: 'ai' }, [1], { 1: 'ai', 2: 'lyrics', 3: 'lyrics' }],
    [
      'all reading tabs taken: the first free of the six',
      { npTab: 'ai', npTab2: 'lyrics', npTab3: 'comments', midTab: 'facts', npTabLow: 'facts' },
      [1, 2, 3, 4, 5],
      { 5: 'queue' },
    ],
    [
      'six tabs used: lyrics',
      { npTab: 'ai', npTab2: 'lyrics', npTab3: 'comments', midTab: 'facts', npTabLow: 'queue', midTabLow: 'info', sideTab: 'x' },
      [1, 2, 3, 4, 5, 6, 7],
      { 7: 'lyrics' },
    ],
  ])('%s', (_name, over, visible, want) => {
    const got = assignPaneTabs(store(over), visible);
    expect(got).toMatchObject(want);
  });

  it('does not change the stored settings', () => {
    const s = store({ npTab: 'bad' });
    assignPaneTabs(s, [1]);
    expect(s.npTab).toBe('bad');
  });
});

describe('swapTab and placeInColumn', () => {
  it('exchanges tabs with the visible pane that showed the tab', () => {
    const s = store();
    swapTab(s, [1, 2], 1, 'ai');
    expect([s.npTab, s.npTab2]).toEqual(['ai', 'lyrics']);
  });

  it('leaves hidden panes alone', () => {
    const s = store({ npTab3: 'queue' });
    swapTab(s, [1], 1, 'queue');
    expect([s.npTab, s.npTab3]).toEqual(['queue', 'queue']);
  });

  it('stores the shown tab of the swapping pane, not its invalid setting', () => {
    const s = store({ npTab: 'gone', npTab2: 'lyrics' });
    // pane 1 shows ai (fallback), pane 2 lyrics
    swapTab(s, [1, 2], 1, 'lyrics');
    expect([s.npTab, s.npTab2]).toEqual(['lyrics', 'ai']);
  });

  it.each<[string, Partial<PaneStore>, Pane[], string, Partial<PaneStore>]>([
    ['the column had a tab: the other pane gets it', { npTab: 'facts', midTab: 'queue' }, [1, 4], 'facts', { midTab: 'facts', npTab: 'queue' }],
    ['the column showed its page: first free reading tab', { npTab: 'facts', npTab2: 'ai' }, [1, 2], 'facts', { midTab: 'facts', npTab: 'lyrics', npTab2: 'ai' }],
    ['nothing free: info', { npTab: 'facts', npTab2: 'ai', npTab3: 'lyrics', sideTab: 'comments' }, [1, 2, 3, 7], 'facts', { npTab: 'info' }],
    ['a tab nobody shows moves in alone', { npTab: 'lyrics' }, [1], 'queue', { midTab: 'queue', npTab: 'lyrics' }],
  ])('placeInColumn: %s', (_name, over, visible, tab, want) => {
    const s = store(over);
    placeInColumn(s, visible, 4, tab);
    expect(s).toMatchObject(want);
  });
});

describe('pane counts and visible panes', () => {
  it.each<[string, Partial<PaneInputs>, number, Pane[]]>([
    ['sheet, one pane', { variant: 'sheet', layout: 'compact', deckWidth: 400 }, 1, [1]],
    ['sheet split but too narrow', { variant: 'sheet', layout: 'compact', deckWidth: 600, npSplit: true }, 1, [1]],
    ['sheet split', { variant: 'sheet', layout: 'medium', deckWidth: 900, npSplit: true }, 2, [1, 2]],
    ['column, middle hidden and split: three', { deckWidth: 960, npSplit: true, hideMid: true }, 3, [1, 2, 3]],
    ['column, middle hidden and split, 640 wide: two', { deckWidth: 700, npSplit: true, hideMid: true }, 2, [1, 2]],
    ['column with the video in the middle: lower pane', { vidPos: 'mid' }, 1, [1, 5]],
    ['a zero-width deck still has one pane', { deckWidth: 0 }, 1, [1]],
  ])('%s', (_name, over, count, own) => {
    const p = inputs(over);
    expect(paneCount(p)).toBe(count);
    expect(ownPanes(p)).toEqual(own);
  });

  it.each<[string, Partial<PaneInputs>, Pane[], Pane[]]>([
    ['mid showing its page', { variant: 'mid' }, [], [1]],
    ['mid showing a tab, video low in the middle', { variant: 'mid', midTab: 'facts', vidCol: 'mid', vidPos: 'mid' }, [4, 6], [1, 4, 6]],
    ['mid hidden ignores its tab', { variant: 'mid', midTab: 'facts', hideMid: true }, [], [1]],
    ['side showing a tab, column split in two', { variant: 'side', sideTab: 'queue', npPanes: 2 }, [7], [1, 2, 7]],
    ['no now-playing column', { variant: 'side', sideTab: 'queue', npCol: false }, [7], [7]],
    ['medium layout: the columns show no tabs', { variant: 'side', layout: 'medium', sideTab: 'queue', npCol: false }, [], []],
  ])('%s', (_name, over, own, visible) => {
    const p = inputs(over);
    expect(ownPanes(p)).toEqual(own);
    expect(visiblePanes(p)).toEqual(visible);
  });

  it.each<[Partial<PaneInputs>, boolean]>([
    [{ variant: 'column', deckWidth: 500, npSplit: true }, true],
    [{ variant: 'column', deckWidth: 700, npSplit: true }, false],
    [{ variant: 'column', deckWidth: 700, npSplit: true, hideMid: true }, true],
    [{ variant: 'sheet', layout: 'compact', deckWidth: 400, npSplit: true }, true],
    [{ variant: 'column', deckWidth: 0, npSplit: true }, false],
    [{ variant: 'column', deckWidth: 500, npSplit: false }, false],
    [{ variant: 'mid', deckWidth: 300, npSplit: true }, false],
    [{ variant: 'side', deckWidth: 300, npSplit: true }, false],
  ])('split switched off for lack of room: %j -> %s', (over, off) => {
    expect(splitTooNarrow(inputs(over))).toBe(off);
  });
});

describe('clicks, swipes and the done tick', () => {
  it.each<[boolean, string, string, boolean, string]>([
    [false, 'lyrics', 'lyrics', true, 'menu'],
    [false, 'queue', 'queue', false, 'swap'],
    [false, 'lyrics', 'ai', true, 'swap'],
    [true, 'lyrics', 'lyrics', true, 'swap'],
  ])('treadmill %s, shown %s, clicked %s (menu %s) -> %s', (tm, cur, tab, menu, want) => {
    expect(clickAction(tm, cur, tab, menu)).toBe(want);
  });

  it.each<[string, number, number, string | null]>([
    ['lyrics', -80, 10, 'ai'],
    ['ai', 90, 0, 'lyrics'],
    ['info', -100, 0, null],
    ['lyrics', 100, 0, null],
    ['ai', -60, 0, null],
    ['ai', -100, 70, null],
    ['ai', -100, 60, 'comments'],
  ])('swipe on %s by (%d, %d) -> %s', (cur, dx, dy, want) => {
    expect(swipeTarget(cur, dx, dy)).toBe(want);
  });

  it('ticks only when a run it saw finishes well', () => {
    const t = new DoneTicks();
    expect(t.saw('lyrics', 'ok')).toBe(false); // found finished on first display
    expect(t.saw('facts', 'run')).toBe(false);
    expect(t.saw('facts', 'fail')).toBe(false);
    expect(t.saw('facts', 'run')).toBe(false);
    expect(t.saw('facts', 'ok')).toBe(true);
    expect(t.saw('facts', 'ok')).toBe(false);
  });
});

describe('views a pane keeps mounted', () => {
  it.each([
    [[], 'lyrics', [], ['lyrics']],
    [['lyrics', 'comments'], 'facts', [], ['lyrics', 'comments', 'facts']],
    [['lyrics', 'comments', 'facts'], 'lyrics', [], ['lyrics', 'comments', 'facts']],
    // Comments went to another pane: this pane's hidden copy goes, the other pane mounts its own.
    [['lyrics', 'comments', 'facts'], 'facts', ['comments'], ['lyrics', 'facts']],
    // The current tab stays even when another pane is said to show it.
    [['lyrics'], 'lyrics', ['lyrics'], ['lyrics']],
  ])('kept %j showing %s with %j shown elsewhere keeps %j', (kept, current, elsewhere, want) => {
    expect(keptViews(kept, current, (t) => elsewhere.includes(t))).toEqual(want);
  });
});

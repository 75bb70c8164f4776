import { describe, expect, it, vi } from 'vitest';
import { formatDuration } from '../shell/format';
import { clipItem, GripTaps, moreMenuItems, runnerAt, snapFraction, statsLine, yearText, type MoreContext } from './np-stage';

describe('video height grip', () => {
  it.each([
    [0.15, 0],
    [0.179, 0],
    [0.18, 0.18],
    [0.45, 0.5],
    [0.55, 0.5],
    [0.43, 0.43],
    [0.95, 1],
    [0.94, 0.94],
  ])('a drag ending at %f rests at %f', (v, want) => {
    expect(snapFraction(v)).toBe(want);
  });

  it('a double tap goes to full height and the next one back to the partial height', () => {
    const t = new GripTaps();
    expect(t.tap(1000, 0.4)).toBeNull();
    expect(t.tap(1200, 0.4)).toBe(1);
    expect(t.tap(3000, 1)).toBeNull();
    expect(t.tap(3300, 1)).toBe(0.4);
  });

  it('taps further apart than 350 ms are two single taps; full height goes back to 0.5 when nothing partial was seen', () => {
    const t = new GripTaps();
    expect(t.tap(0, 1)).toBeNull();
    expect(t.tap(400, 1)).toBeNull();
    expect(t.tap(700, 1)).toBe(0.5);
    expect(t.restore()).toBe(0.5);
    t.remembered = 0;
    expect(t.restore()).toBe(1);
  });
});

describe('identity statistics', () => {
  const count = (v: string) => `#${v}`;
  it.each([
    ['2021-03-04', '2021년'],
    ['2021년 3월 4일', '2021년'],
    ['3 years ago', '3 years ago'],
    ['20210', '20210'],
  ])('published %s reads %s', (p, want) => {
    expect(yearText(p)).toBe(want);
  });
  it.each([
    ['12', '3', '2020-01-01', '· 조회 #12 · 👍 #3 · 2020년'],
    ['', '3', '', '· 👍 #3'],
    ['', '', '2020-01-01', ''],
  ])('views %s likes %s published %s', (v, l, p, want) => {
    expect(statsLine(v, l, p, count)).toBe(want);
  });
});

describe('more menu', () => {
  const ctx = (over: Partial<MoreContext> = {}): MoreContext => ({
    sheet: true,
    expanded: false,
    android: false,
    readingShown: true,
    deckWidth: 400,
    visual: 'video',
    cellArt: false,
    textScaleHint: '100%',
    treadmill: false,
    transColorLabel: '잉크',
    npSplit: false,
    vidCol: 'np',
    vidPos: 'top',
    focusRead: false,
    mainMenuLabel: '가사 설정',
    clip: clipItem(null, '', () => {}, () => {}),
    act: {
      visual: vi.fn(),
      cellArt: vi.fn(),
      textMinus: vi.fn(),
      textPlus: vi.fn(),
      zoomMenu: vi.fn(),
      treadmill: vi.fn(),
      transColors: vi.fn(),
      split: vi.fn(),
      moveVideo: vi.fn(),
      focus: vi.fn(),
      mainMenu: vi.fn(),
      copyLink: vi.fn(),
      openSite: vi.fn(),
      stop: vi.fn(),
    },
    ...over,
  });
  const labels = (c: MoreContext) => moreMenuItems(c).map((i) => (i.sep ? '—' : i.label));

  it.each<[string, Partial<MoreContext>, (string | undefined)[]]>([
    [
      'sheet with a reading tab',
      {},
      ['화면', '—', '전체 글자 Zoom Level', '런닝머신 모드 — 멀리서 보고 크게 누르기', '번역 글자색', '집중 읽기 — 글만 전체 화면', '가사 설정', '—', '이 곡만 따로 저장…', '링크 복사', 'YouTube 에서 열기', '정지'],
    ],
    ['sheet on the queue tab', { readingShown: false, mainMenuLabel: undefined }, ['화면', '런닝머신 모드 — 멀리서 보고 크게 누르기', '—', '이 곡만 따로 저장…', '링크 복사', 'YouTube 에서 열기', '정지']],
    [
      'wide column in the expanded layout',
      { sheet: false, expanded: true, deckWidth: 700 },
      ['화면', '번역 글자색', '화면 나누기 — 탭 하나 더 나란히', '영상 위치', '가사 설정', '—', '이 곡만 따로 저장…', '링크 복사', 'YouTube 에서 열기', '정지'],
    ],
    ['android host', { android: true, readingShown: false, mainMenuLabel: undefined }, ['화면', '모바일 데이터에서는 앨범아트로 (데이터 절약)', '런닝머신 모드 — 멀리서 보고 크게 누르기', '—', '이 곡만 따로 저장…', '링크 복사', 'YouTube 에서 열기', '정지']],
  ])('%s', (_name, over, want) => {
    expect(labels(ctx(over))).toEqual(want);
  });

  it('the video place reads col:pos and picking one moves the video', () => {
    const c = ctx({ sheet: false, expanded: true, vidCol: 'np', vidPos: 'top' });
    const seg = moreMenuItems(c).find((i) => i.label === '영상 위치')!;
    expect(seg.value).toBe('np:top');
    seg.pick!('mid:bottom');
    expect(c.act.moveVideo).toHaveBeenCalledWith('mid', 'bottom');
  });

  it('the clip row says where a saved clip sits', () => {
    const save = vi.fn();
    const unsave = vi.fn();
    expect(clipItem({ id: 'n1', path: ['음악', '여름'] }, '', save, unsave)).toMatchObject({ label: '따로 저장됨 — 라이브러리에서 빼기', hint: '여름', run: unsave });
    expect(clipItem({ id: 'n1', path: [] }, '', save, unsave).hint).toBe('맨 위');
    expect(clipItem(null, '드라이브', save, unsave)).toMatchObject({ label: '이 곡만 따로 저장…', hint: '「드라이브」에 있음', run: save });
    expect(clipItem(null, '', save, unsave).hint).toBeUndefined();
  });
});

describe('treadmill progress runner', () => {
  it.each([
    [0, 200, 0, false, '-3:20'],
    [144, 200, 72, false, '-0:56'],
    [145, 200, 72.5, true, '-0:55'],
    [250, 200, 100, true, '-0:00'],
    [-5, 200, 0, false, '-3:20'],
    [30, 0, 0, false, ''],
    [30, Number.NaN, 0, false, ''],
  ])('at %f of %f s the runner stands at %f %% (turned %s) with %s left', (time, duration, pct, flip, left) => {
    expect(runnerAt(time, duration, formatDuration)).toEqual({ pct, flip, left });
  });
});

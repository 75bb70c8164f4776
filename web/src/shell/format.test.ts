import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  fillTemplate,
  formatCount,
  formatDateLabel,
  formatDuration,
  formatNumber,
  newId,
  parseCount,
  parseDateText,
} from './format';

const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [7325, '2:02:05'],
    [-5, '0:00'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
  ])('%s s reads %s', (s, want) => expect(formatDuration(s)).toBe(want));
});

describe('parseCount', () => {
  it.each<[string | undefined, number]>([
    ['1.2M', 1_200_000],
    ['3만', 30_000],
    ['2.5천', 2_500],
    ['1,234 views', 1_234],
    ['조회수 1.5억회', 150_000_000],
    ['12K', 12_000],
    ['4 b', 4_000_000_000],
    ['1.2.3', 1.2],
    ['조회수 없음', NaN],
    ['', NaN],
    [undefined, NaN],
  ])('%s reads %s', (text, want) => expect(parseCount(text)).toBe(want));
});

describe.each(['Asia/Seoul', 'America/Los_Angeles'])('dates in %s', (zone) => {
  const saved = env.TZ;
  beforeAll(() => {
    env.TZ = zone;
  });
  afterAll(() => {
    env.TZ = saved;
  });

  // Half an hour after local midnight, so a day taken in UTC instead of local time shows.
  const now = () => new Date(2026, 11, 14, 0, 30).getTime();
  const day = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();
  const DAY = 86_400_000;

  it('runs under the pinned zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
  });

  it.each<[string, (n: number) => number]>([
    ['3 days ago', (n) => n - 3 * DAY],
    ['2시간 전', (n) => n - 2 * 3_600_000],
    ['어제', (n) => n - DAY],
    ['Today', (n) => n],
    ['방금 전', (n) => n],
    ['Streamed 5 minutes ago', (n) => n - 5 * 60_000],
    ['10 s ago', (n) => n - 10_000],
    ['30초 전', (n) => n - 30_000],
    ['1 hr ago', (n) => n - 3_600_000],
    ['2 wk ago', (n) => n - 14 * DAY],
    ['2주 전', (n) => n - 14 * DAY],
    ['3 months ago', (n) => n - 90 * DAY],
    ['3달 전', (n) => n - 90 * DAY],
    ['1 year ago', (n) => n - 365 * DAY],
    ['1년 전', (n) => n - 365 * DAY],
    ['2009. 10. 25.', () => day(2009, 10, 25)],
    ['2024-3-5', () => day(2024, 3, 5)],
    ['2024년 3월 5일', () => day(2024, 3, 5)],
    ['2024-03-05T10:00:00Z', () => day(2024, 3, 5)],
    ['Premiered Mar 5, 2024', () => day(2024, 3, 5)],
    ['Last updated on Sept 30, 2023', () => day(2023, 9, 30)],
    ['Updated: 5 March 2024', () => day(2024, 3, 5)],
    ['march 5 2024', () => day(2024, 3, 5)],
  ])('parseDateText of %s', (text, want) => {
    expect(parseDateText(text, now())).toBe(want(now()));
  });

  it.each(['', '   ', 'next week', '3 lightyears ago', 'Mar 40, 2024', 'Feb 30, 2024', 'Smarch 5, 2024', '2024. 13. 5.', 'No views'])(
    'parseDateText of %j reads no date',
    (text) => expect(parseDateText(text, now())).toBeNaN(),
  );

  it.each([
    ['3 years ago', '2023년'],
    ['5개월 전', '2026. 07.'],
    ['2일 전 (수정됨)', '2026. 12. 12. (수정됨)'],
    ['2 days ago (edited)', '2026. 12. 12. (수정됨)'],
    ['2009. 10. 25.', '2009. 10. 25.'],
    ['Premiered Mar 5, 2024', '2024. 03. 05.'],
    ['어제', '2026. 12. 13.'],
    ['not a date', 'not a date'],
    ['', ''],
  ])('formatDateLabel of %j is %j', (text, want) => {
    expect(formatDateLabel(text, now())).toBe(want);
  });
});

describe('formatNumber', () => {
  it.each<[number | string, string]>([
    [1234567, '1,234,567'],
    [1234.6, '1,235'],
    ['12345회', '12,345'],
    ['1,234 views', '1,234'],
    ['98765432109876543210', '98,765,432,109,876,543,210'],
    ['1.2M views', '120만'],
    [NaN, ''],
    ['no views', ''],
  ])('%j reads %j', (v, want) => expect(formatNumber(v)).toBe(want));
});

describe('formatCount', () => {
  it.each<[number | string, string]>([
    [9999, '9,999'],
    [12345, '1만'],
    [15000, '2만'],
    [12345678, '1,235만'],
    [99999999, '10,000만'],
    [100_000_000, '1억'],
    [123456789, '1.2억'],
    [199999999, '2억'],
    [1_500_000_000, '15억'],
    ['3.4M views', '340만'],
    [-1, ''],
    ['', ''],
  ])('%j reads %j', (v, want) => expect(formatCount(v)).toBe(want));
});

describe('fillTemplate', () => {
  it.each<[string, Record<string, string | null | undefined>, string]>([
    ['{artist} - {title}', { artist: 'IU' }, 'IU - {title}'],
    ['{artist} {title} live', { artist: 'IU', title: 'Love wins all' }, 'IU Love wins all live'],
    ['{a}{a} {b_2}', { a: 'x', b_2: '' }, 'xx '],
    ['{artist}', { artist: '{title}', title: 'no' }, '{title}'],
    ['{ artist } {}', { artist: 'IU' }, '{ artist } {}'],
    ['{toString}', {}, '{toString}'],
    ['{lyrics}', { lyrics: undefined }, ''],
  ])('%j with %j gives %j', (tpl, values, want) => expect(fillTemplate(tpl, values)).toBe(want));
});

describe('newId', () => {
  it('never repeats, with or without the platform UUID', () => {
    const ids = new Set(Array.from({ length: 500 }, newId));
    expect(ids.size).toBe(500);

    const real = globalThis.crypto;
    Object.defineProperty(globalThis, 'crypto', { value: {}, configurable: true });
    try {
      const fallback = new Set(Array.from({ length: 500 }, newId));
      expect(fallback.size).toBe(500);
      for (const id of fallback) expect(id).toMatch(/^id-[0-9a-z]+$/);
    } finally {
      Object.defineProperty(globalThis, 'crypto', { value: real, configurable: true });
    }
  });
});

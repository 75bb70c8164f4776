import { describe, expect, it } from 'vitest';
import { MAX_AHEAD_S, ReportClock } from './lyrics-clock';

// Steps of [reported time, playing, ms on the page's clock, position wanted].
type Step = [number, boolean, number, number];

describe('ReportClock', () => {
  it.each<[string, Step[]]>([
    [
      'runs on from each report while playing',
      [
        [10, true, 1000, 10],
        [10, true, 1100, 10.1],
        [10, true, 1240, 10.24],
        [10.25, true, 1252, 10.25],
        [10.25, true, 1300, 10.298],
      ],
    ],
    ['stands still while paused', [[10, false, 1000, 10], [10, false, 1900, 10]]],
    [
      'a pause holds the player\'s time, and playing again runs from there',
      [
        [10, true, 1000, 10],
        [10, true, 1200, 10.2],
        [10.1, false, 1210, 10.1],
        [10.1, false, 3000, 10.1],
        [10.1, true, 3000, 10.1],
        [10.1, true, 3100, 10.2],
      ],
    ],
    [
      'a seek starts again from its target, backwards too',
      [
        [10, true, 1000, 10],
        [10, true, 1200, 10.2],
        [4, true, 1210, 4],
        [4, true, 1260, 4.05],
      ],
    ],
    [
      'a report just behind the running position does not take it back',
      [
        [10, true, 1000, 10],
        [10, true, 1270, 10.27],
        [10.25, true, 1272, 10.27],
        [10.25, true, 1300, 10.298],
      ],
    ],
    [
      `without reports it runs at most ${MAX_AHEAD_S} s ahead`,
      [
        [10, true, 1000, 10],
        [10, true, 1400, 10.4],
        [10, true, 5000, 10 + MAX_AHEAD_S],
      ],
    ],
  ])('%s', (_why, steps) => {
    const c = new ReportClock();
    for (const [time, playing, now, want] of steps) expect(c.read(time, playing, now), `${time} ${playing} at ${now}`).toBeCloseTo(want, 6);
  });
});

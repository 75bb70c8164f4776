import { describe, expect, it } from 'vitest';
import { SeekDrag, artistLine, fillPercent, lineCount, muteTarget, stepSeek, stopEnabled, timeAt } from './player-controls';

describe('seek step stepper', () => {
  it.each<[number, 1 | -1, number]>([
    [10, 1, 15],
    [10, -1, 5],
    [12, 1, 15],
    [12, -1, 10],
    [120, 1, 120],
    [5, -1, 5],
    [7, -1, 5],
    [200, 1, 120],
    [200, -1, 90],
    [1, 1, 5],
    [1, -1, 5],
    [45, 1, 60],
  ])('from %s, %s gives %s', (v, dir, want) => {
    expect(stepSeek(v, dir)).toBe(want);
  });
});

describe('seek bar', () => {
  it('maps pointer positions into the duration, clamped', () => {
    expect(timeAt(150, 100, 200, 300)).toBe(75);
    expect(timeAt(20, 100, 200, 300)).toBe(0);
    expect(timeAt(900, 100, 200, 300)).toBe(300);
    expect(timeAt(150, 100, 200, 0)).toBe(0);
    expect(fillPercent(150, 100)).toBe(100);
    expect(fillPercent(10, 0)).toBe(0);
  });

  it('a drag that ends outside the bar still seeks; a cancelled one never does', () => {
    const seeks: number[] = [];
    const d = new SeekDrag((t) => seeks.push(t));
    expect(d.down(timeAt(150, 100, 200, 300), 300)).toBe(true);
    d.move(timeAt(260, 100, 200, 300));
    expect([d.dragging, d.time, seeks]).toEqual([true, 240, []]);
    // Released far right of the bar: the captured pointer still reports it.
    d.up(timeAt(2000, 100, 200, 300));
    expect([d.dragging, seeks]).toEqual([false, [300]]);

    d.down(30, 300);
    d.move(40);
    d.cancel();
    d.up(50);
    expect(seeks).toEqual([300]);
  });

  it('ignores presses without a duration', () => {
    const seeks: number[] = [];
    const d = new SeekDrag((t) => seeks.push(t));
    expect(d.down(0, 0)).toBe(false);
    d.up(10);
    expect(seeks).toEqual([]);
  });
});

describe('buttons', () => {
  it.each<[boolean, boolean, number, boolean]>([
    [true, false, 0, false],
    [true, false, 12, true],
    [true, true, 0, true],
    [false, false, 12, false],
  ])('stop with an entry %s, playing %s at %s s: %s', (entry, playing, time, want) => {
    expect(stopEnabled(entry, playing, time)).toBe(want);
  });

  it('mute at 0 gives 70, not the volume before muting', () => {
    expect(muteTarget(35)).toBe(0);
    expect(muteTarget(0)).toBe(70);
  });

  it('counts title lines', () => {
    expect(lineCount(40, 20)).toBe(2);
    expect(lineCount(5, 20)).toBe(1);
    expect(lineCount(36, NaN)).toBe(2);
  });
});

describe('artistLine', () => {
  it.each<[string, string, string, string]>([
    ['Ed Sheeran', 'Shape of You', 'Ed Sheeran - Shape of You (Official Video)', 'Ed Sheeran'],
    ['Ed Sheeran', 'Shape of You', 'ed sheeran', 'Ed Sheeran'],
    ['Ed Sheeran', 'Shape of You', 'Road Trip', 'Ed Sheeran · Road Trip'],
    ['', 'Lantern', 'Road Trip', 'Road Trip'],
    ['Mirelle', 'Lantern', '', 'Mirelle'],
    ['Mirelle', '', 'Mirelle Live', 'Mirelle · Mirelle Live'],
  ])('%s / %s / %s', (artist, title, queue, want) => {
    expect(artistLine(artist, title, queue)).toBe(want);
  });
});

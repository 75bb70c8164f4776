import { describe, expect, it } from 'vitest';
import { barBounds, barPlace, clampPlace, GripGesture, keyMove, titleBand, toFractions, type BarBounds } from './bar-place';

const bar = { w: 300, h: 40 };
// A pane from x 100 to 500 and y 200 to 800, in a column whose top is at 150.
const pane = { left: 100, right: 500, top: 200, bottom: 800 };
const column = { left: 100, right: 500, top: 150, bottom: 800 };

describe('auto-scroll bar placement', () => {
  it('only the macOS expanded window has a title band, over the now-playing column and the main page', () => {
    const rows: [string, string, 'np' | 'main' | 'tree' | 'parent', number][] = [
      ['macos', 'expanded', 'np', 28],
      ['macos', 'expanded', 'main', 28],
      ['macos', 'expanded', 'tree', 0],
      ['macos', 'medium', 'np', 0],
      ['linux', 'expanded', 'np', 0],
      ['windows', 'expanded', 'main', 0],
    ];
    for (const [platform, layout, kind, band] of rows) expect(titleBand(platform, layout, kind), `${platform} ${layout} ${kind}`).toBe(band);
  });

  it('sits at the bottom right by default, above the lift; in the band when there is one', () => {
    const b = barBounds(pane, column, 0);
    expect(b.top).toBe(150);
    expect(barPlace(b, bar, 0, null)).toEqual({ x: 500 - 300 - 10, y: 800 - 12 - 40 });
    expect(barPlace(b, bar, 60, null)).toEqual({ x: 190, y: 800 - 60 - 12 - 40 });
    const banded = barBounds(pane, column, 28);
    expect(barPlace(banded, { w: 300, h: 20 }, 0, null)).toEqual({ x: 190, y: 150 + 4 });
    // A bar taller than the band is centred on it, yet never above the window.
    expect(barPlace(barBounds(pane, { ...column, top: 0 }, 28), bar, 0, null).y).toBe(0);
  });

  it('saved fractions place the bar within its room and come back from a place unchanged', () => {
    const b = barBounds(pane, column, 0);
    // Room: x 400 - 300 - 12 = 88, y 650 - 40 - 12 = 598.
    expect(barPlace(b, bar, 0, { x: 0, y: 0 })).toEqual({ x: 106, y: 156 });
    expect(barPlace(b, bar, 0, { x: 1, y: 1 })).toEqual({ x: 194, y: 754 });
    const p = barPlace(b, bar, 0, { x: 0.25, y: 0.5 });
    expect(toFractions(b, bar, 0, p)).toEqual({ x: 0.25, y: 0.5 });
  });

  it('a drag is kept inside the room, and a bar wider than its pane saves 0 across', () => {
    const b = barBounds(pane, column, 0);
    expect(clampPlace(b, bar, 0, { x: -50, y: -50 })).toEqual({ x: 106, y: 156 });
    expect(clampPlace(b, bar, 0, { x: 900, y: 2000 })).toEqual({ x: 194, y: 754 });
    const narrow: BarBounds = { ...b, right: 300 };
    expect(clampPlace(narrow, bar, 0, { x: 500, y: 300 }).x).toBe(106);
    expect(toFractions(narrow, bar, 0, { x: 106, y: 300 }).x).toBe(0);
    expect(toFractions(b, bar, 0, { x: 90, y: 100 })).toEqual({ x: 0, y: 0 });
  });

  it('with a band the bar may be dragged up into it', () => {
    const b = barBounds(pane, { ...column, top: 150 }, 28);
    expect(clampPlace(b, { w: 300, h: 20 }, 0, { x: 120, y: 0 }).y).toBe(154);
  });

  it('arrow keys move by 12 px (40 with Shift) from the shown place; Home resets; other keys do nothing', () => {
    const b = barBounds(pane, column, 0);
    const at = toFractions(b, bar, 0, { x: 150, y: 400 });
    const left = keyMove('ArrowLeft', false, b, bar, 0, at)!;
    expect(barPlace(b, bar, 0, left).x).toBeCloseTo(138);
    const up = keyMove('ArrowUp', true, b, bar, 0, at)!;
    expect(barPlace(b, bar, 0, up).y).toBeCloseTo(360);
    // From the default place (bottom right), right is already at the edge.
    const right = keyMove('ArrowRight', false, b, bar, 0, null)!;
    expect(right.x).toBe(1);
    expect(keyMove('Home', false, b, bar, 0, at)).toBeNull();
    expect(keyMove('Enter', false, b, bar, 0, at)).toBeUndefined();
  });
});

describe('grip gesture', () => {
  it('follows the pointer only after 4 px, keeping the grab offset', () => {
    const g = new GripGesture();
    g.down({ x: 200, y: 300 }, { x: 190, y: 290 });
    expect(g.move({ x: 202, y: 302 })).toBeNull();
    expect(g.move({ x: 210, y: 300 })).toEqual({ x: 200, y: 290 });
    expect(g.move({ x: 201, y: 300 })).toEqual({ x: 191, y: 290 });
    expect(g.up(1000)).toBe('drag');
  });

  it('two taps within 350 ms are a double tap; a drag or a slow second tap is not', () => {
    const g = new GripGesture();
    const tap = (t: number) => {
      g.down({ x: 0, y: 0 }, { x: 0, y: 0 });
      return g.up(t);
    };
    expect(tap(1000)).toBe('tap');
    expect(tap(1300)).toBe('double');
    expect(tap(1400)).toBe('tap');
    expect(tap(1800)).toBe('tap');
    g.down({ x: 0, y: 0 }, { x: 0, y: 0 });
    g.move({ x: 20, y: 0 });
    expect(g.up(1900)).toBe('drag');
    expect(tap(2000)).toBe('tap');
    expect(g.up(2100)).toBeNull();
  });
});

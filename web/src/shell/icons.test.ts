import { describe, expect, it } from 'vitest';
import { drawnShapes, icons, numeral } from './icons';

const NAMES = `play pause stop next prev back10 fwd10 shuffle repeat repeat1 volume mute chevronDown chevronRight
chevronLeft chevronUp more close search library folder folderPlus list queue minus plus link settings star starFill
bookmark bookmarkFill external copy trash edit refresh sync sparkle mic lyrics comment info bulb video image autoscroll
music clock grid sort download upload send pin run split columns colsEqual panelLeft panelMid panelRight expand globe
check alert drag queueNext eye eyeOff translate`.split(/\s+/);

describe('icon set', () => {
  it('draws exactly the 71 named icons, each with well-formed path data', () => {
    expect(NAMES).toHaveLength(71);
    expect(Object.keys(icons).sort()).toEqual([...NAMES].sort());
    for (const [name, shapes] of Object.entries(icons)) {
      expect(shapes.length, name).toBeGreaterThan(0);
      for (const s of shapes) {
        expect(s.d, name).toMatch(/^M[-\d.]/);
        expect(s.d, name).not.toMatch(/NaN|undefined/);
      }
    }
  });

  it('shades only the three panel icons and strokes 1.6 / 2.2 where drawn so', () => {
    const shaded = Object.entries(icons).filter(([, s]) => s.some((x) => x.paint === 'shade')).map(([n]) => n);
    expect(shaded.sort()).toEqual(['panelLeft', 'panelMid', 'panelRight']);
    expect(icons.colsEqual!.every((s) => s.sw === 1.6)).toBe(true);
    expect(icons.repeat1!.at(-1)!.sw).toBe(2.2);
  });

  it('draws each stroke width as one path holding every stroked shape, fills and shades as they are', () => {
    let drawnCount = 0;
    for (const [name, shapes] of Object.entries(icons)) {
      const out = drawnShapes(name);
      drawnCount += out.length;
      expect(out.filter((s) => s.paint), name).toEqual(shapes.filter((s) => s.paint));
      const widths = new Set(shapes.filter((s) => !s.paint).map((s) => s.sw));
      expect(out.filter((s) => !s.paint).map((s) => s.sw).sort(), name).toEqual([...widths].sort());
      for (const sw of widths) {
        const joined = out.find((s) => !s.paint && s.sw === sw)!.d;
        expect(joined, name).toBe(shapes.filter((s) => !s.paint && s.sw === sw).map((s) => s.d).join(''));
      }
      expect(drawnShapes(name), name).toBe(out);
    }
    expect(drawnCount).toBeLessThan(Object.values(icons).flat().length);
    expect(drawnShapes('no such icon')).toEqual([]);
  });

  it('the seek numeral: default, replaced, stripped and shrunk from three characters', () => {
    expect(numeral(undefined)).toEqual({ text: '10', size: 10 });
    expect(numeral('5')).toEqual({ text: '5', size: 10 });
    expect(numeral('120')).toEqual({ text: '120', size: 7.4 });
    expect(numeral('<b>&')).toEqual({ text: 'b>', size: 10 });
  });
});

import { describe, expect, it, vi } from 'vitest';
import { TEXT_FAMILY, preloadTextFaces } from './text-faces';

// A plain function, not a spy: a spy watches the promises it returns, which would handle the
// rejection the test must see left unhandled or not.
type Fake = { family: string; name: string; loads: number; load: () => Promise<void> };
const face = (family: string, name: string, fails = false): Fake => {
  const f: Fake = {
    family,
    name,
    loads: 0,
    load: () => {
      f.loads++;
      return fails ? Promise.reject(new Error('network')) : Promise.resolve();
    },
  };
  return f;
};
const asFaces = (fakes: Fake[]) => fakes as unknown as FontFace[];

describe('preloadTextFaces', () => {
  it('loads the last slices of the text face only, in any quoting of its name', async () => {
    const faces = [
      face(TEXT_FAMILY, 'rare'),
      face('"Other Face"', 'other'),
      face(`"${TEXT_FAMILY}"`, 'common 1'),
      face(`'${TEXT_FAMILY}'`, 'common 2'),
      face('Other Face', 'other last'),
      face(TEXT_FAMILY, 'latin', true),
    ];
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    expect(preloadTextFaces(asFaces(faces), TEXT_FAMILY, 3)).toBe(3);
    await new Promise((r) => setTimeout(r, 0));
    process.off('unhandledRejection', unhandled);
    expect(faces.filter((f) => f.loads > 0).map((f) => f.name)).toEqual(['common 1', 'common 2', 'latin']);
    // A slice that fails stays for the usual load later; nothing surfaces.
    expect(unhandled).not.toHaveBeenCalled();
  });

  it('does nothing where the page has no font set', () => {
    expect(preloadTextFaces(undefined)).toBe(0);
    expect(preloadTextFaces(asFaces([]))).toBe(0);
  });
});

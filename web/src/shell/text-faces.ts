// The text face comes in many small files, each a slice of the characters by how often they are
// used. A file is fetched only once laid-out text needs it, and the first screen's Korean needs
// a dozen of them at once: fetched and unpacked there, they held up its first frame, and the
// text was drawn in another face until they came. Asked for at start instead, they come while
// the boot waits on its stores.

export const TEXT_FAMILY = 'Pretendard Variable';

/**
 * The slices of the most used characters, in the face's own files: the package lists them
 * from the rarest to the commonest, and the last ones hold basic Latin and about the thousand
 * commonest Hangul syllables (the first screen's texts and most names).
 */
export const COMMON_SLICES = 12;

/** Starts loading the commonest slices of the text face; never throws or rejects. */
export function preloadTextFaces(fonts: Iterable<FontFace> | undefined, family = TEXT_FAMILY, count = COMMON_SLICES): number {
  if (!fonts) return 0;
  const named = (f: FontFace) => f.family.replace(/^["']|["']$/g, '') === family;
  const faces = [...fonts].filter(named).slice(-count);
  for (const face of faces) {
    // A slice that fails to load is fetched again, as usual, when text needs it.
    face.load().catch(() => {});
  }
  return faces.length;
}

// A short stable fingerprint of a text for cache keys (the AI answer cache and the translation
// cache share it, so both files stay readable by either): FNV-1a 32-bit over the UTF-16 code
// units, written in base 36.

const OFFSET = 2166136261;
const PRIME = 16777619;

export function hash36(text: string): string {
  let h = OFFSET;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, PRIME) >>> 0;
  }
  return (h >>> 0).toString(36);
}

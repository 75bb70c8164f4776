// Telling video and playlist links of the video site from plain words in a text, and
// unwrapping the program's own "quillora:" links.

import { isVideoSiteHost, parsePlaylistId, parseVideoId } from '../library/link';

export type ClassifiedLink =
  | { kind: 'video'; videoId: string; listId: string; url: string }
  | { kind: 'playlist'; listId: string; url: string }
  | { kind: 'text'; query: string };

const SCHEME = /^quillora:/i;
// An address: http(s)://, then anything but white space, angle brackets, quotes and 「」.
const ADDRESS = /https?:\/\/[^\s<>"'「」]+/gi;
const ADDRESS_RUN = /https?:\/\/\S*/gi;

/** The text inside a "quillora:" link (its `url` and `text` parameters), or the text itself. */
export function unwrapSchemeUrl(text: string): string {
  const t = text.trim();
  if (!SCHEME.test(t)) return t;
  let u: URL;
  try {
    u = new URL(t);
  } catch {
    return '';
  }
  return [u.searchParams.get('url'), u.searchParams.get('text')]
    .filter((v): v is string => v !== null && v.trim() !== '')
    .join('\n');
}

const ordinaryList = (id: string) => (id.startsWith('RD') || id.startsWith('UU') ? '' : id);

/** A video link, a playlist link, words to search for, or nothing. */
export function classifyLink(text: string): ClassifiedLink | null {
  const t = unwrapSchemeUrl(text);
  if (!t.trim()) return null;
  for (const m of t.matchAll(ADDRESS)) {
    let u: URL;
    try {
      u = new URL(m[0]);
    } catch {
      continue;
    }
    if (!isVideoSiteHost(u.hostname)) continue;
    const url = u.toString();
    const videoId = parseVideoId(url);
    const listId = ordinaryList(parsePlaylistId(url));
    if (videoId) return { kind: 'video', videoId, listId, url };
    if (listId) return { kind: 'playlist', listId, url };
  }
  const words = t.replace(ADDRESS_RUN, ' ').replace(/\s+/g, ' ').trim();
  return words ? { kind: 'text', query: words.slice(0, 200) } : null;
}

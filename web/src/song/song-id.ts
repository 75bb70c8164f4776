// Which song a video is: artist and title out of the video's title, channel and description
// (and the names of the folders and playlists it was filed under), and the chapter list of
// its description. Pure text functions that never fail: a rule that does not apply falls
// back to the trimmed input.

export interface SongIdentity {
  artist: string;
  title: string;
}

export interface Chapter {
  /** Whole seconds from the beginning of the video. */
  start: number;
  title: string;
}

/** A whole part that is only a track number: «01», «A1», «1-05», «Track 3», «No. 12». */
export const TRACK_NUMBER = /^(?:(?:track|trk|no\.?)\s*)?(?:\d{1,2}[-.])?[A-Da-d]?\d{1,3}\.?$/i;

const LEADING_TRACK_NUMBERS = /^\s*(?:[A-Da-d]?\d{1,3}\s*[-–.)_]\s*)+/;

/** The whole content of a bracket that names a version or a decoration. */
export const VERSION_TAG =
  /^(?:\d{4}\s+)?(?:remaster(?:ed)?|re-?master(?:ed)?|\d{4}\s*remaster(?:ed)?|mono|stereo|live(?:\s+.*)?|single(?:\s+(?:version|edit|mix))?|album\s+version|radio\s+(?:edit|version|mix)|extended(?:\s+(?:version|mix))?|edit|deluxe(?:\s+edition)?|expanded(?:\s+edition)?|reissue|bonus(?:\s+track)?|(?:\d+(?:th|st|nd|rd)\s+)?anniversary(?:\s+edition)?|explicit|clean|instrumental|acoustic|demo|re-?recorded(?:\s+\d{4})?|official(?:\s+(?:[\w ]*?\s)?(?:video|audio|visuali[sz]er))?|from\s+.+|.+\s+release|lyric\s+video|visuali[sz]er|digital\s+remaster|\d{4}\s+version|version|remix|mix|take\s+\d+|alt(?:ernate)?(?:\s+(?:take|version|mix))?|edition|feat\.?.*|ft\.?.*|featuring.*|with\s+.+|(?:uploaded\s+|prod(?:uced)?\.?\s+|cover(?:ed)?\s+)?by\s+.+|.*\b(?:version|mix)|.*['’]\d{2}|\d{1,2}[-./]\d{1,2}[-./]\d{2,4})\s*$/i;

/**
 * Words of a bracket that only decorates the video. Words are split at dots, so the short
 * form of "version" is listed as "ver".
 */
export const NOISE_WORDS: ReadonlySet<string> = new Set([
  'official',
  'music',
  'video',
  'videos',
  'audio',
  'lyric',
  'lyrics',
  'visualizer',
  'visualiser',
  'hd',
  'hq',
  'uhd',
  '4k',
  '8k',
  '1080p',
  '720p',
  '2160p',
  '60fps',
  'remaster',
  'remastered',
  'mv',
  'm/v',
  'with',
  'clip',
  'videoclip',
  'version',
  'promo',
  'full',
  'high',
  'quality',
  '공식',
  '뮤직비디오',
  '뮤비',
  '가사',
  '음원',
  '고화질',
  'ver',
]);

/** At least one word of a noise tag must be one of these (lower-case words). */
export const NOISE_CORE = /^(?:official|video|audio|lyrics?|visuali[sz]er|hd|hq|uhd|[48]k|\d{3,4}p|60fps|remaster(?:ed)?|mv|m\/v|공식|뮤직비디오|뮤비|가사|고화질)$/;

const TRAILING_BRACKET = /\s*[([]([^()[\]]*)[)\]]\s*$/;
const TRAILING_WITH_LYRICS = /\s+(?:with|w\/)\s+lyrics(?:\s+(?:in|on)\s+(?:the\s+)?description)?\s*$/i;
// Label uploads end their titles with an unbracketed «MV», «M/V» or «Official MV».
const TRAILING_BARE_MV = /\s+(?:official\s+)?m\/?v\s*$/i;
// "with" is left out: unbracketed it is far more often part of the title ("Die With A Smile")
// than a guest credit, which uploads put in brackets, where VERSION_TAG takes it.
const FEATURING = /\s+(?:feat\.?|ft\.?|featuring)\s+.+$/i;
export const SPACED_DASH = /\s+[-–—]\s+/;
// Korean label channels put « _ » between artist and title; an underscore without spaces is
// part of a name.
const ARTIST_TITLE_SEPARATOR = /\s+[-–—_]\s+/;
const CHAPTER_LINE = /^(?:\d{1,3}\s*[.)]\s*)?[[(]?((?:\d{1,2}:)?\d{1,2}:\d{2})[\])]?\s*[-–—.:)\]]*\s*(.+)$/;
const LIVE_WORDS = /\blive\b|\bin concert\b|\bunplugged\b|\bconcert\b/i;
const YEAR = /^(?:19|20)\d\d$/;
const INVISIBLE = /[\u200B-\u200D\u2060\uFEFF]/g;
const WORD_SPLIT = /[^\p{L}\p{N}/]+/u;

/** «01. Song», «A1 - Song» and «1-2. Song» give «Song»; «99 Red Kites» stays. */
export function stripTrackNumber(text: string): string {
  const out = text.replace(LEADING_TRACK_NUMBERS, '').trim();
  return out || text.trim();
}

/** «Official Video», «HD 2019», «가사», «M/V»; not «Live», «2019», «with» or «Official Remix». */
export function isNoiseTag(text: string): boolean {
  const words = text.toLowerCase().split(WORD_SPLIT).filter(Boolean);
  if (words.length === 0) return false;
  return words.every((w) => NOISE_WORDS.has(w) || YEAR.test(w)) && words.some((w) => NOISE_CORE.test(w));
}

/** Strips trailing brackets for as long as `drop` accepts their content. */
function stripBrackets(text: string, drop: (inner: string) => boolean): string {
  const m = TRAILING_BRACKET.exec(text);
  if (!m || !drop(m[1]!.trim())) return text;
  return text.slice(0, m.index).trim();
}

/** The text without trailing noise brackets and a trailing «with lyrics» phrase. */
export function stripNoiseTags(text: string): string {
  const input = text.trim();
  let t = input;
  for (;;) {
    const before = t;
    t = stripBrackets(t, isNoiseTag);
    t = t.replace(TRAILING_WITH_LYRICS, '').replace(TRAILING_BARE_MV, '').trim();
    if (t === before) break;
  }
  return t || input;
}

/** The search form: without trailing version or noise brackets and without a featuring suffix. */
export function cleanQuery(text: string): string {
  const input = text.trim();
  let t = input;
  for (;;) {
    const before = t;
    t = stripBrackets(t, (inner) => VERSION_TAG.test(inner) || isNoiseTag(inner));
    if (t === before) break;
  }
  t = t.replace(FEATURING, '').trim();
  return t || input;
}

const CHANNEL_SUFFIXES = [
  /\s*[-–—]\s*topic$/i,
  /\s*vevo$/i,
  /\s+official(?:\s+(?:channel|music|video|videos|audio))?$/i,
  /\s*공식(?:\s*채널)?$/,
  /\s+(?:tv|channel)$/i,
];

/** «Mirelle - Topic» and «MirelleVEVO» give «Mirelle»; «ORBIT LABELS» stays. */
export function cleanChannel(channel: string): string {
  const input = channel.trim();
  let t = input;
  for (const suffix of CHANNEL_SUFFIXES) t = t.replace(suffix, '');
  t = t.trim();
  return t || input;
}

export function isLiveTitle(text: string): boolean {
  return LIVE_WORDS.test(text);
}

/** A title without bracket groups and video words, for searches and comparisons. */
export function coreTitle(text: string): string {
  return text
    .replace(/[([][^)\]]*[)\]]/g, ' ')
    .replace(/\b(?:lyrics? video|music video|official|lyrics?|video|audio|visuali[sz]er|hd|hq|4k|mv|m\/v)\b/gi, ' ')
    .replace(/\s(?:with|w\/)\s*$/i, ' ')
    .replace(/\s{2,}/g, ' ')
    .replace(/^[\s\-–—|]+|[\s\-–—|]+$/g, '')
    .trim();
}

/** Accents, quotes and symbols folded away, "&" read as "and", spaces collapsed. */
export function foldText(text: string): string {
  return text
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .normalize('NFKC')
    .replace(/[‘’`´'“”"]/g, '')
    .replace(/\s*&\s*/g, ' and ')
    .replace(/[^\p{L}\p{N}\s]+/gu, ' ')
    .replace(/\s{2,}/g, ' ')
    .trim();
}

/** Folded lower-case text for comparing names. */
export function matchKey(text: string): string {
  return foldText(coreTitle(text)).toLowerCase();
}

const WORD_CHAR = /[a-z0-9가-힣]/;

/** The key occurs in the haystack bounded by its ends or by characters that make no word. */
function hasWholeWord(haystack: string, key: string): boolean {
  for (let i = haystack.indexOf(key); i >= 0; i = haystack.indexOf(key, i + 1)) {
    const before = i === 0 ? '' : haystack[i - 1]!;
    const after = haystack[i + key.length] ?? '';
    if (!WORD_CHAR.test(before) && !WORD_CHAR.test(after)) return true;
  }
  return false;
}

const cleanTitlePart = (t: string) => stripNoiseTags(stripTrackNumber(t));

/** The first name of a list of artists («A, B & C», «A x B»). */
const leadName = (names: string): string => names.split(/\s*,\s*|\s+(?:&|x|and)\s+/i)[0] ?? names;

function bySpacedDashes(text: string, hay: string, channel: string): SongIdentity | null {
  let parts = text.split(ARTIST_TITLE_SEPARATOR);
  if (parts.length >= 3) parts = parts.filter((p) => !TRACK_NUMBER.test(p.trim()));
  if (parts.length < 2) return null;
  let artist = parts[0]!.trim();
  let title = parts.slice(1).join(' - ').trim();
  if (parts.length === 2) {
    const tk = matchKey(title);
    const ak = matchKey(artist);
    const lead = matchKey(leadName(stripNoiseTags(title)));
    const artistKnown = ak.length > 1 && hay.includes(ak);
    // The upload names the title first and the artist is the channel or a folder, or the
    // first of several artists is the channel itself. Only the artist's own channel counts
    // for the first name: a folder, a queue or a channel named after a genre or a mood
    // («Rock», «Love Songs Radio», «Chill Nation») would turn «Led Zeppelin - Rock and Roll»
    // around.
    const ownChannel = matchKey(cleanChannel(channel));
    const titleFirst = (tk.length > 1 && hay.includes(tk)) || (lead.length >= 3 && lead === ownChannel);
    if (titleFirst && !artistKnown) [artist, title] = [stripNoiseTags(title), artist];
  }
  return { artist, title: cleanTitlePart(title) };
}

function byGeneratedDescription(text: string, description: string): SongIdentity | null {
  if (!/^\s*Provided to YouTube by /i.test(description)) return null;
  const para = description.split(/\r?\n\s*\n/)[1];
  if (para === undefined) return null;
  const line = para.trim().split(/\r?\n/)[0] ?? '';
  const pieces = line
    .split(' · ')
    .map((p) => p.trim())
    .filter(Boolean);
  if (pieces.length < 2) return null;
  return { artist: pieces[1]!, title: stripNoiseTags(text || pieces[0]!) };
}

function byArtistWord(text: string, hay: string): SongIdentity | null {
  const m = /^(.+?)\s+by\s+(.+)$/i.exec(text);
  if (!m) return null;
  const key = matchKey(m[2]!);
  if (key.length <= 2 || !hasWholeWord(hay, key)) return null;
  return { artist: stripNoiseTags(m[2]!).trim(), title: cleanTitlePart(m[1]!) };
}

function byKnownPrefix(text: string, context: string): SongIdentity | null {
  const known = new Set(
    context
      .split(/\n|\s+[-–—]\s+/)
      .map(matchKey)
      .filter((k) => k.length >= 3),
  );
  if (known.size === 0) return null;
  const words = text.split(/\s+/).filter(Boolean);
  for (let n = Math.min(6, words.length - 1); n >= 1; n--) {
    const prefix = words.slice(0, n).join(' ');
    if (!known.has(matchKey(prefix))) continue;
    const rest = words
      .slice(n)
      .join(' ')
      .replace(/^[-–—:|·,\s]+/, '');
    const title = rest ? cleanTitlePart(rest) : '';
    if (!title || isNoiseTag(title)) continue;
    // A separator after the name («Name | Song», «Name: Song») belongs to neither part.
    const artist = prefix.replace(/[-–—:|·,\s]+$/, '');
    if (title && artist) return { artist, title };
  }
  return null;
}

function byUnspacedDash(text: string, hay: string): SongIdentity | null {
  const m = /^([^-–—]{2,40}?)[-–—]([^-–—\s][^-–—]*\s[^-–—]*)$/.exec(text);
  if (!m) return null;
  const artistPart = m[1]!;
  const key = matchKey(artistPart);
  if (key.length <= 2 || !hay.includes(key)) return null;
  const w = m[2]!.split(/\s+/)[0]!;
  // A hyphenated name in the channel or the context is not cut at its hyphen.
  if ([artistPart + w, `${artistPart} ${w}`, `${artistPart}-${w}`].some((j) => hay.includes(matchKey(j)))) return null;
  return { artist: artistPart.trim(), title: cleanTitlePart(m[2]!) };
}

/**
 * The song of a video. The context holds the queue title, the source's name and its folder
 * names, one per line. The first rule that yields a result wins.
 */
export function identifySong(
  title: string,
  channel: string,
  description = '',
  chapter: Chapter | null = null,
  context = '',
): SongIdentity {
  // Zero-width characters that uploads carry inside names are no part of them.
  const text = (chapter ? chapter.title : (title ?? '')).replace(INVISIBLE, '').trim();
  channel = channel.replace(INVISIBLE, '');
  // Context lines that only repeat the text being identified (the track's own name) say
  // nothing about its artist.
  const own = new Set([matchKey(text), matchKey(title ?? '')]);
  context = context
    .split('\n')
    .filter((line) => !own.has(matchKey(line)))
    .join('\n');
  const hay = matchKey(`${channel} ${context}`);
  return (
    bySpacedDashes(text, hay, channel) ??
    (chapter ? null : byGeneratedDescription(text, description)) ??
    byArtistWord(text, hay) ??
    byKnownPrefix(text, context) ??
    byUnspacedDash(text, hay) ?? { artist: cleanChannel(channel), title: stripNoiseTags(text) }
  );
}

/** The description's chapter list; empty unless it has 3 or more strictly increasing chapters. */
export function parseChapters(description: string): Chapter[] {
  const out: Chapter[] = [];
  for (const raw of description.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (!line) continue;
    const m = CHAPTER_LINE.exec(line);
    if (!m) continue;
    const f = m[1]!.split(':').map(Number);
    const start = f.length === 3 ? f[0]! * 3600 + f[1]! * 60 + f[2]! : f[0]! * 60 + f[1]!;
    const title = m[2]!.replace(/\s*[-–—]$/, '').trim();
    if (title) out.push({ start, title });
  }
  if (out.length < 3) return [];
  for (let i = 1; i < out.length; i++) if (out[i]!.start <= out[i - 1]!.start) return [];
  return out;
}

/** Index of the chapter playing at a time (a quarter second early counts); -1 before the first. */
export function chapterIndexAt(chapters: readonly Chapter[], time: number): number {
  let cur = -1;
  for (let i = 0; i < chapters.length; i++) {
    if (chapters[i]!.start > time + 0.25) break;
    cur = i;
  }
  return cur;
}

/** The chapter playing at a time, allowing a quarter second for the reported position. */
export function chapterAt(chapters: readonly Chapter[], time: number): Chapter | null {
  return chapters[chapterIndexAt(chapters, time)] ?? null;
}

/** The cleaned artist and title in lower case joined by "|"; empty without a title. */
export function songKeyOf(q: SongIdentity): string {
  return q.title ? `${q.artist.toLowerCase()}|${q.title.toLowerCase()}` : '';
}

/** The video id, "#" and the chapter's index, nothing after the "#" without a chapter. */
export function trackIdOf(videoId: string, chapterIndex: number): string {
  return `${videoId}#${chapterIndex >= 0 ? chapterIndex : ''}`;
}

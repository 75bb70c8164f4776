// The first pair the lyrics store asks for, worked out of real upload titles of the video
// site: song identification, then the search form, then the pairs. For every upload of the
// form "Artist - Title (…)" the first pair must be what a person would type into a lyrics
// site: the artist, and the title without video decorations, version tags or guest credits.

import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { CAPTURES, capturesPresent, noCaptures } from './captures-kit';
import { candidatePairs } from './lyrics';
import { cleanQuery, identifySong } from './song-id';


interface Upload {
  title: string;
  channel: string;
}

type Runs = { runs?: { text?: string }[]; simpleText?: string };
const textOf = (t: Runs | undefined) => t?.simpleText ?? t?.runs?.map((r) => r.text ?? '').join('') ?? '';

function uploads(): Upload[] {
  const out = new Map<string, Upload>();
  const walk = (o: unknown): void => {
    if (!o || typeof o !== 'object') return;
    const r = o as Record<string, unknown>;
    if (typeof r.videoId === 'string' && r.title && typeof r.title === 'object') {
      const title = textOf(r.title as Runs);
      const channel = textOf((r.shortBylineText ?? r.longBylineText ?? r.ownerText) as Runs | undefined);
      if (title) out.set(`${title}\n${channel}`, { title, channel });
    }
    for (const v of Object.values(r)) walk(v);
  };
  for (const f of readdirSync(CAPTURES)) {
    const text = readFileSync(`${CAPTURES}/${f}`, 'utf8');
    if (f.endsWith('.json')) walk(JSON.parse(text));
    else for (const m of text.matchAll(/var ytInitialData = (\{.*?\});<\/script>/gs)) walk(JSON.parse(m[1]!));
  }
  return [...out.values()];
}

const DASHED = /^([^|]+?) [-–] ([^|]+?)((?:\s*[([][^()[\]]*[)\]])+)$/;
// What a person leaves out of a title: decorations, versions, guest credits, sources, labels.
const DROPPED = /^(?:official\b.*|.*\b(?:video|audio|visuali[sz]er|lyrics?)\b.*|(?:feat\.?|ft\.?|featuring|with|prod\.?)\s.*|.*\bversion|from\s.+|.*\brelease)$/i;
const CREDIT = /\s+(?:feat\.?|ft\.?|featuring)\s.+$/i;
const INVISIBLE = /[\u200B-\u200D\uFEFF]/g;

/** The artist and title a person would type for a dashed upload title. */
function expected(m: RegExpExecArray): { artist: string; title: string } {
  let rest = m[3]!;
  for (;;) {
    const last = /\s*[([]([^()[\]]*)[)\]]\s*$/.exec(rest);
    if (!last || !DROPPED.test(last[1]!.trim())) break;
    rest = rest.slice(0, last.index);
  }
  const title = `${m[2]!}${rest}`.replace(CREDIT, '').trim();
  return { artist: m[1]!.replace(INVISIBLE, '').trim(), title };
}

// Uploads that put the title first; the channel tells which side is the artist.
const TITLE_FIRST: Record<string, { artist: string; title: string }> = {
  'WE PRAY - Coldplay, Little Simz, Burna Boy, Elyanna, TINI (Official Audio)': {
    artist: 'Coldplay, Little Simz, Burna Boy, Elyanna, TINI',
    title: 'WE PRAY',
  },
};
// Nothing in the title or channel tells the artist from the title («Title - Artist Clip HD»).
const UNREADABLE = new Set(['Everybody Knows - Sigrid Clip HD (Justice League)']);

describe.skipIf(noCaptures)('first lyrics pair of real uploads', () => {
  it('finds the captures', () => {
    // Under CI a missing folder is a failure, never a silent pass.
    expect(capturesPresent, `${CAPTURES} is missing`).toBe(true);
  });

  it('asks first for the artist and the clean title of every dashed upload', () => {
    let checked = 0;
    const wrong: string[] = [];
    for (const u of uploads()) {
      const m = DASHED.exec(u.title);
      if (!m || UNREADABLE.has(u.title)) continue;
      checked++;
      const song = identifySong(u.title, u.channel);
      const first = candidatePairs(cleanQuery(song.artist), cleanQuery(song.title))[0];
      const want = TITLE_FIRST[u.title] ?? expected(m);
      if (first?.artist !== want.artist || first?.title !== want.title)
        wrong.push(`${u.title} [${u.channel}] → ${first?.artist} | ${first?.title}; want ${want.artist} | ${want.title}`);
    }
    expect(wrong).toEqual([]);
    expect(checked).toBeGreaterThan(100);
  });
});

import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { CAPTURES, capturesPresent, noCaptures } from './captures-kit';
import {
  chapterAt,
  cleanChannel,
  cleanQuery,
  coreTitle,
  foldText,
  identifySong,
  isLiveTitle,
  isNoiseTag,
  matchKey,
  parseChapters,
  songKeyOf,
  stripNoiseTags,
  stripTrackNumber,
  trackIdOf,
  TRACK_NUMBER,
  VERSION_TAG,
  type Chapter,
} from './song-id';

interface Case {
  why: string;
  title: string;
  channel: string;
  description?: string;
  chapter?: Chapter;
  context?: string;
  artist: string;
  song: string;
}

const table = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../tests/fixtures/song-id/identify.json', import.meta.url)), 'utf8'),
) as { cases: Case[] };

describe('identifySong', () => {
  it.each(table.cases.map((c) => [c.why, c] as const))('%s', (_why, c) => {
    expect(identifySong(c.title, c.channel, c.description, c.chapter ?? null, c.context)).toEqual({ artist: c.artist, title: c.song });
  });
});

describe('cleaning helpers', () => {
  it.each<[string, string]>([
    ['01. Song', 'Song'],
    ['A1 - Song', 'Song'],
    ['1-2. Song', 'Song'],
    ['99 Red Kites', '99 Red Kites'],
    ['  07 - ', '07 -'],
  ])('stripTrackNumber(%s) is %s', (input, want) => {
    expect(stripTrackNumber(input)).toBe(want);
  });

  it.each<[string, boolean]>([
    ['Official Video', true],
    ['HD 2019', true],
    ['가사', true],
    ['M/V', true],
    ['Official Music Video 4K', true],
    ['Lyric Ver.', true],
    ['Live', false],
    ['2019', false],
    ['with', false],
    ['Official Remix', false],
    ['', false],
  ])('isNoiseTag(%s) is %s', (input, want) => {
    expect(isNoiseTag(input)).toBe(want);
  });

  it.each<[string, string]>([
    ['Song (Official Video) [HD]', 'Song'],
    ['Song (Lyrics) with lyrics in the description', 'Song'],
    ['Song w/ lyrics', 'Song'],
    ['Song (Remastered 2011)', 'Song'],
    ['Song (Acoustic)', 'Song (Acoustic)'],
    ['Song (Official Video)', 'Song'],
    ['(Official Video)', '(Official Video)'],
    ['  Song  ', 'Song'],
  ])('stripNoiseTags(%s) is %s', (input, want) => {
    expect(stripNoiseTags(input)).toBe(want);
    expect(stripNoiseTags(stripNoiseTags(input))).toBe(stripNoiseTags(input));
  });

  it.each<[string, string]>([
    ['Song (Remastered 2011) [Official Video]', 'Song'],
    ['Song feat. Guest', 'Song'],
    ['Song ft Guest', 'Song'],
    ['Song (Acoustic)', 'Song'],
    ['Song (Part 2)', 'Song (Part 2)'],
    ['Song (with Guest) [Live at Home]', 'Song'],
    ["Song (Taylor's Version)", 'Song'],
    ['Die With A Smile', 'Die With A Smile'],
    ['(Live)', '(Live)'],
  ])('cleanQuery(%s) is %s', (input, want) => {
    expect(cleanQuery(input)).toBe(want);
    expect(cleanQuery(cleanQuery(input))).toBe(cleanQuery(input));
  });

  it.each<[string, string]>([
    ['Mirelle - Topic', 'Mirelle'],
    ['MirelleVEVO', 'Mirelle'],
    ['Novaline Official', 'Novaline'],
    ['Novaline Official Channel', 'Novaline'],
    ['ORBIT LABELS', 'ORBIT LABELS'],
    ['노바 공식 채널', '노바'],
    ['Kiwi TV', 'Kiwi'],
    // Each suffix once, in order: a Topic channel of a VEVO name loses both.
    ['NovaVEVO - Topic', 'Nova'],
    ['Official', 'Official'],
    ['VEVO', 'VEVO'],
  ])('cleanChannel(%s) is %s', (input, want) => {
    expect(cleanChannel(input)).toBe(want);
  });

  it('matchKey folds brackets, video words, accents, quotes and "&"', () => {
    expect(matchKey('Beyoncé & JAY-Z — “Crazy” (Official Video) [HD]')).toBe('beyonce and jay z crazy');
    expect(coreTitle('- Song (Live) Official Music Video with')).toBe('Song');
    expect(foldText('Ａｂｃ’s  café')).toBe('Abcs cafe');
    expect(foldText('가나다!')).toBe('가나다');
  });

  it('patterns for the lyrics side', () => {
    expect(['01', 'A1', '1-05', 'Track 3', 'No. 12', 'trk7'].every((t) => TRACK_NUMBER.test(t))).toBe(true);
    expect(TRACK_NUMBER.test('Song 3')).toBe(false);
    expect(['2011 Remaster', 'Radio Edit', 'feat. X', 'Extended Mix', '1-2-2020', "Summer '99"].every((t) => VERSION_TAG.test(t))).toBe(true);
    expect(VERSION_TAG.test('Part 2')).toBe(false);
    expect(isLiveTitle('Song (Live at Wembley)')).toBe(true);
    expect(isLiveTitle('Oliver Song')).toBe(false);
  });
});

describe('chapters', () => {
  it('needs three strictly increasing chapters', () => {
    expect(parseChapters('0:00 Intro\n1:30 Song')).toEqual([]);
    expect(parseChapters('0:00 Intro\n1:30 Song\n1:30 Outro')).toEqual([]);
    expect(parseChapters('Intro 0:00\nSong 1:30\nOutro 2:00')).toEqual([]);
  });

  it('reads numbered, bracketed and h:mm:ss forms', () => {
    expect(parseChapters('Tracklist:\r\n1. 0:00 - Intro\r\n2. (1:05) Song A\r\n3. [1:02:03] Song B –\r\nthanks')).toEqual([
      { start: 0, title: 'Intro' },
      { start: 65, title: 'Song A' },
      { start: 3723, title: 'Song B' },
    ]);
    expect(parseChapters('0:30 A\n2:00 - B\n10:00 — C').map((c) => c.start)).toEqual([30, 120, 600]);
  });

  it('skips lines whose title is only a dash', () => {
    expect(parseChapters('0:00 A\n1:00 -\n2:00 B\n3:00 C').map((c) => c.title)).toEqual(['A', 'B', 'C']);
  });

  it.each<[number, number | null]>([
    [59.8, 60],
    [59.7, 0],
    [0, 0],
    [500, 120],
  ])('at %s s the chapter starting at %s plays', (time, start) => {
    const chapters = [0, 60, 120].map((s) => ({ start: s, title: `c${s}` }));
    expect(chapterAt(chapters, time)?.start ?? null).toBe(start);
    expect(chapterAt([{ start: 10, title: 'late' }], 9.7)).toBeNull();
  });

  it('formats song keys and track ids', () => {
    expect(songKeyOf({ artist: 'Mirelle', title: 'Lantern' })).toBe('mirelle|lantern');
    expect(songKeyOf({ artist: 'Mirelle', title: '' })).toBe('');
    expect(trackIdOf('aBcD3fGh1jK', -1)).toBe('aBcD3fGh1jK#');
    expect(trackIdOf('aBcD3fGh1jK', 3)).toBe('aBcD3fGh1jK#3');
  });
});

// Real playlist pages of the video site: every "Artist - Title (decoration)" upload must give
// that artist and a title without the decoration, and the search form must keep the title.
// They sit beside the repository; without them the checks are skipped, but under CI a check
// that cannot run fails.
describe.skipIf(noCaptures)('real captures', () => {
  it('are present', () => {
    expect(capturesPresent, `${CAPTURES} is missing`).toBe(true);
  });

  const rows: [string, string][] = [];
  for (const f of capturesPresent ? ['playlist-browse-1.json', 'browse-continuation-1.json'] : []) {
    const walk = (o: unknown): void => {
      if (!o || typeof o !== 'object') return;
      const r = (o as Record<string, Record<string, never>>).playlistVideoRenderer as
        | { title?: { runs?: { text: string }[] }; shortBylineText?: { runs?: { text: string }[] } }
        | undefined;
      const title = r?.title?.runs?.[0]?.text;
      const channel = r?.shortBylineText?.runs?.[0]?.text;
      if (title && channel !== undefined) rows.push([title, channel]);
      for (const v of Object.values(o)) walk(v);
    };
    walk(JSON.parse(readFileSync(`${CAPTURES}/${f}`, 'utf8')));
  }

  it('found the rows', () => {
    expect(rows.length).toBeGreaterThan(100);
  });

  it('splits artist and title and keeps whole titles in the search form', () => {
    const plain = /^([^-–|]+?) [-–] ([^-–|()[\]]+?) \((?:official (?:music |lyric )?video|official audio|lyric video|official visuali[sz]er)\)$/i;
    let checked = 0;
    for (const [title, channel] of rows) {
      const m = plain.exec(title);
      // A guest credit is meant to leave the search form.
      if (!m || /\b(?:feat|ft|featuring)\b/i.test(title)) continue;
      checked++;
      const got = identifySong(title, channel);
      // The title comes first where the first of the listed artists is the channel.
      if (title.startsWith('WE PRAY - ')) {
        expect(got, title).toEqual({ artist: 'Coldplay, Little Simz, Burna Boy, Elyanna, TINI', title: 'WE PRAY' });
        continue;
      }
      // Zero-width characters inside a name are dropped.
      expect(got, title).toEqual({ artist: m[1]!.replace(/[\u200B-\u200D\uFEFF]/g, ''), title: m[2] });
      expect(cleanQuery(got.title), title).toBe(m[2]);
    }
    expect(checked).toBeGreaterThan(40);
  });
});

// A clip played from a folder: the queue and the clip carry the upload's own title, and the
// folder is named like the channel or not at all like it.
describe.skipIf(noCaptures)('every upload title played as a clip', () => {
  const uploads: [string, string][] = [];
  const text = (t: { runs?: { text: string }[]; simpleText?: string } | undefined) => t?.runs?.map((r) => r.text).join('') ?? t?.simpleText ?? '';
  const walk = (o: unknown): void => {
    if (!o || typeof o !== 'object') return;
    const rec = o as Record<string, unknown>;
    for (const kind of ['playlistVideoRenderer', 'videoRenderer']) {
      const r = rec[kind] as Record<string, never> | undefined;
      const title = text(r?.['title']);
      const channel = text(r?.['shortBylineText'] ?? r?.['ownerText'] ?? r?.['longBylineText']);
      if (title) uploads.push([title, channel]);
    }
    for (const v of Object.values(rec)) walk(v);
  };
  for (const f of capturesPresent ? readdirSync(CAPTURES) : []) {
    const raw = readFileSync(`${CAPTURES}/${f}`, 'utf8');
    if (f.endsWith('.json')) walk(JSON.parse(raw));
    const m = f.endsWith('.html') ? /ytInitialData\s*=\s*(\{.*?\});\s*<\/script>/s.exec(raw) : null;
    if (m) walk(JSON.parse(m[1]!));
  }

  it('found uploads in pages and answers', () => {
    expect(uploads.length).toBeGreaterThan(200);
  });

  it.each([
    ['named like its channel', (channel: string) => channel],
    ['named otherwise', () => '내 폴더'],
  ])('in a folder %s no title is empty or a noise word', (_how, folderOf) => {
    const bad: string[] = [];
    for (const [title, channel] of uploads) {
      const context = [title, title, folderOf(channel)].join('\n');
      const got = identifySong(title, channel, '', null, context);
      if (!got.title.trim() || isNoiseTag(got.title)) bad.push(`${title} -> ${JSON.stringify(got)}`);
      // The clip's own name adds nothing: the folder alone decides.
      expect(got, title).toEqual(identifySong(title, channel, '', null, folderOf(channel)));
    }
    expect(bad).toEqual([]);
  });

  it.each<[string, string, string, SongIdentityLike]>([
    ['IU(아이유) _ Through the Night(밤편지) MV', '이지금 [IU Official]', 'K-pop', { artist: 'IU(아이유)', title: 'Through the Night(밤편지)' }],
    ['Lantern Nights Mixtape (side A)', 'Tapes Daily', 'Mixtapes', { title: 'Lantern Nights Mixtape (side A)' }],
    ['Mirelle Lantern (Official Video)', 'Uploads Daily', 'Mirelle', { artist: 'Mirelle', title: 'Lantern' }],
  ])('%s from a folder keeps the whole song', (title, channel, folder, want) => {
    const got = identifySong(title, channel, '', null, [title, title, folder].join('\n'));
    expect(got).toMatchObject(want);
  });
});

type SongIdentityLike = { artist?: string; title: string };

import { describe, expect, it } from 'vitest';
import { isVideoSiteHost, parsePlaylistId, parseVideoId, playlistUrl, thumbUrl, watchUrl } from './link';

const V = 'dQw4w9WgXcQ';
const L = 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE';

describe('parseVideoId and parsePlaylistId', () => {
  it.each([
    // text, video id, list id
    [`https://www.youtube.com/watch?v=${V}`, V, ''],
    [`  https://www.youtube.com/watch?v=${V}  `, V, ''],
    [`https://youtu.be/${V}?t=42`, V, ''],
    [`https://youtu.be/${V}?si=abc&t=1m2s`, V, ''],
    [`https://www.youtube.com/watch?v=${V}&list=${L}&index=3`, V, L],
    [`https://www.youtube.com/watch?list=${L}&v=${V}`, V, L],
    [`https://m.youtube.com/watch?feature=share&v=${V}`, V, ''],
    [`https://www.youtube.com/shorts/${V}`, V, ''],
    [`https://www.youtube-nocookie.com/embed/${V}?start=5`, V, ''],
    [`https://www.youtube.com/live/${V}?feature=share`, V, ''],
    [`https://www.youtube.com/playlist?list=${L}`, '', L],
    [`https://music.youtube.com/playlist?list=OLAK5uy_abcdefgh`, '', 'OLAK5uy_abcdefgh'],
    // More id characters after the 11 still give the first 11.
    [`https://www.youtube.com/watch?v=${V}XYZ`, V, ''],
    // A short v= value is no id; a later full one is.
    [`https://x.test/?v=short&v=${V}`, V, ''],
    // "v=" and "list=" only count after "?" or "&".
    [`https://x.test/path?av=${V}&blist=${L}`, '', ''],
    [`https://x.test/watchv=${V}`, '', ''],
    // Bare ids.
    [V, V, ''],
    [`  ${V}\n`, V, ''],
    ['dQw4w9WgXc', '', ''],
    ['dQw4w9WgXcQQ', '', ''],
    ['dQw4w9WgXc!', '', ''],
    ['PL12345678', '', 'PL12345678'],
    ['PL1234567', '', ''],
    ['UU12345678', '', 'UU12345678'],
    ['RDdQw4w9WgXcQ', '', 'RDdQw4w9WgXcQ'],
    ['FL12345678', '', 'FL12345678'],
    ['LL12345678', '', 'LL12345678'],
    ['OLAK5uy_12345678', '', 'OLAK5uy_12345678'],
    ['XX12345678', '', ''],
    ['PL1234567!8', '', ''],
    // An 11-character list id is also a bare video id.
    ['PL123456789', 'PL123456789', 'PL123456789'],
    ['', '', ''],
    ['just some words', '', ''],
  ])('%j gives video %j and list %j', (text, video, list) => {
    expect(parseVideoId(text)).toBe(video);
    expect(parsePlaylistId(text)).toBe(list);
  });

  it('takes any run of id characters after list=', () => {
    expect(parsePlaylistId('https://www.youtube.com/watch?list=x&v=1')).toBe('x');
    expect(parsePlaylistId('https://www.youtube.com/watch?list=&list=RDabc')).toBe('RDabc');
  });
});

describe('addresses', () => {
  it('builds the site addresses from ids as they are', () => {
    expect(watchUrl(V)).toBe(`https://www.youtube.com/watch?v=${V}`);
    expect(playlistUrl(L)).toBe(`https://www.youtube.com/playlist?list=${L}`);
    expect(thumbUrl(V)).toBe(`https://i.ytimg.com/vi/${V}/mqdefault.jpg`);
    expect(thumbUrl(V, 'hq')).toBe(`https://i.ytimg.com/vi/${V}/hqdefault.jpg`);
  });

  it('reads back the ids it builds', () => {
    expect(parseVideoId(watchUrl(V))).toBe(V);
    expect(parsePlaylistId(playlistUrl(L))).toBe(L);
  });
});

describe('isVideoSiteHost', () => {
  it.each([
    ['youtube.com', true],
    ['www.youtube.com', true],
    ['M.YouTube.COM', true],
    ['a.b-c.youtube.com', true],
    ['youtu.be', true],
    ['www.youtube-nocookie.com', true],
    ['fakeyoutube.com', false],
    ['youtube.com.evil.test', false],
    ['.youtube.com', false],
    ['a..youtube.com', false],
    ['a_b.youtube.com', false],
    ['youtube.co', false],
    ['', false],
  ])('%j is %s', (host, want) => {
    expect(isVideoSiteHost(host)).toBe(want);
  });
});

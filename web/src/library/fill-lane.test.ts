import { beforeAll, expect, it } from 'vitest';
import { installFakeHost, type FakeHost } from '../shell/fake-host';

// The program's own stores over a recording shell: the facts beside rows and the titles of
// pasted links are sent as background fills, so the native side never makes what the user
// asked for wait behind them; the user's own requests are sent as usual.
let host: FakeHost;
let mods: [typeof import('./meta-cache.svelte'), typeof import('./library.svelte'), typeof import('../shell/bridge')];

beforeAll(async () => {
  host = installFakeHost((cmd) => {
    if (cmd === 'yt_video_meta') return { published: '', views: '', description: '', title: 'T', channel: 'C', thumb: '', likes: '', length: 0 };
    if (cmd === 'yt_playlist_meta') return { channel: 'C', channelAvatar: '', videoCount: '3 videos', viewCount: '', updated: '' };
    if (cmd === 'yt_playlist_items') return { items: [], nextPageToken: '', title: 'L' };
    return null;
  });
  mods = await Promise.all([import('./meta-cache.svelte'), import('./library.svelte'), import('../shell/bridge')]);
}, 60_000);

it('sends the fills as background work and the user requests as they are', async () => {
  const [{ metaCache }, { library }, { bridge }] = mods;
  await metaCache.ensure(['PLfill0000001'], ['fillvideo01']);
  library.addLinks(null, 'https://youtu.be/pastedvid01\nhttps://www.youtube.com/playlist?list=PLpasted00001');
  await new Promise((r) => setTimeout(r, 0));
  const fills = host.calls.filter((c) => c.cmd.startsWith('yt_'));
  expect(fills.map((c) => [c.cmd, Object.values(c.args)[0], c.background])).toEqual([
    ['yt_playlist_meta', 'PLfill0000001', true],
    ['yt_video_meta', 'fillvideo01', true],
    ['yt_video_meta', 'pastedvid01', true],
    ['yt_playlist_items', 'PLpasted00001', true],
    ['yt_playlist_meta', 'PLpasted00001', true],
  ]);

  // Opening a playlist, a search, the video facts of the song playing: the user's.
  host.calls.length = 0;
  await Promise.all([bridge.ytPlaylistItems('PLopened00001'), bridge.ytVideoMeta('playingvid1'), bridge.ytSearch('q')]);
  expect(host.calls.every((c) => c.background === undefined)).toBe(true);
});

import { beforeEach, describe, expect, it } from 'vitest';
import type { VideoMeta } from '../shell/bridge-types';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { META_KEEP, NowPlaying } from './nowplaying.svelte';
import { deferred } from './test-kit.svelte';
import { PlayerStore, type PlayerBridge } from '../player/player.svelte';
import { makeTrack } from '../player/queue';

const A = 'aaaaaaaaaaa';
const B = 'bbbbbbbbbbb';

function meta(title: string, channel: string, description = ''): VideoMeta {
  return { title, channel, description, published: '', views: '', likes: '', thumb: '', length: 0 };
}

function setup() {
  const engine = new PlayerStore({
    bridge: {
      ytPlaylistItems: async () => ({ items: [], nextPageToken: '', title: '' }),
      playerPort: async () => 0,
      storeRead: async () => null,
      storeWrite: async () => null,
      storeKeepAside: async () => null,
    } as PlayerBridge,
    hostPresent: false,
    ui: { videoOnce: false, hideVideo: false, videoSlot: null },
  });
  const metaAsks: string[] = [];
  const metaAnswers = new Map<string, ReturnType<typeof deferred<VideoMeta>>>();
  const artAsks: string[] = [];
  const artAnswers: ReturnType<typeof deferred<string>>[] = [];
  const revoked: string[] = [];
  const titles: string[] = [];
  const np = new NowPlaying({
    engine,
    bridge: {
      ytVideoMeta: (id: string) => {
        metaAsks.push(id);
        const d = deferred<VideoMeta>();
        metaAnswers.set(id, d);
        return d.promise;
      },
      albumArt: (artist: string, title: string) => {
        artAsks.push(`${artist}|${title}`);
        const d = deferred<string>();
        artAnswers.push(d);
        return d.promise;
      },
    },
    setTitle: (t) => void titles.push(t),
    revoke: (u) => void revoked.push(u),
  });
  const play = (id: string, title: string, channel = 'Uploads') =>
    engine.load([makeTrack({ videoId: id, title, channel, thumb: '' }, { kind: 'clip', name: 'Clip' })]);
  // What the three watchers do when what they read changes.
  const watch = () => {
    np.syncFacts();
    np.syncArt();
    np.syncTitle();
  };
  return { engine, np, metaAsks, metaAnswers, artAsks, artAnswers, revoked, titles, play, watch };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  settings.s = freshDefaults();
});

describe('NowPlaying', () => {
  it('re-derives the song once late facts arrive, and asks for art of the new song', async () => {
    const t = setup();
    t.play(A, 'Lantern (Official Video)', 'Mirelle - Topic');
    t.watch();
    expect([t.np.song, t.np.songKey, t.np.display]).toEqual([{ artist: 'Mirelle', title: 'Lantern' }, 'mirelle|lantern', 'Mirelle — Lantern']);
    expect(t.np.art).toBe(`https://i.ytimg.com/vi/${A}/hqdefault.jpg`);
    expect(t.artAsks).toEqual(['Mirelle|Lantern']);

    t.metaAnswers.get(A)!.resolve(meta('Harborline - Paper Comet (Remastered 2011)', 'Harbor', '0:00 Intro\n1:00 Paper Comet\n2:00 Outro'));
    await settle();
    t.watch();
    expect(t.np.meta?.channel).toBe('Harbor');
    expect(t.np.chapters).toHaveLength(3);
    // A chapter is current now, so its title is the song.
    expect(t.np.song).toEqual({ artist: 'Harbor', title: 'Intro' });
    expect(t.artAsks).toEqual(['Mirelle|Lantern', 'Harbor|Intro']);
    expect(t.titles.at(-1)).toBe('Harbor — Intro');
  });

  it('gives the chapter index in the track id', async () => {
    const t = setup();
    t.play(A, 'Mix');
    t.watch();
    expect(t.np.trackId).toBe(`${A}#`);
    t.metaAnswers.get(A)!.resolve(meta('Mix', 'DJ', '0:00 One\n3:00 Two\n6:40 Three'));
    await settle();
    t.engine.onMessage({ tt: 'time', v: A, t: 179.8, d: 600 });
    expect(t.np.trackId).toBe(`${A}#1`);
    t.engine.onMessage({ tt: 'time', v: A, t: 100, d: 600 });
    expect(t.np.trackId).toBe(`${A}#0`);
    expect(t.np.core).toEqual({ artist: 'DJ', title: 'One' });
  });

  it('asks once for the facts of a video queued twice, and again after a failure', async () => {
    const t = setup();
    t.engine.load([
      makeTrack({ videoId: A, title: 'x', channel: 'c', thumb: '' }, { kind: 'clip', name: '' }),
      makeTrack({ videoId: A, title: 'x', channel: 'c', thumb: '' }, { kind: 'clip', name: '' }),
      makeTrack({ videoId: B, title: 'y', channel: 'c', thumb: '' }, { kind: 'clip', name: '' }),
    ]);
    t.watch();
    t.engine.next();
    t.watch();
    expect(t.metaAsks).toEqual([A]);
    t.metaAnswers.get(A)!.resolve(meta('x', 'c'));
    await settle();
    t.engine.jump(0);
    t.watch();
    t.engine.next();
    t.watch();
    expect(t.metaAsks).toEqual([A]);

    t.engine.next();
    t.watch();
    t.metaAnswers.get(B)!.reject('network: down');
    await settle();
    t.watch();
    expect(t.metaAsks).toEqual([A, B, B]);
  });

  it('keeps the facts of the last videos only: an old one is asked again, a recent one is not', async () => {
    const t = setup();
    const ids = Array.from({ length: META_KEEP + 1 }, (_, i) => `video${String(i).padStart(6, '0')}`);
    for (const id of ids) {
      t.play(id, `Song ${id}`);
      t.watch();
      t.metaAnswers.get(id)!.resolve(meta(`Song ${id}`, 'Uploads'));
      await settle();
    }
    expect(t.np.metas.size).toBe(META_KEEP);
    expect(t.np.meta?.title).toBe(`Song ${ids.at(-1)}`);
    t.play(ids[1]!, 'again');
    t.watch();
    t.play(ids[0]!, 'again');
    t.watch();
    expect(t.metaAsks.slice(META_KEEP + 1)).toEqual([ids[0]]);
  });

  it('releases late art of the song that was skipped; the new thumbnail stays', async () => {
    const t = setup();
    t.play(A, 'Mirelle - Lantern');
    t.watch();
    t.play(B, 'Harborline - Paper Comet');
    t.watch();
    t.artAnswers[0]!.resolve('blob:art-a');
    await settle();
    expect(t.revoked).toEqual(['blob:art-a']);
    expect(t.np.art).toBe(`https://i.ytimg.com/vi/${B}/hqdefault.jpg`);
    t.artAnswers[1]!.resolve('blob:art-b');
    await settle();
    expect(t.np.art).toBe('blob:art-b');
    // The next song's thumbnail replaces the blob, which is released.
    t.play(A, 'Mirelle - Lantern');
    t.watch();
    expect(t.revoked).toEqual(['blob:art-a', 'blob:art-b']);
  });

  it('asks no art for a song without a title, and loads art once per song key', () => {
    const t = setup();
    t.play(A, '(Official Video)', '');
    t.watch();
    // The fallback keeps the text, so there is a title; an empty one needs an empty video title.
    t.play(B, '', '');
    t.watch();
    expect(t.np.songKey).toBe('');
    expect(t.artAsks).toEqual(['|(Official Video)']);
    expect(t.np.display).toBe('');
    t.watch();
    expect(t.artAsks).toHaveLength(1);
  });

  it('clears the window title without an entry and takes the queue and folders as context', () => {
    const t = setup();
    t.watch();
    expect(t.titles).toEqual(['']);
    t.engine.load(
      [makeTrack({ videoId: A, title: 'Mirelle Lantern', channel: 'Uploads', thumb: '' }, { kind: 'clip', name: 'x', path: ['Mirelle'] })],
      0,
      { title: 'Q' },
    );
    expect(t.np.song).toEqual({ artist: 'Mirelle', title: 'Lantern' });
  });

});

// Runs the player page's own script (the bytes the loopback server sends) against a stub of
// the IFrame player API, a fake clock and a fake parent window.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { describe, expect, it } from 'vitest';
import type { PlayerCommand } from './player-protocol';

const html = readFileSync(fileURLToPath(new URL('../../public/player.html', import.meta.url)), 'utf8');
const script = /<script>([\s\S]*?)<\/script>/.exec(html)![1];

type Events = Record<string, (e: { data?: unknown; target?: unknown }) => void>;

class StubPlayer {
  calls: string[] = [];
  time = 0;
  duration = 0;
  loaded = 0;
  muted = false;
  data: { video_id?: string; title?: string; author?: string } = {};
  constructor(
    readonly el: string,
    readonly opts: { videoId?: string; playerVars: Record<string, unknown>; events: Events },
  ) {}
  private log(name: string, ...args: unknown[]) {
    this.calls.push(args.length ? `${name}(${args.join(',')})` : name);
  }
  cueVideoById(id: string, s: number) {
    this.log('cue', id, s);
    this.data = { video_id: id };
  }
  loadVideoById(id: string, s: number) {
    this.log('load', id, s);
    this.data = { video_id: id };
  }
  playVideo() { this.log('play'); }
  pauseVideo() { this.log('pause'); }
  stopVideo() { this.log('stop'); }
  seekTo(t: number, ahead: boolean) { this.log('seekTo', t, ahead); }
  setPlaybackRate(r: number) { this.log('rate', r); }
  mute() { this.muted = true; this.log('mute'); }
  unMute() { this.muted = false; this.log('unMute'); }
  isMuted() { return this.muted; }
  setVolume(v: number) { this.log('volume', v); }
  getCurrentTime() { return this.time; }
  getDuration() { return this.duration; }
  getVideoLoadedFraction() { return this.loaded; }
  getVideoData() { return this.data; }
}

/** One player page, its stub player, and what it posted to its parent. */
function openPage(search = '') {
  let now = 1_000_000;
  let tickFn: (() => void) | null = null;
  const posted: Record<string, unknown>[] = [];
  const scripts: { src?: string; onerror?: () => void }[] = [];
  const p = { attrs: {} as Record<string, string>, setAttribute(k: string, v: string) { this.attrs[k] = v; } };
  const listeners: ((e: { source: unknown; data: unknown }) => void)[] = [];
  const parent = { postMessage: (m: unknown, origin: string) => { expect(origin).toBe('*'); posted.push(structuredClone(m) as Record<string, unknown>); } };
  const stranger = { postMessage() {} };
  let player: StubPlayer | null = null;

  const g: Record<string, unknown> = {
    parent,
    location: { search, origin: 'http://localhost:4321' },
    URLSearchParams,
    Date: { now: () => now },
    setInterval: (fn: () => void, ms: number) => { expect(ms).toBe(250); tickFn = fn; return 1; },
    addEventListener: (type: string, fn: (e: { source: unknown; data: unknown }) => void) => {
      if (type === 'message') listeners.push(fn);
    },
    document: {
      createElement: () => ({}),
      head: { appendChild: (el: { src?: string }) => scripts.push(el) },
      getElementById: (id: string) => (id === 'p' ? p : null),
    },
    YT: {
      Player: function (el: string, opts: StubPlayer['opts']) {
        player = new StubPlayer(el, opts);
        return player;
      },
    },
  };
  g.window = g;
  vm.runInNewContext(script, g);

  const page = {
    posted,
    scripts,
    element: p,
    get player() { return player!; },
    /** The API script arrived and created the player. */
    apiReady() { (g.onYouTubeIframeAPIReady as () => void)(); return page; },
    ready() { page.apiReady(); player!.opts.events.onReady({ target: player }); return page; },
    state(s: number) { player!.opts.events.onStateChange({ data: s, target: player }); },
    event(name: string, data: unknown) { player!.opts.events[name]({ data, target: player }); },
    send(data: PlayerCommand | unknown, source: unknown = parent) { for (const l of listeners) l({ source, data }); },
    fromStranger(data: unknown) { page.send(data, stranger); },
    tick(ms = 250) { now += ms; tickFn!(); },
    take() { return posted.splice(0); },
    ofType(tt: string) { return posted.filter((m) => m.tt === tt); },
  };
  return page;
}

const A = 'aaaaaaaaaaa';
const B = 'bbbbbbbbbbb';

describe('player page start-up', () => {
  it('loads the IFrame API and creates the player with its variables', () => {
    const page = openPage();
    expect(page.scripts.map((s) => s.src)).toEqual(['https://www.youtube.com/iframe_api']);
    page.apiReady();
    expect(page.player.el).toBe('p');
    expect(page.player.opts.videoId).toBeUndefined();
    expect(page.player.opts.playerVars).toEqual({
      autoplay: 0, rel: 0, modestbranding: 1, playsinline: 1, iv_load_policy: 3, fs: 1,
      origin: 'http://localhost:4321', widget_referrer: 'http://localhost:4321',
    });
  });

  it.each([
    ['?v=' + A + '&autoplay=1&start=30', A, 1, 30],
    ['?v=short&autoplay=true&start=-5', undefined, 0, undefined],
    ['?v=' + B + '&start=abc', B, 0, undefined],
    ['?start=0', undefined, 0, undefined],
  ])('reads the query %s', (search, videoId, autoplay, start) => {
    const page = openPage(search).apiReady();
    expect(page.player.opts.videoId).toBe(videoId);
    expect(page.player.opts.playerVars.autoplay).toBe(autoplay);
    expect(page.player.opts.playerVars.start).toBe(start);
  });

  it('reports a missing IFrame API instead of failing silently', () => {
    const page = openPage();
    page.scripts[0].onerror!();
    expect(page.take()).toEqual([{ tt: 'diag', k: 'api', v: '' }]);
    expect(page.element.attrs['data-msg']).toContain('YouTube');
  });
});

describe('commands before the player is ready', () => {
  it('keeps only the latest load, moved by a later seek, and the volume, and runs them after posting ready', () => {
    const page = openPage().apiReady();
    page.send({ tt: 'load', v: A, start: 10, autoplay: true });
    page.send({ tt: 'load', v: B, start: 20, autoplay: false });
    page.send({ tt: 'vol', v: 0 });
    page.send({ tt: 'play' });
    page.send({ tt: 'seek', t: 5 });
    expect(page.player.calls).toEqual([]);
    page.player.opts.events.onReady({ target: page.player });
    expect(page.take()).toEqual([{ tt: 'ready', v: B }]);
    expect(page.player.calls).toEqual(['mute', `cue(${B},5)`, 'mute']);
  });
});

describe('commands once ready', () => {
  it('plays a cued video through a fresh load at the cue position, moved by a seek', () => {
    const page = openPage().ready();
    page.send({ tt: 'load', v: A, start: 12, autoplay: false });
    page.state(5);
    page.send({ tt: 'seek', t: 42 });
    page.send({ tt: 'play' });
    expect(page.player.calls).toEqual([`cue(${A},12)`, `load(${A},42)`]);
  });

  it('plays a stopped video from 0', () => {
    const page = openPage().ready();
    page.send({ tt: 'load', v: A, start: 30, autoplay: true });
    page.state(1);
    page.send({ tt: 'stop' });
    page.state(5);
    page.send({ tt: 'play' });
    expect(page.player.calls).toEqual([`load(${A},30)`, 'stop', `load(${A},0)`]);
  });

  it('keeps what a fresh load has fetched: play and seek while it is still unstarted, the seek made once it begins', () => {
    const page = openPage().ready();
    page.send({ tt: 'load', v: A, start: 0, autoplay: true });
    page.send({ tt: 'play' });
    page.send({ tt: 'seek', t: 8 });
    page.state(1);
    page.send({ tt: 'seek', t: 9 });
    page.send({ tt: 'pause' });
    page.send({ tt: 'rate', r: 1.5 });
    expect(page.player.calls).toEqual([`load(${A},0)`, 'play', 'seekTo(8,true)', 'seekTo(9,true)', 'pause', 'rate(1.5)']);
  });

  it('mutes at volume 0 and unmutes for a later volume; reapplies at playing and buffering', () => {
    const page = openPage().ready();
    page.send({ tt: 'vol', v: 0 });
    page.send({ tt: 'vol', v: 35 });
    expect(page.player.calls).toEqual(['mute', 'unMute', 'volume(35)']);
    page.player.calls = [];
    page.state(3);
    page.state(2);
    page.state(1);
    expect(page.player.calls).toEqual(['volume(35)', 'volume(35)']);
  });

  it('ignores malformed messages and an invalid load', () => {
    const page = openPage().ready();
    page.send({ tt: 'load', v: A, start: 0, autoplay: true });
    page.player.calls = [];
    for (const m of [null, 'play', 42, [], {}, { tt: '' }, { tt: 'vol', v: '50' }, { tt: 'seek', t: '3' },
      { tt: 'seek' }, { tt: 'rate', r: null }, { tt: 'vol', v: NaN }, { tt: 'load', v: 'not-an-id', start: 0 },
      { tt: 'load', v: A + 'x' }, { tt: 'unknown' }])
      page.send(m);
    expect(page.player.calls).toEqual([]);
    page.state(1);
    expect(page.ofType('state')).toEqual([{ tt: 'state', s: 1, buf: 0, v: A }]);
  });

  it('acts on no message from a window other than its parent', () => {
    const page = openPage().apiReady();
    page.fromStranger({ tt: 'load', v: A, start: 0, autoplay: true });
    page.fromStranger({ tt: 'vol', v: 0 });
    page.player.opts.events.onReady({ target: page.player });
    page.fromStranger({ tt: 'play' });
    page.fromStranger({ tt: 'seek', t: 3 });
    expect(page.player.calls).toEqual([]);
    expect(page.take()).toEqual([{ tt: 'ready', v: '' }]);
  });
});

describe('reports', () => {
  it('reports state with the buffer ahead, meta after playing, errors and quality', () => {
    const page = openPage().ready();
    page.send({ tt: 'load', v: A, start: 0, autoplay: true });
    page.take();
    page.player.duration = 200;
    page.player.loaded = 0.5;
    page.player.time = 30.04;
    page.state(3);
    page.player.data = { video_id: A, title: 'Song', author: 'Band' };
    page.state(1);
    page.event('onError', 150);
    page.event('onPlaybackQualityChange', 'hd720');
    page.player.data = { video_id: A };
    page.state(1);
    expect(page.take()).toEqual([
      { tt: 'state', s: 3, buf: 70, v: A },
      { tt: 'state', s: 1, buf: 70, v: A },
      { tt: 'meta', title: 'Song', author: 'Band', v: A },
      { tt: 'err', code: 150, v: A },
      { tt: 'diag', k: 'q', q: 'hd720', v: A },
      { tt: 'state', s: 1, buf: 70, v: A },
      { tt: 'meta', title: '', author: '', v: A },
    ]);
  });

  it('reports -1 for the buffer ahead when the player cannot tell', () => {
    const page = openPage().ready();
    page.take();
    page.player.getVideoLoadedFraction = () => undefined as unknown as number;
    page.state(2);
    expect(page.take()).toEqual([{ tt: 'state', s: 2, buf: -1, v: '' }]);
  });

  it('posts time only while a started video of the current id plays or pauses', () => {
    const page = openPage().ready();
    page.take();
    page.send({ tt: 'load', v: A, start: 50, autoplay: false });
    page.player.time = 0;
    page.player.duration = 180;
    page.tick();
    page.state(5);
    page.tick();
    expect(page.ofType('time')).toEqual([]);

    page.send({ tt: 'play' });
    page.state(1);
    page.player.time = 50.5;
    page.tick();
    page.state(2);
    page.tick();
    expect(page.ofType('time')).toEqual([
      { tt: 'time', t: 50.5, d: 180, v: A },
      { tt: 'time', t: 50.5, d: 180, v: A },
    ]);
    page.take();

    // Right after a load of another video the player still names the old one.
    page.send({ tt: 'load', v: B, start: 0, autoplay: true });
    page.player.data = { video_id: A };
    page.state(3);
    page.tick();
    expect(page.ofType('time')).toEqual([]);
    page.player.data = { video_id: B };
    page.player.time = 1;
    page.tick();
    expect(page.ofType('time')).toEqual([{ tt: 'time', t: 1, d: 180, v: B }]);
  });

  it('reports a tick gap above 1500 ms, even before the player is ready', () => {
    const page = openPage();
    page.tick(1500);
    expect(page.take()).toEqual([]);
    page.tick(1600);
    expect(page.take()).toEqual([{ tt: 'diag', k: 'tickgap', ms: 1600, v: '' }]);
  });

  it('reports a stall of at least 500 ms when playing moves on again', () => {
    const page = openPage().ready();
    page.send({ tt: 'load', v: A, start: 0, autoplay: true });
    page.state(1);
    page.player.duration = 100;
    page.player.loaded = 0.2;
    const run = (times: number[]) => {
      for (const t of times) {
        page.player.time = t;
        page.tick();
      }
    };
    page.take();
    run([10, 10.01, 10.5]); // one tick without progress: 250 ms
    expect(page.ofType('diag')).toEqual([]);
    run([10.5, 10.52, 11]); // two ticks without progress: 500 ms
    expect(page.ofType('diag')).toEqual([{ tt: 'diag', k: 'stall', ms: 500, t: 11, buf: 9, v: A }]);
    page.take();
    run([11, 11]); // a stall that is still going on when playing stops is not reported
    page.state(2);
    run([11]);
    page.state(1);
    run([11, 12]);
    expect(page.ofType('diag')).toEqual([]);
  });
});

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from './fake-host';
import type { ChatEvent } from './bridge-types';

// Transform the modules once up front; each test then imports them afresh from that cache.
beforeAll(async () => {
  await Promise.all([import('./bridge')]);
}, 60_000);

type BridgeModule = typeof import('./bridge');

let host: FakeHost;
let mod: BridgeModule;

async function freshBridge(answer?: FakeHost['answer']): Promise<void> {
  vi.resetModules();
  host = installFakeHost(answer);
  mod = await import('./bridge');
}

afterEach(() => {
  host?.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('command bridge inside the application', () => {
  beforeEach(() => freshBridge());

  // JSON as the shell sends it: members left undefined do not travel.
  const sent = () => JSON.parse(JSON.stringify(host.calls.at(-1)));

  it.each<[string, (b: BridgeModule['bridge']) => unknown, string, Record<string, unknown>]>([
    ['platform', (b) => b.platform(), 'app_platform', {}],
    ['keepAwake', (b) => b.keepAwake(true), 'keep_awake', { on: true }],
    ['playerPort', (b) => b.playerPort(), 'player_port', {}],
    ['ytSearch', (b) => b.ytSearch('q'), 'yt_search', { query: 'q', pageToken: '' }],
    ['ytVideoMeta', (b) => b.ytVideoMeta('v'), 'yt_video_meta', { videoId: 'v' }],
    ['ytComments', (b) => b.ytComments('v'), 'yt_comments', { videoId: 'v', pageToken: '', sort: 0 }],
    ['ytComments newest', (b) => b.ytComments('v', 't', 1), 'yt_comments', { videoId: 'v', pageToken: 't', sort: 1 }],
    ['ytCommentReplies', (b) => b.ytCommentReplies('r'), 'yt_comment_replies', { token: 'r', pageToken: '' }],
    ['ytPlaylistItems', (b) => b.ytPlaylistItems('L'), 'yt_playlist_items', { listId: 'L', pageToken: '' }],
    ['ytSearchPlaylists', (b) => b.ytSearchPlaylists('q'), 'yt_search_playlists', { query: 'q', pageToken: '' }],
    ['ytPlaylistMeta', (b) => b.ytPlaylistMeta('L'), 'yt_playlist_meta', { listId: 'L' }],
    ['fetchLyrics', (b) => b.fetchLyrics('a', 't', 'lrclib'), 'fetch_lyrics', { artist: 'a', title: 't', site: 'lrclib' }],
    ['fetchSyncedLyrics', (b) => b.fetchSyncedLyrics('a', 't'), 'fetch_synced_lyrics', { artist: 'a', title: 't' }],
    ['searchLyrics', (b) => b.searchLyrics('a', 't'), 'search_lyrics', { artist: 'a', title: 't' }],
    ['albumArtUrls', (b) => b.albumArtUrls('a', 't', 600, 5), 'album_art_urls', { artist: 'a', title: 't', size: 600, max: 5 }],
    ['songFacts', (b) => b.songFacts('a', 't', 'songfacts'), 'fetch_song_facts', { artist: 'a', title: 't', provider: 'songfacts' }],
    ['knowledge without kind', (b) => b.knowledge('q', 'wikipedia-en'), 'fetch_knowledge', { query: 'q', provider: 'wikipedia-en' }],
    ['knowledge', (b) => b.knowledge('q', 'namu', 'album', 'x'), 'fetch_knowledge', { query: 'q', provider: 'namu', kind: 'album', must: 'x' }],
    ['trackAlbum', (b) => b.trackAlbum('a', 't'), 'track_album', { artist: 'a', title: 't' }],
    ['translate without region', (b) => b.translate('x', 'google'), 'translate_text', { text: 'x', provider: 'google' }],
    ['translate', (b) => b.translate('x', 'microsoft', 'eu', 'i'), 'translate_text', { text: 'x', provider: 'microsoft', region: 'eu', instanceUrl: 'i' }],
    ['aiCancel', (b) => b.aiCancel(7), 'ai_cancel', { id: 7 }],
    ['aiChatOnce', (b) => b.aiChatOnce('u', 'k', 'm', 'p'), 'ai_chat_once', { baseUrl: 'u', keyAccount: 'k', model: 'm', prompt: 'p' }],
    ['aiListModels', (b) => b.aiListModels('u', 'k'), 'ai_list_models', { baseUrl: 'u', keyAccount: 'k' }],
    ['flaStatus', (b) => b.flaStatus(''), 'fla_status', { savedBase: '' }],
    ['flaConnect without arguments', (b) => b.flaConnect(), 'fla_connect', { base: null, key: null }],
    ['flaConnect with a base', (b) => b.flaConnect('http://h:3001'), 'fla_connect', { base: 'http://h:3001', key: null }],
    ['flaInstall', (b) => b.flaInstall(), 'fla_install', {}],
    ['flaImport', (b) => b.flaImport(), 'fla_import', {}],
    ['secretSave', (b) => b.secretSave('github', 'k'), 'secret_save', { account: 'github', key: 'k' }],
    ['secretClear', (b) => b.secretClear('github'), 'secret_clear', { account: 'github' }],
    ['secretsStatus', (b) => b.secretsStatus(['a', 'b']), 'secrets_status', { accounts: ['a', 'b'] }],
    ['storeRead', (b) => b.storeRead('settings.json'), 'store_read', { name: 'settings.json' }],
    ['storeWrite', (b) => b.storeWrite('n', 't'), 'store_write', { name: 'n', text: 't' }],
    ['storeDelete', (b) => b.storeDelete('n'), 'store_delete', { name: 'n' }],
    ['storeKeepAside', (b) => b.storeKeepAside('n'), 'store_keep_aside', { name: 'n' }],
    ['resolveLibraryPath', (b) => b.resolveLibraryPath('~/x'), 'resolve_library_path', { raw: '~/x' }],
    ['fileStat', (b) => b.fileStat('/p'), 'file_stat', { path: '/p' }],
    ['fileRead', (b) => b.fileRead('/p'), 'file_read', { path: '/p' }],
    ['fileWrite', (b) => b.fileWrite('/p', 't'), 'file_write', { path: '/p', text: 't' }],
    ['velSettings', (b) => b.velSettings(), 'vel_settings', {}],
    ['libsyncRead', (b) => b.libsyncRead('r', 'd'), 'libsync_read', { root: 'r', ds: 'd' }],
    ['libsyncWrite', (b) => b.libsyncWrite('r', 'd', [{ r: 'x', v: 1 }]), 'libsync_write', { root: 'r', ds: 'd', ops: [{ r: 'x', v: 1 }] }],
    ['libsyncSig', (b) => b.libsyncSig('r', 'd'), 'libsync_sig', { root: 'r', ds: 'd' }],
    ['libsyncAdopt', (b) => b.libsyncAdopt('f', 't', 'd'), 'libsync_adopt', { from: 'f', to: 't', ds: 'd' }],
    ['libsyncGh', (b) => b.libsyncGh('r', 'd', 'o', 'p', 'main', 'sync'), 'libsync_gh', { root: 'r', ds: 'd', owner: 'o', repo: 'p', branch: 'main', dir: 'sync' }],
    ['relayCheck', (b) => b.relayCheck('r', 'd', 'u'), 'relay_check', { root: 'r', ds: 'd', url: 'u' }],
    ['relayRound', (b) => b.relayRound('r', 'd', 'u'), 'relay_round', { root: 'r', ds: 'd', url: 'u' }],
    ['relayStreamStart', (b) => b.relayStreamStart('r', 'd', 'u'), 'relay_stream_start', { root: 'r', ds: 'd', url: 'u' }],
    ['relayStreamStop', (b) => b.relayStreamStop(), 'relay_stream_stop', {}],
    ['ghRepoInfo', (b) => b.ghRepoInfo('o', 'p'), 'gh_repo_info', { owner: 'o', repo: 'p' }],
    ['ghGetFile', (b) => b.ghGetFile('o', 'p', 'b', 'f'), 'gh_get_file', { owner: 'o', repo: 'p', branch: 'b', path: 'f' }],
    ['ghPutFile', (b) => b.ghPutFile('o', 'p', 'b', 'f', 't', 's', 'm'), 'gh_put_file', { owner: 'o', repo: 'p', branch: 'b', path: 'f', text: 't', sha: 's', message: 'm' }],
    ['openExternal', (b) => b.openExternal('https://x.example/'), 'plugin:opener|open_url', { url: 'https://x.example/' }],
    ['copyText', (b) => b.copyText('hi'), 'plugin:clipboard-manager|write_text', { text: 'hi' }],
  ])('%s sends its command with the page-side defaults', async (_name, call, cmd, args) => {
    await call(mod.bridge);
    expect(sent()).toEqual({ cmd, args });
  });

  it('sends the same commands marked as background fills through the background bridge', async () => {
    await mod.backgroundBridge.ytVideoMeta('v');
    expect(sent()).toEqual({ cmd: 'yt_video_meta', args: { videoId: 'v' }, background: true });
    await mod.backgroundBridge.ytPlaylistItems('L');
    expect(sent()).toEqual({ cmd: 'yt_playlist_items', args: { listId: 'L', pageToken: '' }, background: true });
    await mod.bridge.ytVideoMeta('v');
    expect(sent()).toEqual({ cmd: 'yt_video_meta', args: { videoId: 'v' } });
  });

  it('reads the clipboard and sets the window title through the shell services', async () => {
    host.answer = (cmd) => (cmd === 'plugin:clipboard-manager|read_text' ? 'copied' : null);
    expect(await mod.readClipboardText()).toBe('copied');
    await mod.setNativeTitle('t');
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:clipboard-manager|read_text', {}],
      ['plugin:window|set_title', { label: 'main', value: 't' }],
    ]);
  });

  it('rejects with the native error text itself', async () => {
    host.answer = () => {
      throw 'data dir not initialised';
    };
    await expect(mod.bridge.storeRead('settings.json')).rejects.toBe('data dir not initialised');
    await expect(mod.openExternal('https://x.example/')).rejects.toBe('data dir not initialised');
  });

  it('hands an empty cover as the empty text and bytes as an object URL of exactly those bytes', async () => {
    const made: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      made.push(b as Blob);
      return 'blob:cover';
    });
    host.answer = () => new ArrayBuffer(0);
    expect(await mod.bridge.albumArt('a', 't', 1000, ['itunes'])).toBe('');
    expect(made).toHaveLength(0);

    host.answer = () => new Uint8Array([137, 80, 78, 71]).buffer;
    expect(await mod.bridge.albumArt('a', 't', 1000, ['itunes', 'deezer'])).toBe('blob:cover');
    expect(made).toHaveLength(1);
    expect(made[0]!.type).toBe('');
    expect([...new Uint8Array(await made[0]!.arrayBuffer())]).toEqual([137, 80, 78, 71]);

    host.answer = () => [1, 2, 3];
    await mod.bridge.albumArt('a', 't', 1000, []);
    expect(made[1]!.size).toBe(3);

    host.answer = () => 'https://img.example/c.jpg';
    expect(await mod.bridge.albumArt('a', 't', 1000, [])).toBe('https://img.example/c.jpg');
    expect(sent()).toEqual({ cmd: 'album_art', args: { artist: 'a', title: 't', size: 1000, order: [] } });
  });
});

describe('streamed chat', () => {
  it('numbers requests consecutively from a seed taken from the clock at start', async () => {
    vi.useFakeTimers({ now: 1_734_567_890_123 });
    await freshBridge(() => 'answer');
    const a = mod.bridge.aiChatStream('u', 'k', 'm', 'p', () => {});
    const b = mod.bridge.aiChatStream('u', 'k', 'm', 'p', () => {}, [{ role: 'user', content: 'x' }]);
    expect(a.id).toBe(567_890_124);
    expect(b.id).toBe(567_890_125);
    expect(await a.done).toBe('answer');

    const [first, second] = host.calls;
    expect(first!.cmd).toBe('ai_chat_stream');
    expect(first!.args).toMatchObject({ id: a.id, baseUrl: 'u', keyAccount: 'k', model: 'm', prompt: 'p', history: [] });
    expect(first!.args.onEvent).toBe(host.channels[0]);
    expect(second!.args.history).toEqual([{ role: 'user', content: 'x' }]);

    // A new page load starts from a new seed.
    vi.setSystemTime(1_734_567_999_000);
    await freshBridge();
    expect(mod.bridge.aiChatStream('u', 'k', 'm', 'p', () => {}).id).toBe(567_999_001);
  });

  it('delivers in send order when indexed messages arrive out of order', async () => {
    await freshBridge(() => new Promise(() => {}));
    const got: string[] = [];
    mod.bridge.aiChatStream('u', 'k', 'm', 'p', (e: ChatEvent) => got.push(e.text));
    const ch = host.channels[0]!;
    const send = (index: number, text: string) => ch.onmessage?.({ index, message: { kind: 'delta', text } });
    send(0, 'a');
    send(2, 'c');
    expect(got).toEqual(['a']);
    send(1, 'b');
    expect(got).toEqual(['a', 'b', 'c']);
    send(1, 'b again');
    send(4, 'e');
    send(3, 'd');
    expect(got).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it('closes its channel once the answer settles, answered or failed, and not before', async () => {
    let finish: (v: string) => void = () => {};
    await freshBridge((_cmd, args) => {
      if (args.prompt === 'fails') throw 'HTTP 500';
      if (args.prompt === 'waits') return new Promise<string>((r) => (finish = r));
      return 'answer';
    });
    const answered = mod.bridge.aiChatStream('u', 'k', 'm', 'ok', () => {});
    const failed = mod.bridge.aiChatStream('u', 'k', 'm', 'fails', () => {});
    const running = mod.bridge.aiChatStream('u', 'k', 'm', 'waits', () => {});
    const [a, f, r] = host.channels.map((c) => c.id);
    expect(await answered.done).toBe('answer');
    await expect(failed.done).rejects.toBe('HTTP 500');
    await Promise.resolve();
    expect(host.closed.sort()).toEqual([a, f].sort());
    finish('late');
    expect(await running.done).toBe('late');
    await Promise.resolve();
    expect(host.closed).toContain(r);
  });

  it('passes plain messages straight through and survives a failing handler', () => {
    const got: unknown[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    return freshBridge().then(() => {
      const deliver = mod.inSendOrder<unknown>((m) => {
        got.push(m);
        if (m === 'boom') throw new Error('handler failed');
      });
      deliver({ kind: 'delta', text: 'x' });
      deliver({ index: 1, message: 'later' });
      deliver({ index: 0, message: 'boom' });
      expect(got).toEqual([{ kind: 'delta', text: 'x' }, 'boom', 'later']);
      expect(errors).toHaveBeenCalledOnce();
    });
  });
});

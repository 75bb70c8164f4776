// The page's one door to the native side: one method per command, plus the few shell
// services the page uses. Outside the application a development mock answers instead.

import { host, type HostBridge } from './host';
import type {
  ChatEvent,
  ChatStream,
  ChatTurn,
  CommentPage,
  FileStat,
  GatewayImport,
  GatewayStatus,
  KnowledgeResult,
  LyricsHit,
  LyricsResult,
  OpIn,
  PlaylistItem,
  PlaylistItemsPage,
  PlaylistMeta,
  SearchPage,
  SecretOrigin,
  SongFactsResult,
  TrackAlbum,
  VideoItem,
  VideoMeta,
} from './bridge-types';

type Args = Record<string, unknown>;
type MockModule = typeof import('./mock');

const shell: HostBridge | undefined = host();

/** Fixed once at start: true inside the application, false in a plain browser. */
export const hostPresent: boolean = shell !== undefined;

let mock: Promise<MockModule> | null = null;
const loadMock = (): Promise<MockModule> => (mock ??= import('./mock'));

export interface InvokeOptions {
  /** A fill the page started on its own, not something the user is waiting for. */
  background?: boolean;
}

/**
 * Invokes a command by name. Inside the application the shell's promise is returned as it is,
 * so a failure rejects with the native error text unchanged.
 */
export function invokeCommand<T = unknown>(cmd: string, args: Args = {}, options: InvokeOptions = {}): Promise<T> {
  if (shell) return options.background ? shell.invoke<T>(cmd, args, { background: true }) : shell.invoke<T>(cmd, args);
  return loadMock().then((m) => m.mockInvoke(cmd, args) as Promise<T>);
}

// Ids of streamed chats only grow within one page load; a reload starts from a new seed.
let chatId = Date.now() % 1_000_000_000;

interface Indexed {
  index: number;
  message: unknown;
}

function isIndexed(raw: unknown): raw is Indexed {
  if (typeof raw !== 'object' || raw === null) return false;
  const r = raw as Record<string, unknown>;
  return 'message' in r && typeof r.index === 'number' && Number.isInteger(r.index) && r.index >= 0;
}

/**
 * Hands a channel's messages on in the order they were sent. A message wrapped as
 * {index, message} that arrives early waits for the ones before it; unwrapped messages
 * come from a host that already keeps the order and pass straight through.
 */
export function inSendOrder<T>(deliver: (message: T) => void): (raw: unknown) => void {
  let next = 0;
  const early = new Map<number, unknown>();
  const handOn = (m: unknown) => {
    try {
      deliver(m as T);
    } catch (e) {
      // One failing handler must not hold back the rest of the stream.
      console.error(e);
    }
  };
  return (raw) => {
    if (!isIndexed(raw)) {
      handOn(raw);
      return;
    }
    if (raw.index < next || early.has(raw.index)) return;
    early.set(raw.index, raw.message);
    while (early.has(next)) {
      const m = early.get(next);
      early.delete(next);
      next += 1;
      handOn(m);
    }
  };
}

function asBytes(answer: unknown): Uint8Array<ArrayBuffer> {
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) {
    const copy = new Uint8Array(answer.byteLength);
    copy.set(new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength));
    return copy;
  }
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return new Uint8Array(0);
}

/** Opens a link in the user's browser (a new tab without an opener in a plain browser). */
export async function openExternal(url: string): Promise<void> {
  if (!shell) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  await shell.invoke('plugin:opener|open_url', { url });
}

/** Puts a text on the clipboard. */
export async function copyText(text: string): Promise<void> {
  if (!shell) {
    await navigator.clipboard.writeText(text);
    return;
  }
  await shell.invoke('plugin:clipboard-manager|write_text', { text });
}

/** Reads the clipboard's text (the shell's clipboard inside the application). */
export async function readClipboardText(): Promise<string> {
  if (!shell) return navigator.clipboard.readText();
  const t = await shell.invoke<unknown>('plugin:clipboard-manager|read_text', {});
  return typeof t === 'string' ? t : '';
}

/** Sets the native window's title; only meaningful inside the application. */
export async function setNativeTitle(title: string): Promise<void> {
  if (!shell) return;
  await shell.invoke('plugin:window|set_title', { label: 'main', value: title });
}

/** Subscribes to a native event; answers the unsubscribe function (a no-op outside the application). */
export function listen(event: string, handler: (e: { event: string; payload: unknown }) => void): () => void {
  if (!shell) return () => {};
  return shell.listen(event, handler);
}

export class CommandBridge {
  readonly #options: InvokeOptions;

  constructor(options: InvokeOptions = {}) {
    this.#options = options;
  }

  #invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
    return invokeCommand<T>(cmd, args, this.#options);
  }

  platform() {
    return this.#invoke<string>('app_platform');
  }
  keepAwake(on: boolean) {
    return this.#invoke<unknown>('keep_awake', { on });
  }
  playerPort() {
    return this.#invoke<number>('player_port');
  }
  ytSearch(query: string, pageToken = '') {
    return this.#invoke<SearchPage<VideoItem>>('yt_search', { query, pageToken });
  }
  ytVideoMeta(videoId: string) {
    return this.#invoke<VideoMeta>('yt_video_meta', { videoId });
  }
  /** sort: 0 popular, 1 newest. */
  ytComments(videoId: string, pageToken = '', sort = 0) {
    return this.#invoke<CommentPage>('yt_comments', { videoId, pageToken, sort });
  }
  ytCommentReplies(token: string, pageToken = '') {
    return this.#invoke<CommentPage>('yt_comment_replies', { token, pageToken });
  }
  ytPlaylistItems(listId: string, pageToken = '') {
    return this.#invoke<PlaylistItemsPage>('yt_playlist_items', { listId, pageToken });
  }
  ytSearchPlaylists(query: string, pageToken = '') {
    return this.#invoke<SearchPage<PlaylistItem>>('yt_search_playlists', { query, pageToken });
  }
  ytPlaylistMeta(listId: string) {
    return this.#invoke<PlaylistMeta>('yt_playlist_meta', { listId });
  }
  fetchLyrics(artist: string, title: string, site: string) {
    return this.#invoke<LyricsResult>('fetch_lyrics', { artist, title, site });
  }
  fetchSyncedLyrics(artist: string, title: string) {
    return this.#invoke<LyricsResult>('fetch_synced_lyrics', { artist, title });
  }
  searchLyrics(artist: string, title: string) {
    return this.#invoke<LyricsHit[]>('search_lyrics', { artist, title });
  }
  /**
   * The cover as an image address: an object URL of the bytes (owned by the caller, who revokes
   * it when the picture goes), a text answer as it is, or "" when no source had a cover.
   */
  async albumArt(artist: string, title: string, size: number, order: string[]): Promise<string> {
    const answer = await this.#invoke<unknown>('album_art', { artist, title, size, order });
    if (typeof answer === 'string') return answer;
    const bytes = asBytes(answer);
    if (bytes.length === 0) return '';
    return URL.createObjectURL(new Blob([bytes]));
  }
  albumArtUrls(artist: string, title: string, size: number, max: number) {
    return this.#invoke<string[]>('album_art_urls', { artist, title, size, max });
  }
  songFacts(artist: string, title: string, provider: string) {
    return this.#invoke<SongFactsResult>('fetch_song_facts', { artist, title, provider });
  }
  knowledge(query: string, provider: string, kind?: string | null, must?: string | null) {
    return this.#invoke<KnowledgeResult>('fetch_knowledge', { query, provider, kind, must });
  }
  trackAlbum(artist: string, title: string) {
    return this.#invoke<TrackAlbum | null>('track_album', { artist, title });
  }
  translate(text: string, provider: string, region?: string | null, instanceUrl?: string | null) {
    return this.#invoke<string>('translate_text', { text, provider, region, instanceUrl });
  }
  /** Starts a streamed answer; stop it by passing the id to `aiCancel`. */
  aiChatStream(
    baseUrl: string,
    keyAccount: string,
    model: string,
    prompt: string,
    onEvent: (e: ChatEvent) => void,
    history: ChatTurn[] = [],
  ): ChatStream {
    chatId += 1;
    const id = chatId;
    if (!shell) {
      const done = loadMock().then((m) => m.mockChatStream(model, prompt, onEvent, history));
      return { id, done };
    }
    const channel = new shell.Channel(inSendOrder<ChatEvent>(onEvent));
    const done = shell.invoke<string>('ai_chat_stream', {
      id,
      baseUrl,
      keyAccount,
      model,
      prompt,
      history,
      onEvent: channel,
    });
    // The native side sends every event before its answer, so the channel has nothing left
    // to carry once the answer settles; left open, the page's channel table keeps each
    // stream's handler (and all it refers to) for the rest of the session.
    const close = () => channel.close();
    void done.then(close, close);
    return { id, done };
  }
  aiCancel(id: number) {
    return this.#invoke<null>('ai_cancel', { id });
  }
  aiChatOnce(baseUrl: string, keyAccount: string, model: string, prompt: string) {
    return this.#invoke<string>('ai_chat_once', { baseUrl, keyAccount, model, prompt });
  }
  aiListModels(baseUrl: string, keyAccount: string) {
    return this.#invoke<string[]>('ai_list_models', { baseUrl, keyAccount });
  }
  flaStatus(savedBase: string) {
    return this.#invoke<GatewayStatus>('fla_status', { savedBase });
  }
  flaConnect(base?: string | null, key?: string | null) {
    return this.#invoke<string>('fla_connect', { base: base ?? null, key: key ?? null });
  }
  flaInstall() {
    return this.#invoke<null>('fla_install');
  }
  flaImport() {
    return this.#invoke<GatewayImport>('fla_import');
  }
  secretSave(account: string, key: string) {
    return this.#invoke<null>('secret_save', { account, key });
  }
  secretClear(account: string) {
    return this.#invoke<null>('secret_clear', { account });
  }
  secretsStatus(accounts: string[]) {
    return this.#invoke<SecretOrigin[]>('secrets_status', { accounts });
  }
  storeRead(name: string) {
    return this.#invoke<string | null>('store_read', { name });
  }
  storeWrite(name: string, text: string) {
    return this.#invoke<null>('store_write', { name, text });
  }
  storeDelete(name: string) {
    return this.#invoke<null>('store_delete', { name });
  }
  /** Moves a store's file aside (library.jsonl -> library.bad-{ms}.jsonl); the name taken, or null without a file. */
  storeKeepAside(name: string) {
    return invokeCommand<string | null>('store_keep_aside', { name });
  }
  resolveLibraryPath(raw: string) {
    return this.#invoke<string>('resolve_library_path', { raw });
  }
  fileStat(path: string) {
    return this.#invoke<FileStat>('file_stat', { path });
  }
  fileRead(path: string) {
    return this.#invoke<string>('file_read', { path });
  }
  fileWrite(path: string, text: string) {
    return this.#invoke<null>('file_write', { path, text });
  }
  velSettings() {
    return this.#invoke<string | null>('vel_settings');
  }
  /** With `since` (the token of an earlier read, or '' for none) the answer may hold only what changed. */
  libsyncRead<T = unknown>(root: string, ds: string, since?: string) {
    return this.#invoke<T>('libsync_read', since === undefined ? { root, ds } : { root, ds, since });
  }
  libsyncWrite(root: string, ds: string, ops: OpIn[]) {
    return this.#invoke<number>('libsync_write', { root, ds, ops });
  }
  libsyncSig(root: string, ds: string) {
    return this.#invoke<string>('libsync_sig', { root, ds });
  }
  libsyncAdopt(from: string, to: string, ds: string) {
    return this.#invoke<number>('libsync_adopt', { from, to, ds });
  }
  /** `again`: the user asked, so writes the repository refused before are offered again. */
  libsyncGh<T = unknown>(root: string, ds: string, owner: string, repo: string, branch: string, dir: string, again = false) {
    return this.#invoke<T>('libsync_gh', again ? { root, ds, owner, repo, branch, dir, again } : { root, ds, owner, repo, branch, dir });
  }
  relayCheck<T = unknown>(root: string, ds: string, url: string) {
    return this.#invoke<T>('relay_check', { root, ds, url });
  }
  relayRound<T = unknown>(root: string, ds: string, url: string) {
    return this.#invoke<T>('relay_round', { root, ds, url });
  }
  relayStreamStart(root: string, ds: string, url: string) {
    return this.#invoke<null>('relay_stream_start', { root, ds, url });
  }
  relayStreamStop() {
    return this.#invoke<null>('relay_stream_stop');
  }
  ghRepoInfo<T = unknown>(owner: string, repo: string) {
    return this.#invoke<T>('gh_repo_info', { owner, repo });
  }
  ghGetFile<T = unknown>(owner: string, repo: string, branch: string, path: string) {
    return this.#invoke<T>('gh_get_file', { owner, repo, branch, path });
  }
  ghPutFile<T = unknown>(
    owner: string,
    repo: string,
    branch: string,
    path: string,
    text: string,
    sha: string,
    message: string,
  ) {
    return this.#invoke<T>('gh_put_file', { owner, repo, branch, path, text, sha, message });
  }
  openExternal(url: string) {
    return openExternal(url);
  }
  copyText(text: string) {
    return copyText(text);
  }
}

export const bridge = new CommandBridge();

/**
 * The same commands for the fills the page starts on its own (facts beside rows, titles of
 * pasted links): the native side runs them apart, so what the user asked for never waits
 * behind them.
 */
export const backgroundBridge = new CommandBridge({ background: true });

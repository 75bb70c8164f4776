// Answers and arguments of the native commands, as the page receives and sends them.

/** One video row of the video site client; every field is a text, a missing one empty. */
export interface VideoItem {
  videoId: string;
  title: string;
  channel: string;
  channelThumb: string;
  thumb: string;
  published: string;
  views: string;
  length: string;
}

/** One playlist row of the video site client. */
export interface PlaylistItem {
  listId: string;
  title: string;
  channel: string;
  thumb: string;
  videoCount: string;
  updated: string;
}

export interface SearchPage<T> {
  items: T[];
  nextPageToken: string;
}

export interface PlaylistItemsPage extends SearchPage<VideoItem> {
  /** Empty on further pages and for a mix seed. */
  title: string;
}

export interface VideoMeta {
  published: string;
  views: string;
  description: string;
  title: string;
  channel: string;
  thumb: string;
  likes: string;
  /** Seconds; 0 when unknown. */
  length: number;
}

export interface PlaylistMeta {
  channel: string;
  channelAvatar: string;
  videoCount: string;
  viewCount: string;
  updated: string;
}

export interface CommentItem {
  author: string;
  authorThumb: string;
  text: string;
  likes: string;
  published: string;
  replyCount: string;
  replyToken: string;
  commentId: string;
}

export interface CommentPage {
  items: CommentItem[];
  nextPageToken: string;
  disabled: boolean;
  total: string;
}

export interface LyricsResult {
  plain: string;
  synced: string;
  source: string;
  sourceUrl: string;
}

export interface LyricsHit {
  name: string;
  artist: string;
  album: string;
  duration: number;
  plain: string;
  synced: string;
  source: string;
}

export interface SongFactsResult {
  source: string;
  sourceUrl: string;
  facts: string[];
}

export interface KnowledgeResult {
  source: string;
  sourceUrl: string;
  title: string;
  paras: string[];
}

export interface TrackAlbum {
  album: string;
  year: string;
}

export interface FileStat {
  exists: boolean;
  size: number;
  mtime: number;
}

/** One operation handed to `libsync_write`: a record id, a field (none for the whole record) and a value. */
export interface OpIn {
  r: string;
  f?: string | null;
  v: unknown;
}

export interface InstallJobView {
  text: string;
  error: string;
  done: boolean;
}

export interface GatewayStatus {
  installed: boolean;
  base: string;
  up: boolean;
  remote: boolean;
  local: boolean;
  platforms: string[];
  profile: boolean;
  importable: string[];
  lastRouted: string | null;
  job: InstallJobView | null;
}

/** The answer of `fla_import`: where the keys went and the gateway platforms copied. */
export interface GatewayImport {
  base: string;
  platforms: string[];
}

/** A streamed event of `ai_chat_stream`. */
export interface ChatEvent {
  kind: string;
  text: string;
}

/** A turn of an earlier conversation, as the chat commands take it. */
export type ChatTurn = Record<string, unknown>;

export interface ChatStream {
  id: number;
  /** The whole answer text; rejects with the native error text. */
  done: Promise<string>;
}

/** Key origin per account: "own", "vel" or "" (none). */
export type SecretOrigin = string;

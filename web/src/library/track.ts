// A playable entry as the library, search and player hand it around: a video with the place
// it was started from.

import { newId } from '../shell/format';
import { thumbUrl } from './link';

export type SourceKind = 'clip' | 'playlist' | 'search' | 'related';

export interface TrackSource {
  kind: SourceKind;
  name: string;
  listId?: string;
  libId?: string;
  /** Names of the folders from the top of the library down to the node's folder. */
  path?: string[];
}

export interface QueueTrack {
  /** Identity of this entry; a fresh one also when the same video is queued twice. */
  key: string;
  videoId: string;
  title: string;
  channel: string;
  thumb: string;
  src: TrackSource;
}

export interface VideoRow {
  videoId: string;
  title: string;
  channel: string;
  thumb: string;
}

export function makeTrack(video: VideoRow, src: TrackSource): QueueTrack {
  return {
    key: newId(),
    videoId: video.videoId,
    title: video.title,
    channel: video.channel,
    thumb: video.thumb || thumbUrl(video.videoId),
    src,
  };
}

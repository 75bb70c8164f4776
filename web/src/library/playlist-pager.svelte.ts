// The videos of the playlist open in the playlist view, fetched page by page. Answers for a
// list that is no longer open are dropped.

import { errorText } from '../shell/format';
import type { CommandBridge } from '../shell/bridge';
import type { VideoItem } from '../shell/bridge-types';


/** What the playlist view says about a failed fetch, from the native error text. */
export function playlistError(text: string): string {
  if (/parse|HTTP 4|HTTP 5|429/i.test(text)) return 'YouTube 에서 이 재생목록을 읽지 못했어요';
  if (/network|connect|dns|error sending|timed? ?out/i.test(text)) return '인터넷 연결을 확인해 주세요';
  return text;
}

export class PlaylistPager {
  listId = $state('');
  items = $state.raw<VideoItem[]>([]);
  next = $state('');
  loading = $state(false);
  /** The full error text of the last failed fetch; empty when none. */
  error = $state('');

  #bridge: Pick<CommandBridge, 'ytPlaylistItems'>;

  constructor(bridge: Pick<CommandBridge, 'ytPlaylistItems'>) {
    this.#bridge = bridge;
  }

  /** The open item became this list (empty: no playlist is open). */
  show(listId: string): void {
    if (listId === this.listId) return;
    this.listId = listId;
    this.items = [];
    this.next = '';
    this.error = '';
    this.loading = false;
    if (listId) void this.fetch();
  }

  /** The next page, or the same page again after a failure. */
  async fetch(): Promise<void> {
    const listId = this.listId;
    if (!listId) return;
    this.loading = true;
    try {
      const page = await this.#bridge.ytPlaylistItems(listId, this.next);
      if (this.listId !== listId) return;
      this.items = [...this.items, ...page.items];
      this.next = page.nextPageToken ?? '';
      this.error = '';
    } catch (e) {
      if (this.listId !== listId) return;
      this.error = errorText(e);
    } finally {
      if (this.listId === listId) this.loading = false;
    }
  }
}

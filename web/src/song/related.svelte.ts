// The related videos that the info panel's search buttons find. Shown results and the cache
// live as long as the page, so switching tabs keeps them; nothing of it is written to disk.
// An answer may only ever land in the view of the search that asked for it.

import { bridge, openExternal } from '../shell/bridge';
import type { VideoItem } from '../shell/bridge-types';
import { errorText } from '../shell/feedback';
import { keepRecent } from '../shell/recent';
import type { SearchButton } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import { pickFolder } from '../library/folder-picker.svelte';
import { library } from '../library/library.svelte';
import { watchUrl } from '../library/link';
import { player } from '../player/player.svelte';
import { makeTrack, type QueueTrack } from '../player/queue';
import type { MenuItem } from '../shell/ui-types';
import { nowPlaying } from './nowplaying.svelte';
import { formatSearchButtons, parseSearchButtons, rankRelated, searchText } from './related';

/** Searches whose lists are kept; a long play asks a new one for every song. */
export const RELATED_KEEP = 30;

export interface RelatedDeps {
  search(query: string): Promise<{ items: VideoItem[] }>;
  /** The playing video, with its title as the site gives it. */
  current(): { videoId: string; title: string } | null;
  /** The artist and title that searches are made of. */
  song(): { artist: string; title: string };
}

export class RelatedSearch {
  /** The search text of the results shown. */
  key = $state('');
  /** The label of the button that made them. */
  label = $state('');
  items = $state.raw<VideoItem[]>([]);
  loading = $state(false);
  error = $state('');

  #deps: RelatedDeps;
  #cache = new Map<string, VideoItem[]>();
  #autoKey = '';
  #gen = 0;

  constructor(deps: RelatedDeps) {
    this.#deps = deps;
  }

  async run(button: SearchButton): Promise<void> {
    const text = searchText(button.query, this.#deps.song());
    const gen = ++this.#gen;
    this.label = button.label;
    this.key = text;
    this.error = '';
    const cur = this.#deps.current();
    const notCurrent = (list: VideoItem[]) => (cur ? list.filter((v) => v.videoId !== cur.videoId) : list);
    const cached = this.#cache.get(text);
    if (cached) {
      // A list cached while another video played may hold the one playing now.
      this.items = notCurrent(cached);
      this.loading = false;
      return;
    }
    this.loading = true;
    this.items = [];
    try {
      const page = await this.#deps.search(text);
      const list = notCurrent(rankRelated(page.items ?? [], cur?.title ?? ''));
      keepRecent(this.#cache, text, list, RELATED_KEEP);
      if (gen === this.#gen) this.items = list;
    } catch (e) {
      if (gen === this.#gen) this.error = errorText(e);
    } finally {
      if (gen === this.#gen) this.loading = false;
    }
  }

  /** Runs the first button once for each new song. */
  autoRun(songKey: string, buttons: readonly SearchButton[]): void {
    const first = buttons[0];
    if (!songKey || songKey === this.#autoKey || !first) return;
    this.#autoKey = songKey;
    void this.run(first);
  }
}

export const relatedSearch = new RelatedSearch({
  search: (query) => bridge.ytSearch(query),
  current: () => {
    const cur = player.current;
    return cur ? { videoId: cur.videoId, title: nowPlaying.meta?.title || cur.title } : null;
  },
  song: () => nowPlaying.query,
});

/** Lets the user rewrite the buttons as text; an answer without one valid line changes nothing. */
export async function editSearchButtons(
  ask: (title: string, value: string, opts: { multiline: boolean; message: string; okLabel: string }) => Promise<string | null> = (t, v, o) =>
    ui.ask(t, v, o),
  s: { ytSearchButtons: SearchButton[] } = settings.s,
): Promise<void> {
  const answer = await ask('관련 영상 검색 버튼', formatSearchButtons(s.ytSearchButtons), {
    multiline: true,
    message: '한 줄에 하나: 「라벨 = 검색어」. 검색어의 {artist} {title} 는 현재 곡으로 바뀝니다.',
    okLabel: '저장',
  });
  if (answer === null) return;
  const buttons = parseSearchButtons(answer);
  if (buttons.length > 0) s.ytSearchButtons = buttons;
}

export interface RowActionDeps {
  /** The label of the button whose results are shown. */
  label(): string;
  songTitle(): string;
  load(tracks: QueueTrack[], start: number, opts: { title: string }): void;
  playNext(track: QueueTrack): void;
  pickFolder(title: string): Promise<string | undefined>;
  addClip(folderId: string | null, clip: { kind: 'clip'; videoId: string; name: string; url: string; author: string; thumb: string }): string | null;
  open(url: string): void;
  toast(text: string, kind?: 'info' | 'ok' | 'error'): void;
}

/** What a related row offers: the two row buttons and the row menu. */
export class RelatedActions {
  #d: RowActionDeps;
  constructor(deps: RowActionDeps) {
    this.#d = deps;
  }

  #track(item: VideoItem): QueueTrack {
    return makeTrack(item, { kind: 'related', name: this.#d.label() });
  }

  playNow(item: VideoItem): void {
    this.#d.load([this.#track(item)], 0, { title: `관련: ${this.#d.songTitle()}` });
  }

  playNext(item: VideoItem): void {
    this.#d.playNext(this.#track(item));
    this.#d.toast('다음에 재생합니다');
  }

  async save(item: VideoItem): Promise<void> {
    const folder = await this.#d.pickFolder('저장할 폴더');
    if (folder === undefined) return;
    const id = this.#d.addClip(folder === '@all' ? null : folder, {
      kind: 'clip',
      videoId: item.videoId,
      name: item.title,
      url: watchUrl(item.videoId),
      author: item.channel,
      thumb: item.thumb,
    });
    // The folder can go away while the picker is open; saying "saved" then would be untrue.
    if (id === null) this.#d.toast('저장하지 못했습니다 — 고른 폴더가 없어졌습니다', 'error');
    else this.#d.toast('저장했습니다', 'ok');
  }

  menu(item: VideoItem): MenuItem[] {
    return [
      { label: '지금 재생', icon: 'play', run: () => this.playNow(item) },
      { label: '다음에 재생', icon: 'queueNext', run: () => this.playNext(item) },
      { label: '라이브러리에 저장…', icon: 'plus', run: () => void this.save(item) },
      { label: 'YouTube에서 열기', icon: 'external', run: () => this.#d.open(watchUrl(item.videoId)) },
    ];
  }
}

export const relatedActions = new RelatedActions({
  label: () => relatedSearch.label,
  songTitle: () => nowPlaying.song.title,
  load: (tracks, start, opts) => player.load(tracks, start, opts),
  playNext: (track) => player.playNext(track),
  pickFolder: (title) => pickFolder(title),
  addClip: (folderId, clip) => library.addItem(folderId, clip),
  open: (url) => void openExternal(url),
  toast: (text, kind) => ui.toast(text, kind),
});

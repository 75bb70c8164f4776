// Links that reach the page from outside: pasted outside text fields, handed over by a host,
// or collected by the shell; each is offered to play, queue, save or open on the video site,
// and plain text becomes a search.

import {
  bridge as shellBridge,
  hostPresent as shellHostPresent,
  invokeCommand,
  listen as shellListen,
  openExternal as shellOpenExternal,
  type CommandBridge,
} from '../shell/bridge';
import { newId } from '../shell/format';
import type { MenuItem, MenuItems, Toast } from '../shell/ui-types';
import { ui as shellUi } from '../shell/ui.svelte';
import { pickFolder as shellPickFolder, type PickAnswer } from '../library/folder-picker.svelte';
import { flattenTree } from '../library/library-edit';
import { libView } from '../library/library-view.svelte';
import { library as shellLibrary, type LibraryStore } from '../library/library.svelte';
import { playlistUrl, thumbUrl, watchUrl } from '../library/link';
import { classifyLink, type ClassifiedLink } from './links';
import { player as shellPlayer } from '../player/player.svelte';
import type { QueueTrack } from '../player/queue';
import { search as shellSearch } from './search.svelte';
import type { ItemNode } from '../library/tree';

declare global {
  interface Window {
    QlrIntents?: { take(): string };
    __qlrIntentsReady?: () => void;
  }
}

export interface IncomingDeps {
  library: LibraryStore;
  bridge: Pick<CommandBridge, 'ytPlaylistItems' | 'ytVideoMeta'>;
  search: { q: string; run(): Promise<void> };
  ui: {
    openSearch(focus?: boolean): void;
    toast(text: string, kind?: Toast['kind']): void;
    error(err: unknown, prefix?: string): void;
    contextMenu(event: null, items: MenuItems, title?: string): void;
    readonly npCol: boolean;
    npOpen: boolean;
  };
  player: {
    load(tracks: QueueTrack[], start?: number, opts?: { title?: string }): void;
    playNext(track: QueueTrack): void;
    playPlaylist(listId: string, name: string, opts?: { libId?: string }): Promise<void>;
  };
  pickFolder(title: string): Promise<PickAnswer>;
  go(id: string | null): void;
  openExternal(url: string): Promise<void>;
  hostPresent: boolean;
  takeOpened(): Promise<unknown>;
  listen(event: string, fn: () => void): void;
  win?: Window;
  doc?: Document;
}

const nextTurn = () => new Promise<void>((r) => setTimeout(r, 0));

export class IncomingLinks {
  title = $state('');
  #started = false;
  #waiting: string[] = [];
  #deps: IncomingDeps;

  constructor(deps: IncomingDeps) {
    this.#deps = deps;
  }

  async start(): Promise<void> {
    this.#started = true;
    const d = this.#deps;
    const win = d.win;
    if (win) {
      const intents = () => {
        const host = win.QlrIntents;
        if (!host) return;
        let list: unknown = [];
        try {
          list = JSON.parse(host.take());
        } catch {
          list = [];
        }
        if (Array.isArray(list)) for (const r of list) if (r && typeof r.value === 'string') this.receive(r.value);
      };
      win.__qlrIntentsReady = intents;
      intents();
    }
    d.doc?.addEventListener('paste', (e) => this.onPaste(e as ClipboardEvent));
    if (d.hostPresent) {
      const take = async () => {
        let got: unknown = [];
        try {
          got = await d.takeOpened();
        } catch {
          got = [];
        }
        if (Array.isArray(got)) for (const t of got) if (typeof t === 'string') this.receive(t);
      };
      d.listen('opened-urls', () => void take());
      await take();
    }
    const early = this.#waiting;
    this.#waiting = [];
    for (const t of early) this.receive(t);
  }

  onPaste(e: ClipboardEvent): void {
    const t = e.target as Element | null;
    if (t?.closest?.('input, textarea, select, [contenteditable]:not([contenteditable="false"])')) return;
    const text = e.clipboardData?.getData('text/plain') ?? '';
    const link = classifyLink(text);
    if (link?.kind !== 'video' && link?.kind !== 'playlist') return;
    e.preventDefault();
    this.receive(text);
  }

  receive(text: string): void {
    if (!this.#started) {
      this.#waiting.push(text);
      return;
    }
    const d = this.#deps;
    const link = classifyLink(text);
    if (!link) {
      d.ui.toast('받은 내용에서 유튜브 링크를 찾지 못했습니다', 'info');
      return;
    }
    if (link.kind === 'text') {
      d.search.q = link.query;
      d.ui.openSearch(false);
      void d.search.run();
      d.ui.toast(`「${link.query}」 찾는 중`, 'info');
      return;
    }
    this.#menu(link);
  }

  #findItem(link: Exclude<ClassifiedLink, { kind: 'text' }>): ItemNode | null {
    for (const { node } of flattenTree(this.#deps.library.nodes)) {
      if (link.kind === 'playlist' ? node.kind === 'playlist' && node.listId === link.listId : node.kind === 'clip' && node.videoId === link.videoId) return node;
    }
    return null;
  }

  #afterPlay(): void {
    if (!this.#deps.ui.npCol) this.#deps.ui.npOpen = true;
  }

  #playList(listId: string, title: string): void {
    this.#deps.player.playPlaylist(listId, title).then(
      () => this.#afterPlay(),
      (e: unknown) => this.#deps.ui.error(e, '재생 실패'),
    );
  }

  #menu(link: Exclude<ClassifiedLink, { kind: 'text' }>): void {
    const d = this.#deps;
    const item = this.#findItem(link);
    this.title = item?.name ?? '';
    if (!item) {
      const lookup: Promise<string> =
        link.kind === 'playlist' ? d.bridge.ytPlaylistItems(link.listId).then((p) => p.title) : d.bridge.ytVideoMeta(link.videoId).then((m) => m.title);
      lookup.then(
        (t) => {
          if (t && !this.title) this.title = t;
        },
        () => {},
      );
    }
    const name = () => this.title || (link.kind === 'playlist' ? '재생목록' : '영상');
    const track = (): QueueTrack | null =>
      link.kind === 'video'
        ? {
            key: newId(),
            videoId: link.videoId,
            title: name(),
            channel: item?.author ?? '',
            thumb: thumbUrl(link.videoId, 'mq'),
            src: { kind: 'clip', name: name(), ...(item ? { libId: item.id } : {}) },
          }
        : null;
    const items = (): MenuItem[] => {
      const out: MenuItem[] = [{ kind: 'head', label: name() }];
      if (link.kind === 'video') {
        out.push({
          label: '지금 재생',
          icon: 'play',
          run: () => {
            d.player.load([track()!], 0, { title: name() });
            this.#afterPlay();
          },
        });
        out.push({
          label: '다음에 재생',
          icon: 'queueNext',
          run: () => {
            d.player.playNext(track()!);
            d.ui.toast('다음에 재생합니다');
          },
        });
        if (link.listId) out.push({ label: '재생목록 전체 재생', icon: 'list', run: () => this.#playList(link.listId, '') });
      } else {
        out.push({ label: '지금 재생', icon: 'play', run: () => this.#playList(link.listId, name()) });
      }
      if (item) {
        const parent = d.library.parentOf(item.id);
        const where = d.library.locate(item.id);
        out.push({ label: `라이브러리에 있음 — ${where.length ? where.join(' › ') : '최상위'}`, icon: 'folder', run: () => d.go(parent) });
      } else {
        const url = link.kind === 'playlist' ? playlistUrl(link.listId) : watchUrl(link.videoId);
        out.push({ label: '라이브러리에 저장…', icon: 'folderPlus', run: () => void this.#save(url) });
      }
      out.push({ label: '유튜브에서 열기', icon: 'external', run: () => void d.openExternal(link.url) });
      return out;
    };
    d.ui.contextMenu(null, items, '받은 링크');
  }

  async #save(url: string): Promise<void> {
    const d = this.#deps;
    await nextTurn();
    const answer = await d.pickFolder('저장할 폴더');
    if (answer === undefined) return;
    const added = d.library.addLinks(answer === '@all' ? null : answer, url);
    if (added.length) d.ui.toast('라이브러리에 저장했습니다', 'ok');
    else d.ui.toast('이미 그 폴더에 있습니다', 'info');
  }
}

export const incoming = new IncomingLinks({
  library: shellLibrary,
  bridge: shellBridge,
  search: shellSearch,
  ui: {
    openSearch: (f) => shellUi.openSearch(f),
    toast: (t, k) => shellUi.toast(t, k),
    error: (e, p) => shellUi.error(e, p),
    contextMenu: (e, items, title) => shellUi.contextMenu(e, items, title),
    get npCol() {
      return shellUi.npCol;
    },
    get npOpen() {
      return shellUi.npOpen;
    },
    set npOpen(v: boolean) {
      shellUi.npOpen = v;
    },
  },
  player: shellPlayer,
  pickFolder: (t) => shellPickFolder(t),
  go: (id) => libView.go(id),
  openExternal: shellOpenExternal,
  hostPresent: shellHostPresent,
  takeOpened: () => invokeCommand('take_opened'),
  listen: (ev, fn) => void shellListen(ev, fn),
  win: typeof window === 'undefined' ? undefined : window,
  doc: typeof document === 'undefined' ? undefined : document,
});

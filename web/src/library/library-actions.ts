// What the library pages do: play and queue, new folders and links, rename and edit an
// address, delete with undo, move and copy through the folder picker, the many-item actions,
// the item and folder orders, backups, import and export, and the four menus offering them.

import { keyHint } from '../shell/platform.svelte';
import type { CommandBridge } from '../shell/bridge';
import { newId } from '../shell/format';
import type { DialogFilter } from '../shell/native/dialog';
import type { MenuItem, MenuItems, Toast } from '../shell/ui-types';
import type { PickAnswer } from './folder-picker.svelte';
import { flattenTree, linkPieces, type LibraryRow } from './library-edit';
import type { LibraryView } from './library-view.svelte';
import type { LibrarySnapshot, LibraryStore } from './library.svelte';
import { parsePlaylistId, parseVideoId, playlistUrl, thumbUrl, watchUrl } from './link';
import type { QueueTrack } from './track';
import { isItem, type FolderNode, type ItemNode, type LibraryNode } from './tree';

/** The dialog's complaint about a text that holds no link it can read. */
export const NO_LINK = '링크를 찾지 못했습니다 — 재생목록이나 영상 주소를 붙여넣으세요';
export const LINK_PLACEHOLDER = 'https://www.youtube.com/playlist?list=PL…\nhttps://youtu.be/…';
const LIBRARY_FILTER: DialogFilter[] = [{ name: 'Library', extensions: ['jsonl', 'json'] }];
const EXPORT_FILTER: DialogFilter[] = [{ name: 'Library', extensions: ['jsonl'] }];

type PointerLike = (Event & { clientX: number; clientY: number }) | null;

export interface ActionSettings {
  libSortRev: Record<string, boolean>;
  folderSortRev: boolean;
  folderSort: string;
  cindralRoot: string;
  hub: { on: boolean; owner: string; repo: string };
}

export interface ActionsUi {
  ask(title: string, value?: string, options?: { message?: string; okLabel?: string; placeholder?: string; multiline?: boolean; check?: (text: string) => string }): Promise<string | null>;
  confirm(title: string, message?: string, okLabel?: string, danger?: boolean): Promise<boolean>;
  toast(text: string, kind?: Toast['kind'], action?: Toast['action'], ms?: number, key?: string): void;
  error(err: unknown, prefix?: string): void;
  contextMenu(event: PointerLike, items: MenuItems, title?: string): void;
  readonly layout: string;
  readonly npOpen: boolean;
  showSettings(): void;
}

export interface ActionsPlayer {
  load(tracks: QueueTrack[], start?: number, opts?: { title?: string; shuffle?: boolean }): void;
  playNext(track: QueueTrack): void;
  append(tracks: QueueTrack[]): void;
  playPlaylist(listId: string, name: string, opts?: { libId?: string; start?: number; shuffle?: boolean }): Promise<void>;
  playItems(rows: readonly LibraryRow[], title: string, shuffle: boolean): Promise<void>;
}

export interface ActionsDeps {
  library: LibraryStore;
  view: LibraryView;
  settings: () => ActionSettings;
  ui: ActionsUi;
  player: ActionsPlayer;
  bridge: Pick<CommandBridge, 'ytPlaylistItems' | 'fileRead' | 'fileWrite' | 'copyText' | 'openExternal'>;
  dialog: {
    open(o: { filters?: DialogFilter[]; multiple?: boolean }): Promise<string | string[] | null>;
    save(o: { filters?: DialogFilter[]; defaultPath?: string }): Promise<string | null>;
  };
  pickFolder(title: string, event?: unknown, extra?: MenuItem[], ok?: string): Promise<PickAnswer>;
  openSearchFor(id: string | null): void;
  syncNow(): void;
  /** Inside the desktop shell and not on a phone or tablet. */
  fileAccess: () => boolean;
  hostPresent: boolean;
}

/** The folder id an action works in: the specials stand for the top level. */
const folderOf = (id: string | null | undefined): string | null => (!id || id === '@all' || id === '@recent' ? null : id);

/** Address of an item rebuilt from its id, once the id reads as one; empty otherwise. */
export function itemAddress(item: ItemNode): string {
  if (item.kind === 'playlist') {
    const id = parsePlaylistId(item.listId);
    return id === item.listId ? playlistUrl(id) : '';
  }
  const id = parseVideoId(item.videoId);
  return id === item.videoId ? watchUrl(id) : '';
}

/** The single id an edited address stands for, of the same kind as the item, or null. */
export function editedLink(item: ItemNode, text: string): { url: string; listId?: string; videoId?: string } | null {
  const t = text.trim();
  const listId = parsePlaylistId(t);
  const ordinary = listId && !listId.startsWith('RD') && !listId.startsWith('UU');
  if (item.kind === 'playlist') return ordinary ? { url: playlistUrl(listId), listId } : null;
  if (ordinary) return null;
  const videoId = parseVideoId(t);
  return videoId ? { url: watchUrl(videoId), videoId } : null;
}

export interface SortChoice {
  mode: 'manual' | 'name' | 'views';
  label: string;
}
export const SORTS: SortChoice[] = [
  { mode: 'manual', label: '추가순' },
  { mode: 'name', label: '이름순' },
  { mode: 'views', label: '조회수순' },
];

/** The arrow of the active item-order choice. */
export function sortArrow(mode: string, reversed: boolean): string {
  const up = mode === 'views' ? reversed : !reversed;
  return up ? '↑' : '↓';
}

export function sortTip(choice: SortChoice, active: boolean, reversed: boolean): string {
  const tail = choice.mode === 'views' ? ' · 항목만(폴더는 직전 순서)' : ' · 폴더도 같이';
  if (!active) return `${choice.label}으로${tail}`;
  return `${choice.label} ${reversed ? '(역순) ' : ''}— 한 번 더 누르면 ${reversed ? '정순' : '역순'}${tail}`;
}

export class LibraryActions {
  #d: ActionsDeps;

  constructor(deps: ActionsDeps) {
    this.#d = deps;
  }

  get #lib(): LibraryStore {
    return this.#d.library;
  }

  #time(): string {
    return this.#lib.timeLabel();
  }

  #clipTrack(item: Extract<ItemNode, { kind: 'clip' }>, withPath: boolean): QueueTrack {
    return {
      key: newId(),
      videoId: item.videoId,
      title: item.name,
      channel: item.author ?? '',
      thumb: withPath ? item.thumb || thumbUrl(item.videoId, 'mq') : (item.thumb ?? ''),
      src: { kind: 'clip', name: item.name, libId: item.id, ...(withPath ? { path: this.#lib.locate(item.id) } : {}) },
    };
  }

  #fail = (e: unknown): void => this.#d.ui.error(e, '재생 실패');

  // ---- playing ---------------------------------------------------------------------------

  play(node: LibraryNode, shuffle = false, deep = true): void {
    const p = this.#d.player;
    if (node.kind === 'clip') p.load([this.#clipTrack(node, true)], 0, { title: node.name });
    else if (node.kind === 'playlist') p.playPlaylist(node.listId, node.name, { libId: node.id, shuffle }).catch(this.#fail);
    else {
      const path = this.#lib.pathOf(node.id).map((f) => f.name);
      p.playItems(flattenTree(node.children, path, deep), node.name, shuffle).catch(this.#fail);
    }
    const ui = this.#d.ui;
    if (ui.layout === 'compact' && !ui.npOpen) ui.toast(`▶ ${node.name}`);
  }

  playAll(shuffle: boolean): void {
    const v = this.#d.view;
    if (v.folder && !v.filtering) {
      this.play(v.folder, shuffle, true);
      return;
    }
    const rows = v.sel === '@all' && !v.filtering ? flattenTree(this.#lib.nodes) : v.rows;
    const title = v.filtering ? `${v.title} — ${v.filterLabel}` : v.title;
    this.#d.player.playItems(rows, title, shuffle).catch(this.#fail);
  }

  async enqueue(item: ItemNode): Promise<void> {
    const ui = this.#d.ui;
    if (item.kind === 'clip') {
      this.#d.player.playNext(this.#clipTrack(item, false));
      ui.toast('다음에 재생합니다');
      return;
    }
    try {
      const page = await this.#d.bridge.ytPlaylistItems(item.listId);
      const src = { kind: 'playlist' as const, name: item.name, listId: item.listId, libId: item.id };
      this.#d.player.append(
        page.items.map((v) => ({ key: newId(), videoId: v.videoId, title: v.title, channel: v.channel, thumb: v.thumb || thumbUrl(v.videoId), src })),
      );
      ui.toast(`대기열 끝에 ${page.items.length}곡을 추가했습니다`);
    } catch (e) {
      ui.error(e);
    }
  }

  playMany(shuffle = false): void {
    const v = this.#d.view;
    const set = new Set(v.picked);
    const rows = v.rows.filter((r) => set.has(r.node.id));
    if (!rows.length) return;
    this.#d.player.playItems(rows, `선택한 ${rows.length}개`, shuffle).catch(this.#fail);
  }

  // ---- adding and editing ----------------------------------------------------------------

  async newFolder(parentId: string | null): Promise<void> {
    const ui = this.#d.ui;
    const name = await ui.ask('새 폴더', '', { placeholder: '폴더 이름' });
    if (name === null || !name.trim()) return;
    const id = this.#lib.addFolder(folderOf(parentId), name);
    if (!id) {
      ui.toast('폴더는 8단계까지만 만들 수 있습니다', 'error');
      return;
    }
    ui.toast(`「${name.trim()}」 폴더를 만들었어요`, 'ok', { label: '유튜브에서 받아오기', run: () => this.#d.openSearchFor(id) }, 6000);
  }

  async addLinks(folderId: string | null): Promise<void> {
    const ui = this.#d.ui;
    const text = await ui.ask('링크 추가', '', {
      multiline: true,
      placeholder: LINK_PLACEHOLDER,
      message: '재생목록·영상 링크를 한 줄에 하나씩 (여러 개 한꺼번에 가능)',
      okLabel: '추가',
      check: (t) => (linkPieces(t).some((p) => parsePlaylistId(p) || parseVideoId(p)) ? '' : NO_LINK),
    });
    if (text === null || !text.trim()) return;
    const added = this.#lib.addLinks(folderOf(folderId), text);
    if (added.length) {
      this.#d.view.mark(added[0]!.id);
      ui.toast(`${added.length}개를 추가했습니다 — 제목을 불러오는 중…`, 'ok');
    }
    else ui.toast('추가할 새 링크가 없습니다 (이미 있거나 형식이 다름)', 'info');
  }

  async rename(node: LibraryNode): Promise<void> {
    const name = await this.#d.ui.ask('이름 변경', node.name);
    if (name !== null && name.trim()) this.#lib.rename(node.id, name);
  }

  /** One update of the item's address and id; an address of the other kind, or of an item the folder already holds, is refused. */
  async editUrl(item: ItemNode): Promise<void> {
    const ui = this.#d.ui;
    const text = await ui.ask('URL 수정', item.url);
    if (text === null || !text.trim()) return;
    const link = editedLink(item, text);
    const siblings = this.#lib.childrenOf(this.#lib.parentOf(item.id));
    const taken =
      link &&
      siblings.some((n) => isItem(n) && n.kind === item.kind && (n.kind === 'playlist' ? n.listId === link.listId : n.videoId === link.videoId));
    if (!link || taken) {
      ui.toast('알아볼 수 없는 링크입니다', 'error');
      return;
    }
    this.#lib.update(item.id, link as Partial<LibraryNode>);
  }

  async remove(node: LibraryNode): Promise<void> {
    const ui = this.#d.ui;
    const what = node.kind === 'folder' ? `폴더 「${node.name}」와 그 안의 모든 항목` : `「${node.name}」`;
    if (!(await ui.confirm('삭제할까요?', `${what}을(를) 라이브러리에서 지웁니다.`, '삭제', true))) return;
    const snap = this.#lib.snapshot(`삭제 전 ${this.#time()}`);
    const v = this.#d.view;
    const wasShown = node.kind === 'folder' && v.sel === node.id;
    const parent = this.#lib.parentOf(node.id);
    this.#lib.remove(node.id);
    if (wasShown) v.go(parent);
    ui.toast('삭제했습니다', 'info', { label: '되돌리기', run: () => this.#undo(snap) });
  }

  // The undo of a delete brings back what that delete took away, whatever backups came since.
  #undo(snap: LibrarySnapshot): void {
    this.#lib.restoreSnapshot(snap);
  }

  async moveTo(node: LibraryNode, copy = false): Promise<void> {
    const title = copy ? `「${node.name}」 — 복사할 폴더` : `「${node.name}」 — 옮길 폴더`;
    const answer = await this.#d.pickFolder(title, null, [], copy ? '복사' : '옮기기');
    if (answer === undefined) return;
    const target = answer === '@all' ? null : answer;
    const ok = copy ? this.#lib.copy(node.id, target) : this.#lib.move(node.id, target);
    if (!ok) this.#d.ui.toast('그 폴더로는 옮길 수 없습니다', 'error');
  }

  // ---- many items ------------------------------------------------------------------------

  async moveMany(copy: boolean): Promise<void> {
    const items = this.#d.view.pickedItems();
    if (!items.length) return;
    const n = items.length;
    const answer = await this.#d.pickFolder(copy ? `${n}개 — 복사할 폴더` : `${n}개 — 옮길 폴더`, null, [], copy ? '복사' : '옮기기');
    if (answer === undefined) return;
    const target = answer === '@all' ? null : answer;
    let failed = 0;
    for (const it of items) if (!(copy ? this.#lib.copy(it.id, target) : this.#lib.move(it.id, target))) failed++;
    const done = n - failed;
    const where = target === null ? '맨 위' : `「${this.#lib.find(target)?.name ?? '폴더'}」`;
    const text = (copy ? `${done}개를 ${where}에 복사했어요` : `${done}개를 ${where}(으)로 옮겼어요`) + (failed ? ` · ${failed}개는 못 함` : '');
    this.#d.ui.toast(text, failed ? 'info' : 'ok');
    this.#d.view.endSelect();
  }

  favMany(): void {
    const items = this.#d.view.pickedItems();
    if (!items.length) return;
    const isFav = (i: ItemNode) => !!(i.fav || i.mark);
    const on = !items.every(isFav);
    for (const it of items) if (isFav(it) !== on) this.#lib.toggleFav(it.id);
    this.#d.ui.toast(on ? `${items.length}개를 즐겨찾기에 넣었어요` : `${items.length}개를 즐겨찾기에서 뺐어요`, 'ok');
  }

  async removeMany(): Promise<void> {
    const items = this.#d.view.pickedItems();
    if (!items.length) return;
    const n = items.length;
    const lines = items.slice(0, 5).map((i) => `· ${i.name}`);
    if (n > 5) lines.push(`… 외 ${n - 5}개`);
    if (!(await this.#d.ui.confirm(`${n}개를 삭제할까요?`, lines.join('\n'), '삭제', true))) return;
    const snap = this.#lib.snapshot(`삭제 전 ${this.#time()}`);
    for (const it of items) this.#lib.remove(it.id);
    this.#d.view.endSelect();
    this.#d.ui.toast(`${n}개를 삭제했습니다`, 'info', { label: '되돌리기', run: () => this.#undo(snap) });
  }

  // ---- orders ----------------------------------------------------------------------------

  #loadViews(key: string): void {
    const folder = key ? this.#lib.find(key) : null;
    const list = key === '' ? this.#lib.nodes : folder?.kind === 'folder' ? folder.children : [];
    void this.#lib.loadMeta(flattenTree(list));
  }

  setSort(mode: string): void {
    const s = this.#d.settings();
    const key = this.#d.view.sortKey;
    if (this.#lib.sortModeOf(key) === mode) {
      const rev = !s.libSortRev[key];
      s.libSortRev = { ...s.libSortRev, [key]: rev };
      if (mode !== 'views') s.folderSortRev = rev;
      return;
    }
    this.#lib.setSortMode(key, mode);
    if (Object.hasOwn(s.libSortRev, key)) {
      const next = { ...s.libSortRev };
      delete next[key];
      s.libSortRev = next;
    }
    if (mode === 'views') {
      this.#loadViews(key);
      return;
    }
    s.folderSortRev = false;
    const order = mode === 'name' ? 'name' : 'added';
    if (s.folderSort !== order) {
      s.folderSort = order;
      this.#lib.setFolderByName(order === 'name');
    }
  }

  setFolderSort(mode: 'added' | 'name'): void {
    const s = this.#d.settings();
    if (s.folderSort === mode) {
      s.folderSortRev = !s.folderSortRev;
      return;
    }
    s.folderSortRev = false;
    s.folderSort = mode;
    const moved = this.#lib.setFolderByName(mode === 'name');
    const ui = this.#d.ui;
    if (mode === 'name')
      ui.toast(
        moved ? '폴더를 가나다순으로 정리했어요 — 새 폴더도 이름 자리에 들어가요 (이전 순서는 백업에 있어요)' : '폴더 가나다순 — 새 폴더도 이름 자리에 들어가요',
        'ok',
      );
    else ui.toast('폴더 추가순 — 새 폴더는 맨 뒤에 들어가요', 'ok');
  }

  // ---- backups, import and export --------------------------------------------------------

  /** Told as made once it is on disk; one that could not be written stays in the list and is retried. */
  async backup(): Promise<void> {
    this.#lib.snapshot(`수동 백업 ${this.#time()}`);
    const { written, error } = await this.#lib.snapshotsWritten();
    if (written) this.#d.ui.toast('백업했습니다');
    else this.#d.ui.toast(`백업을 만들었지만 저장하지 못했습니다${error ? `: ${error}` : ''}`, 'error');
  }

  snapshotsMenu(): void {
    const items = (): MenuItem[] =>
      this.#lib.snapshots.map((snap) => ({
        label: snap.name,
        icon: 'clock',
        run: () => void this.#restore(snap),
      }));
    this.#d.ui.contextMenu(null, items, '백업 — 되돌릴 시점');
  }

  async #restore(snap: LibrarySnapshot): Promise<void> {
    if (await this.#d.ui.confirm('이 백업으로 되돌릴까요?', `${snap.name}\n지금 상태는 「복원 전」 백업으로 남습니다.`, '되돌리기')) this.#lib.restoreSnapshot(snap);
  }

  importText(text: string, folderId: string | null): void {
    let r: { added: number; skipped: number } | null = null;
    try {
      r = this.#lib.importText(text, folderOf(folderId));
    } catch {
      r = null;
    }
    if (!r) {
      this.#d.ui.toast('라이브러리 형식이 아닙니다', 'error');
      return;
    }
    this.#d.ui.toast(`${r.added}개 추가 · ${r.skipped}개는 이미 있어 건너뜀`, 'ok');
  }

  async importPaste(folderId: string | null): Promise<void> {
    const text = await this.#d.ui.ask('가져오기', '', {
      multiline: true,
      message: 'quillora.jsonl 내용(또는 .json 내보내기)을 붙여넣으세요. 이미 있는 재생목록/영상은 건너뜁니다.',
      okLabel: '가져오기',
    });
    if (text !== null && text.trim()) this.importText(text, folderId);
  }

  async importFile(folderId: string | null): Promise<void> {
    try {
      const picked = await this.#d.dialog.open({ filters: LIBRARY_FILTER, multiple: false });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      this.importText(await this.#d.bridge.fileRead(path), folderId);
    } catch (e) {
      this.#d.ui.error(e, '가져오기 실패');
    }
  }

  async exportFile(): Promise<void> {
    try {
      const path = await this.#d.dialog.save({ defaultPath: 'quillora.jsonl', filters: EXPORT_FILTER });
      if (!path) return;
      await this.#d.bridge.fileWrite(path, this.#lib.exportText(folderOf(this.#d.view.sel)));
      this.#d.ui.toast('내보냈습니다', 'ok');
    } catch (e) {
      this.#d.ui.error(e, '내보내기 실패');
    }
  }

  async exportClipboard(folderId: string | null): Promise<void> {
    try {
      await this.#d.bridge.copyText(this.#lib.exportText(folderId));
      this.#d.ui.toast(folderId ? '클립보드에 복사했어요' : '라이브러리 jsonl 을 클립보드에 복사했습니다');
    } catch (e) {
      this.#d.ui.error(e);
    }
  }

  // ---- menus -----------------------------------------------------------------------------

  itemMenu(event: PointerLike, item: ItemNode): void {
    const lib = this.#lib;
    const v = this.#d.view;
    const ui = this.#d.ui;
    const items = (): MenuItem[] => {
      const cur = (lib.find(item.id) as ItemNode | null) ?? item;
      const fav = !!(cur.fav || cur.mark);
      const out: MenuItem[] = [
        { label: '재생', icon: 'play', run: () => this.play(cur) },
        { label: '여러 개 선택', hint: keyHint('⌘ 클릭 · Shift 범위'), icon: 'check', run: () => v.startSelect(cur.id) },
      ];
      if (cur.kind === 'playlist') {
        out.push({ label: '셔플 재생', icon: 'shuffle', run: () => this.play(cur, true) });
        out.push({ label: '영상 목록 보기', icon: 'list', run: () => (v.open = cur) });
      }
      out.push(
        { label: cur.kind === 'clip' ? '다음에 재생' : '대기열 끝에 추가', icon: 'queueNext', run: () => void this.enqueue(cur) },
        { sep: true },
        { label: fav ? '즐겨찾기 해제' : '즐겨찾기', icon: fav ? 'starFill' : 'star', run: () => lib.toggleFav(cur.id) },
        { label: '이름 변경', icon: 'edit', run: () => void this.rename(cur) },
        { label: 'URL 수정', icon: 'link', run: () => void this.editUrl(cur) },
        { label: '다른 폴더로 옮기기…', icon: 'folder', run: () => void this.moveTo(cur) },
        { label: '다른 폴더에 복사…', icon: 'copy', run: () => void this.moveTo(cur, true) },
        { label: '제목·정보 새로 고침', icon: 'refresh', run: () => void lib.enrich(cur.id) },
        { sep: true },
        {
          label: '링크 복사',
          icon: 'link',
          run: () =>
            void this.#d.bridge.copyText(cur.url).then(
              () => ui.toast('링크를 복사했습니다'),
              (e: unknown) => ui.error(e),
            ),
        },
        {
          label: 'YouTube에서 열기',
          icon: 'external',
          run: () => {
            const url = itemAddress(cur);
            if (url) void this.#d.bridge.openExternal(url).catch((e: unknown) => ui.error(e));
            else ui.toast('알아볼 수 없는 링크입니다', 'error');
          },
        },
        { label: '삭제', icon: 'trash', danger: true, run: () => void this.remove(cur) },
      );
      return out;
    };
    ui.contextMenu(event, items, item.name);
  }

  folderMenu(event: PointerLike, folder: FolderNode | null): void {
    const lib = this.#lib;
    const key = folder?.id ?? '';
    // Built anew on every redraw, so the choice and the switch show what was just picked.
    const build = (): MenuItem[] => {
      const s = this.#d.settings();
      const items: MenuItem[] = [
        {
          kind: 'seg',
          label: '항목 순서',
          options: SORTS.map((c) => ({ label: c.label, value: c.mode })),
          value: lib.sortModeOf(key),
          pick: (mode) => {
            lib.setSortMode(key, String(mode));
            if (mode === 'views') this.#loadViews(key);
          },
        },
        {
          kind: 'toggle',
          label: '거꾸로 (역순)',
          icon: 'sort',
          on: s.libSortRev[key] === true,
          run: () => {
            const st = this.#d.settings();
            st.libSortRev = { ...st.libSortRev, [key]: !st.libSortRev[key] };
          },
        },
        { sep: true },
      ];
      if (folder) {
        items.push(
          { label: '유튜브에서 받아오기', hint: '폴더 이름으로 검색', icon: 'search', run: () => this.#d.openSearchFor(folder.id) },
          { label: '순서대로 재생', hint: '하위 포함', icon: 'play', run: () => this.play(folder) },
          { label: '랜덤 재생', hint: '하위 포함', icon: 'shuffle', run: () => this.play(folder, true) },
          { label: '이 폴더만 재생', icon: 'play', run: () => this.play(folder, false, false) },
        );
      } else {
        items.push(
          { label: '전체 순서대로 재생', icon: 'play', run: () => this.#d.player.playItems(flattenTree(lib.nodes), '전체', false).catch(this.#fail) },
          { label: '전체 랜덤 재생', icon: 'shuffle', run: () => this.#d.player.playItems(flattenTree(lib.nodes), '전체', true).catch(this.#fail) },
        );
      }
      items.push(
        { sep: true },
        { label: '새 하위 폴더', icon: 'folderPlus', run: () => void this.newFolder(folder?.id ?? null) },
        { label: '링크 추가', icon: 'link', run: () => void this.addLinks(folder?.id ?? null) },
      );
      if (folder) {
        items.push(
          { sep: true },
          { label: '이름 바꾸기', icon: 'edit', run: () => void this.rename(folder) },
          { label: '다른 폴더로 옮기기', icon: 'folder', run: () => void this.moveTo(folder) },
          { label: '내보내기 (클립보드)', icon: 'upload', run: () => void this.exportClipboard(folder.id) },
          { label: '삭제', icon: 'trash', danger: true, run: () => void this.remove(folder) },
        );
      }
      return items;
    };
    this.#d.ui.contextMenu(event, build, folder?.name ?? '라이브러리');
  }

  syncSet(): boolean {
    const s = this.#d.settings();
    const hubOn = this.#d.hostPresent && s.hub.on && !!s.hub.owner.trim() && !!s.hub.repo.trim();
    return !!s.cindralRoot.trim() || hubOn;
  }

  moreMenu(event: PointerLike): void {
    const v = this.#d.view;
    const folder = v.folder;
    const at = folder?.id ?? null;
    const items: MenuItem[] = [
      { label: '링크 추가…', icon: 'link', run: () => void this.addLinks(at) },
      { label: '새 폴더', icon: 'folderPlus', run: () => void this.newFolder(at) },
      { label: folder ? `유튜브에서 받아오기 — 「${folder.name}」` : '유튜브에서 찾아 저장', icon: 'search', run: () => this.#d.openSearchFor(at) },
      { sep: true },
      this.syncSet()
        ? { label: '지금 동기화', icon: 'sync', run: () => this.#d.syncNow() }
        : { label: '동기화 설정…', icon: 'sync', run: () => this.#d.ui.showSettings() },
      { label: '백업 만들기', icon: 'download', run: () => void this.backup() },
      { label: `백업에서 되돌리기 (${this.#lib.snapshots.length})`, icon: 'clock', disabled: this.#lib.snapshots.length === 0, run: () => this.snapshotsMenu() },
      { label: '가져오기 (jsonl/json 붙여넣기)…', icon: 'download', run: () => void this.importPaste(at) },
    ];
    if (this.#d.fileAccess()) {
      items.push(
        { label: '가져오기 (파일)…', icon: 'folder', run: () => void this.importFile(at) },
        { label: '내보내기 (파일)…', icon: 'upload', run: () => void this.exportFile() },
      );
    }
    items.push({ label: '전체 내보내기 (클립보드)', icon: 'copy', run: () => void this.exportClipboard(null) });
    this.#d.ui.contextMenu(event, items, '라이브러리');
  }
}

/** File dialogs and file access exist inside the desktop shell, not on phones and tablets. */
export function desktopFiles(hostPresent: boolean, userAgent: string): boolean {
  return hostPresent && !/Android|iPhone|iPad/.test(userAgent);
}

// The queue view's rows, its virtual window, its menus, where drops land and saving the queue
// as a library folder, apart from the drawing.

import type { MenuItem } from '../shell/ui-types';
import { isVideoId } from './player-protocol';
import type { ClipDraft, PickFolder, QueueSaveLibrary } from './player-seams.svelte';
import { sourceKey, type QueueTrack } from './queue';

export const ROW_H = 58;
export const OVERSCAN = 8;

export type Zone = 'past' | 'now' | 'queued' | 'rest';

export type QueueRow =
  | { kind: 'head'; id: Zone; label: string; count: number }
  | { kind: 'entry'; p: number; zone: Zone }
  | { kind: 'source'; key: string; name: string; total: number; left: number; first: number };

export interface OrderFacts {
  order: readonly number[];
  pos: number;
  queued: number;
  title: string;
  shuffle: boolean;
  pastOpen: boolean;
}

export function orderRows(f: OrderFacts): QueueRow[] {
  const rows: QueueRow[] = [];
  const n = f.order.length;
  const entries = (from: number, to: number, zone: Zone) => {
    for (let p = from; p < to; p++) rows.push({ kind: 'entry', p, zone });
  };
  if (f.pos > 0) {
    rows.push({ kind: 'head', id: 'past', label: '지난 곡', count: f.pos });
    if (f.pastOpen) entries(0, f.pos, 'past');
  }
  if (f.pos >= 0 && f.pos < n) {
    if (f.pos > 0) rows.push({ kind: 'head', id: 'now', label: '지금 재생', count: 1 });
    entries(f.pos, f.pos + 1, 'now');
  }
  const blockEnd = Math.min(n, Math.max(0, f.pos + 1) + f.queued);
  if (f.queued > 0) {
    rows.push({ kind: 'head', id: 'queued', label: '⤒ 다음에 재생', count: f.queued });
    entries(f.pos + 1, blockEnd, 'queued');
  }
  if (blockEnd < n) {
    const label = `이어서${f.title ? `: ${f.title}` : ''}${f.shuffle ? ' 🔀' : ''}`;
    rows.push({ kind: 'head', id: 'rest', label, count: n - blockEnd });
    entries(blockEnd, n, 'rest');
  }
  return rows;
}

const OTHER = '(기타)';

/** One row per source, in the order each first plays. */
export function sourceRows(order: readonly number[], tracks: readonly QueueTrack[], pos: number): QueueRow[] {
  const rows = new Map<string, Extract<QueueRow, { kind: 'source' }>>();
  order.forEach((idx, p) => {
    const t = tracks[idx];
    const key = sourceKey(t) || OTHER;
    let row = rows.get(key);
    if (!row) {
      const src = t?.src;
      const name = src?.name ? [...(src.path ?? []), src.name].join(' › ') : '기타';
      row = { kind: 'source', key, name, total: 0, left: 0, first: -1 };
      rows.set(key, row);
    }
    row.total++;
    if (p > pos) {
      row.left++;
      if (row.first < 0) row.first = p;
    }
  });
  return [...rows.values()];
}

export function hasSeveralSources(order: readonly number[], tracks: readonly QueueTrack[]): boolean {
  const keys = new Set<string>();
  for (const idx of order) {
    keys.add(sourceKey(tracks[idx]));
    if (keys.size > 1) return true;
  }
  return false;
}

/** The rows drawn for a scroll offset and a visible height: the visible ones and 8 more each way. */
export function windowBounds(scrollTop: number, height: number, count: number): [number, number] {
  const start = Math.max(0, Math.floor(scrollTop / ROW_H) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + height) / ROW_H) + OVERSCAN);
  return [start, Math.max(start, end)];
}

export function rowKey(r: QueueRow): string {
  if (r.kind === 'entry') return `r${r.p}`;
  if (r.kind === 'head') return `h${r.id}`;
  return `s${r.key}`;
}

/** Where the now row stands two rows below the top. */
export function scrollTargetFor(rows: readonly QueueRow[]): number | null {
  const i = rows.findIndex((r) => r.kind === 'entry' && r.zone === 'now');
  return i < 0 ? null : Math.max(0, i * ROW_H - 2 * ROW_H);
}

export const canDrag = (zone: Zone): boolean => zone === 'queued' || zone === 'rest';

/** The position a drop over row `p` lands at, or null where no drop is allowed. */
export function dropPosition(p: number, pos: number, lowerHalf: boolean): number | null {
  if (p <= pos) return null;
  return lowerHalf ? p + 1 : p;
}

export interface QueueActions {
  jump(p: number): void;
  removeAt(p: number): void;
  playNext(t: QueueTrack): void;
  moveTo(from: number, to: number): void;
  toggleExclude(key: string): void;
  openOnSite(videoId: string): void;
}

export interface RowMenuFacts {
  p: number;
  pos: number;
  count: number;
  track: QueueTrack;
  several: boolean;
  excluded: readonly string[];
}

export function rowMenu(f: RowMenuFacts, a: QueueActions): MenuItem[] {
  const { p, pos, track } = f;
  const items: MenuItem[] = [
    { label: '지금 재생', icon: 'play', disabled: p === pos, run: () => a.jump(p) },
    {
      label: '다음에 재생',
      icon: 'queueNext',
      disabled: p <= pos,
      run: () => {
        a.removeAt(p);
        a.playNext(track);
      },
    },
    { label: '위로', icon: 'chevronUp', disabled: p <= pos + 1, run: () => a.moveTo(p, p - 1) },
    { label: '아래로', icon: 'chevronDown', disabled: p === pos || p === f.count - 1, run: () => a.moveTo(p, p + 2) },
    { label: '목록에서 빼기', icon: 'close', disabled: p === pos, run: () => a.removeAt(p) },
    { sep: true },
  ];
  const key = sourceKey(track);
  if (key && f.several) {
    const off = f.excluded.includes(key);
    items.push({
      label: `「${track.src.name}」 ${off ? '다시 재생' : '건너뛰기'}`,
      icon: off ? 'eye' : 'eyeOff',
      run: () => a.toggleExclude(key),
    });
  }
  items.push({ label: 'YouTube에서 열기', icon: 'external', run: () => a.openOnSite(track.videoId) });
  return items;
}

export interface SaveDeps {
  pickFolder: PickFolder;
  ask(title: string, value: string): Promise<string | null>;
  library: QueueSaveLibrary;
  toast(text: string, kind: 'ok'): void;
  error(text: string): void;
  watchUrl(videoId: string): string;
  now: Date;
}

/** Clips for the play order, each video once (its first occurrence). */
export function folderClips(order: readonly number[], tracks: readonly QueueTrack[], watchUrl: (id: string) => string): ClipDraft[] {
  const seen = new Set<string>();
  const out: ClipDraft[] = [];
  for (const idx of order) {
    const t = tracks[idx];
    if (!t || !isVideoId(t.videoId) || seen.has(t.videoId)) continue;
    seen.add(t.videoId);
    out.push({ kind: 'clip', videoId: t.videoId, name: t.title, url: watchUrl(t.videoId), author: t.channel, thumb: t.thumb });
  }
  return out;
}

/** Saves the queue as a new library folder; answers the number of videos saved, or null. */
export async function saveAsFolder(
  q: { order: readonly number[]; tracks: readonly QueueTrack[]; title: string },
  d: SaveDeps,
): Promise<number | null> {
  const place = await d.pickFolder('대기열을 새 폴더로 저장할 위치');
  if (place === undefined) return null;
  const proposal = `${q.title || '대기열'} — ${d.now.toLocaleString('ko-KR')}`;
  const name = (await d.ask('새 폴더 이름', proposal))?.trim();
  if (!name) return null;
  const folder = d.library.addFolder(place === '@all' ? null : place, name);
  if (folder === null) {
    d.error('폴더가 너무 깊습니다');
    return null;
  }
  const clips = folderClips(q.order, q.tracks, d.watchUrl);
  d.library.addItems(folder, clips);
  d.toast(`${clips.length}곡을 「${name}」에 저장했습니다`, 'ok');
  return clips.length;
}

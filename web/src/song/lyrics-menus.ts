// The lyrics menus: which site's lyrics to show, the lyrics settings, and a line's own menu.
// Site names, urls and lines come from outside: they are shown as menu text only, and a
// link is opened only when it is a web address.

import { copyText, openExternal } from '../shell/bridge';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import type { MenuItem } from '../shell/ui-types';
import { isMostlyHangul } from './lyrics';
import { lyrics } from './lyrics.svelte';
import { readingMenu } from './reading-menu';
import { songSeams } from './song-seams.svelte';

type MenuEvent = (Event & { clientX: number; clientY: number }) | null;

export const NUDGE_STEP_S = 0.2;
const LINE_TITLE_MAX = 60;

/** True for http and https addresses only: anything else a site answers is never opened. */
export function isWebUrl(url: string | undefined): url is string {
  return !!url && /^https?:\/\/[^\s]+$/i.test(url.trim());
}

/** Opens the page the shown lyrics came from, when it is a web address. */
export function openLyricsPage(url: string | undefined): void {
  if (isWebUrl(url)) void openExternal(url.trim()).catch((e) => ui.error(e));
}

/** An offset as the menus show it: "+0.4", "-1.2", "0.0". */
export function signedOffset(v: number): string {
  const t = v.toFixed(1);
  return v > 0 ? `+${t}` : t === '-0.0' ? '0.0' : t;
}

const SITE_HINTS = { loading: '찾는 중', none: '없음' } as const;

export function lyricsSiteItems(): MenuItem[] {
  const shown = lyrics.shown;
  const items: MenuItem[] = (settings.s.lyricsSites ?? []).map((site) => {
    const state = lyrics.sites[site];
    const hit = lyrics.hits.find((h) => h.site === site);
    const hint = state === 'loading' || state === 'none' ? SITE_HINTS[state] : hit && hit.synced.trim() ? '♪ 싱크' : undefined;
    return { label: site, hint, checked: shown?.site === site, disabled: state !== 'ok', run: () => lyrics.pick(site) };
  });
  items.push({ sep: true, label: '' });
  items.push({ label: '다시 찾기', icon: 'refresh', run: () => void lyrics.load(true) });
  if (shown && isWebUrl(shown.url)) items.push({ label: '가사 페이지 열기', icon: 'external', run: () => openLyricsPage(shown.url) });
  return items;
}

export function lyricsSiteMenu(event: MenuEvent): void {
  ui.contextMenu(event, lyricsSiteItems, '가사 출처');
}

export function lyricsMenuItems(): MenuItem[] {
  const items: MenuItem[] = [
    {
      kind: 'nav',
      label: '가사 출처',
      icon: 'lyrics',
      hint: lyrics.shown?.site ?? (lyrics.loading ? '찾는 중' : '없음'),
      run: () => lyricsSiteMenu(null),
    },
  ];
  const tr = songSeams.lyricsTranslation;
  const text = lyrics.text;
  if (tr && text.trim() && !isMostlyHangul(text)) {
    items.push(...tr.menu());
    items.push({ kind: 'toggle', label: '번역은 하나만', on: settings.s.transSingle, run: () => (settings.s.transSingle = !settings.s.transSingle) });
    const failed = tr.failed();
    if (failed.length) items.push({ label: `실패한 번역 다시 (${failed.length})`, icon: 'refresh', run: () => failed.forEach((s) => tr.retry(s)) });
  }
  if (lyrics.synced) {
    items.push({ kind: 'head', label: '가라오케' });
    items.push({ kind: 'toggle', label: '지금 줄을 같은 높이에', icon: 'list', on: settings.s.lyricsFlow, run: () => (settings.s.lyricsFlow = !settings.s.lyricsFlow) });
    items.push({
      kind: 'step',
      label: '싱크',
      icon: 'clock',
      hint: `${signedOffset(lyrics.offset)}초`,
      minus: () => lyrics.nudge(-NUDGE_STEP_S),
      plus: () => lyrics.nudge(NUDGE_STEP_S),
    });
  }
  items.push({ sep: true, label: '' });
  items.push(...readingMenu(false));
  return items;
}

/** The lyrics settings menu, opened from the lyrics tab of the now-playing panel. */
export function lyricsMenu(event: MenuEvent): void {
  ui.contextMenu(event, lyricsMenuItems, '가사');
}

export function lineMenuItems(i: number): MenuItem[] {
  const line = lyrics.lines[i] ?? '';
  const items: MenuItem[] = [];
  if (lyrics.synced) {
    items.push({ label: '이 줄로 이동', icon: 'play', run: () => lyrics.seekTo(i) });
    items.push({
      label: '지금 들리는 줄로 싱크 맞추기',
      icon: 'sync',
      run: () => {
        lyrics.syncTo(i);
        ui.toast(`싱크 ${signedOffset(lyrics.offset)}s`);
      },
    });
  }
  items.push({ label: '이 줄 복사', icon: 'copy', run: () => void copyText(line).catch((e) => ui.error(e)) });
  items.push({ label: '가사 전체 복사', icon: 'copy', run: () => void copyText(lyrics.text).catch((e) => ui.error(e)) });
  return items;
}

export function lineMenu(event: MenuEvent, i: number): void {
  const title = [...(lyrics.lines[i] ?? '')].slice(0, LINE_TITLE_MAX).join('');
  ui.contextMenu(event, () => lineMenuItems(i), title);
}

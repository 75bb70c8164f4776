// The settings menus of the facts and comments tabs: translation, search again or sort order,
// the reading entries, and the pages the answers came from (web addresses only).

import { openExternal } from '../shell/bridge';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import type { MenuItem } from '../shell/ui-types';
import { watchUrl } from '../library/link';
import { player } from '../player/player.svelte';
import { translateAllComments } from './comments.svelte';
import { providerLabel } from './facts';
import { factsStore, reloadFacts, translateAllFacts } from './facts.svelte';
import { isWebUrl, openLyricsPage } from './lyrics-menus';
import { nowPlaying } from './nowplaying.svelte';
import { readingMenu } from './reading-menu';
import { songSeams } from './song-seams.svelte';

type MenuEvent = (Event & { clientX: number; clientY: number }) | null;

export function factsMenuItems(): MenuItem[] {
  const items: MenuItem[] = [...(songSeams.textTranslation?.menu('facts', translateAllFacts) ?? [])];
  items.push({ label: '다시 찾기', icon: 'refresh', disabled: !nowPlaying.songKey, run: reloadFacts });
  items.push({ sep: true }, ...readingMenu(true));
  const linked = factsStore.sections.filter((s) => s.state === 'ok' && isWebUrl(s.url));
  if (linked.length > 0) {
    items.push({ kind: 'head', label: '원문 페이지' });
    for (const s of linked) items.push({ label: providerLabel(s.provider), icon: 'external', run: () => openLyricsPage(s.url) });
  }
  return items;
}

export function factsMenu(event: MenuEvent): void {
  ui.contextMenu(event, factsMenuItems, '팩트');
}

export function commentsMenuItems(): MenuItem[] {
  const items: MenuItem[] = [
    {
      kind: 'seg',
      label: '순서',
      options: [
        { label: '인기순', value: 0 },
        { label: '최신순', value: 1 },
      ],
      value: settings.s.commentSort,
      pick: (v) => (settings.s.commentSort = Number(v)),
    },
  ];
  const tr = songSeams.textTranslation?.menu('comments', translateAllComments) ?? [];
  if (tr.length > 0) items.push({ sep: true }, ...tr);
  items.push({ sep: true }, ...readingMenu(true));
  const video = player.current?.videoId;
  if (video) {
    items.push({ sep: true }, { label: 'YouTube 에서 댓글 보기', icon: 'external', run: () => void openExternal(watchUrl(video)).catch((e) => ui.error(e)) });
  }
  return items;
}

export function commentsMenu(event: MenuEvent): void {
  ui.contextMenu(event, commentsMenuItems, '댓글');
}

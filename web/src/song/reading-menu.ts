// The menu entries that every reading pane shares: the reading text size, auto-scroll, and
// focus reading where there is room for it.

import { settings } from '../shell/settings.svelte';
import type { MenuItem } from '../shell/ui-types';
import { ui } from '../shell/ui.svelte';
import { readZoomIn, readZoomOut, toggleReadScale, zoomLabel } from '../shell/zoom';
import { AutoScroll } from './autoscroll.svelte';

export function readingMenu(withAutoScroll: boolean): MenuItem[] {
  const items: MenuItem[] = [
    {
      kind: 'step',
      label: '글자 크기',
      icon: '가',
      hint: zoomLabel(settings.s.readScale),
      minus: readZoomOut,
      plus: readZoomIn,
      tap: toggleReadScale,
    },
  ];
  if (withAutoScroll) items.push({ kind: 'toggle', label: '자동 스크롤', icon: 'autoscroll', on: AutoScroll.on, run: () => AutoScroll.toggle() });
  // With the now-playing column beside the page there is nothing to hide for focus reading.
  if (!ui.npCol) {
    items.push({ kind: 'toggle', label: '집중 읽기 — 글만 전체 화면', icon: 'expand', on: ui.focusRead, run: () => (ui.focusRead = !ui.focusRead) });
  }
  return items;
}

// The ordered-list editor: a menu that reorders a settings list in place, the first entry first.

import { ui } from './ui.svelte';
import type { MenuItem } from './ui-types';

export function priorityItems(list: string[], all: readonly string[], reopen: () => void): MenuItem[] {
  const change = (fn: () => void) => () => {
    fn();
    reopen();
  };
  const items: MenuItem[] = list.map((id, i) => ({
    label: `${i + 1}. ${id}`,
    checked: true,
    run: change(() => list.splice(i, 1)),
  }));
  list.forEach((id, i) => {
    if (i === 0) return;
    items.push({
      label: `↑ ${id} 위로`,
      icon: 'chevronUp',
      run: change(() => ([list[i - 1], list[i]] = [list[i]!, list[i - 1]!])),
    });
  });
  items.push({ sep: true, label: '' });
  for (const id of all)
    if (!list.includes(id)) items.push({ label: id, icon: 'plus', run: change(() => list.push(id)) });
  return items;
}

/**
 * Edits `list` (a settings array, changed in place so the settings store saves it). After each
 * change the same menu is shown again in place, so the user can go on editing.
 */
export function priorityMenu(list: string[], all: readonly string[], name: string, event: (Event & { clientX: number; clientY: number }) | null = null): void {
  const title = `${name} — 위가 우선`;
  const reopen = () => {
    const m = ui.menu;
    ui.menu = { items: () => priorityItems(list, all, reopen), title, x: m?.x, y: m?.y };
  };
  ui.contextMenu(event, () => priorityItems(list, all, reopen), title);
}

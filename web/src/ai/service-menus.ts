// Menus over the ordered service lists: the colour legend, the list editor (a settings array,
// edited in place so the settings store saves it) and the priority overview that the player
// bar's services button opens.

import { defaultAiServices, defaultTranslationServices } from '../shell/ai-defaults';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import type { MenuItem } from '../shell/ui-types';
import {
  allAiServiceIds,
  serviceHue,
  serviceLabel,
  serviceNames,
  serviceTitle,
  translationServices,
  usableServices,
} from './registry';

type Anchor = (Event & { clientX: number; clientY: number }) | null;

export const translationTabs: readonly { id: 'lyrics' | 'comments' | 'facts'; label: string }[] = [
  { id: 'lyrics', label: '가사' },
  { id: 'comments', label: '댓글' },
  { id: 'facts', label: '팩트' },
];

export type TranslationTab = (typeof translationTabs)[number]['id'];

const tabLabel = (tab: string): string => translationTabs.find((t) => t.id === tab)?.label ?? tab;

function ownList(tab: string): string[] | null {
  const by = settings.s.transByTab as Record<string, unknown> | undefined;
  const list = by?.[tab];
  return Array.isArray(list) ? (list as string[]) : null;
}

/** The tab's own list when it has one, else the common list. */
export function tabServices(tab: string): string[] {
  return ownList(tab) ?? (Array.isArray(settings.s.transServices) ? settings.s.transServices : []);
}

export const hasOwnServices = (tab: string): boolean => ownList(tab) !== null;

export function setOwnServices(tab: string, own: boolean): void {
  const common = Array.isArray(settings.s.transServices) ? settings.s.transServices : [];
  settings.s.transByTab = { ...settings.s.transByTab, [tab]: own ? [...common] : null };
}

export function servicesHint(tab: string): string {
  const list = tabServices(tab);
  return `${list.length > 0 ? serviceNames(list) : '없음'}${hasOwnServices(tab) ? '' : ' · 공통'}`;
}

/** The translation entries of a view's menu: its service list, its own-list switch, its colours. */
export function translationMenu(tab: string, refresh?: () => void): MenuItem[] {
  const own = hasOwnServices(tab);
  const label = tabLabel(tab);
  return [
    {
      kind: 'nav',
      label: '번역 서비스',
      icon: 'translate',
      hint: servicesHint(tab),
      tip: own ? `${label}만 따로 정한 목록` : '가사 · 댓글 · 팩트 공통 목록 — 바꾸면 모두 바뀜',
      run: () => serviceListMenu(null, tabServices(tab), own ? `${label} 번역 서비스` : '번역 서비스 (공통)', refresh),
    },
    {
      kind: 'toggle',
      label: `${label}만 따로 정하기`,
      on: own,
      run: () => {
        setOwnServices(tab, !hasOwnServices(tab));
        refresh?.();
      },
    },
    ...serviceColourLegend(usableServices(tabServices(tab), defaultTranslationServices())),
  ];
}

/** The tabs that keep a service list of their own. */
export function ownListTabs(): { id: string; label: string; list: string[] }[] {
  return translationTabs.flatMap((t) => {
    const list = ownList(t.id);
    return list ? [{ ...t, list }] : [];
  });
}

export function serviceColourLegend(services: readonly string[], word = '번역'): MenuItem[] {
  if (services.length === 0) return [];
  return [
    { kind: 'head', label: `${word} 색 — 위가 먼저` },
    ...services.map((s) => ({ label: serviceLabel(s), hue: serviceHue(s), tip: serviceTitle(s), small: true })),
  ];
}

export function serviceListItems(list: string[], refresh?: () => void, aiOnly = false): MenuItem[] {
  // The list is edited in place; an edit also drops any repeat, keeping its first place.
  const edit = (fn: () => void) => () => {
    fn();
    const unique = [...new Set(list)];
    if (unique.length !== list.length) list.splice(0, list.length, ...unique);
    refresh?.();
  };
  const items: MenuItem[] = [{ kind: 'head', label: '사용 중 — 위가 먼저' }];
  list.forEach((s, i) => {
    items.push({
      kind: 'toggle',
      on: true,
      label: `${i + 1}. ${serviceLabel(s)}`,
      tip: serviceTitle(s),
      hue: serviceHue(s),
      up: i > 0 ? edit(() => ([list[i - 1], list[i]] = [list[i]!, list[i - 1]!])) : undefined,
      run: edit(() => {
        const at = list.indexOf(s);
        if (at >= 0) list.splice(at, 1);
      }),
    });
  });
  items.push({ kind: 'head', label: '추가할 수 있는 서비스' });
  const candidates = [
    ...(aiOnly ? [] : Object.entries(translationServices).flatMap(([id, t]) => (t.hidden ? [] : [id]))),
    ...allAiServiceIds(),
  ];
  for (const s of new Set(candidates)) {
    if (list.includes(s)) continue;
    items.push({ kind: 'toggle', on: false, label: serviceLabel(s), tip: serviceTitle(s), hue: serviceHue(s), run: edit(() => list.push(s)) });
  }
  return items;
}

/** The list editor; items are rebuilt whenever the menu draws, so edits show at once. */
export function serviceListMenu(anchor: Anchor, list: string[], title: string, refresh?: () => void, aiOnly = false): void {
  ui.contextMenu(anchor, () => serviceListItems(list, refresh, aiOnly), title);
}

const numbered = (s: string, n: number): MenuItem => ({
  label: `${n}. ${serviceLabel(s)}`,
  hue: serviceHue(s),
  tip: serviceTitle(s),
  small: true,
});
const unusable = (s: string): MenuItem => ({
  label: serviceLabel(s),
  hue: serviceHue(s),
  tip: `${serviceTitle(s)} — 이 기기에서 지금 못 씀(키 없음 등)`,
  hint: '못 씀',
  disabled: true,
  small: true,
});

function section(title: string, list: readonly string[], usable: readonly string[]): MenuItem[] {
  return [
    { kind: 'head', label: title },
    ...usable.map((s, i) => numbered(s, i + 1)),
    ...list.filter((s) => !usable.includes(s)).map(unusable),
  ];
}

export function serviceOrderItems(): MenuItem[] {
  const s = settings.s;
  const aiList = Array.isArray(s.aiServices) ? s.aiServices : [];
  const trList = Array.isArray(s.transServices) ? s.transServices : [];
  const ai = usableServices(aiList, defaultAiServices());
  const tr = usableServices(trList, defaultTranslationServices());
  const tabs = ownListTabs();
  const items: MenuItem[] = [];
  if (ai.length > 0 && ai.every((x, i) => tr[i] === x)) {
    items.push({ kind: 'head', label: 'AI · 번역 — 위가 먼저' }, ...ai.map((x, i) => numbered(x, i + 1)));
    const left = [...new Set([...aiList, ...trList])].filter((x) => !ai.includes(x) && !tr.includes(x));
    items.push(...left.map(unusable));
    if (tr.length > ai.length) {
      items.push({ kind: 'head', label: tabs.length > 0 ? '번역 전용 (공통)' : '번역 전용' });
      items.push(...tr.slice(ai.length).map((x, i) => numbered(x, ai.length + i + 1)));
    }
  } else {
    items.push(...section('AI — 위가 먼저', aiList, ai), { sep: true });
    items.push(...section(tabs.length > 0 ? '번역 (공통) — 위가 먼저' : '번역 — 위가 먼저', trList, tr));
  }
  for (const t of tabs)
    items.push({ sep: true }, ...section(`${t.label} 번역 (따로)`, t.list, usableServices(t.list, defaultTranslationServices())));
  items.push(
    { sep: true },
    {
      kind: 'nav',
      label: 'AI 순서 바꾸기',
      icon: 'sparkle',
      run: () => serviceListMenu(null, settings.s.aiServices, 'AI 서비스', undefined, true),
    },
    {
      kind: 'nav',
      label: '번역 순서 바꾸기',
      icon: 'translate',
      run: () => serviceListMenu(null, settings.s.transServices, '번역 서비스 (공통)'),
    },
  );
  return items;
}

export function serviceOrderMenu(anchor: Anchor): void {
  ui.contextMenu(anchor, serviceOrderItems, 'AI · 번역 서비스');
}

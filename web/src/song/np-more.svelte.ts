// The now-playing panel's "more" menu, with the playing clip's own place in the library: saved
// there on its own, or taken out again. One for each panel instance, made during its set-up.

import { watchUrl } from '../library/link';
import { library } from '../library/library.svelte';
import { flattenTree } from '../library/library-edit';
import { pickFolder } from '../library/folder-picker.svelte';
import { player } from '../player/player.svelte';
import { copyText, openExternal } from '../shell/bridge';
import { platformInfo } from '../shell/platform.svelte';
import { seams } from '../shell/seams.svelte';
import { settings } from '../shell/settings.svelte';
import { transColors } from '../shell/theme';
import { treadmill } from '../shell/treadmill.svelte';
import { ui } from '../shell/ui.svelte';
import { stepTextScale, zoomLabel, zoomMenuItems } from '../shell/zoom';
import type { MenuEvent, NpDeck } from './np-deck.svelte';
import { tabDef } from './np-panes';
import { clipItem, moreMenuItems } from './np-stage';
import { moveVideo } from './NpMoveHandle.svelte';

export interface MoreInputs {
  expanded: boolean;
  deckWidth: number;
}

export class NpMore {
  readonly #deck: NpDeck;
  readonly #inputs: () => MoreInputs;

  /** The library's clip of the playing video, when it was saved on its own. */
  readonly clipEntry = $derived.by(() => {
    void library.version;
    const id = player.current?.videoId;
    if (!id) return null;
    const row = flattenTree(library.nodes).find((r) => r.node.kind === 'clip' && r.node.videoId === id);
    return row ? { id: row.node.id, path: row.path } : null;
  });

  constructor(deck: NpDeck, inputs: () => MoreInputs) {
    this.#deck = deck;
    this.#inputs = inputs;
  }

  async saveClip(): Promise<void> {
    const c = player.current;
    if (!c) return;
    const folder = await pickFolder('이 곡을 따로 저장할 폴더');
    if (folder === undefined) return;
    library.addItem(folder === '@all' ? null : folder, { kind: 'clip', videoId: c.videoId, name: c.title, url: watchUrl(c.videoId), author: c.channel, thumb: c.thumb });
    ui.toast('이 곡을 따로 저장했어요', 'ok');
  }

  async unsaveClip(): Promise<void> {
    const e = this.clipEntry;
    if (!e) return;
    const where = e.path.length ? `위치: ${e.path.join(' › ')}` : '위치: 맨 위';
    if (!(await ui.confirm('따로 저장한 이 곡을 라이브러리에서 뺄까요?', where))) return;
    library.remove(e.id);
    ui.toast('라이브러리에서 뺐어요');
  }

  open(e: MenuEvent): void {
    const c = player.current;
    if (!c) return;
    const s = settings.s;
    const deck = this.#deck;
    const mainTab = deck.mainTab;
    const main = tabDef(mainTab);
    const mainMenu = seams.npTabs[mainTab]?.menu;
    const colour = transColors.find((t) => t.id === s.transColor);
    const srcName = (c.src as { name?: string } | undefined)?.name ?? '';
    ui.contextMenu(
      e,
      () =>
        moreMenuItems({
          sheet: deck.isSheet,
          expanded: this.#inputs().expanded,
          android: platformInfo.platform === 'android',
          readingShown: deck.readingShown,
          deckWidth: this.#inputs().deckWidth,
          visual: s.npVisual,
          cellArt: s.cellArt,
          textScaleHint: zoomLabel(s.textScale),
          treadmill: treadmill.on,
          transColorLabel: colour?.label ?? '',
          npSplit: s.npSplit,
          vidCol: ui.vidCol,
          vidPos: s.vidAt.pos,
          focusRead: ui.focusRead,
          mainMenuLabel: main?.menuLabel && mainMenu ? main.menuLabel : undefined,
          clip: clipItem(this.clipEntry, srcName, () => void this.saveClip(), () => void this.unsaveClip()),
          act: {
            visual: (v) => {
              s.npVisual = v;
              ui.videoHidden = v !== 'video';
            },
            cellArt: () => (s.cellArt = !s.cellArt),
            textMinus: () => stepTextScale(-1),
            textPlus: () => stepTextScale(1),
            zoomMenu: () => ui.contextMenu(e, zoomMenuItems),
            treadmill: () => treadmill.toggle(),
            transColors: () =>
              ui.contextMenu(e, () => transColors.map((t) => ({ label: t.label, checked: t.id === s.transColor, run: () => (s.transColor = t.id) })), '번역 글자색'),
            split: () => deck.toggleSplit(),
            moveVideo,
            focus: () => (ui.focusRead = !ui.focusRead),
            mainMenu: () => mainMenu?.(e),
            copyLink: () =>
              void copyText(watchUrl(c.videoId)).then(
                () => ui.toast('링크를 복사했어요'),
                (err: unknown) => ui.error(err),
              ),
            openSite: () => void openExternal(watchUrl(c.videoId)).catch((err: unknown) => ui.error(err)),
            stop: () => player.stop(),
          },
        }),
      c.title,
    );
  }
}

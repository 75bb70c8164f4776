// The library actions wired to the page's own stores and the shell's services.

import { bridge, hostPresent } from '../shell/bridge';
import { open, save } from '../shell/native/dialog';
import { seams } from '../shell/seams.svelte';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import { pickFolder } from './folder-picker.svelte';
import { desktopFiles, LibraryActions } from './library-actions';
import { libView } from './library-view.svelte';
import { library } from './library.svelte';
import { librarySeams, seamPlayer } from './library-seams.svelte';

export const actions = new LibraryActions({
  library,
  view: libView,
  settings: () => settings.s,
  ui: {
    ask: (t, v, o) => ui.ask(t, v, o),
    confirm: (t, m, ok, d) => ui.confirm(t, m, ok, d),
    toast: (t, k, a, ms, key) => ui.toast(t, k, a, ms, key),
    error: (e, p) => ui.error(e, p),
    contextMenu: (e, items, title) => ui.contextMenu(e, items, title),
    get layout() {
      return ui.layout;
    },
    get npOpen() {
      return ui.npOpen;
    },
    showSettings: () => ui.showPage('settings'),
  },
  player: seamPlayer,
  bridge,
  dialog: { open, save },
  pickFolder,
  openSearchFor: (id) => librarySeams.openSearch?.(id),
  syncNow: () => void seams.sync?.run('manual'),
  fileAccess: () => desktopFiles(hostPresent, typeof navigator === 'undefined' ? '' : navigator.userAgent),
  hostPresent,
});

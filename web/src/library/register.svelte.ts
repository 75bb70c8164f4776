// Plugs the library's stores and views into the app shell: boot steps, the library hooks of
// the shortcuts, the views, and the saves that must happen before the window hides or closes.

import { provideBoot, provideCloseHold, provideFlusher, provideLibrary, provideSettingsSection, provideViews } from '../shell/seams.svelte';
import { lazyView } from '../shell/lazy.svelte';
import { ui } from '../shell/ui.svelte';
import FolderTree from './FolderTree.svelte';
import LibraryPage from './LibraryPage.svelte';
import { libView } from './library-view.svelte';
import { library } from './library.svelte';

// The lines of the first save after an edit are made once the first screen is up, a few
// milliseconds a task, so that save makes only the lines the edit changed.
const LINES_AHEAD_AFTER_MS = 3000;
const LINES_AHEAD_NODES = 500;
function makeLinesAhead(): void {
  const step = () => {
    if (library.makeLinesAhead(LINES_AHEAD_NODES)) setTimeout(step, 0);
  };
  setTimeout(step, LINES_AHEAD_AFTER_MS);
}

provideBoot({
  folderOrder: (byName) => {
    library.folderByName = byName;
  },
  libraryPrefetch: () => library.prefetch(),
  libraryParseAhead: () => library.parseAhead(),
  libraryLoad: async () => {
    await library.load();
    makeLinesAhead();
  },
  libraryResume: (place) => libView.resume(place),
});

provideLibrary({
  get version() {
    return library.version;
  },
  get place() {
    return libView.resumed ? libView.place() : null;
  },
  get resumed() {
    return libView.resumed;
  },
  get selecting() {
    return libView.selMode;
  },
  get itemOpen() {
    return libView.open !== null;
  },
  get rowCount() {
    return libView.rows.length;
  },
  back: () => libView.back(),
  forward: () => void libView.forward(),
  up: () => libView.up(),
  endSelect: () => libView.endSelect(),
  startSelect: () => libView.startSelect(),
  pickAll: () => libView.pickAll(),
});

// The folder picker is fetched when first shown.
provideViews({ FolderPicker: lazyView(() => import('./FolderPicker.svelte')), LibraryPage, FolderTree });
// Fetched with the settings page.
provideSettingsSection({ group: '라이브러리', component: lazyView(() => import('./LibrarySettings.svelte')) });

// A burst of edits is on disk before the window goes away.
provideFlusher(() => library.flush());

// Closing while the library cannot be saved would lose the edits it holds: the shell asks first.
provideCloseHold(() => library.saveFailures.map((f) => `${f.what}: ${f.error}`).join('\n') || null);
if (typeof document !== 'undefined' && typeof document.addEventListener === 'function') {
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) void library.flush();
  });
}

// A library file that could not be read is told once, as an error.
$effect.root(() => {
  $effect(() => {
    const problem = library.problem;
    if (problem) ui.error(problem);
  });
});

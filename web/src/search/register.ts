// Plugs the search page and the intake of incoming links into the app shell.

import { provideLibrarySearch } from '../library/library-seams.svelte';
import { provideBoot, provideViews } from '../shell/seams.svelte';
import { incoming } from './incoming.svelte';
import { lazyView } from '../shell/lazy.svelte';
import { search } from './search.svelte';

provideBoot({ linksStart: () => incoming.start() });
// The search page is fetched when first opened.
provideViews({ SearchPage: lazyView(() => import('./SearchPage.svelte')) });
provideLibrarySearch((folderId) => search.openFrom(folderId));

// Plugs the search page and the intake of incoming links into the app shell.

import { provideLibrarySearch } from '../library/library-seams.svelte';
import { provideBoot, provideViews } from '../shell/seams.svelte';
import { incoming } from './incoming.svelte';
import SearchPage from './SearchPage.svelte';
import { search } from './search.svelte';

provideBoot({ linksStart: () => incoming.start() });
provideViews({ SearchPage });
provideLibrarySearch((folderId) => search.openFrom(folderId));

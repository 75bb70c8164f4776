// Plugs the search page and the intake of incoming links into the app shell.

import { provideBoot, provideViews } from '../shell/seams.svelte';
import { incoming } from './incoming.svelte';
import SearchPage from './SearchPage.svelte';

provideBoot({ linksStart: () => incoming.start() });
provideViews({ SearchPage });

// Plugs the sync bridge into the app shell: the start, visibility and poll calls, and the
// flush after each library change.

import { provideSync } from '../shell/seams.svelte';
import { sync } from './sync.svelte';

provideSync(sync);

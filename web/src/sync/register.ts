// Plugs the sync bridge into the app shell: the start, visibility and poll calls, the flush
// after each library change, and the "동기화" fold of the settings page.

import { bridge } from '../shell/bridge';
import { lazyView } from '../shell/lazy.svelte';
import { provideFlusher, provideSettingsSection, provideSync } from '../shell/seams.svelte';
import { library } from '../library/library.svelte';
import { sync } from './sync.svelte';
import { syncSummary } from './sync-texts';
import { transports } from './transports.svelte';

provideSync({
  run: (reason) => sync.run(reason),
  poll: () => void sync.poll(),
  pushNow: () => sync.pushNow(),
  background: () => sync.background(),
  schedule: (delay) => sync.schedule(delay),
  get state() {
    return sync.state;
  },
  get message() {
    return sync.message;
  },
  get lastAt() {
    return sync.lastAt;
  },
  get summary() {
    return syncSummary({
      state: sync.state,
      root: sync.root,
      hubOn: transports.hubOn,
      relayUrl: transports.relayUrl,
      // A stream that cannot connect brings no live updates: the summary says relay, not live.
      relayLive: transports.relayLive && transports.relayDown === '',
      devices: sync.devices,
    });
  },
});
provideFlusher(() => sync.keepNow(() => library.flush()));
// Fetched with the settings page.
provideSettingsSection({ group: '라이브러리', component: lazyView(() => import('./SyncSettings.svelte')), fold: { id: 'sync', label: '동기화' } });

// Under the end-to-end driver only (the test build's automation mode), the sync benchmark
// reaches the store, the library it keeps in step and the bridge it writes through.
if (typeof navigator !== 'undefined' && navigator.webdriver && typeof window !== 'undefined')
  Object.assign(window, { __qlrSync: { sync, library, bridge } });

// Plugs the sync bridge into the app shell: the start, visibility and poll calls, the flush
// after each library change, and the "동기화" fold of the settings page.

import { provideSettingsSection, provideSync } from '../shell/seams.svelte';
import { sync } from './sync.svelte';
import SyncSettings from './SyncSettings.svelte';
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
      relayLive: transports.relayLive,
      devices: sync.devices,
    });
  },
});
provideSettingsSection({ group: '라이브러리', component: SyncSettings, fold: { id: 'sync', label: '동기화' } });

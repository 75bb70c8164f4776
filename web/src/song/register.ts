// Plugs the now-playing state, the lyrics, comments, facts and info views into the app shell, the song
// and the auto-scroll switch into the player bar, and the lyrics and sources rows into the
// settings page.

import { provideBarControls, provideSongShown } from '../player/player-seams.svelte';
import { provideBoot, provideNpTab, provideSettingsSection, provideViews } from '../shell/seams.svelte';
import AutoScrollToggle from './AutoScrollToggle.svelte';
import { commentsPhase } from './comments.svelte';
import CommentsView from './CommentsView.svelte';
import { factsPhase } from './facts.svelte';
import FactsView from './FactsView.svelte';
import InfoPanel from './InfoPanel.svelte';
import LyricsSettings from './LyricsSettings.svelte';
import LyricsView from './LyricsView.svelte';
import { lyricsMenu } from './lyrics-menus';
import { lyrics } from './lyrics.svelte';
import NowPlayingPanel from './NowPlayingPanel.svelte';
import { nowPlaying } from './nowplaying.svelte';
import { commentsMenu, factsMenu } from './panel-menus';
import SourcesSettings from './SourcesSettings.svelte';

provideBoot({
  nowPlayingInit: () => nowPlaying.init(),
  lyricsInit: () => lyrics.init(),
});
provideSongShown(nowPlaying);
provideBarControls({ autoScroll: AutoScrollToggle });
provideNpTab('lyrics', { component: LyricsView, menu: lyricsMenu });
provideNpTab('comments', { component: CommentsView, menu: commentsMenu, phase: commentsPhase });
provideNpTab('facts', { component: FactsView, menu: factsMenu, phase: factsPhase });
provideNpTab('info', { component: InfoPanel });
provideViews({ NowPlayingPanel });
provideSettingsSection({ group: '가사', component: LyricsSettings });
provideSettingsSection({ group: '고급', component: SourcesSettings, fold: { id: 'sources', label: '가사 · 팩트 · 지식 · 앨범아트 출처' } });

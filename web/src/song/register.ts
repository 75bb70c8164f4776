// Plugs the now-playing state, the lyrics, comments, facts and info views into the app shell, the song
// and the auto-scroll switch into the player bar, and the lyrics and sources rows into the
// settings page.

import { provideBarControls, provideSongShown } from '../player/player-seams.svelte';
import { provideBoot, provideNpTab, providePanelPageTabs, provideSettingsSection, provideViews } from '../shell/seams.svelte';
import { lazyModule, lazyView, preloadView } from '../shell/lazy.svelte';
import AutoScrollToggle from './AutoScrollToggle.svelte';
import { commentsPhase } from './comments.svelte';
import { factsPhase } from './facts.svelte';
import { lyricsMenu } from './lyrics-menus';
import { lyrics } from './lyrics.svelte';
import { nowPlaying } from './nowplaying.svelte';
import { commentsMenu, factsMenu } from './panel-menus';

// The panel and its tabs are not on the compact first screen: their code comes in one piece
// when the panel is first shown (at start in the expanded layout, whose column shows it), the
// tabs' with it so the first tab is drawn with the panel. The stores stay here: they follow the
// playing track from the start.
const panelViews = lazyModule(() => import('./panel-views'));
const LyricsView = panelViews.view('LyricsView');
const CommentsView = panelViews.view('CommentsView');
const FactsView = panelViews.view('FactsView');
const InfoPanel = panelViews.view('InfoPanel');
const NowPlayingPanel = lazyView(async () => {
  const [m] = await Promise.all([panelViews.load(), ...[LyricsView, CommentsView, FactsView, InfoPanel].map(preloadView)]);
  return { default: m.NowPlayingPanel };
});
const settingsViews = lazyModule(() => import('./settings-views'));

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
// The panel's middle column holds the library and search tabs; said here, not by the panel's
// code, so the shell knows it before the panel is fetched.
providePanelPageTabs();
provideSettingsSection({ group: '가사', component: settingsViews.view('LyricsSettings') });
provideSettingsSection({ group: '고급', component: settingsViews.view('SourcesSettings'), fold: { id: 'sources', label: '가사 · 팩트 · 지식 · 앨범아트 출처' } });

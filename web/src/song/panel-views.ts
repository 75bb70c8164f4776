// The now-playing panel and its tabs, fetched together the first time the panel is shown.
export { default as CommentsView } from './CommentsView.svelte';
export { default as FactsView } from './FactsView.svelte';
export { default as InfoPanel } from './InfoPanel.svelte';
export { default as LyricsView } from './LyricsView.svelte';
export { default as NowPlayingPanel } from './NowPlayingPanel.svelte';

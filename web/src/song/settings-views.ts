// The lyrics and sources sections of the settings page, fetched when it is first opened.
export { default as LyricsSettings } from './LyricsSettings.svelte';
export { default as SourcesSettings } from './SourcesSettings.svelte';

// The AI side's settings sections, fetched together when the settings page is first opened.
export { default as AiSettingsGroup } from './AiSettingsGroup.svelte';
export { default as PromptSettings } from './PromptSettings.svelte';
export { default as ProviderSettings } from './ProviderSettings.svelte';
export { default as TranslationKeySettings } from './TranslationKeySettings.svelte';

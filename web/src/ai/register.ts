// Plugs the AI side into the app shell: the key status, the keyless-provider drop and the
// service-order migrations at boot, the "번역 · AI" settings group (quick start and gateway), the
// chat's song-following watcher and the lyrics translation watcher, the translated lines of the
// lyrics view, the translation runs of the comments and facts tabs, the translation key rows of
// the settings page, the player bar's services button, the now-playing panel's AI tab with its
// busy mark, the lyrics translation badge and the view mode switch, and the threads write that
// must happen before the window closes.

import { provideBarControls } from '../player/player-seams.svelte';
import { bridge, copyText } from '../shell/bridge';
import { providerKeyAccount } from '../shell/ai-defaults';
import {
  provideBoot,
  provideCloseHold,
  provideFlusher,
  provideNpTab,
  providePresetKeyAccounts,
  provideSettingsSection,
  provideTranslationKeyAccounts,
} from '../shell/seams.svelte';
import { settings } from '../shell/settings.svelte';
import { provideLyricsTranslation, providePanelAi, provideTextTranslation } from '../song/song-seams.svelte';
import { aiChat } from './chat.svelte';
import { keyStatus } from './key-status.svelte';
import { migrateCustomFirst, migrateQuickKeys, saveQuickKey, sniffClipboardKey } from './quick-setup';
import {
  keyedPresetIds,
  offeredTranslationKeyAccounts,
  pruneKeylessProviders,
  serviceHue,
  serviceNames,
  serviceShortName,
  serviceTitle,
} from './registry';
import { tabServices, translationMenu } from './service-menus';
import { TranslationRun, translationStatus } from './translation-run.svelte';
import { lyricsTranslation, translator } from './translation.svelte';
import { quickStart } from './quick-start.svelte';
import { answerModeMenu } from './panel-menus';
import { lazyModule, lazyView } from '../shell/lazy.svelte';
import ServicesButton from './ServicesButton.svelte';

// The AI tab is fetched when first shown, the settings sections with the settings page.
const AiPanel = lazyView(() => import('./AiPanel.svelte'));
const settingsViews = lazyModule(() => import('./settings-views'));
const AiSettingsGroup = settingsViews.view('AiSettingsGroup');
const PromptSettings = settingsViews.view('PromptSettings');
const ProviderSettings = settingsViews.view('ProviderSettings');
const TranslationKeySettings = settingsViews.view('TranslationKeySettings');

provideBoot({
  keyStatusRefresh: () => keyStatus.refresh(),
  pruneKeylessProviders: (mobile) => pruneKeylessProviders(mobile),
  migrateCustomFirst: (mobile) => migrateCustomFirst(mobile),
  migrateQuickKeys: () => migrateQuickKeys(),
  aiChatInit: () => aiChat.init(),
  watchLyricsTranslation: () => lyricsTranslation.watch(),
});

const lyricsRun = lyricsTranslation.run;
provideLyricsTranslation({
  visible: () => lyricsRun.visible(tabServices('lyrics'), settings.s.transSingle),
  result: (service, i) => lyricsRun.results[service]?.[i],
  failed: () => lyricsRun.failed,
  retry: (service) => void lyricsRun.retry(service),
  menu: () => translationMenu('lyrics', () => lyricsTranslation.start(true)),
  title: serviceTitle,
  hue: serviceHue,
  names: serviceNames,
  shortName: serviceShortName,
});
provideTextTranslation({
  newRun: () => new TranslationRun(translator),
  services: tabServices,
  menu: (tab, translate) => translationMenu(tab, translate),
  status: translationStatus,
  title: serviceTitle,
  hue: serviceHue,
});
providePanelAi({
  busy: () => aiChat.busy,
  lyricsPhase: () => lyricsRun.phase,
  cycleViewMode: (tab) => lyricsTranslation.cycleViewMode(tab),
});
provideTranslationKeyAccounts(offeredTranslationKeyAccounts);
providePresetKeyAccounts(() => keyedPresetIds.map(providerKeyAccount));
provideSettingsSection({
  group: '고급',
  component: ProviderSettings,
  fold: {
    id: 'prov',
    label: 'AI 프로바이더 · 키 · 모델',
    summary: () => `${Array.isArray(settings.s.aiProviders) ? settings.s.aiProviders.length : 0}개`,
  },
});
provideSettingsSection({ group: '고급', component: TranslationKeySettings, fold: { id: 'mtkeys', label: '번역 서비스 키' } });
provideBarControls({ services: ServicesButton });
provideNpTab('ai', { component: AiPanel, menu: answerModeMenu });
provideSettingsSection({ group: '번역 · AI', component: AiSettingsGroup });
provideSettingsSection({
  group: '고급',
  component: PromptSettings,
  fold: { id: 'prompts', label: '프롬프트 편집', summary: () => `${(settings.s.prompts ?? []).length}개` },
});
provideFlusher(() => aiChat.flush());
provideCloseHold(() => (aiChat.saveError ? `AI 대화를 저장하지 못했습니다: ${aiChat.saveError}` : null));
provideFlusher(() => translator.flush());

// Under the end-to-end driver only (the test build's automation mode), the tests reach the chat
// store and its bridge to check what arrives and when, the quick key save, the clipboard look-up
// and the quick start.
if (typeof navigator !== 'undefined' && navigator.webdriver && typeof window !== 'undefined')
  Object.assign(window, {
    __qlrAi: { chat: aiChat, settings, bridge, lyricsTranslation, translator, quick: { saveQuickKey, sniffClipboardKey, copyText }, quickStart },
  });

// The fixed tables of the service registry, apart so that the key status can ask for their
// accounts without importing the registry that reads the key status.

export interface TranslationService {
  name: string;
  /** Keychain account of its key; equal to the id. */
  key?: string;
  /** Not offered in the settings' lists. */
  hidden?: boolean;
}

export const translationServices: Readonly<Record<string, TranslationService>> = {
  google: { name: 'Google' },
  lingva: { name: 'Lingva', hidden: true },
  mymemory: { name: 'MyMemory' },
  deepl: { name: 'DeepL', key: 'deepl' },
  microsoft: { name: 'Microsoft', key: 'microsoft', hidden: true },
  googlecloud: { name: 'Google Cloud', key: 'googlecloud', hidden: true },
  papago: { name: 'Papago', key: 'papago' },
  amazon: { name: 'Amazon', key: 'amazon', hidden: true },
  libretranslate: { name: 'LibreTranslate', key: 'libretranslate', hidden: true },
};

/** Keychain accounts of the translation services that take a key and are offered in the settings. */
export const offeredTranslationKeyAccounts = (): string[] =>
  Object.values(translationServices).flatMap((t) => (t.key && !t.hidden ? [t.key] : []));

/** Every translation key account, hidden services included. */
export const translationKeyAccounts = (): string[] =>
  Object.values(translationServices).flatMap((t) => (t.key ? [t.key] : []));

/** The quick set-up's keyed providers; their key status is asked even before they are added. */
export const keyedPresetIds: readonly string[] = ['nvidia', 'openrouter', 'googleai'];


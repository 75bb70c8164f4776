// Choices of the lyrics and sources rows of the settings page.

export const LYRICS_SITES = ['lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius'] as const;
export const FACTS_PROVIDERS = ['songfacts', 'songtell', 'genius'] as const;
export const KNOWLEDGE_PROVIDERS = ['namu', 'wikipedia-ko', 'wikipedia-en'] as const;
export const COVER_SOURCES = ['itunes', 'deezer', 'caa', 'discogs'] as const;

export const SYNC_RETRIES_MAX = 5;

/** One step of the synced-lyrics retries, kept within 0 … 5 (an unreadable value counts as 2). */
export function stepSyncRetries(value: unknown, dir: 1 | -1): number {
  const v = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 2;
  return Math.min(SYNC_RETRIES_MAX, Math.max(0, v + dir));
}

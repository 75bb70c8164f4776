// The related-video searches of the info panel: the search text of a button, the order of
// the results, and the text form in which the user edits the buttons.

import type { VideoItem } from '../shell/bridge-types';
import { fillTemplate, parseCount } from '../shell/format';
import type { SearchButton } from '../shell/settings-defaults';
import { isLiveTitle } from './song-id';

/** A button's query for the song, with the names this panel does not know left empty. */
export function searchText(query: string, song: { artist: string; title: string }): string {
  return fillTemplate(query, { artist: song.artist, title: song.title, album: '', year: '', folder: '' })
    .replace(/\s+/g, ' ')
    .trim();
}

const OFFICIAL = /official|vevo|- topic/i;

/** Popularity on a log scale, official channels first, and the same kind (live or studio) as the video. */
export function relatedScore(item: VideoItem, currentTitle: string): number {
  const views = parseCount(item.views);
  let score = Math.log10(Math.max(1, Number.isFinite(views) && views !== 0 ? views : 1));
  if (OFFICIAL.test(`${item.title} ${item.channel}`)) score += 3;
  if (isLiveTitle(item.title) !== isLiveTitle(currentTitle)) score -= 2;
  return score;
}

/**
 * Highest score first; equal scores keep the site's order. A video the site lists twice (a
 * result that a shelf repeats) is kept once, where it first came: the panel's rows are keyed
 * by video, and a repeated key stops the whole list from showing.
 */
export function rankRelated(items: readonly VideoItem[], currentTitle: string): VideoItem[] {
  const seen = new Set<string>();
  return items
    .filter((item) => {
      if (seen.has(item.videoId)) return false;
      seen.add(item.videoId);
      return true;
    })
    .map((item, i) => ({ item, i, score: relatedScore(item, currentTitle) }))
    .sort((a, b) => b.score - a.score || a.i - b.i)
    .map((x) => x.item);
}

export function formatSearchButtons(buttons: readonly SearchButton[]): string {
  return buttons.map((b) => `${b.label} = ${b.query}`).join('\n');
}

/** One button per line "label = query"; lines without both parts are dropped. */
export function parseSearchButtons(text: string): SearchButton[] {
  const out: SearchButton[] = [];
  for (const line of text.split(/\r?\n/)) {
    const parts = line.split('=');
    if (parts.length < 2) continue;
    const label = parts[0]!.trim();
    const query = parts.slice(1).join('=').trim();
    if (label && query) out.push({ label, query });
  }
  return out;
}

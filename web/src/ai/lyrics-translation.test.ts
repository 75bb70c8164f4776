import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshDefaults } from '../shell/settings-defaults';
import { settings } from '../shell/settings.svelte';
import { nextViewMode } from '../song/song-seams.svelte';
import { LyricsTranslation, type LyricsSource } from './lyrics-translation.svelte';
import { Translator } from './translate';

const hangul = (t: string) => (t.match(/[가-힣]/g)?.length ?? 0) > t.replace(/[^\p{L}]/gu, '').length / 2;

function setup() {
  const asked: string[] = [];
  const reads: string[] = [];
  const source: { -readonly [K in keyof LyricsSource]: LyricsSource[K] } = {
    text: 'Hello\nWorld',
    lines: ['Hello', 'World'],
    artist: 'Harborline',
    title: 'Paper Comet',
  };
  const translator = new Translator({
    bridge: {
      translate: async (text, provider) => {
        asked.push(`${provider}:${text}`);
        return text;
      },
      aiChatStream: () => ({ id: 1, done: new Promise<string>(() => {}) }),
      storeRead: async (name) => {
        reads.push(name);
        return null;
      },
      storeWrite: async () => null,
    },
  });
  const lt = new LyricsTranslation({ translator, source, isMostlyHangul: hangul });
  return { lt, source, asked, reads };
}

beforeEach(() => {
  vi.useFakeTimers();
  settings.s = freshDefaults();
  settings.s.transServices = ['google'];
});
afterEach(() => {
  vi.useRealTimers();
});

describe('lyrics translation', () => {
  it('is needed for shown, non-Korean lyrics only', () => {
    const t = setup();
    expect(t.lt.need()).toBe(true);
    t.source.text = '안녕하세요 여러분\nhello';
    expect(t.lt.need()).toBe(false);
    t.source.text = '   ';
    expect(t.lt.need()).toBe(false);
    t.source.text = 'Hello';
    settings.s.lyricsTransView = 'orig';
    expect(t.lt.need()).toBe(false);
  });

  it('reads the translation cache when the watcher starts, before any lyrics need it', () => {
    const t = setup();
    t.source.text = '';
    t.lt.watch();
    expect(t.reads).toEqual(['trans-cache.json']);
  });

  it('runs once per text and service list, again when forced, with the song as context', async () => {
    const t = setup();
    const run = vi.spyOn(t.lt.run, 'run');
    t.lt.start();
    t.lt.start();
    expect(run).toHaveBeenCalledTimes(1);
    expect(run.mock.calls[0]).toEqual([['Hello', 'World'], ['google'], 'Harborline - Paper Comet (노래 가사)']);
    t.lt.start(true);
    expect(run).toHaveBeenCalledTimes(2);
    settings.s.transByTab = { lyrics: ['google', 'mymemory'], comments: null, facts: null };
    t.lt.start();
    expect(run).toHaveBeenCalledTimes(3);
    expect(run.mock.calls[2]![1]).toEqual(['google', 'mymemory']);
  });

  it('switching the view to the source stops runs; back again reruns only for new input', () => {
    const t = setup();
    const run = vi.spyOn(t.lt.run, 'run');
    t.lt.start();
    t.lt.setViewMode('orig', 'lyrics');
    t.lt.setViewMode('both', 'lyrics');
    expect(run).toHaveBeenCalledTimes(1);
    t.lt.setViewMode('orig', 'lyrics');
    t.source.text = 'New\nWords';
    t.source.lines = ['New', 'Words'];
    t.lt.setViewMode('trans', 'lyrics');
    expect(run).toHaveBeenCalledTimes(2);
    expect(settings.s.lyricsTransView).toBe('trans');
    t.lt.cycleViewMode();
    expect([settings.s.transView, settings.s.lyricsTransView]).toEqual(['trans', 'trans']);
    expect(['both', 'trans', 'orig'].map((m) => nextViewMode(m as 'both'))).toEqual(['trans', 'orig', 'both']);
  });
});

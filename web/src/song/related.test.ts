import { describe, expect, it } from 'vitest';
import type { VideoItem } from '../shell/bridge-types';
import type { SearchButton } from '../shell/settings-defaults';
import { formatSearchButtons, parseSearchButtons, rankRelated, relatedScore, searchText } from './related';
import { editSearchButtons, RELATED_KEEP, RelatedActions, RelatedSearch } from './related.svelte';
import { deferred } from './test-kit.svelte';

const item = (videoId: string, title: string, views = '', channel = 'Someone'): VideoItem => ({
  videoId,
  title,
  channel,
  channelThumb: '',
  thumb: '',
  published: '',
  views,
  length: '',
});

describe('related ranking', () => {
  it('scores popularity, official channels and the live match', () => {
    const rows: [VideoItem, string, number][] = [
      [item('a', 'Song', '1.2M views'), 'Song', Math.log10(1.2e6)],
      [item('a', 'Song', '1,200,000 views', 'Band - Topic'), 'Song', Math.log10(1.2e6) + 3],
      [item('a', 'Song (Official Video)', '1000 views'), 'Song', 3 + 3],
      [item('a', 'Song', '', 'BandVEVO'), 'Song', 3],
      [item('a', 'Song', 'no views'), 'Song', 0],
      [item('a', 'Song', '0 views'), 'Song', 0],
      [item('a', 'Song live at Wembley', '100 views'), 'Song', 2 - 2],
      [item('a', 'Song', '100 views'), 'Song (Live)', 2 - 2],
      [item('a', 'Song - Live', '100 views'), 'Song in concert', 2],
      [item('a', 'Song', '12만회'), 'Song', Math.log10(120_000)],
    ];
    for (const [it_, cur, want] of rows) expect(relatedScore(it_, cur), `${it_.title} / ${it_.channel} / ${it_.views}`).toBeCloseTo(want, 5);
    expect(relatedScore(item('a', 'x', '1.2M views'), 'x')).toBeCloseTo(6.08, 2);
  });

  it('puts live results first for a live video, keeps the site order on equal scores', () => {
    const list = [
      item('s1', 'Song', '1M views'),
      item('l1', 'Song (Live)', '900K views'),
      item('s2', 'Song', '1M views'),
      item('l2', 'Song live', '800K views'),
    ];
    expect(rankRelated(list, 'Song - Live at the Hall').map((v) => v.videoId)).toEqual(['l1', 'l2', 's1', 's2']);
    expect(rankRelated(list, 'Song').map((v) => v.videoId)).toEqual(['s1', 's2', 'l1', 'l2']);
  });

  it('keeps a video the site lists twice once, at its first place', () => {
    // Search answers repeat a result in a shelf below the list, often with a shorter view text.
    const list = [item('a', 'Song', '1K views'), item('b', 'Song', '2K views'), item('a', 'Song', '9M views'), item('b', 'Song')];
    expect(rankRelated(list, 'Song').map((v) => [v.videoId, v.views])).toEqual([
      ['b', '2K views'],
      ['a', '1K views'],
    ]);
  });

  it('fills a button for the song, unknown names empty, spaces collapsed', () => {
    const song = { artist: 'IU', title: 'Love wins all' };
    expect(searchText('{artist} {title} live', song)).toBe('IU Love wins all live');
    expect(searchText('  {album} {title}  {year} cover {folder}', song)).toBe('Love wins all cover');
    expect(searchText('{artist} {other}', song)).toBe('IU {other}');
  });
});

describe('search button editor', () => {
  it('reads "label = query" lines and drops the rest', () => {
    expect(
      parseSearchButtons(
        [' 라이브 = {artist} {title} live ', 'no equals here', ' = no label', 'no query =  ', 'math = a=b = c', '', '가사=x\r'].join('\n'),
      ),
    ).toEqual([
      { label: '라이브', query: '{artist} {title} live' },
      { label: 'math', query: 'a=b = c' },
      { label: '가사', query: 'x' },
    ]);
  });

  it('round-trips the buttons through the prompt; no valid line or a cancel keeps them', async () => {
    const s = { ytSearchButtons: [{ label: '관련 영상', query: '{artist} {title}' }] as SearchButton[] };
    let shown = '';
    const answer = (text: string | null) => async (_t: string, value: string) => {
      shown = value;
      return text;
    };
    await editSearchButtons(answer('nothing valid\n='), s);
    expect(s.ytSearchButtons).toEqual([{ label: '관련 영상', query: '{artist} {title}' }]);
    expect(shown).toBe('관련 영상 = {artist} {title}');
    await editSearchButtons(answer(null), s);
    expect(s.ytSearchButtons).toHaveLength(1);
    await editSearchButtons(answer(`${shown}\n커버 = {title} cover`), s);
    expect(formatSearchButtons(s.ytSearchButtons)).toBe('관련 영상 = {artist} {title}\n커버 = {title} cover');
  });
});

function setup() {
  const asked: string[] = [];
  const answers: ReturnType<typeof deferred<{ items: VideoItem[] }>>[] = [];
  let current = { videoId: 'cur', title: 'Band - Song' };
  let song = { artist: 'Band', title: 'Song' };
  const store = new RelatedSearch({
    search: (q) => {
      asked.push(q);
      const d = deferred<{ items: VideoItem[] }>();
      answers.push(d);
      return d.promise;
    },
    current: () => current,
    song: () => song,
  });
  return {
    store,
    asked,
    answers,
    play(videoId: string, artist: string, title: string) {
      current = { videoId, title: `${artist} - ${title}` };
      song = { artist, title };
    },
  };
}

const live: SearchButton = { label: '라이브', query: '{artist} {title} live' };
const related: SearchButton = { label: '관련 영상', query: '{artist} {title}' };

describe('related search', () => {
  it('ranks the answer, leaves the playing video out, and shows the cached list on a second press', async () => {
    const { store, asked, answers } = setup();
    const run = store.run(related);
    expect(store.loading).toBe(true);
    answers[0]!.resolve({ items: [item('x', 'Song', '10 views'), item('cur', 'Song', '9M views'), item('y', 'Song', '5M views')] });
    await run;
    expect(store.loading).toBe(false);
    expect(store.items.map((v) => v.videoId)).toEqual(['y', 'x']);
    expect(store.label).toBe('관련 영상');
    await store.run(related);
    expect(asked).toEqual(['Band Song']);
    expect(store.items.map((v) => v.videoId)).toEqual(['y', 'x']);
  });

  it('keeps the lists of the last searches only: an old song is searched again, a recent one is not', async () => {
    const t = setup();
    for (let i = 0; i <= RELATED_KEEP; i++) {
      t.play(`v${i}`, 'Band', `Song ${i}`);
      const run = t.store.run(related);
      t.answers.at(-1)!.resolve({ items: [item(`r${i}`, `Song ${i}`)] });
      await run;
    }
    t.play('v1', 'Band', 'Song 1');
    await t.store.run(related);
    t.play('v0', 'Band', 'Song 0');
    const again = t.store.run(related);
    expect(t.asked.slice(-2)).toEqual([`Band Song ${RELATED_KEEP}`, 'Band Song 0']);
    t.answers.at(-1)!.resolve({ items: [item('r0', 'Song 0')] });
    await again;
    expect(t.store.items.map((v) => v.videoId)).toEqual(['r0']);
  });

  it('an answer that comes after another button was pressed is cached but not shown', async () => {
    const { store, asked, answers } = setup();
    const first = store.run(related);
    const second = store.run(live);
    answers[1]!.resolve({ items: [item('l', 'Song live')] });
    await second;
    answers[0]!.resolve({ items: [item('r', 'Song')] });
    await first;
    expect(store.label).toBe('라이브');
    expect(store.items.map((v) => v.videoId)).toEqual(['l']);
    expect(store.loading).toBe(false);
    await store.run(related);
    expect(store.items.map((v) => v.videoId)).toEqual(['r']);
    expect(asked).toHaveLength(2);
  });

  it('shows a failure of its own search only, and a later press searches again', async () => {
    const { store, answers } = setup();
    const first = store.run(related);
    answers[0]!.reject('network: connection refused');
    await first;
    expect(store.error).toBe('network: connection refused');
    expect(store.loading).toBe(false);
    const again = store.run(related);
    expect(store.error).toBe('');
    const other = store.run(live);
    answers[1]!.reject('late failure');
    await again;
    expect(store.error).toBe('');
    expect(store.loading).toBe(true);
    answers[2]!.resolve({ items: [] });
    await other;
    expect(store.loading).toBe(false);
  });

  it('runs the first button once per new song key', async () => {
    const { store, asked, play } = setup();
    store.autoRun('band|song', [related, live]);
    store.autoRun('band|song', [related, live]);
    store.autoRun('', [related]);
    play('v2', 'Other', 'Tune');
    store.autoRun('other|tune', []);
    store.autoRun('other|tune', [live]);
    store.autoRun('other|tune', [live]);
    expect(asked).toEqual(['Band Song', 'Other Tune live']);
  });

  it('a cached list shown for another video leaves that video out', async () => {
    const { store, answers, play } = setup();
    const run = store.run(related);
    answers[0]!.resolve({ items: [item('v2', 'Song'), item('x', 'Song')] });
    await run;
    play('v2', 'Band', 'Song');
    await store.run(related);
    expect(store.items.map((v) => v.videoId)).toEqual(['x']);
  });
});

describe('related row actions', () => {
  function actions(pick: string | undefined, added: string | null = 'new-id') {
    const log: unknown[] = [];
    const a = new RelatedActions({
      label: () => '라이브',
      songTitle: () => 'Song',
      load: (tracks, start, opts) => void log.push(['load', tracks.map((t) => [t.videoId, t.src]), start, opts.title]),
      playNext: (t) => void log.push(['next', t.videoId, t.src?.kind]),
      pickFolder: async (title) => {
        log.push(['pick', title]);
        return pick;
      },
      addClip: (folder, clip) => {
        log.push(['add', folder, clip]);
        return added;
      },
      open: (url) => void log.push(['open', url]),
      toast: (text, kind) => void log.push(['toast', text, kind ?? 'info']),
    });
    return { a, log };
  }
  const row = { ...item('abcdefghijk', 'Song (Live)', '1M views', 'Band'), thumb: 'https://i.example/t.jpg' };

  it('plays the row alone under the song title, or next with a toast, from the related source', () => {
    const { a, log } = actions('@all');
    a.playNow(row);
    a.playNext(row);
    expect(log).toEqual([
      ['load', [['abcdefghijk', { kind: 'related', name: '라이브' }]], 0, '관련: Song'],
      ['next', 'abcdefghijk', 'related'],
      ['toast', '다음에 재생합니다', 'info'],
    ]);
  });

  it('saves a clip to the picked folder, the top level for "@all"; a dismissed picker or a gone folder saves nothing said', async () => {
    const clip = { kind: 'clip', videoId: 'abcdefghijk', name: 'Song (Live)', url: 'https://www.youtube.com/watch?v=abcdefghijk', author: 'Band', thumb: 'https://i.example/t.jpg' };
    for (const [pick, added, want] of [
      ['@all', 'id1', [['add', null, clip], ['toast', '저장했습니다', 'ok']]],
      ['f1', 'id2', [['add', 'f1', clip], ['toast', '저장했습니다', 'ok']]],
      [undefined, 'id3', []],
      ['gone', null, [['add', 'gone', clip], ['toast', '저장하지 못했습니다 — 고른 폴더가 없어졌습니다', 'error']]],
    ] as const) {
      const { a, log } = actions(pick, added);
      await a.save(row);
      expect(log).toEqual([['pick', '저장할 폴더'], ...want]);
    }
  });

  it('offers the four entries; the last opens the watch page', () => {
    const { a, log } = actions(undefined);
    const menu = a.menu(row);
    expect(menu.map((m) => m.label)).toEqual(['지금 재생', '다음에 재생', '라이브러리에 저장…', 'YouTube에서 열기']);
    menu[3]!.run!();
    expect(log).toEqual([['open', 'https://www.youtube.com/watch?v=abcdefghijk']]);
  });
});

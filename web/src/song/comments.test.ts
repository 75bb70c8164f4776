import { describe, expect, it } from 'vitest';
import type { CommentItem, CommentPage } from '../shell/bridge-types';
import { avatarLetter, endLine, partTexts, pickShare, retryWait, splitStamps, textLines, textTranslation } from './comments';
import { CommentsStore, type CommentsDeps } from './comments.svelte';
import { idleRun } from './song-seams.svelte';

const item = (text: string, id = text): CommentItem => ({
  author: '@someone',
  authorThumb: '',
  text,
  likes: '',
  published: '',
  replyCount: '',
  replyToken: '',
  commentId: id,
});

describe('comment text rules', () => {
  it('finds time stamps as words of their own', () => {
    const cases: [string, [string, number][]][] = [
      ['the drop at 1:02:03 is unreal', [['1:02:03', 3723]]],
      ['12:34 and 0:45', [['12:34', 754], ['0:45', 45]]],
      ['3:07\n10:00:00', [['3:07', 187], ['10:00:00', 36000]]],
      ['123:45 is no stamp', []],
      ['1:2 nor 1:234 nor 1:02:034', []],
      ['ratio 2:30am', []],
      ['(4:05)', [['4:05', 245]]],
    ];
    for (const [text, want] of cases) {
      const pieces = splitStamps(text);
      expect(pieces.flatMap((p) => ('stamp' in p ? [[p.stamp, p.at]] : [])), text).toEqual(want);
      expect(pieces.map((p) => ('stamp' in p ? p.stamp : p.text)).join(''), 'nothing lost').toBe(text);
    }
    expect(splitStamps('<b>1:00</b>')).toEqual([{ text: '<b>' }, { stamp: '1:00', at: 60 }, { text: '</b>' }]);
  });

  it('shares a run’s lines out over multi-line texts', () => {
    const texts = ['one', 'two\nlines', '', 'three\nof\nthem'];
    expect(textLines(texts)).toEqual(['one', 'two', 'lines', '', 'three', 'of', 'them']);
    const run = { results: { g: ['하나', '둘', '줄', '', '셋', '의', '것'], short: ['하나', '둘'] } };
    expect(textTranslation(run, texts, 'g')).toEqual(['하나', '둘\n줄', '', '셋\n의\n것']);
    expect(textTranslation(run, texts, 'short')).toEqual(['하나', '둘', '', '']);
    expect(textTranslation(run, texts, 'none')).toEqual([]);
  });

  it('keeps one translation: the one with every line, else the finished one, else the first', () => {
    const two = 'first line\nsecond line';
    const finished = (...ok: string[]) => (s: string) => ok.includes(s);
    const a = { s: 'a', tl: '한 줄만' };
    const b = { s: 'b', tl: '첫 줄\n둘째 줄' };
    const c = { s: 'c', tl: '하나' };
    expect(pickShare([a, b], two, finished('a'))).toEqual([b]);
    expect(pickShare([a, c], two, finished('c'))).toEqual([c]);
    expect(pickShare([a, c], two, finished())).toEqual([a]);
    expect(pickShare([a], two, finished())).toEqual([a]);
  });

  it('groups six comments to a part, and the end line its digits', () => {
    const page = { items: Array.from({ length: 14 }, (_, i) => item(`c${i}`)) };
    expect(partTexts(page, 0)).toEqual(['c0', 'c1', 'c2', 'c3', 'c4', 'c5']);
    expect(partTexts(page, 2)).toEqual(['c12', 'c13']);
    expect(endLine(23, '')).toBe('댓글 23개 — 끝');
    expect(endLine(1234, '21,051')).toBe('댓글 1,234개 — 끝 · YouTube 표시 21,051개');
    expect(endLine(1234567, '120만')).toBe('댓글 1,234,567개 — 끝 · YouTube 표시 120만개');
    expect([avatarLetter('@kim'), avatarLetter('lee@x'), avatarLetter('@한글'), avatarLetter('')]).toEqual(['K', 'L', '한', '']);
    expect([1, 2, 3, 6, 20].map(retryWait)).toEqual([2000, 4000, 8000, 60000, 60000]);
  });
});

interface Ask {
  args: unknown[];
  resolve(p: CommentPage): void;
  reject(e: unknown): void;
}

function fakeDeps() {
  const asks: Ask[] = [];
  const replies: Ask[] = [];
  const timers: { cb: () => void; ms: number }[] = [];
  const deps: CommentsDeps = {
    ytComments: (...args) => new Promise((resolve, reject) => asks.push({ args, resolve, reject })),
    ytCommentReplies: (...args) => new Promise((resolve, reject) => replies.push({ args, resolve, reject })),
    newRun: idleRun,
    setTimer: (cb, ms) => {
      timers.push({ cb, ms });
      return timers.length as unknown as ReturnType<typeof setTimeout>;
    },
    clearTimer: () => {},
  };
  return { deps, asks, replies, timers };
}

const pageOf = (texts: string[], next = '', total = ''): CommentPage => ({ items: texts.map((t) => item(t)), nextPageToken: next, disabled: false, total });
const tick = () => new Promise((r) => setTimeout(r, 0));

/** A store whose first load (of 'vid', sorted 0) was answered with `first`. */
async function loaded(first: CommentPage) {
  const f = fakeDeps();
  const s = new CommentsStore(f.deps);
  void s.load('vid', 0);
  f.asks[0]!.resolve(first);
  await tick();
  return { f, s };
}

/** Asks for the next page and answers it with `page`. */
async function more(f: ReturnType<typeof fakeDeps>, s: CommentsStore, page: CommentPage) {
  void s.load('vid', 0, true);
  f.asks.at(-1)!.resolve(page);
  await tick();
}
const texts = (s: CommentsStore) => s.pages.flatMap((p) => p.items.map((c) => c.text));

describe('CommentsStore', () => {
  it('loads pages in order, keeps the site total, and makes one run per six comments', async () => {
    const f = fakeDeps();
    const s = new CommentsStore(f.deps);
    void s.load('vid', 0);
    expect(s.loading).toBe(true);
    f.asks[0]!.resolve(pageOf(['a', 'b', 'c', 'd', 'e', 'f', 'g'], 'P2', '21,051'));
    await tick();
    expect([s.loading, s.next, s.total, s.pages[0]!.parts.length]).toEqual([false, 'P2', '21,051', 2]);
    void s.load('vid', 0, true);
    expect(f.asks[1]!.args).toEqual(['vid', 'P2', 0]);
    f.asks[1]!.resolve(pageOf(['h'], '', ''));
    await tick();
    expect([texts(s).join(''), s.next, s.total]).toEqual(['abcdefgh', '', '21,051']);
  });

  it('a sort change and a retry start again from the first page and drop the older answer', async () => {
    const { f, s } = await loaded(pageOf(['top'], 'P2'));
    void s.load('vid', 0, true);
    // The user picks "newest" while the second page of "popular" is still out.
    void s.load('vid', 1);
    expect([s.pages.length, s.sort, f.asks[2]!.args]).toEqual([0, 1, ['vid', '', 1]]);
    f.asks[1]!.resolve(pageOf(['popular page 2'], 'P3'));
    await tick();
    expect([texts(s), s.loading, s.next]).toEqual([[], true, '']);
    f.asks[2]!.resolve(pageOf(['newest'], 'N2'));
    await tick();
    expect([texts(s), s.loading, s.next]).toEqual([['newest'], false, 'N2']);

    // A first page that failed, asked again while the failed request's twin is still out.
    void s.load('vid', 1);
    f.asks[3]!.reject('network: reset');
    await tick();
    expect([s.error, s.loading]).toEqual(['network: reset', false]);
    void s.load('vid', 1);
    void s.load('vid', 1);
    f.asks[4]!.reject('network: late failure');
    await tick();
    expect([s.error, s.loading]).toEqual(['', true]);
    f.asks[5]!.resolve(pageOf(['fresh']));
    await tick();
    expect([texts(s), s.error, s.loading]).toEqual([['fresh'], '', false]);
  });

  it('takes a new description run on every reset, so one made before the translation side came is not kept', () => {
    const f = fakeDeps();
    const made: string[] = [];
    f.deps.newRun = () => {
      made.push('run');
      return { ...idleRun(), started: made.length > 1 };
    };
    const s = new CommentsStore(f.deps);
    const first = s.desc;
    void s.load('vid', 0);
    expect(s.desc).not.toBe(first);
    expect(s.desc.started).toBe(true);
  });

  it('drops the answer for another video', async () => {
    const f = fakeDeps();
    const s = new CommentsStore(f.deps);
    void s.load('old', 0);
    void s.load('new', 0);
    f.asks[0]!.resolve(pageOf(['old comment']));
    await tick();
    expect([texts(s), s.loading, s.vid]).toEqual([[], true, 'new']);
  });

  it('a failed later page keeps what was loaded and waits, longer each time, before asking again', async () => {
    const { f, s } = await loaded(pageOf(['a'], 'P2', '9'));
    for (const wait of [2000, 4000]) {
      void s.load('vid', 0, true);
      f.asks.at(-1)!.reject(new Error('network: timed out'));
      await tick();
      expect([texts(s), s.next, s.error, s.held, f.timers.at(-1)!.ms]).toEqual([['a'], 'P2', 'network: timed out', true, wait]);
      const asked = f.asks.length;
      void s.load('vid', 0, true);
      expect(f.asks.length, 'no request while waiting').toBe(asked);
      f.timers.at(-1)!.cb();
      expect(s.held).toBe(false);
    }
    void s.load('vid', 0, true);
    f.asks.at(-1)!.resolve(pageOf(['b']));
    await tick();
    expect([texts(s), s.error, s.next]).toEqual([['a', 'b'], '', '']);
  });

  it('a later page that names a page already asked for as the next ends the list', async () => {
    // The view asks for the next page while the end of the list is in sight; an answer that
    // leads back to itself, or round a circle, must not make requests without end.
    for (const [tokens, want] of [
      [['P2', 'P2'], ['P2']],
      [['P2', 'P3', 'P2'], ['P2', 'P3']],
    ] as const) {
      const { f, s } = await loaded(pageOf([], tokens[0]));
      for (const next of tokens.slice(1)) await more(f, s, pageOf([], next));
      expect(s.next, tokens.join(' → ')).toBe('');
      void s.load('vid', 0, true);
      expect(f.asks.slice(1).map((a) => a.args[1]), tokens.join(' → ')).toEqual(want);
    }
    // A first page of a new load asks nothing again: its tokens are its own.
    const { f, s } = await loaded(pageOf(['a'], 'P2'));
    await more(f, s, pageOf(['b'], 'P3'));
    void s.load('vid', 1);
    f.asks[2]!.resolve(pageOf(['new'], 'P2'));
    await tick();
    expect(s.next).toBe('P2');
  });

  it('opens, closes and pages reply threads; a failed reply page only stops loading', async () => {
    const f = fakeDeps();
    const s = new CommentsStore(f.deps);
    const c = { ...item('parent', 'c1'), replyToken: 'R1', replyCount: '3' };
    s.toggleReplies(c);
    expect(s.replies.c1).toMatchObject({ open: true, loading: true });
    expect(f.replies[0]!.args).toEqual(['R1', '']);
    f.replies[0]!.resolve(pageOf(['r1', 'r2'], 'R-NEXT'));
    await tick();
    expect([s.replies.c1!.items.length, s.replies.c1!.next, s.replies.c1!.loading]).toEqual([2, 'R-NEXT', false]);
    s.toggleReplies(c);
    expect([s.replies.c1!.open, f.replies.length]).toEqual([false, 1]);
    s.toggleReplies(c);
    void s.moreReplies(c);
    expect(f.replies[1]!.args).toEqual(['R1', 'R-NEXT']);
    f.replies[1]!.reject('network: reset');
    await tick();
    expect([s.replies.c1!.items.length, s.replies.c1!.loading, s.replies.c1!.open]).toEqual([2, false, true]);
  });
});

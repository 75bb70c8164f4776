// The comments tab's store: one video's comments page by page, its reply threads, and the runs
// that translate them. Every first-page load is a generation: a sort change or "다시 시도" for
// the same video drops what an older request answers, so it is never appended to the new
// list nor ends the new request's busy state. A continuation page that failed is asked for
// again only after a wait that grows with each failure in a row, so a failing page makes no
// request loop while the end of the list stays in view.

import { bridge } from '../shell/bridge';
import type { CommentItem, CommentPage } from '../shell/bridge-types';
import { settings } from '../shell/settings.svelte';
import { nowPlaying } from './nowplaying.svelte';
import { partCount, partTexts, pickShare, retryWait, textLines, textTranslation, type Share } from './comments';
import { errorText } from './facts';
import { idleRun, newTextRun, songSeams, type TextPhase, type TextRun } from './song-seams.svelte';

export const COMMENTS_CONTEXT = 'YouTube 댓글 — 구어·반어·밈을 자연스러운 한국어로';

export interface CommentsPage {
  items: CommentItem[];
  parts: TextRun[];
}

export interface ReplyThread {
  items: CommentItem[];
  next: string;
  open: boolean;
  loading: boolean;
  trans: TextRun;
}

type Timer = ReturnType<typeof setTimeout>;

export interface CommentsDeps {
  ytComments(videoId: string, pageToken: string, sort: number): Promise<CommentPage>;
  ytCommentReplies(token: string, pageToken: string): Promise<CommentPage>;
  newRun(): TextRun;
  setTimer(cb: () => void, ms: number): Timer;
  clearTimer(t: Timer): void;
}

const bridgeDeps: CommentsDeps = {
  ytComments: (v, t, s) => bridge.ytComments(v, t, s),
  ytCommentReplies: (t, p) => bridge.ytCommentReplies(t, p),
  newRun: newTextRun,
  setTimer: (cb, ms) => setTimeout(cb, ms),
  clearTimer: (t) => clearTimeout(t),
};

export class CommentsStore {
  vid = $state('');
  sort = $state(0);
  pages = $state<CommentsPage[]>([]);
  next = $state('');
  disabled = $state(false);
  loading = $state(false);
  error = $state('');
  total = $state('');
  replies = $state<Record<string, ReplyThread>>({});
  /** True while a failed continuation page waits before it is asked for again. */
  held = $state(false);
  /** Made anew on every reset: a new run is a cleared one, and it comes from the translation side once that is there. */
  desc = $state.raw<TextRun>(idleRun());

  #deps: CommentsDeps;
  #gen = 0;
  /** The continuation tokens this list has asked for. */
  #asked = new Set<string>();
  #failures = 0;
  #holdTimer: Timer | null = null;

  constructor(deps: CommentsDeps = bridgeDeps) {
    this.#deps = deps;
    this.desc = deps.newRun();
  }

  get count(): number {
    return this.pages.reduce((n, p) => n + p.items.length, 0);
  }

  #release(): void {
    if (this.#holdTimer !== null) this.#deps.clearTimer(this.#holdTimer);
    this.#holdTimer = null;
    this.held = false;
  }

  async load(videoId: string, sort: number, more = false): Promise<void> {
    if (more && (this.held || !this.next)) return;
    if (!more) {
      this.#gen++;
      this.vid = videoId;
      this.sort = sort;
      this.pages = [];
      this.next = '';
      this.error = '';
      this.total = '';
      this.replies = {};
      this.disabled = false;
      this.desc.clear();
      this.desc = this.#deps.newRun();
      this.#failures = 0;
      this.#asked = new Set();
      this.#release();
    }
    const gen = this.#gen;
    const live = () => gen === this.#gen && this.vid === videoId;
    const token = more ? this.next : '';
    if (token) this.#asked.add(token);
    this.loading = true;
    try {
      const page = await this.#deps.ytComments(videoId, token, sort);
      if (!live()) return;
      this.pages.push({ items: page.items, parts: Array.from({ length: partCount(page.items.length) }, () => this.#deps.newRun()) });
      // A page that names one already asked for as the next leads round in a circle: the view
      // asks for more while the list's end is in sight, so that would be requests without end.
      this.next = this.#asked.has(page.nextPageToken) ? '' : page.nextPageToken;
      this.disabled = page.disabled;
      if (page.total) this.total = page.total;
      this.error = '';
      this.#failures = 0;
    } catch (e) {
      if (!live()) return;
      this.error = errorText(e);
      if (more) {
        this.#failures++;
        this.held = true;
        this.#holdTimer = this.#deps.setTimer(() => {
          this.#holdTimer = null;
          if (gen === this.#gen) this.held = false;
        }, retryWait(this.#failures));
      }
    } finally {
      if (live()) this.loading = false;
    }
  }

  toggleReplies(comment: CommentItem): void {
    const t = this.replies[comment.commentId];
    if (t) {
      t.open = !t.open;
      return;
    }
    this.replies[comment.commentId] = { items: [], next: '', open: true, loading: true, trans: this.#deps.newRun() };
    void this.moreReplies(comment);
  }

  async moreReplies(comment: CommentItem): Promise<void> {
    const t = this.replies[comment.commentId];
    if (!t) return;
    t.loading = true;
    try {
      const page = await this.#deps.ytCommentReplies(comment.replyToken, t.next);
      t.items.push(...page.items);
      t.next = page.nextPageToken;
    } catch {
      // A reply thread that fails just stops loading.
    } finally {
      t.loading = false;
    }
  }
}

export const comments = new CommentsStore();

const hooks = () => songSeams.textTranslation;

/** The translation state of every run of the tab together, for the tab badge. */
export function commentsPhase(): TextPhase {
  const phases = [
    ...comments.pages.flatMap((p) => p.parts.map((r) => r.phase)),
    comments.desc.phase,
    ...Object.values(comments.replies).map((t) => t.trans.phase),
  ];
  return hooks()?.status(phases) ?? 'idle';
}

export function translateTexts(run: TextRun, texts: readonly string[], services: readonly string[]): Promise<void> {
  return run.run(textLines(texts), services, COMMENTS_CONTEXT);
}

export function commentServices(): string[] {
  return hooks()?.services('comments') ?? [];
}

/** The translated lines to show under `texts[index]`. */
export function visibleTranslations(run: TextRun, texts: readonly string[], index: number): Share[] {
  const text = texts[index] ?? '';
  const shares: Share[] = [];
  for (const s of run.visible(commentServices(), false)) {
    const tl = textTranslation(run, texts, s)[index] ?? '';
    if (tl.trim() !== '' && tl.trim() !== text.trim()) shares.push({ s, tl });
  }
  return settings.s.transSingle ? pickShare(shares, text, (s) => run.status[s] === 'ok') : shares;
}

export function descriptionText(): string {
  return nowPlaying.meta?.description ?? '';
}

export function translateAllComments(): void {
  const services = commentServices();
  for (const page of comments.pages) page.parts.forEach((run, i) => void translateTexts(run, partTexts(page, i), services));
  const desc = descriptionText();
  if (desc.trim()) void translateTexts(comments.desc, [desc], services);
  for (const t of Object.values(comments.replies))
    void translateTexts(
      t.trans,
      t.items.map((c) => c.text),
      services,
    );
}

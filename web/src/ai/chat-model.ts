// The records of the AI conversations and the pure rules over them: labels, the song context of
// a free question, the history sent with a follow-up, what the panel shows of a turn, and the
// shape of the saved threads file. Answers are outside text: they are kept and shown as text.

export type CardState = 'wait' | 'stream' | 'done' | 'err' | 'skip';

export interface AnswerCard {
  /** The service id. */
  tag: string;
  label: string;
  text: string;
  /** Kept only while streaming. */
  reasoning: string;
  state: CardState;
  error: string;
  /** Page clock (ms) when the request started. */
  startedAt: number;
  /** How long the answer took; 0 for a cached one. */
  ms: number;
  /** Request id of the running stream; 0 when none was started. */
  chatId: number;
  pinned: boolean;
  open: boolean;
  /** From the answer cache or the saved file. */
  cached: boolean;
}

export interface ChatTurn {
  id: string;
  /** What the panel shows as the question. */
  q: string;
  /** The exact prompt sent. */
  sent: string;
  cards: AnswerCard[];
  /** Every restart or stop adds one; answers of an older value are dropped. */
  run: number;
  at: number;
}

export interface ChatThread {
  /** "p:" + preset id, or "q:" + a fresh id for a free question. */
  key: string;
  label: string;
  promptId: string;
  turns: ChatTurn[];
  at: number;
}

export interface SongRecord {
  at: number;
  threads: ChatThread[];
}

// A type, not an interface, so that it passes as the bridge's open record.
export type HistoryEntry = {
  role: 'user' | 'assistant';
  content: string;
};

export interface TemplateVars {
  artist: string;
  title: string;
  album: string;
  video: string;
  channel: string;
  lyrics: string;
  [name: string]: string;
}

export const HISTORY_TURNS = 8;
export const HISTORY_ANSWER_MAX = 6000;
export const LYRICS_VAR_MAX = 6000;
export const CONTEXT_LYRICS_MAX = 1200;
export const SAVED_SONGS_MAX = 200;
export const CACHE_MAX = 80;

export function newCard(tag: string, label: string, open: boolean): AnswerCard {
  return {
    tag,
    label,
    text: '',
    reasoning: '',
    state: 'wait',
    error: '',
    startedAt: 0,
    ms: 0,
    chatId: 0,
    pinned: false,
    open,
    cached: false,
  };
}

/** Cuts a text to its first n characters (code points, so no emoji is split). */
export function firstChars(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join('');
}

/** A free question as a tab label: blanks collapsed, at most 15 characters and "…". */
export function questionLabel(text: string): string {
  const one = text.trim().replace(/\s+/g, ' ');
  return Array.from(one).length > 16 ? `${firstChars(one, 15)}…` : one;
}

/** The short description of the song sent in front of a free question. */
export function songContext(v: Pick<TemplateVars, 'artist' | 'title' | 'video' | 'channel' | 'lyrics'>): string {
  if (!v.title && !v.video) return '';
  const lines = ['[지금 듣고 있는 곡]'];
  if (v.artist || v.title) lines.push(`곡: ${[v.artist, v.title].filter(Boolean).join(' - ')}`);
  if (v.video) lines.push(`YouTube 영상: ${v.video}${v.channel ? ` (채널: ${v.channel})` : ''}`);
  const lyrics = v.lyrics.trim();
  if (lyrics) lines.push(`가사 앞부분:\n${firstChars(lyrics, CONTEXT_LYRICS_MAX)}`);
  return `${lines.join('\n')}\n\n위 곡에 대한 질문입니다. 질문한 언어로 답해 주세요.\n질문: `;
}

/**
 * Earlier turns as chat history for one card: per turn the answer of the same service when it
 * finished, else the first finished answer; turns without one are left out.
 */
export function historyFor(turns: readonly ChatTurn[], index: number, tag: string): HistoryEntry[] {
  const out: HistoryEntry[] = [];
  for (const t of turns.slice(Math.max(0, index - HISTORY_TURNS), index)) {
    const card = t.cards.find((c) => c.tag === tag && c.state === 'done') ?? t.cards.find((c) => c.state === 'done');
    if (!card) continue;
    out.push({ role: 'user', content: t.sent }, { role: 'assistant', content: firstChars(card.text, HISTORY_ANSWER_MAX) });
  }
  return out;
}

/**
 * An answer cut off: its stream failed after text had arrived (the whole-answer time-out, the
 * size cap or a broken connection). It is still an answer, shown with its failure on the card.
 */
export const cutOff = (c: AnswerCard): boolean => c.state === 'err' && c.text.trim() !== '';

/** A card with an answer to show: finished, streaming, or cut off with its text. */
const answers = (c: AnswerCard): boolean => c.state === 'done' || c.state === 'stream' || cutOff(c);

/**
 * The cards the panel shows: every card but the failed ones without text in mode "all" (such a
 * failure is told in the error summary, not as an empty card); otherwise the first finished
 * answer (else the first streaming or cut-off one) and the pinned cards, so a higher-priority
 * answer that finishes later takes the place of a lower one.
 */
export function visibleCards(turn: ChatTurn, mode: string): AnswerCard[] {
  if (mode === 'all') return turn.cards.filter((c) => c.state !== 'err' || cutOff(c));
  const lead = turn.cards.find((c) => c.state === 'done') ?? turn.cards.find((c) => c.state === 'stream' || cutOff(c));
  const pinned = turn.cards.filter((c) => c.pinned && c !== lead);
  return lead ? [lead, ...pinned] : pinned;
}

/** The cards of a turn the user expanded: every answer, cut-off ones included. */
export const expandedCards = (turn: ChatTurn): AnswerCard[] => turn.cards.filter(answers);

export function hiddenAnswerCount(turn: ChatTurn, mode: string): number {
  const shown = new Set(visibleCards(turn, mode));
  return turn.cards.filter((c) => answers(c) && !shown.has(c)).length;
}

/** The failures without an answer; a cut-off answer tells its failure on its own card. */
export const errorCards = (turn: ChatTurn): AnswerCard[] => turn.cards.filter((c) => c.state === 'err' && !cutOff(c));
export const turnRunning = (turn: ChatTurn): boolean => turn.cards.some((c) => c.state === 'wait' || c.state === 'stream');

// ---- the saved threads file ----

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const CARD_STATES = new Set<CardState>(['wait', 'stream', 'done', 'err', 'skip']);

/** The songs "ai-threads.json" keeps: those with a conversation, newest first, so many at most. */
function keptSongs(songs: Readonly<Record<string, SongRecord>>): [string, SongRecord][] {
  return Object.entries(songs)
    .filter(([key, rec]) => key !== '' && rec.threads.some((t) => t.turns.length > 0))
    .sort((a, b) => b[1].at - a[1].at)
    .slice(0, SAVED_SONGS_MAX);
}

/**
 * The songs the page may let go of: all but the one playing and those the file keeps. A long
 * play would otherwise hold every song's conversations, which the next start no longer has.
 */
export function songsToDrop(songs: Readonly<Record<string, SongRecord>>, current: string): string[] {
  const keep = new Set(keptSongs(songs).map(([key]) => key));
  keep.add(current);
  return Object.keys(songs).filter((key) => !keep.has(key));
}

/** What "ai-threads.json" holds: songs with a conversation, newest first, finished cards only. */
export function savedThreads(songs: Readonly<Record<string, SongRecord>>): Record<string, unknown> {
  const kept = keptSongs(songs);
  const out: Record<string, unknown> = {};
  for (const [key, rec] of kept) {
    out[key] = {
      at: rec.at,
      threads: rec.threads.map((t) => ({
        key: t.key,
        label: t.label,
        promptId: t.promptId,
        turns: t.turns.map((u) => ({
          id: u.id,
          q: u.q,
          sent: u.sent,
          run: u.run,
          at: u.at,
          cards: u.cards
            .filter((c) => c.state === 'done' || c.state === 'err')
            .map((c) => ({ tag: c.tag, label: c.label, text: c.text, state: c.state, error: c.error, ms: c.ms, pinned: c.pinned })),
        })),
        at: t.at,
      })),
    };
  }
  return out;
}

function loadCard(raw: unknown): AnswerCard | null {
  if (!isObj(raw) || typeof raw.tag !== 'string') return null;
  const state = CARD_STATES.has(raw.state as CardState) ? (raw.state as CardState) : 'err';
  return {
    ...newCard(raw.tag, str(raw.label), true),
    text: str(raw.text),
    state,
    error: str(raw.error),
    ms: num(raw.ms),
    pinned: raw.pinned === true,
    open: typeof raw.open === 'boolean' ? raw.open : true,
    cached: state === 'done',
  };
}

function loadTurn(raw: unknown): ChatTurn | null {
  if (!isObj(raw) || typeof raw.sent !== 'string') return null;
  const cards = Array.isArray(raw.cards) ? raw.cards.map(loadCard).filter((c): c is AnswerCard => c !== null) : [];
  return { id: str(raw.id), q: str(raw.q) || raw.sent, sent: raw.sent, cards, run: 0, at: num(raw.at) };
}

function loadThread(raw: unknown): ChatThread | null {
  if (!isObj(raw) || typeof raw.key !== 'string') return null;
  const turns = Array.isArray(raw.turns) ? raw.turns.map(loadTurn).filter((t): t is ChatTurn => t !== null) : [];
  return { key: raw.key, label: str(raw.label), promptId: str(raw.promptId), turns, at: num(raw.at) };
}

/** The songs of a parsed "ai-threads.json"; anything malformed is skipped, never thrown. */
export function loadSavedThreads(parsed: unknown): Record<string, SongRecord> {
  const out: Record<string, SongRecord> = {};
  if (!isObj(parsed)) return out;
  for (const [key, raw] of Object.entries(parsed)) {
    if (!isObj(raw) || key === '') continue;
    const threads = Array.isArray(raw.threads)
      ? raw.threads.map(loadThread).filter((t): t is ChatThread => t !== null)
      : [];
    Object.defineProperty(out, key, { value: { at: num(raw.at), threads }, enumerable: true, writable: true, configurable: true });
  }
  return out;
}

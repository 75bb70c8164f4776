// The conversations about each song with the AI services, and the requests behind them. It
// follows the playing song, asks one or several services per question, keeps a small answer
// cache and the threads of the 200 most recent songs. An answer may only ever land in the turn
// that asked for it: every stop or restart moves the turn's `run` on, and every card request
// carries its own id, so a late delta or a late "취소됨" of an older request is dropped.

import { untrack } from 'svelte';
import type { CommandBridge } from '../shell/bridge';
import { bridge as shellBridge } from '../shell/bridge';
import type { ChatEvent } from '../shell/bridge-types';
import { defaultAiServices, type PromptPreset } from '../shell/ai-defaults';
import { errorText } from '../shell/feedback';
import { fillTemplate, newId } from '../shell/format';
import { KeptAside } from '../shell/kept-aside.svelte';
import { Saver } from '../shell/saver.svelte';
import { settings } from '../shell/settings.svelte';
import { player } from '../player/player.svelte';
import { lyrics } from '../song/lyrics.svelte';
import { nowPlaying } from '../song/nowplaying.svelte';
import {
  LYRICS_VAR_MAX,
  cutOff,
  errorCards,
  expandedCards,
  firstChars,
  hiddenAnswerCount,
  historyFor,
  loadSavedThreads,
  newCard,
  questionLabel,
  savedThreads,
  songContext,
  songsToDrop,
  turnRunning,
  visibleCards,
  CACHE_MAX,
  type AnswerCard,
  type ChatThread,
  type ChatTurn,
  type SongRecord,
  type TemplateVars,
} from './chat-model';
import { hash36 } from './hash36';
import { OrderedCache } from './ordered-cache';
import { serviceEndpoint, serviceLabel, switchToAltBase, usableServices, withoutFreeGateway } from './registry';

const THREADS_STORE = 'ai-threads.json';
const CACHE_STORE = 'ai-cache.json';
const SAVE_DELAY_MS = 600;
const AUTO_PROMPT_DELAY_MS = 1200;

/** What the store reads of the playing song; every member may change at any time. */
export interface ChatContext {
  readonly songKey: string;
  readonly trackId: string;
  readonly artist: string;
  readonly title: string;
  /** Title and channel of the playing video; empty without one. */
  readonly video: string;
  readonly channel: string;
  /** The plain lyrics text; empty while none is known. */
  readonly lyrics: string;
  /** The player wants to play (an automatic prompt is asked only then). */
  readonly wantPlay: boolean;
}

export interface AiChatDeps {
  bridge: Pick<CommandBridge, 'aiChatStream' | 'aiCancel' | 'storeRead' | 'storeWrite' | 'storeKeepAside'>;
  context: ChatContext;
  /** The page clock for answer durations. */
  clock?: () => number;
}

/** Where one turn lives; a turn is current while it is still at its place with the same run. */
interface TurnRef {
  song: SongRecord;
  thread: ChatThread;
  index: number;
  turn: ChatTurn;
  run: number;
}

type KilledEntry = { tag?: unknown } | string;

/** Tags the user switched off from an answer card; such services are never asked by the last resort. */
function killedTags(): Set<string> {
  const list = Array.isArray(settings.s.aiKilled) ? (settings.s.aiKilled as KilledEntry[]) : [];
  return new Set(list.map((e) => (typeof e === 'string' ? e : typeof e?.tag === 'string' ? e.tag : '')).filter(Boolean));
}

export class AiChatStore {
  /** Song key → its conversations; the current song's are `threads`. */
  songs = $state<Record<string, SongRecord>>({});
  openKey = $state('');
  songKey = $state('');
  /** The track the panel is ready for; empty while a song switch is under way. */
  forTrack = $state('');
  /** Label of an automatic prompt about to be asked. */
  pending = $state('');

  #deps: AiChatDeps;
  #clock: () => number;
  #lastTrack = '';
  #threadsRead: Promise<void> | null = null;
  #cache = new OrderedCache<string>(CACHE_MAX);
  #cacheRead: Promise<void> | null = null;
  // A write of the threads that fails is told in the panel and tried again; they stay here.
  #saver = new Saver({ write: () => this.#writeThreads(), delayMs: SAVE_DELAY_MS, label: 'chat save failed' });
  // A threads file that could not be read is kept aside before the threads replace it.
  #threadsFile: KeptAside;
  #stop: (() => void) | null = null;
  /** The usable services each turn was last asked of, as `#usableKey` gives them. */
  #askedWith = new WeakMap<ChatTurn, string>();

  constructor(deps: AiChatDeps) {
    this.#deps = deps;
    this.#threadsFile = new KeptAside(deps.bridge, THREADS_STORE, 'AI 대화 파일');
    this.#clock = deps.clock ?? (() => performance.now());
  }

  get threads(): ChatThread[] {
    return this.songs[this.songKey]?.threads ?? [];
  }
  get current(): ChatThread | null {
    return this.openKey ? (this.threads.find((t) => t.key === this.openKey) ?? null) : null;
  }
  get last(): ChatTurn | null {
    return this.current?.turns.at(-1) ?? null;
  }
  get busy(): boolean {
    return this.threads.some((t) => t.turns.some(turnRunning));
  }
  get promptId(): string {
    return this.current?.promptId ?? '';
  }
  get question(): string {
    return this.current?.turns[0]?.q ?? '';
  }

  visibleCards = (turn: ChatTurn): AnswerCard[] => visibleCards(turn, settings.s.aiMode);
  hiddenAnswerCount = (turn: ChatTurn): number => hiddenAnswerCount(turn, settings.s.aiMode);
  expandedCards = expandedCards;
  errorCards = errorCards;
  turnRunning = turnRunning;

  vars(): TemplateVars {
    const c = this.#deps.context;
    return {
      artist: c.artist,
      title: c.title,
      album: '',
      video: c.video,
      channel: c.channel,
      lyrics: firstChars(c.lyrics, LYRICS_VAR_MAX),
    };
  }

  // ---- following the song ----

  /** Installs the song-following effect; once, at boot. */
  init(): void {
    if (this.#stop) return;
    this.#stop = $effect.root(() => {
      $effect(() => {
        const key = this.#deps.context.songKey;
        const track = this.#deps.context.trackId;
        untrack(() => this.follow(key, track));
      });
    });
  }

  /** A new song key or track: what is open is reset and the automatic prompt considered. */
  follow(key: string, track: string): void {
    if (!key || (key === this.songKey && track === this.#lastTrack)) return;
    const newSong = key !== this.songKey;
    this.forTrack = '';
    this.openKey = '';
    this.pending = '';
    this.songKey = key;
    this.#lastTrack = track;
    void this.#settle(key, track, newSong);
  }

  async #settle(key: string, track: string, newSong: boolean): Promise<void> {
    if (newSong) {
      await this.#readThreads();
      if (!this.songs[key]) {
        this.songs[key] = { at: Date.now(), threads: [] };
        for (const old of songsToDrop(this.songs, key)) delete this.songs[old];
      }
    }
    if (this.songKey !== key || this.#lastTrack !== track) return;
    this.forTrack = track;
    const auto = this.#autoPrompt();
    const autoThread = auto ? this.threadOf(auto.id) : undefined;
    if (auto && autoThread && autoThread.turns.length > 0) {
      this.openKey = autoThread.key;
    } else if (auto && this.#deps.context.wantPlay) {
      const label = auto.label;
      this.pending = label;
      setTimeout(() => {
        if (this.songKey === key && this.pending === label) this.askPrompt(auto);
      }, AUTO_PROMPT_DELAY_MS);
    } else if (this.threads.length > 0) {
      this.openKey = this.threads.at(-1)!.key;
    }
  }

  #autoPrompt(): PromptPreset | undefined {
    const id = settings.s.aiAutoPromptId;
    const prompts = Array.isArray(settings.s.prompts) ? settings.s.prompts : [];
    return id ? prompts.find((p) => p?.id === id) : undefined;
  }

  // ---- asking ----

  threadOf(presetId: string): ChatThread | undefined {
    return this.threads.find((t) => t.key === `p:${presetId}`);
  }

  show(key: string): void {
    this.openKey = key;
  }

  askPrompt(preset: PromptPreset, force = false): void {
    const song = this.songs[this.songKey];
    if (!this.songKey || !song) return;
    let thread = this.threadOf(preset.id);
    if (thread && thread.turns.length > 0 && !force) {
      this.openKey = thread.key;
      return;
    }
    if (thread) {
      for (const t of thread.turns) this.#stopTurn(t);
      thread.turns = [];
      thread.label = preset.label;
    } else {
      song.threads.push({ key: `p:${preset.id}`, label: preset.label, promptId: preset.id, turns: [], at: Date.now() });
      thread = song.threads.at(-1)!;
    }
    this.openKey = thread.key;
    this.#startTurn(song, thread, preset.label, fillTemplate(preset.prompt, this.vars()), force);
  }

  askFree(text: string): void {
    const song = this.songs[this.songKey];
    const question = fillTemplate(text, this.vars()).trim();
    if (!this.songKey || !song || question === '') return;
    song.threads.push({ key: `q:${newId()}`, label: questionLabel(text), promptId: '', turns: [], at: Date.now() });
    const thread = song.threads.at(-1)!;
    this.openKey = thread.key;
    this.#startTurn(song, thread, text.trim(), songContext(this.vars()) + question, false);
  }

  followUp(text: string): void {
    const thread = this.current;
    const song = this.songs[this.songKey];
    if (!thread || thread.turns.length === 0 || !song) {
      this.askFree(text);
      return;
    }
    this.#startTurn(song, thread, text.trim(), fillTemplate(text, this.vars()), false);
  }

  /** The services a turn is asked of now, as one text that changes whenever they do. */
  usableKey(): string {
    return this.#services().join('\n');
  }

  /**
   * The open thread's last turn, when it got no answer and the usable services changed since it
   * was asked (a key or a model switched on meanwhile): asked of the services it has not asked.
   */
  askNewServices(): void {
    const ref = this.#lastRef();
    if (!ref || turnRunning(ref.turn) || ref.turn.cards.some((c) => c.state === 'done')) return;
    const asked = this.#askedWith.get(ref.turn);
    const services = this.#services();
    const key = services.join('\n');
    if (asked === undefined || asked === key) return;
    this.#askedWith.set(ref.turn, key);
    const fresh = services.filter((tag) => !ref.turn.cards.some((c) => c.tag === tag));
    if (fresh.length === 0) return;
    const cards = fresh.map((tag) => newCard(tag, serviceLabel(tag), false));
    ref.turn.cards.push(...cards);
    // The pushed cards are read back through the turn, so their changes reach the page.
    void this.#askAll(ref, ref.turn.cards.slice(-cards.length), false).then(() => {
      if (this.#isCurrent(ref)) this.saveThreads();
    });
  }

  again(): void {
    const ref = this.#lastRef();
    if (ref) void this.#askServices(ref.song, ref.thread, ref.index, true);
  }

  /** One card of the last turn again; its own running request is cancelled first. */
  retry(cardIndex: number): void {
    const ref = this.#lastRef();
    const card = ref?.turn.cards[cardIndex];
    if (!ref || !card) return;
    if ((card.state === 'stream' || card.state === 'wait') && card.chatId) this.#cancel(card.chatId);
    void this.#askCard({ ...ref, run: ref.turn.run }, card, true).then(() => {
      if (this.#isCurrent({ ...ref, run: ref.turn.run })) this.saveThreads();
    });
  }

  remove(key: string): void {
    const song = this.songs[this.songKey];
    const i = song?.threads.findIndex((t) => t.key === key) ?? -1;
    if (!song || i < 0) return;
    for (const t of song.threads[i]!.turns) this.#stopTurn(t);
    song.threads.splice(i, 1);
    if (this.openKey === key) this.openKey = '';
    this.saveThreads();
  }

  dropLast(): void {
    const thread = this.current;
    const turn = thread?.turns.at(-1);
    if (!thread || !turn) return;
    this.#stopTurn(turn);
    thread.turns.pop();
    if (thread.turns.length === 0) this.remove(thread.key);
    else this.saveThreads();
  }

  #lastRef(): TurnRef | null {
    const song = this.songs[this.songKey];
    const thread = this.current;
    if (!song || !thread || thread.turns.length === 0) return null;
    const index = thread.turns.length - 1;
    const turn = thread.turns[index]!;
    return { song, thread, index, turn, run: turn.run };
  }

  #startTurn(song: SongRecord, thread: ChatThread, q: string, sent: string, force: boolean): void {
    const text = sent.trim();
    if (text === '') return;
    this.pending = '';
    this.forTrack = this.#deps.context.trackId;
    const now = Date.now();
    thread.turns.push({ id: newId(), q: q || text, sent: text, cards: [], run: 0, at: now });
    thread.at = now;
    song.at = now;
    void this.#askServices(song, thread, thread.turns.length - 1, force);
  }

  #isCurrent(ref: TurnRef): boolean {
    return ref.thread.turns[ref.index] === ref.turn && ref.turn.run === ref.run;
  }

  #cancel(id: number): void {
    this.#deps.bridge.aiCancel(id).catch(() => {});
  }

  /** Supersedes a turn: its run moves on and every running card's stream is cancelled. */
  #stopTurn(turn: ChatTurn): void {
    turn.run += 1;
    for (const c of turn.cards) if ((c.state === 'stream' || c.state === 'wait') && c.chatId) this.#cancel(c.chatId);
  }

  async #askServices(song: SongRecord, thread: ChatThread, index: number, force: boolean): Promise<void> {
    await this.#readCache();
    const turn = thread.turns[index];
    if (!turn) return;
    this.#stopTurn(turn);
    const ref: TurnRef = { song, thread, index, turn, run: turn.run };
    const openFirst = settings.s.aiOpenFirst !== false;
    const services = this.#services();
    this.#askedWith.set(turn, services.join('\n'));
    turn.cards = services.map((tag, i) => newCard(tag, serviceLabel(tag), i === 0 && !openFirst));
    if (services.length === 0) return;
    const answered = await this.#askAll(ref, turn.cards, force);
    if (!answered && this.#isCurrent(ref)) {
      const killed = killedTags();
      for (const tag of withoutFreeGateway(defaultAiServices())) {
        if (!this.#isCurrent(ref)) break;
        if (killed.has(tag) || !serviceEndpoint(tag) || turn.cards.some((c) => c.tag === tag)) continue;
        turn.cards.push(newCard(tag, serviceLabel(tag), true));
        if (await this.#askCard(ref, turn.cards.at(-1)!, force)) break;
      }
    }
    if (this.#isCurrent(ref)) this.saveThreads();
  }

  #services(): string[] {
    return usableServices(settings.s.aiServices ?? [], defaultAiServices());
  }

  /** Asks the cards as the answer mode says: one after another in "fallback", else all at once. */
  async #askAll(ref: TurnRef, cards: AnswerCard[], force: boolean): Promise<boolean> {
    if (settings.s.aiMode !== 'fallback')
      return (await Promise.all(cards.map((c) => this.#askCard(ref, c, force)))).some(Boolean);
    for (let i = 0; i < cards.length && this.#isCurrent(ref); i++) {
      if (await this.#askCard(ref, cards[i]!, force)) {
        for (const later of cards.slice(i + 1)) later.state = 'skip';
        return true;
      }
    }
    return false;
  }

  /** Opens the card when answers open first and no card of the turn is open yet. */
  #openIfFirst(turn: ChatTurn, card: AnswerCard): void {
    if (settings.s.aiOpenFirst !== false && !turn.cards.some((c) => c.open)) card.open = true;
  }

  /** Asks one service for one card; true when it answered. */
  async #askCard(ref: TurnRef, card: AnswerCard, force: boolean): Promise<boolean> {
    const ep = serviceEndpoint(card.tag);
    if (!ep) return false;
    const { turn } = ref;
    const history = historyFor(ref.thread.turns, ref.index, card.tag);
    const cacheKey = history.length === 0 ? `${card.tag}|${hash36(turn.sent)}` : null;
    const hit = cacheKey && !force ? this.#cache.get(cacheKey) : undefined;
    if (hit !== undefined) {
      Object.assign(card, { state: 'done', text: hit, reasoning: '', error: '', cached: true, ms: 0 });
      this.#openIfFirst(turn, card);
      return true;
    }
    Object.assign(card, { state: 'stream', text: '', reasoning: '', error: '', cached: false, startedAt: this.#clock() });
    let id = 0;
    // The card's own request: a retry of this card starts another and this one's late events drop.
    const mine = () => this.#isCurrent(ref) && card.chatId === id;
    const onEvent = (e: ChatEvent) => {
      if (!mine() || typeof e?.text !== 'string') return;
      if (e.kind === 'delta') {
        card.text += e.text;
        this.#openIfFirst(turn, card);
      } else if (e.kind === 'reasoning') {
        card.reasoning += e.text;
      }
    };
    const stream = this.#deps.bridge.aiChatStream(ep.baseUrl, ep.keyAccount, ep.model, turn.sent, onEvent, history);
    id = stream.id;
    card.chatId = id;
    try {
      const answer = await stream.done;
      if (!mine()) return false;
      Object.assign(card, { text: answer, reasoning: '', state: 'done', ms: this.#clock() - card.startedAt });
      this.#openIfFirst(turn, card);
      if (cacheKey) this.#remember(cacheKey, answer);
      this.saveThreads();
      return true;
    } catch (e) {
      if (!mine()) return false;
      if (switchToAltBase(card.tag, e)) return this.#askCard(ref, card, force);
      // What arrived before the failure stays: reasoning alone stands as the text, as it does
      // for a stream that ends with reasoning only, so it is shown and saved.
      const text = card.text.trim() === '' && card.reasoning.trim() !== '' ? card.reasoning : card.text;
      Object.assign(card, { state: 'err', error: errorText(e), text, reasoning: '' });
      // Saved now: the turn may go on asking other services for a whole answer for a while.
      if (cutOff(card)) this.saveThreads();
      // A cut-off answer stays open where it is being read; an empty failure gives way.
      if (card.open && settings.s.aiOpenFirst !== false && !cutOff(card)) {
        card.open = false;
        const next = turn.cards.find((c) => c.state === 'done' || (c.state === 'stream' && c.text !== ''));
        if (next) next.open = true;
      }
      return false;
    }
  }

  // ---- the two stores ----

  #readThreads(): Promise<void> {
    this.#threadsRead ??= (async () => {
      const parsed = await this.#threadsFile.read((v) => typeof v === 'object' && v !== null && !Array.isArray(v));
      if (!parsed) return;
      const loaded = loadSavedThreads(parsed);
      // Songs asked about before the read finished keep what they have.
      for (const [key, rec] of Object.entries(loaded)) if (!this.songs[key]) this.songs[key] = rec;
    })();
    return this.#threadsRead;
  }

  #readCache(): Promise<void> {
    this.#cacheRead ??= (async () => {
      try {
        const raw = await this.#deps.bridge.storeRead(CACHE_STORE);
        if (raw) this.#cache.load(JSON.parse(raw), (v): v is string => typeof v === 'string');
      } catch {
        // Answers are asked again.
      }
    })();
    return this.#cacheRead;
  }

  #remember(key: string, answer: string): void {
    this.#cache.put(key, answer);
    this.#deps.bridge.storeWrite(CACHE_STORE, JSON.stringify(this.#cache)).catch(() => {});
  }

  /** That the threads file could not be read, and where it was kept; empty while it could. */
  get readProblem(): string {
    return this.#threadsFile.problem;
  }

  /** Why the last write of the threads failed (the system's text); empty once one succeeds. */
  get saveError(): string {
    return this.#saver.error;
  }

  /** Writes the threads 600 ms after the last call. */
  saveThreads(): void {
    this.#saver.changed();
  }

  /** A pending write of the threads (or a retry), done at once; else the one under way. */
  async flush(): Promise<void> {
    await this.#saver.flush();
  }

  async #writeThreads(): Promise<void> {
    await this.#threadsFile.beforeWrite();
    const text = JSON.stringify(savedThreads($state.snapshot(this.songs) as Record<string, SongRecord>));
    await this.#deps.bridge.storeWrite(THREADS_STORE, text);
  }
}

export const aiChat = new AiChatStore({
  bridge: shellBridge,
  context: {
    get songKey() {
      return nowPlaying.songKey;
    },
    get trackId() {
      return nowPlaying.trackId;
    },
    get artist() {
      return nowPlaying.song.artist;
    },
    get title() {
      return nowPlaying.song.title;
    },
    get video() {
      return nowPlaying.meta?.title || player.current?.title || '';
    },
    get channel() {
      return nowPlaying.meta?.channel || player.current?.channel || '';
    },
    get lyrics() {
      return lyrics.text;
    },
    get wantPlay() {
      return player.wantPlay;
    },
  },
});

// Where the stores and views of the other page modules plug into the app shell. Each module
// registers what it has when it is imported (main.ts imports the registering modules before
// the app mounts); whatever is not registered yet is simply skipped by the shell.

import type { Component } from 'svelte';
import type { LibraryPlace } from './settings-defaults';

declare global {
  interface Window {
    /** The host's back button; answers whether the page did something. */
    __appBack?: () => boolean;
    /** The host reports picture in picture. */
    __pip?: (on: boolean) => void;
  }
}

/** Boot steps owned by other stores, in the order the shell runs them. */
export interface BootHooks {
  /** Library store: folders by name when the setting says so. */
  folderOrder?(byName: boolean): void;
  /** Key status of the AI and translation side; never rejects. */
  keyStatusRefresh?(): Promise<void>;
  pruneKeylessProviders?(mobile: boolean): void;
  migrateCustomFirst?(mobile: boolean): void;
  migrateQuickKeys?(): void;
  /** Library store: its files' reads started ahead of its load. */
  libraryPrefetch?(): void;
  /** Library store: the library text read ahead is parsed once it has come. */
  libraryParseAhead?(): void;
  libraryLoad?(): Promise<void>;
  /** The library view, back at the stored place. */
  libraryResume?(place: LibraryPlace | undefined): void;
  nowPlayingInit?(): void;
  lyricsInit?(): void;
  aiChatInit?(): void;
  watchLyricsTranslation?(): void;
  /** The saved queue; never rejects. */
  playerRestore?(): Promise<void>;
  /** Intake of incoming links. */
  linksStart?(): Promise<void>;
}

export interface SyncHooks {
  run(reason?: string): Promise<void>;
  poll(): void;
  pushNow(): Promise<void>;
  background(): void;
  schedule(delay?: number): void;
  readonly state: string;
  /** The error text of the last failed pass or write. */
  readonly message?: string;
  /** When the last pass or write succeeded (ms since the epoch). */
  readonly lastAt?: number;
  /** The status line the settings page shows on its "동기화" fold row. */
  readonly summary?: string;
}

export interface LibraryHooks {
  /** The library store's change counter. */
  readonly version: number;
  /** The library view's place, once it has been resumed. */
  readonly place: LibraryPlace | null;
  readonly resumed: boolean;
  readonly selecting: boolean;
  readonly itemOpen: boolean;
  readonly rowCount: number;
  /** Answers whether it did something. */
  back(): boolean;
  forward(): void;
  up(): void;
  endSelect(): void;
  startSelect(): void;
  pickAll(): void;
}

export interface PlayerHooks {
  readonly current: unknown;
  readonly volume: number;
  toggle(): void;
  prev(): void;
  next(): void;
  seekBy(seconds: number): void;
  setVolume(v: number): void;
}

// Views are registered as components; the shell mounts them where the frame has their place.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = Component<any>;

export interface ViewSlots {
  LibraryPage?: AnyComponent;
  SearchPage?: AnyComponent;
  /** The folder tree of the side column. */
  FolderTree?: AnyComponent;
  PlayerBar?: AnyComponent;
  /** Props: `variant` "column", "sheet", "side" or "mid"; side and mid also take `page`, a snippet. */
  NowPlayingPanel?: AnyComponent;
  PlayerFrame?: AnyComponent;
  FolderPicker?: AnyComponent;
}

/** The content of one tab of the now-playing panel ("lyrics", "ai", "comments", …). */
export interface NpTabView {
  component: AnyComponent;
  /** The tab's settings menu, opened by a click on the tab that is already shown. */
  menu?: (e: (Event & { clientX: number; clientY: number }) | null) => void;
  /** The tab's translation state, for its badge. */
  phase?: () => 'idle' | 'run' | 'ok' | 'fail';
}

export interface FoldSpec {
  id: string;
  label: string;
  /** The value text of the fold row. */
  summary?: () => string;
  /** Draws the value in the danger colour. */
  bad?: () => boolean;
}

/** A block of the settings page that another module contributes. */
export interface SettingsSection {
  group: '재생' | '가사' | '번역 · AI' | '라이브러리' | '고급';
  component: AnyComponent;
  /** Drawn as a fold row whose body is the component. */
  fold?: FoldSpec;
  /** Lower comes first within its group; registration order breaks ties. */
  order?: number;
}

class Seams {
  boot: BootHooks = {};
  sync = $state.raw<SyncHooks | null>(null);
  library = $state.raw<LibraryHooks | null>(null);
  player = $state.raw<PlayerHooks | null>(null);
  views = $state.raw<ViewSlots>({});
  /** The now-playing panel's tab contents, by tab id. */
  npTabs = $state.raw<Record<string, NpTabView>>({});
  sections = $state.raw<SettingsSection[]>([]);
  /** The now-playing panel's middle column offers the library and search tabs itself. */
  panelPageTabs = $state(false);
  /** Keychain accounts of the translation services that take a key and are offered in the settings. */
  translationKeyAccounts: () => string[] = () => [];
  /** Keychain accounts the settings page shows a status for although no provider names them yet. */
  presetKeyAccounts: () => string[] = () => [];
  /** Stores with a delayed write, flushed before the window closes. */
  flushers: (() => unknown)[] = [];
  /** Asked once the flushes are done: what a store could not save (its lines), or null. */
  closeHolds: (() => string | null)[] = [];
}

export const seams = new Seams();

export function provideBoot(hooks: BootHooks): void {
  seams.boot = { ...seams.boot, ...hooks };
}
export function provideSync(hooks: SyncHooks): void {
  seams.sync = hooks;
}
export function provideLibrary(hooks: LibraryHooks): void {
  seams.library = hooks;
}
export function providePlayer(hooks: PlayerHooks): void {
  seams.player = hooks;
}
export function provideViews(views: ViewSlots): void {
  seams.views = { ...seams.views, ...views };
}
export function provideNpTab(id: string, view: NpTabView): void {
  seams.npTabs = { ...seams.npTabs, [id]: view };
}
/** Said by a now-playing panel whose middle column has the library and search tabs. */
export function providePanelPageTabs(): void {
  seams.panelPageTabs = true;
}
export function provideSettingsSection(section: SettingsSection): void {
  seams.sections = [...seams.sections, section];
}
export function provideTranslationKeyAccounts(fn: () => string[]): void {
  seams.translationKeyAccounts = fn;
}
export function providePresetKeyAccounts(fn: () => string[]): void {
  seams.presetKeyAccounts = fn;
}
/** A store's pending delayed write, done at once; run before the window closes. */
export function provideFlusher(flush: () => unknown): void {
  seams.flushers.push(flush);
}
/** A store that would lose what it holds if the window closed now says what it could not save. */
export function provideCloseHold(hold: () => string | null): void {
  seams.closeHolds.push(hold);
}

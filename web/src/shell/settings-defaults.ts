// The settings object of every subsystem and its defaults.

import {
  AUTO_PROMPT_ID,
  aiProviderPresets,
  defaultAiServices,
  defaultPrompts,
  defaultTranslationServices,
  freePresetIds,
  type AiProvider,
  type PromptPreset,
} from './ai-defaults';

export type TransView = 'orig' | 'trans' | 'both';
export type VidCol = 'np' | 'mid';
export type VidPos = 'top' | 'mid' | 'bottom';

export interface DeviceSizes<T> {
  phone: T;
  tablet: T;
}

export interface TreadmillState {
  on: boolean;
  since: number;
  scale: DeviceSizes<number>;
  scaleV: number;
  ctl: DeviceSizes<string>;
  lyricsAt: DeviceSizes<number>;
  tabletSplit: boolean;
  saved: unknown;
  [key: string]: unknown;
}

export interface SearchButton {
  label: string;
  query: string;
}

export interface LibraryPlace {
  sel: unknown;
  open: unknown;
  query: string;
  fav: boolean;
  onlyPl: boolean;
  onlyClip: boolean;
  top: number;
  [key: string]: unknown;
}

export interface OldSyncSettings {
  mode: string;
  filePath: string;
  gh: { owner: string; repo: string; branch: string; path: string; [key: string]: unknown };
  auto: boolean;
  [key: string]: unknown;
}

export interface HubSettings {
  on: boolean;
  owner: string;
  repo: string;
  branch: string;
  dir: string;
  [key: string]: unknown;
}

export interface PromptHistoryEntry {
  at: number;
  prompt: string;
}

export interface Settings {
  // Application shell
  theme: string;
  palette: string;
  transColor: string;
  textScale: number;
  readScale: number;
  readScalePrev: number;
  lyricsSize: number;
  treadmill: TreadmillState;
  npTab: string;
  npTab2: string;
  npSplit: boolean;
  hideMid: boolean;
  hideNp: boolean;
  hideSide: boolean;
  vidAt: { col: VidCol; pos: VidPos };
  midTab: string;
  sideWidth: number;
  npWidth: number;
  colsW?: number;
  npVisual: string;
  cellArt: boolean;
  migrated: string[];
  freeSeeded: string[];
  personal: boolean;
  // Library and playback
  volume: number;
  shuffle: boolean;
  repeat: string;
  resume: boolean;
  androidPip: boolean;
  skipBlocked: boolean;
  seekStep: number;
  recentMax: number;
  folderSort: string;
  folderSortRev: boolean;
  libSortRev: Record<string, boolean>;
  libAt?: LibraryPlace;
  // Lyrics and song information
  syncRetries: number;
  lyricsSites: string[];
  lyricsFlow: boolean;
  lyricsOffsets: Record<string, number>;
  lyricsPick: Record<string, string>;
  transView: TransView;
  lyricsTransView: TransView;
  factsProviders: string[];
  knowledgeProviders: string[];
  ytSearchButtons: SearchButton[];
  commentSort: number;
  coverOrder: string[];
  npTab3: string;
  sideTab: string;
  npTabLow: string;
  midTabLow: string;
  npVideoH: Record<string, number>;
  autoScrollLevel: number;
  autoScrollLoop: boolean;
  autoScrollAt: { x: number; y: number } | null;
  autoScrollWaitTrans: boolean;
  // Library sync
  cindralRoot: string;
  sync: OldSyncSettings;
  hub: HubSettings;
  relay: { url: string; [key: string]: unknown };
  // AI assistant and translation
  transServices: string[];
  transByTab: { lyrics: string[] | null; comments: string[] | null; facts: string[] | null; [key: string]: unknown };
  transSingle: boolean;
  msRegion: string;
  awsRegion: string;
  libreInstance: string;
  aiProviders: AiProvider[];
  kiloFree: boolean;
  flaBase: string;
  flaOn: boolean;
  openrouterModels: string[];
  aiServices: string[];
  aiKilled: string[];
  aiMode: string;
  aiAutoPromptId: string;
  prompts: PromptPreset[];
  promptHistory: Record<string, PromptHistoryEntry[]>;
  aiMarkdown: boolean;
  aiOpenFirst: boolean;
  /** Keys this version does not know survive a load and are written back. */
  [key: string]: unknown;
}

/** Migrations a fresh start counts as done ("qs-keys-1" is left to run once keys are known). */
export const freshMigrations: readonly string[] = [
  'lyrics-meaning-first',
  'trim-sources',
  'prune-keyless',
  'llm7g-glm',
  'kilo-free',
  'custom-first',
  'autoscroll-0-20',
  'waittrans-on',
  'ai-single',
  'kilo-gone-1',
];

function deepFreeze<T>(v: T): T {
  if (typeof v === 'object' && v !== null) {
    for (const inner of Object.values(v)) deepFreeze(inner);
    Object.freeze(v);
  }
  return v;
}

export const settingsDefaults: Readonly<Settings> = deepFreeze<Settings>({
  theme: 'system',
  palette: 'default',
  transColor: 'brown',
  textScale: 1,
  readScale: 1,
  readScalePrev: 1.5,
  lyricsSize: 1.1,
  treadmill: {
    on: false,
    since: 0,
    scale: { phone: 1.75, tablet: 2 },
    scaleV: 2,
    ctl: { phone: 'bottom', tablet: 'bottom' },
    lyricsAt: { phone: 1, tablet: 1 },
    tabletSplit: true,
    saved: null,
  },
  npTab: 'lyrics',
  npTab2: 'ai',
  npSplit: false,
  hideMid: false,
  hideNp: false,
  hideSide: false,
  vidAt: { col: 'np', pos: 'top' },
  midTab: '',
  sideWidth: 280,
  npWidth: 440,
  npVisual: 'video',
  cellArt: false,
  migrated: [...freshMigrations],
  freeSeeded: freePresetIds(),
  personal: false,

  volume: 80,
  shuffle: false,
  repeat: 'off',
  resume: true,
  androidPip: false,
  skipBlocked: true,
  seekStep: 10,
  recentMax: 30,
  folderSort: 'added',
  folderSortRev: false,
  libSortRev: {},

  syncRetries: 2,
  lyricsSites: ['lrclib', 'freelyrics'],
  lyricsFlow: true,
  lyricsOffsets: {},
  lyricsPick: {},
  transView: 'both',
  lyricsTransView: 'both',
  factsProviders: ['songfacts', 'songtell'],
  knowledgeProviders: ['wikipedia-ko', 'wikipedia-en'],
  ytSearchButtons: [
    { label: '관련 영상', query: '{artist} {title}' },
    { label: '라이브', query: '{artist} {title} live' },
    { label: '가사', query: '{artist} {title} lyrics' },
    { label: '커버', query: '{title} cover' },
    { label: '아티스트 베스트', query: '{artist} best songs' },
  ],
  commentSort: 0,
  coverOrder: ['itunes', 'deezer', 'caa', 'discogs'],
  npTab3: 'comments',
  sideTab: '',
  npTabLow: 'ai',
  midTabLow: 'comments',
  npVideoH: {},
  autoScrollLevel: 10,
  autoScrollLoop: false,
  autoScrollAt: null,
  autoScrollWaitTrans: true,

  cindralRoot: '',
  sync: { mode: 'none', filePath: '', gh: { owner: '', repo: '', branch: 'main', path: 'quillora.jsonl' }, auto: true },
  hub: { on: false, owner: '', repo: '', branch: 'main', dir: 'sync' },
  relay: { url: '' },

  transServices: defaultTranslationServices(),
  transByTab: { lyrics: null, comments: null, facts: null },
  transSingle: true,
  msRegion: '',
  awsRegion: '',
  libreInstance: '',
  aiProviders: aiProviderPresets.map((p) => ({ ...p, models: [...p.models] })),
  kiloFree: true,
  flaBase: '',
  flaOn: false,
  openrouterModels: [],
  aiServices: defaultAiServices(),
  aiKilled: [],
  aiMode: 'single',
  aiAutoPromptId: AUTO_PROMPT_ID,
  prompts: defaultPrompts.map((p) => ({ ...p })),
  promptHistory: {},
  aiMarkdown: true,
  aiOpenFirst: true,
});

/** A deep copy of the defaults, so that no nested default is ever shared with a live object. */
export const freshDefaults = (): Settings => JSON.parse(JSON.stringify(settingsDefaults)) as Settings;

// Palettes, translation colours and the theme boot cache. The stylesheet's own tokens are the
// default palette; any other palette is written over them as inline custom properties.

export type ThemeName = 'dark' | 'light';

export interface ColourSet {
  bg: string;
  bg1: string;
  bg2: string;
  bg3: string;
  text: string;
  text2: string;
  text3: string;
  accent: string;
  accent2: string;
  accentInk: string;
  danger: string;
  ok: string;
  trans: string;
  kword: string;
  /** Opacities of the two rule colours. */
  line?: [number, number];
}

export interface Palette {
  id: string;
  name: string;
  desc: string;
  dark: ColourSet;
  light: ColourSet;
}

type Row = [string, string, string, string, string, string, string, string, string, string, string, string, string, string];
const FIELDS = ['bg', 'bg1', 'bg2', 'bg3', 'text', 'text2', 'text3', 'accent', 'accent2', 'accentInk', 'danger', 'ok', 'trans', 'kword'] as const;

function set(row: Row, line?: [number, number]): ColourSet {
  const out = Object.fromEntries(FIELDS.map((f, i) => [f, row[i]])) as unknown as ColourSet;
  if (line) out.line = line;
  return out;
}

function palette(id: string, name: string, desc: string, dark: ColourSet, light: ColourSet): Palette {
  return { id, name, desc, dark, light };
}

export const palettes: readonly Palette[] = [
  palette('default', '기본', '에스프레소 · 살구',
    set(['#120e0c', '#1a1512', '#231c18', '#2e2520', '#f6ece4', '#c9b8ab', '#8f7e72', '#ff9f6b', '#ffb98f', '#2a1712', '#ff6b6b', '#6fd3a0', '#8ab8ff', '#d2691e']),
    set(['#fbf7f3', '#ffffff', '#f3ece6', '#e9dfd7', '#2a1d17', '#5e4b40', '#958174', '#e8743b', '#f08a55', '#ffffff', '#d64545', '#2e9e6a', '#2563c9', '#d2691e'])),
  palette('nord', '노드', '북극의 푸른 서리',
    set(['#2e3440', '#3b4252', '#434c5e', '#4c566a', '#eceff4', '#d8dee9', '#a3aec2', '#88c0d0', '#9fd0dd', '#242933', '#e0868e', '#a3be8c', '#9ec3ea', '#ebcb8b']),
    set(['#eceff4', '#f8f9fb', '#e2e7ef', '#d8dee9', '#2e3440', '#434c5e', '#66708a', '#4a6c96', '#5e81ac', '#ffffff', '#a8404a', '#4c7a3c', '#2f6694', '#a05a10'])),
  palette('dracula', '드라큘라', '보라 · 분홍 네온 밤',
    set(['#21222c', '#282a36', '#343746', '#44475a', '#f8f8f2', '#c9cbe0', '#8f96c0', '#bd93f9', '#cba9fa', '#1d1e26', '#ff5555', '#50fa7b', '#8be9fd', '#ffb86c']),
    set(['#fbf9f2', '#ffffff', '#f0ede2', '#e5e1d2', '#1f1f1f', '#4a4859', '#6f6c80', '#644ac9', '#7660d3', '#ffffff', '#cb3a2a', '#14710a', '#036a96', '#a34d14'])),
  palette('solarized', '솔라라이즈드', '정밀하게 맞춘 청록 · 황토',
    set(['#002b36', '#073642', '#0b3d4a', '#14495a', '#eee8d5', '#a5b1b0', '#7d9093', '#b58900', '#c99a12', '#002b36', '#f0605a', '#97ad00', '#5ab0e8', '#e0742f']),
    set(['#fdf6e3', '#fffcf2', '#eee8d5', '#e4dcc4', '#073642', '#4c616a', '#6c7f86', '#1f6fa8', '#268bd2', '#ffffff', '#c22c29', '#5f6e00', '#12706b', '#b14214'])),
  palette('catppuccin', '캣푸치노', '부드러운 파스텔 (Mocha · Latte)',
    set(['#181825', '#1e1e2e', '#313244', '#45475a', '#cdd6f4', '#bac2de', '#9399b2', '#cba6f7', '#d7baf9', '#1e1e2e', '#f38ba8', '#a6e3a1', '#89b4fa', '#fab387']),
    set(['#eff1f5', '#f8f9fb', '#e6e9ef', '#dce0e8', '#4c4f69', '#5c5f77', '#6f7287', '#8839ef', '#9a55f1', '#ffffff', '#d20f39', '#2f8a1f', '#1857d6', '#c24e00'])),
  palette('gruvbox', '그루브박스', '따뜻한 레트로 앰버',
    set(['#1d2021', '#282828', '#3c3836', '#504945', '#ebdbb2', '#d5c4a1', '#a89984', '#fabd2f', '#fbcb56', '#282828', '#fb4934', '#b8bb26', '#83a598', '#fe8019']),
    set(['#fbf1c7', '#f9f5d7', '#ebdbb2', '#d5c4a1', '#3c3836', '#504945', '#6f6359', '#af3a03', '#c24a0e', '#fbf1c7', '#9d0006', '#6f6a0d', '#076678', '#8f5a0a'])),
  palette('rosepine', '로제 파인', '장미 · 소나무 은은한 저녁',
    set(['#191724', '#1f1d2e', '#26233a', '#353148', '#e0def4', '#a9a5c4', '#7f7b98', '#ebbcba', '#f2cfcd', '#191724', '#eb6f92', '#9ccfd8', '#c4a7e7', '#f6c177']),
    set(['#faf4ed', '#fffaf3', '#f2e9e1', '#e6dcd2', '#575279', '#615d80', '#7d7894', '#a2546a', '#b4637a', '#ffffff', '#b4374f', '#286983', '#286983', '#9a5c0f'])),
  palette('tokyonight', '도쿄 나이트', '네온 도시의 밤 · 낮',
    set(['#1a1b26', '#1f2335', '#292e42', '#3b4261', '#c0caf5', '#a9b1d6', '#7d84ab', '#7aa2f7', '#94b4f9', '#16161e', '#f7768e', '#9ece6a', '#73daca', '#ff9e64']),
    set(['#e1e2e7', '#eceef3', '#d6d8e0', '#c8cbd6', '#343b58', '#454c6b', '#5d6280', '#2959aa', '#2e6bd0', '#ffffff', '#b23a48', '#4b6a2c', '#006a8a', '#9a4f00'])),
  palette('stage', '스테이지 그린', '음악 앱다운 검정 · 초록',
    set(['#121212', '#181818', '#242424', '#2f2f2f', '#ffffff', '#b3b3b3', '#8a8a8a', '#1ed760', '#3be477', '#000000', '#f3727f', '#1ed760', '#7ab8ff', '#ffd166']),
    set(['#f6f6f6', '#ffffff', '#ebebeb', '#dedede', '#121212', '#4d4d4d', '#707070', '#117a37', '#138a3e', '#ffffff', '#c62a3a', '#117a37', '#1a5fb4', '#a85300'])),
  palette('sepia', '세피아 종이', '눈이 편한 책 종이',
    set(['#1f1a14', '#26201a', '#312a21', '#3d3429', '#e8dcc4', '#c2b294', '#968670', '#d9a35b', '#e3b577', '#1f1a14', '#e07a5f', '#9bbf7a', '#8fb5d8', '#f2b46d']),
    set(['#f4ecd8', '#faf5e8', '#ebe0c6', '#dfd2b4', '#3b2f22', '#5b4a36', '#7a6850', '#8b4513', '#9c5420', '#ffffff', '#a52a2a', '#4f6b2a', '#2f5d8a', '#9a3c0a'])),
  palette('contrast', '고대비', '가장 또렷한 글자 · 노랑/파랑',
    set(['#000000', '#0b0b0b', '#1a1a1a', '#2b2b2b', '#ffffff', '#e6e6e6', '#b8b8b8', '#ffd60a', '#ffe14d', '#000000', '#ff6b6b', '#4cd964', '#6cc6ff', '#ff9f1c'], [0.22, 0.4]),
    set(['#ffffff', '#ffffff', '#efefef', '#dddddd', '#000000', '#1f1f1f', '#4a4a4a', '#0040c1', '#0050e6', '#ffffff', '#b00020', '#006b2e', '#7a1fa2', '#a33b00'], [0.26, 0.45])),
];

export interface TransColour {
  id: string;
  label: string;
  light: string;
  dark: string;
}

export const transColors: readonly TransColour[] = [
  { id: 'ink', label: '검정', light: '#1f1a17', dark: '#f2ece6' },
  { id: 'brown', label: '짙은 갈색', light: '#6b3a1f', dark: '#d9a77a' },
  { id: 'navy', label: '남색', light: '#1f3a6b', dark: '#a4bbe8' },
  // Choosing this one keeps the palette's own translation colour.
  { id: 'theme', label: '파랑', light: '#2563c9', dark: '#8ab8ff' },
  { id: 'teal', label: '청록', light: '#0f5f5b', dark: '#7fd1cb' },
  { id: 'green', label: '짙은 초록', light: '#2f6b3a', dark: '#93d3a2' },
  { id: 'brick', label: '벽돌', light: '#962f1d', dark: '#f0a290' },
  { id: 'plum', label: '자주', light: '#8a2c5a', dark: '#e3a0c4' },
  { id: 'violet', label: '보라', light: '#5a3a99', dark: '#c4abf0' },
  { id: 'gray', label: '회색', light: '#57514c', dark: '#bdb5ad' },
];

/** Every token a palette writes; the default palette removes them all but `--kword`. */
export const PALETTE_TOKENS = [
  '--bg', '--bg-1', '--bg-2', '--bg-3', '--glass', '--line', '--line-2', '--text', '--text-2', '--text-3',
  '--accent', '--accent-2', '--accent-ink', '--accent-soft', '--danger', '--ok', '--kword', '--trans', '--shadow',
] as const;

export const THEME_BOOT_KEY = 'qlr-theme-boot';

export function paletteById(id: string): Palette {
  return palettes.find((p) => p.id === id) ?? palettes[0]!;
}

/** "#rrggbb" with an opacity, as an rgba() colour. */
export function rgba(hex: string, alpha: number): string {
  const n = parseInt(hex.slice(1, 7), 16);
  const a = Math.round(alpha * 1000) / 1000;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

export function paletteVars(c: ColourSet, theme: ThemeName): Record<(typeof PALETTE_TOKENS)[number], string> {
  const [l1, l2] = c.line ?? [0.09, 0.16];
  const dark = theme === 'dark';
  return {
    '--bg': c.bg,
    '--bg-1': c.bg1,
    '--bg-2': c.bg2,
    '--bg-3': c.bg3,
    '--glass': rgba(c.bg1, dark ? 0.78 : 0.82),
    '--line': rgba(c.text, l1),
    '--line-2': rgba(c.text, l2),
    '--text': c.text,
    '--text-2': c.text2,
    '--text-3': c.text3,
    '--accent': c.accent,
    '--accent-2': c.accent2,
    '--accent-ink': c.accentInk,
    '--accent-soft': rgba(c.accent, dark ? 0.16 : 0.13),
    '--danger': c.danger,
    '--ok': c.ok,
    '--kword': c.kword,
    '--trans': c.trans,
    '--shadow': dark ? '0 10px 40px rgba(0, 0, 0, 0.45)' : `0 10px 40px ${rgba(c.text, 0.16)}`,
  };
}

/** What these functions need of an element; the root element in the page. */
export interface StyledElement {
  style: { setProperty(name: string, value: string): void; removeProperty(name: string): string; cssText: string };
  setAttribute(name: string, value: string): void;
  getAttribute(name: string): string | null;
  ownerDocument?: { querySelector(sel: string): { setAttribute(n: string, v: string): void } | null } | null;
}

const root = (): StyledElement => document.documentElement as unknown as StyledElement;

export function applyPalette(id: string, theme: ThemeName, el: StyledElement = root()): ColourSet {
  const p = paletteById(id);
  const c = p[theme];
  if (p.id === 'default') {
    for (const t of PALETTE_TOKENS) el.style.removeProperty(t);
    el.style.setProperty('--kword', c.kword);
  } else {
    for (const [k, v] of Object.entries(paletteVars(c, theme))) el.style.setProperty(k, v);
  }
  el.setAttribute('data-palette', p.id);
  el.ownerDocument?.querySelector('meta[name="theme-color"]')?.setAttribute('content', c.bg);
  return c;
}

export function applyTransColor(id: string, theme: ThemeName, el: StyledElement = root()): void {
  const t = transColors.find((c) => c.id === id);
  if (!t || t.id === 'theme') return;
  el.style.setProperty('--trans', t[theme]);
}

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function storage(): StorageLike | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function saveThemeBoot(el: StyledElement = root(), store: StorageLike | null = storage()): void {
  try {
    store?.setItem(
      THEME_BOOT_KEY,
      JSON.stringify({ css: el.style.cssText, theme: el.getAttribute('data-theme'), palette: el.getAttribute('data-palette') }),
    );
  } catch {
    // A full or absent storage only costs one flash of the default colours at the next start.
  }
}

export function applyThemeBoot(el: StyledElement = root(), store: StorageLike | null = storage()): void {
  try {
    const raw = store?.getItem(THEME_BOOT_KEY);
    if (!raw) return;
    const boot: unknown = JSON.parse(raw);
    if (typeof boot !== 'object' || boot === null) return;
    const { css, theme, palette } = boot as Record<string, unknown>;
    el.style.cssText = typeof css === 'string' ? css : '';
    if (typeof theme === 'string') el.setAttribute('data-theme', theme);
    if (typeof palette === 'string') el.setAttribute('data-palette', palette);
  } catch {
    // A damaged cache is ignored: the stylesheet's dark tokens show until the settings load.
  }
}

/** "system" follows the system's preference; before it is known it counts as dark. */
export function effectiveTheme(setting: string, prefersDark: boolean | null): ThemeName {
  if (setting === 'light' || setting === 'dark') return setting;
  return prefersDark === false ? 'light' : 'dark';
}

export interface ThemeInputs {
  theme: string;
  palette: string;
  transColor: string;
  textScale: number;
  prefersDark: boolean | null;
  loaded: boolean;
}

/** The scale at once; the colours only once the settings are loaded, palette before translation colour. */
export function applyTheme(v: ThemeInputs, el: StyledElement = root(), store: StorageLike | null = storage()): void {
  el.style.setProperty('--scale', String(v.textScale));
  if (!v.loaded) return;
  const t = effectiveTheme(v.theme, v.prefersDark);
  el.setAttribute('data-theme', t);
  applyPalette(v.palette, t, el);
  applyTransColor(v.transColor, t, el);
  saveThemeBoot(el, store);
}

/** The tile a key moves to in the palette grid, clamped at both ends; null for other keys. */
export function paletteKeyIndex(key: string, i: number, count: number, cols: number): number | null {
  const step: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: cols, ArrowUp: -cols };
  let to: number;
  if (key in step) to = i + step[key]!;
  else if (key === 'Home') to = 0;
  else if (key === 'End') to = count - 1;
  else return null;
  return Math.max(0, Math.min(count - 1, to));
}

/** Columns of a grid from its computed template ("120px 120px 120px"); 1 when unknown. */
export function gridColumns(template: string | null | undefined): number {
  const n = (template ?? '').trim().split(/\s+/).filter((t) => t && t !== 'none').length;
  return n > 0 ? n : 1;
}

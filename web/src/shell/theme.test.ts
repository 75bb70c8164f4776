import { describe, expect, it } from 'vitest';
import {
  PALETTE_TOKENS,
  THEME_BOOT_KEY,
  applyPalette,
  applyTheme,
  applyThemeBoot,
  applyTransColor,
  effectiveTheme,
  paletteById,
  paletteVars,
  palettes,
  rgba,
  saveThemeBoot,
  transColors,
  type StyledElement,
} from './theme';

class FakeStyle {
  props = new Map<string, string>();
  setProperty(k: string, v: string) {
    this.props.set(k, v);
  }
  removeProperty(k: string) {
    const v = this.props.get(k) ?? '';
    this.props.delete(k);
    return v;
  }
  get cssText() {
    return [...this.props].map(([k, v]) => `${k}: ${v};`).join(' ');
  }
  set cssText(t: string) {
    this.props.clear();
    for (const part of t.split(';')) {
      const i = part.indexOf(':');
      if (i > 0) this.props.set(part.slice(0, i).trim(), part.slice(i + 1).trim());
    }
  }
}

function fakeRoot() {
  const attrs = new Map<string, string>();
  const meta = new Map<string, string>();
  const el = {
    style: new FakeStyle(),
    setAttribute: (n: string, v: string) => void attrs.set(n, v),
    getAttribute: (n: string) => attrs.get(n) ?? null,
    ownerDocument: { querySelector: () => ({ setAttribute: (n: string, v: string) => void meta.set(n, v) }) },
  };
  return { el: el as StyledElement & { style: FakeStyle }, attrs, meta };
}

function fakeStorage(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

const HEX = /^#[0-9a-f]{6}$/;
const COLOUR_FIELDS = ['bg', 'bg1', 'bg2', 'bg3', 'text', 'text2', 'text3', 'accent', 'accent2', 'accentInk', 'danger', 'ok', 'trans', 'kword'];

describe('palette table', () => {
  it('has the eleven palettes in picker order with complete, well-formed colour sets', () => {
    expect(palettes.map((p) => p.id)).toEqual([
      'default', 'nord', 'dracula', 'solarized', 'catppuccin', 'gruvbox', 'rosepine', 'tokyonight', 'stage', 'sepia', 'contrast',
    ]);
    for (const p of palettes) {
      expect(p.name).not.toBe('');
      expect(p.desc).not.toBe('');
      for (const theme of ['dark', 'light'] as const) {
        const set = p[theme] as unknown as Record<string, unknown>;
        expect(Object.keys(set).filter((k) => k !== 'line').sort()).toEqual([...COLOUR_FIELDS].sort());
        for (const f of COLOUR_FIELDS) expect(set[f], `${p.id}.${theme}.${f}`).toMatch(HEX);
      }
    }
  });

  it('spot values of the table, including the one palette with its own rule opacities', () => {
    const rows: [string, 'dark' | 'light', string, string][] = [
      ['default', 'dark', 'accent', '#ff9f6b'],
      ['default', 'light', 'trans', '#2563c9'],
      ['nord', 'dark', 'kword', '#ebcb8b'],
      ['dracula', 'dark', 'trans', '#8be9fd'],
      ['solarized', 'light', 'accent2', '#268bd2'],
      ['catppuccin', 'light', 'danger', '#d20f39'],
      ['gruvbox', 'light', 'accentInk', '#fbf1c7'],
      ['rosepine', 'light', 'ok', '#286983'],
      ['tokyonight', 'dark', 'bg3', '#3b4261'],
      ['stage', 'dark', 'accentInk', '#000000'],
      ['sepia', 'light', 'text3', '#7a6850'],
      ['contrast', 'light', 'trans', '#7a1fa2'],
    ];
    for (const [id, theme, field, want] of rows)
      expect((paletteById(id)[theme] as unknown as Record<string, string>)[field], `${id}.${theme}.${field}`).toBe(want);
    expect(palettes.filter((p) => p.dark.line || p.light.line).map((p) => p.id)).toEqual(['contrast']);
    expect(paletteById('contrast').dark.line).toEqual([0.22, 0.4]);
    expect(paletteById('contrast').light.line).toEqual([0.26, 0.45]);
  });

  it('the stylesheet tokens equal the default palette (so removing inline tokens is the default)', async () => {
    const { readFileSync } = await import('node:fs');
    const css = readFileSync(new URL('../styles/tokens.css', import.meta.url), 'utf8');
    const block = (sel: string) => css.slice(css.indexOf(sel), css.indexOf('}', css.indexOf(sel)));
    const token = (b: string, name: string) => new RegExp(`${name}:\\s*([^;]+);`).exec(b)?.[1]?.trim();
    const expand = (h: string | undefined) => (h === '#fff' ? '#ffffff' : h);
    for (const [sel, set] of [[':root {', palettes[0]!.dark], [":root[data-theme='light']", palettes[0]!.light]] as const) {
      const b = block(sel);
      const pairs: [string, string][] = [
        ['--bg', set.bg], ['--bg-1', set.bg1], ['--bg-2', set.bg2], ['--bg-3', set.bg3], ['--text', set.text],
        ['--text-2', set.text2], ['--text-3', set.text3], ['--accent', set.accent], ['--accent-2', set.accent2],
        ['--accent-ink', set.accentInk], ['--danger', set.danger], ['--ok', set.ok], ['--trans', set.trans],
      ];
      for (const [name, want] of pairs) expect(expand(token(b, name)), `${sel} ${name}`).toBe(want);
    }
    expect(css).not.toMatch(/--kword\s*:/);
  });

  it('the translation colours in chooser order', () => {
    expect(transColors.map((c) => c.id)).toEqual(['ink', 'brown', 'navy', 'theme', 'teal', 'green', 'brick', 'plum', 'violet', 'gray']);
    for (const c of transColors) {
      expect(c.light).toMatch(HEX);
      expect(c.dark).toMatch(HEX);
    }
    expect(transColors.find((c) => c.id === 'brown')).toEqual({ id: 'brown', label: '짙은 갈색', light: '#6b3a1f', dark: '#d9a77a' });
  });
});

describe('palette tokens', () => {
  it('derives every token, with rule and soft-accent opacities per theme', () => {
    const dark = paletteVars(paletteById('nord').dark, 'dark');
    expect(Object.keys(dark).sort()).toEqual([...PALETTE_TOKENS].sort());
    expect(dark['--glass']).toBe('rgba(59, 66, 82, 0.78)');
    expect(dark['--line']).toBe('rgba(236, 239, 244, 0.09)');
    expect(dark['--line-2']).toBe('rgba(236, 239, 244, 0.16)');
    expect(dark['--accent-soft']).toBe('rgba(136, 192, 208, 0.16)');
    expect(dark['--shadow']).toBe('0 10px 40px rgba(0, 0, 0, 0.45)');
    const light = paletteVars(paletteById('nord').light, 'light');
    expect(light['--glass']).toBe('rgba(248, 249, 251, 0.82)');
    expect(light['--accent-soft']).toBe('rgba(74, 108, 150, 0.13)');
    expect(light['--shadow']).toBe('0 10px 40px rgba(46, 52, 64, 0.16)');
    const hc = paletteVars(paletteById('contrast').dark, 'dark');
    expect([hc['--line'], hc['--line-2']]).toEqual(['rgba(255, 255, 255, 0.22)', 'rgba(255, 255, 255, 0.4)']);
    expect(rgba('#102030', 0.12345)).toBe('rgba(16, 32, 48, 0.123)');
  });

  it('an unknown id applies the default palette', () => {
    expect(paletteById('nope').id).toBe('default');
    const { el, attrs } = fakeRoot();
    applyPalette('nope', 'dark', el);
    expect(attrs.get('data-palette')).toBe('default');
  });

  it('switching back to the default removes every inline palette token but the karaoke colour', () => {
    const { el, attrs, meta } = fakeRoot();
    applyPalette('nord', 'dark', el);
    expect(el.style.props.get('--bg')).toBe('#2e3440');
    expect(meta.get('content')).toBe('#2e3440');
    applyPalette('default', 'dark', el);
    expect([...el.style.props.keys()]).toEqual(['--kword']);
    expect(el.style.props.get('--kword')).toBe('#d2691e');
    expect(attrs.get('data-palette')).toBe('default');
    expect(meta.get('content')).toBe('#120e0c');
  });

  it('translation colours: a table colour overrides, "theme" and unknown ids leave the palette colour', () => {
    const cases: [string, string, 'dark' | 'light', string | undefined][] = [
      ['dracula', 'theme', 'dark', '#8be9fd'],
      ['default', 'theme', 'light', undefined],
      ['dracula', 'navy', 'dark', '#a4bbe8'],
      ['nord', 'brick', 'light', '#962f1d'],
      ['nord', 'what', 'light', '#2f6694'],
    ];
    for (const [pal, tc, theme, want] of cases) {
      const { el } = fakeRoot();
      applyPalette(pal, theme, el);
      applyTransColor(tc, theme, el);
      expect(el.style.props.get('--trans'), `${pal} ${tc} ${theme}`).toBe(want);
    }
  });
});

describe('theme application and boot cache', () => {
  it('the effective theme', () => {
    expect(effectiveTheme('light', true)).toBe('light');
    expect(effectiveTheme('dark', false)).toBe('dark');
    expect(effectiveTheme('system', true)).toBe('dark');
    expect(effectiveTheme('system', false)).toBe('light');
    expect(effectiveTheme('system', null)).toBe('dark');
  });

  it('before the settings load only the scale is written; after, colours then the cache', () => {
    const { el, attrs } = fakeRoot();
    const store = fakeStorage();
    const base = { theme: 'system', palette: 'nord', transColor: 'navy', textScale: 1.2, prefersDark: false };
    applyTheme({ ...base, loaded: false }, el, store);
    expect([...el.style.props]).toEqual([['--scale', '1.2']]);
    expect(attrs.has('data-theme')).toBe(false);
    expect(store.m.size).toBe(0);

    applyTheme({ ...base, loaded: true }, el, store);
    expect(attrs.get('data-theme')).toBe('light');
    expect(el.style.props.get('--bg')).toBe('#eceff4');
    expect(el.style.props.get('--trans')).toBe('#1f3a6b');
    const cached = JSON.parse(store.m.get(THEME_BOOT_KEY)!);
    expect(cached).toMatchObject({ theme: 'light', palette: 'nord' });
    expect(cached.css).toContain('--trans: #1f3a6b');

    // navy → theme: the palette's own colour comes back because the palette is applied first.
    applyTheme({ ...base, transColor: 'theme', loaded: true }, el, store);
    expect(el.style.props.get('--trans')).toBe('#2f6694');
    // The system going dark re-applies the dark set and rewrites the cache.
    applyTheme({ ...base, prefersDark: true, loaded: true }, el, store);
    expect(JSON.parse(store.m.get(THEME_BOOT_KEY)!).theme).toBe('dark');
    expect(el.style.props.get('--bg')).toBe('#2e3440');
  });

  it('the cache round-trips onto a fresh root, and a damaged or absent cache changes nothing', () => {
    const a = fakeRoot();
    const store = fakeStorage();
    applyPalette('gruvbox', 'light', a.el);
    a.el.setAttribute('data-theme', 'light');
    saveThemeBoot(a.el, store);
    const b = fakeRoot();
    applyThemeBoot(b.el, store);
    expect(b.el.style.props.get('--bg')).toBe('#fbf1c7');
    expect(b.attrs.get('data-theme')).toBe('light');
    expect(b.attrs.get('data-palette')).toBe('gruvbox');

    for (const raw of ['{not json', 'null', '7']) {
      const c = fakeRoot();
      c.el.style.setProperty('--x', '1');
      applyThemeBoot(c.el, fakeStorage({ [THEME_BOOT_KEY]: raw }));
      expect([...c.el.style.props]).toEqual([['--x', '1']]);
      expect(c.attrs.size).toBe(0);
    }
    const throwing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
    expect(() => applyThemeBoot(fakeRoot().el, throwing)).not.toThrow();
    expect(() => saveThemeBoot(fakeRoot().el, throwing)).not.toThrow();
  });
});

describe('palette grid keys', async () => {
  const { paletteKeyIndex, gridColumns } = await import('./theme');
  it('moves by one or a row, clamps without wrapping, Home and End', () => {
    // 11 tiles in 4 columns: the last row holds tiles 8, 9, 10.
    const cases: [string, number, number | null][] = [
      ['ArrowRight', 0, 1],
      ['ArrowLeft', 0, 0],
      ['ArrowRight', 10, 10],
      ['ArrowDown', 1, 5],
      ['ArrowDown', 8, 10],
      ['ArrowDown', 10, 10],
      ['ArrowDown', 7, 10],
      ['ArrowUp', 2, 0],
      ['Home', 7, 0],
      ['End', 2, 10],
      ['Enter', 3, null],
    ];
    for (const [key, from, want] of cases) expect(paletteKeyIndex(key, from, 11, 4), `${key} from ${from}`).toBe(want);
    expect(gridColumns('120px 120px 120px')).toBe(3);
    expect(gridColumns('none')).toBe(1);
    expect(gridColumns('')).toBe(1);
    expect(gridColumns(undefined)).toBe(1);
  });
});

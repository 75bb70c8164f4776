import { describe, expect, it } from 'vitest';
import early from './fixtures/settings-early.json?raw';
import mid from './fixtures/settings-mid.json?raw';
import { freeGatewayServices } from './ai-defaults';
import { freshDefaults, freshMigrations, settingsDefaults } from './settings-defaults';
import { loadSettings } from './settings-load';

const [k1, k2] = freeGatewayServices();
const load = (o: Record<string, unknown>) => loadSettings(JSON.parse(JSON.stringify(o)));

describe('defaults', () => {
  it('start a new user with the free presets and services and every migration but one done', () => {
    const d = freshDefaults();
    expect(d.aiProviders.map((p) => p.id)).toEqual(['nvidia', 'openrouter', 'kilo', 'llm7', 'pollinations']);
    expect(d.aiProviders.filter((p) => p.free).map((p) => p.id)).toEqual(d.freeSeeded);
    expect(d.aiServices).toEqual([k1, k2, 'prov:llm7:fast', 'prov:pollinations:openai']);
    expect(d.transServices).toEqual([k1, k2, 'google', 'prov:llm7:fast']);
    expect(d.migrated).toHaveLength(10);
    expect(d.migrated).not.toContain('qs-keys-1');
    expect(d.prompts[0]).toMatchObject({ id: d.aiAutoPromptId, label: '가사 의미' });
  });

  it('are copied whenever used, never shared', () => {
    const a = freshDefaults();
    a.treadmill.scale.phone = 9;
    a.aiProviders[0]!.models.push('x');
    expect(freshDefaults().treadmill.scale.phone).toBe(1.75);
    expect(settingsDefaults.aiProviders[0]!.models).toEqual(['google/gemma-4-31b-it']);
  });
});

describe('loading an early settings file', () => {
  const s = loadSettings(JSON.parse(early));

  it('lets stored arrays replace defaults whole and keeps unknown keys', () => {
    expect(s.coverOrder).toEqual(['deezer']);
    expect(s.myFutureKey).toEqual({ keep: [1, 2, 3] });
    expect(s.theme).toBe('dark');
    expect(s.volume).toBe(80);
  });

  it('merges nested members and updates the old reading-mode scale', () => {
    expect(s.treadmill).toEqual({
      ...settingsDefaults.treadmill,
      on: true,
      scale: { phone: 1.75, tablet: 2 },
      scaleV: 2,
    });
    expect(s.sync).toEqual({
      mode: 'github',
      filePath: '',
      gh: { owner: 'mina', repo: 'music', branch: '', path: 'quillora.jsonl' },
      auto: true,
    });
    expect(s.vidAt).toEqual({ col: 'np', pos: 'top' });
  });

  it('derives the repository hub from the old GitHub sync', () => {
    expect(s.hub).toEqual({ on: true, owner: 'mina', repo: 'music', branch: 'main', dir: 'sync' });
  });

  it('carries the old view and scale settings over and drops the retired keys', () => {
    expect([s.transView, s.lyricsTransView]).toEqual(['trans', 'trans']);
    expect(s.lyricsSize).toBe(1.45);
    for (const k of ['lyricsScale', 'lyricsView', 'commentsView', 'factsView', 'pattern', 'patternLevel'])
      expect(s).not.toHaveProperty(k);
  });

  it('seeds the free providers in front, in reverse preset order', () => {
    expect(s.aiProviders.map((p) => p.id)).toEqual(['pollinations', 'llm7', 'kilo', 'myllm', 'llm7g']);
    expect(s.freeSeeded).toEqual(['kilo', 'llm7', 'pollinations']);
  });

  it('runs every migration once, in order', () => {
    expect(s.migrated).toEqual([
      'lyrics-meaning-first',
      'trim-sources',
      'llm7g-glm',
      'kilo-free',
      'autoscroll-0-20',
      'waittrans-on',
      'kilo-gone-1',
      'ai-single',
    ]);
    expect(s.prompts.map((p) => p.id)).toEqual(['old-meaning', 'p1']);
    expect(s.lyricsSites).toEqual(['lrclib']);
    expect(s.factsProviders).toEqual(['songfacts']);
    expect(s.knowledgeProviders).toEqual(['wikipedia-en']);
    const llm7g = s.aiProviders.find((p) => p.id === 'llm7g')!;
    expect(llm7g.models).toEqual(['GLM-5.3-Flash', 'extra']);
    expect(llm7g.name).toBe('LLM7 (무료 모델)');
    // Keyed services first, then the free gateway, then the free ones.
    expect(s.aiServices).toEqual(['prov:myllm:big', k1, k2, 'prov:llm7:fast']);
    expect(s.transServices).toEqual([k1, k2, 'google']);
    expect([s.autoScrollLevel, s.autoScrollWaitTrans, s.aiMode]).toEqual([14, true, 'single']);
  });

  it('changes nothing when loaded again', () => {
    expect(loadSettings(JSON.parse(JSON.stringify(s)))).toEqual(s);
  });
});

describe('loading a later settings file', () => {
  const s = loadSettings(JSON.parse(mid));

  it('keeps stored migration names first and runs only the missing ones', () => {
    expect(s.migrated).toEqual([
      'lyrics-meaning-first',
      'trim-sources',
      'llm7g-glm',
      'kilo-free',
      'custom-first',
      'autoscroll-0-20',
      'waittrans-on',
      'kilo-gone-1',
      'ai-single',
    ]);
    // Done before: left as the user has them.
    expect(s.prompts.map((p) => p.id)).toEqual(['p1', 'pmtgfu8y0evdya']);
    expect(s.lyricsSites).toEqual(['lrclib', 'genius']);
    expect(s.autoScrollLevel).toBe(20);
  });

  it('adds only the free providers not yet seeded and cleans their names', () => {
    expect(s.aiProviders.map((p) => p.id)).toEqual(['pollinations', 'llm7', 'kilo', 'nvidia']);
    expect(s.freeSeeded).toEqual(['kilo', 'llm7', 'pollinations']);
    const kilo = s.aiProviders.find((p) => p.id === 'kilo')!;
    expect(kilo.name).toBe('Kilo');
    expect(kilo.models).toEqual(['nvidia/nemotron-3-ultra-550b-a55b:free']);
    expect(s.aiServices).toEqual(['prov:nvidia:google/gemma-4-31b-it', 'prov:kilo:nvidia/nemotron-3-ultra-550b-a55b:free']);
    expect(s.transServices).toEqual(['google']);
  });

  it('keeps a stored hub and a current reading-mode scale', () => {
    expect(s.hub).toEqual({ on: false, owner: '', repo: '', branch: 'main', dir: 'sync' });
    expect(s.treadmill.scale).toEqual({ phone: 1.5, tablet: 1.75 });
    expect(s.treadmill.ctl).toEqual({ phone: 'top', tablet: 'bottom' });
    expect(s.treadmill.saved).toEqual({ readScale: 2 });
    expect(s.vidAt).toEqual({ col: 'mid', pos: 'bottom' });
    expect([s.lyricsSize, s.transView, s.lyricsTransView]).toEqual([1.3, 'orig', 'orig']);
    expect(s.promptHistory).toEqual({ p1: [{ at: 1, prompt: 'old' }] });
  });

  it('changes nothing when loaded again', () => {
    expect(loadSettings(JSON.parse(JSON.stringify(s)))).toEqual(s);
  });
});

describe('single rules', () => {
  const done = { migrated: [...freshMigrations] };

  it.each<[string, Record<string, unknown>, (s: ReturnType<typeof load>) => unknown, unknown]>([
    ['a video place in another column', { vidAt: { col: 'side', pos: 'mid' } }, (s) => s.vidAt, { col: 'np', pos: 'top' }],
    ['a video place with a bad position', { vidAt: { col: 'mid', pos: 'left' } }, (s) => s.vidAt, { col: 'np', pos: 'top' }],
    ['an old phone scale', { treadmill: { scale: { phone: 1.5 } } }, (s) => s.treadmill.scale, { phone: 1.75, tablet: 2 }],
    ['an old tablet scale', { treadmill: { scaleV: 1, scale: { tablet: 1.75 } } }, (s) => s.treadmill.scale, { phone: 1.75, tablet: 2 }],
    ['a current phone scale', { treadmill: { scaleV: 2, scale: { phone: 1.5 } } }, (s) => s.treadmill.scale.phone, 1.5],
    ['lyrics size from the old scales', { readScale: 1.2, lyricsScale: 1.1 }, (s) => s.lyricsSize, 1.45],
    ['lyrics size without an old scale', { readScale: 1 }, (s) => s.lyricsSize, 1.1],
    ['a stored lyrics size', { lyricsSize: 2, lyricsScale: 3 }, (s) => s.lyricsSize, 2],
    ['an old auto-scroll level', { autoScrollLevel: 7, migrated: [] }, (s) => s.autoScrollLevel, 14],
    ['a high old auto-scroll level', { autoScrollLevel: 12, migrated: [] }, (s) => s.autoScrollLevel, 20],
    ['an auto-scroll level already converted', { autoScrollLevel: 7, ...done }, (s) => s.autoScrollLevel, 7],
    ['an auto-scroll level that is no number', { autoScrollLevel: 'fast', migrated: [] }, (s) => s.autoScrollLevel, 'fast'],
    ['views from the comments view', { commentsView: 'orig', factsView: 'trans' }, (s) => [s.transView, s.lyricsTransView], ['orig', 'orig']],
    ['an invalid lyrics view', { transView: 'trans', lyricsTransView: 'x' }, (s) => s.lyricsTransView, 'trans'],
    ['GitHub mode without a repository', { sync: { mode: 'github', gh: { owner: 'a' } } }, (s) => s.hub.on, false],
    ['the gateway switched off', { kiloFree: false, aiServices: ['prov:kilo:x', 'google'], migrated: [] }, (s) => s.aiServices, ['google']],
    [
      'services listed twice',
      { ...done, aiServices: ['prov:a:x', 'prov:b:y', 'prov:a:x'], transServices: ['google', 'deepl', 'google'], transByTab: { lyrics: ['deepl', 'deepl'] } },
      (s) => [s.aiServices, s.transServices, s.transByTab.lyrics],
      [['prov:a:x', 'prov:b:y'], ['google', 'deepl'], ['deepl']],
    ],
    ['a stored key named like the prototype', JSON.parse('{"__proto__":{"x":1}}'), (s) => [Object.getPrototypeOf(s) === Object.prototype, Object.getOwnPropertyDescriptor(s, '__proto__')?.value], [true, { x: 1 }]],
  ])('%s', (_name, stored, pick, want) => {
    expect(pick(load(stored))).toEqual(want);
  });

  it('refuses a file that does not hold an object', () => {
    for (const v of [null, [], 3, 'x']) expect(() => loadSettings(v)).toThrow();
  });
});

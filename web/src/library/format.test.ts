import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { lineMaker, parseLibraryText, writeLibraryText, type LineMemo, type ParsedLibrary } from './format';
import { mapNode } from './library-edit';
import { validRankKey, type RankMap } from './rank';
import type { FolderNode, LibraryData, LibraryNode, SortModes } from './tree';

const fixture = (name: string) =>
  readFileSync(fileURLToPath(new URL(`../../../tests/fixtures/library/${name}`, import.meta.url)), 'utf8');

const HEADER = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3}';

function parsed(text: string): ParsedLibrary {
  const lib = parseLibraryText(text);
  if (!lib) throw new Error('not a library');
  return lib;
}

describe('writeLibraryText', () => {
  it('writes the golden file from a tree built by hand', () => {
    const nodes: LibraryNode[] = [
      {
        kind: 'folder',
        id: 'f1',
        name: '록 & 메탈',
        children: [
          {
            kind: 'clip',
            id: 'c2',
            videoId: 'fJ9rUzIMcZQ',
            name: 'Bohemian Rhapsody',
            url: 'https://www.youtube.com/watch?v=fJ9rUzIMcZQ',
            // Field order in memory does not matter.
            mark: true,
            fav: true,
            addedAt: 1718000000000,
            thumb: 'https://i.ytimg.com/vi/fJ9rUzIMcZQ/mqdefault.jpg',
            author: 'Queen "Official"',
          },
          {
            kind: 'folder',
            id: 'f2',
            name: 'Sub\\folder',
            children: [
              {
                kind: 'playlist',
                id: 'p2',
                listId: 'PLkpn4UHlnIHnfh9Ye0ysC__1f29F2Bnv1',
                name: 'two\nlines 🎸 \u0001 tab\t end',
                url: '',
                count: 0,
                mark: true,
              },
              {
                kind: 'clip',
                id: '1f0a8c2e-7b3d-4e5f-9a6b-0c1d2e3f4a5b',
                videoId: 'a-b_c-d_e-f',
                name: 'Ünïcödé \\ back/slash \u2028 sep',
                url: 'https://www.youtube.com/watch?v=a-b_c-d_e-f&t=30',
              },
            ],
          },
        ],
      },
      {
        kind: 'playlist',
        id: 'p1',
        listId: 'PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE',
        name: 'Best of Classic Rock',
        url: 'https://www.youtube.com/playlist?list=PLBD5pRttJ7N0vCfh4NpEg7Vw47hfeCxuE',
        author: 'Classic Rock Vault',
        count: 126,
        thumb: 'https://i.ytimg.com/vi/8SbUC-UaAxE/hqdefault.jpg',
        addedAt: 1717999999999,
      },
      { kind: 'clip', id: 'c1', videoId: 'dQw4w9WgXcQ', name: 'dQw4w9WgXcQ', url: '' },
      { kind: 'clip', id: 'Zed', videoId: 'Zed_Zed_Zed', name: 'Zed', url: 'https://youtu.be/Zed_Zed_Zed', addedAt: 0 },
    ];
    const ranks: RankMap = new Map(
      Object.entries({ f1: '08', p1: 'V', c1: 'zzV', Zed: 'zzz', c2: '1', f2: 'x', p2: 'V', '1f0a8c2e-7b3d-4e5f-9a6b-0c1d2e3f4a5b': 'x' }),
    );
    const sortModes: SortModes = { '': 'name', f1: 'views', f2: 'manual' };
    expect(writeLibraryText({ nodes, sortModes }, ranks)).toBe(fixture('golden.jsonl'));
  });

  it('writes an empty library as the header and a newline', () => {
    expect(writeLibraryText({ nodes: [], sortModes: {} }, new Map())).toBe(HEADER + '\n');
    expect(writeLibraryText({ nodes: [], sortModes: { '': 'manual' } }, new Map())).toBe(HEADER + '\n');
  });

  it('gives every node a key and keeps the keys that still fit', () => {
    const nodes: LibraryNode[] = [
      { kind: 'clip', id: 'b', videoId: 'vb', name: 'b', url: '' },
      { kind: 'clip', id: 'a', videoId: 'va', name: 'a', url: '' },
      { kind: 'folder', id: 'f', name: 'f', children: [{ kind: 'clip', id: 'c', videoId: 'vc', name: 'c', url: '' }] },
    ];
    const ranks: RankMap = new Map([
      ['a', 'V'],
      ['f', 'l'],
      ['gone', 'x'],
    ]);
    const text = writeLibraryText({ nodes, sortModes: {} }, ranks);
    expect(ranks).toEqual(
      new Map([
        ['a', 'V'],
        ['f', 'l'],
        ['gone', 'x'],
        ['b', 'G'],
        ['c', 'V'],
      ]),
    );
    expect(text.split('\n').map((l) => (l ? JSON.parse(l).id : ''))).toEqual([undefined, 'a', 'b', 'c', 'f', '']);
  });

  it('writes a url only when the item has one, and only well-typed optional fields', () => {
    const nodes = [
      { kind: 'clip', id: 'c', videoId: 'v', name: 'n', author: '', thumb: '', fav: false, count: 3 },
      { kind: 'playlist', id: 'p', listId: 'L', name: 'n', url: 'u', count: Number.NaN, addedAt: '5' },
      { kind: 'clip', id: 'e', videoId: 'w', name: 'n', url: '' },
      { kind: 'clip', id: 'x', videoId: 'y', name: 'n', url: 7 },
    ] as unknown as LibraryNode[];
    expect(writeLibraryText({ nodes, sortModes: {} }, new Map())).toBe(
      HEADER +
        '\n{"id":"c","parent":null,"rank":"G","kind":"clip","name":"n","videoId":"v"}' +
        '\n{"id":"e","parent":null,"rank":"l","kind":"clip","name":"n","videoId":"w","url":""}' +
        '\n{"id":"p","parent":null,"rank":"V","kind":"playlist","name":"n","listId":"L","url":"u"}' +
        '\n{"id":"x","parent":null,"rank":"t","kind":"clip","name":"n","videoId":"y"}\n',
    );
  });

  it('writes an old export item that has no url without one', () => {
    const lib = parsed('[{"kind":"clip","id":"c","videoId":"v","name":"n"}]');
    expect(writeLibraryText(lib, lib.ranks)).toBe(
      HEADER + '\n{"id":"c","parent":null,"rank":"V","kind":"clip","name":"n","videoId":"v"}\n',
    );
  });

  it('orders lines by id code unit by code unit, whatever the ids hold, repeats in tree order', () => {
    const alphabet = ['a', 'b', 'A', 'Z', '0', '-', ' ', '!', '"', '#', '\\', ']', '~', '\u007f', 'é', '가', '😀', '\ud800', '\n'];
    let seed = 3;
    const rand = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    for (let round = 0; round < 200; round++) {
      const nodes: LibraryNode[] = [];
      const plain = rand(2) === 0; // half the rounds with ids that sort as plain lines
      for (let i = rand(12); i >= 0; i--) {
        let id = '';
        for (let k = 1 + rand(3); k > 0; k--) id += alphabet[rand(plain ? 4 : alphabet.length)];
        nodes.push({ kind: 'clip', id, videoId: `v${i}`, name: `n${i}`, url: '' });
      }
      const lines = writeLibraryText({ nodes, sortModes: {} }, new Map()).trimEnd().split('\n').slice(1);
      const got = lines.map((l) => JSON.parse(l) as { id: string; videoId: string });
      const want = nodes
        .map((n, i) => ({ id: n.id, i }))
        .sort((x, y) => (x.id < y.id ? -1 : x.id > y.id ? 1 : x.i - y.i))
        .map(({ i }) => ({ id: nodes[i].id, videoId: (nodes[i] as { videoId: string }).videoId }));
      expect(got.map(({ id, videoId }) => ({ id, videoId }))).toEqual(want);
      for (const line of lines) expect(line).toBe(JSON.stringify(JSON.parse(line)));
    }
  });
});

describe('parseLibraryText', () => {
  it('reads the golden file and writes it back byte for byte', () => {
    const text = fixture('golden.jsonl');
    const lib = parsed(text);
    expect(lib.form).toBe('lines');
    expect(lib.sortModes).toEqual({ '': 'name', f1: 'views' });
    expect(writeLibraryText(lib, lib.ranks)).toBe(text);
  });

  it('repairs what other writers may leave', () => {
    const lib = parsed(fixture('repairs.jsonl'));
    expect(lib.sortModes).toEqual({ self: 'name' });
    expect(writeLibraryText(lib, lib.ranks)).toBe(fixture('repairs.out.jsonl'));
  });

  it('gives back an item line without a url with an empty url, and changes nothing else', () => {
    const text = `${HEADER}\n{"id":"a","parent":null,"rank":"V","kind":"clip","name":"x","videoId":"abcdefghijk","addedAt":1}\n`;
    const lib = parsed(text);
    expect(writeLibraryText(lib, lib.ranks)).toBe(text.replace('"addedAt"', '"url":"","addedAt"'));
  });

  it.each([
    ['an empty text', ''],
    ['a blank text', ' \n\t\r\n '],
    ['a number', '5'],
    ['a text', '"library"'],
    ['null', 'null'],
    ['an object of another kind', '{"kind":"other","nodes":[]}'],
    ['an old export whose nodes are not a list', '{"kind":"tessaloom","nodes":{}}'],
    ['one record without a header', '{"id":"a","kind":"clip","videoId":"abcdefghijk"}'],
    ['records without a header', '{"id":"a","kind":"clip"}\n{"id":"b","kind":"clip"}'],
    ['a header of another kind', '{"t":"lib","app":"harrowmint","kind":"other","version":3}\n{"id":"a","kind":"clip","videoId":"v"}'],
    ['a header without a kind', '{"t":"lib","version":3}'],
    ['a library whose last header is of another kind', `${HEADER}\n{"t":"lib","kind":"other"}`],
  ])('answers nothing for %s', (_what, text) => {
    expect(parseLibraryText(text)).toBeNull();
  });

  it('fails with the reader error on a line that is not JSON', () => {
    expect(() => parseLibraryText(`${HEADER}\n{"id":"a",`)).toThrow(SyntaxError);
    expect(() => parseLibraryText('not a library')).toThrow(SyntaxError);
  });

  it.each([
    ['a header alone', HEADER],
    ['a header of another version and app', '{"t":"lib","app":"elsewhere","kind":"quillora","version":9}'],
    ['an earlier header of another kind replaced by a later one', `{"t":"lib","kind":"other"}\n${HEADER}`],
  ])('reads %s as an empty library', (_what, text) => {
    expect(parsed(text)).toEqual({ nodes: [], sortModes: {}, ranks: new Map(), form: 'lines', repaired: false });
  });

  it('reads lines loosely: CR LF, blank lines, padding, other line types', () => {
    const text = [
      '\uFEFF  ' + HEADER.replace('}', ',"rootSort":"views"}'),
      '',
      '   {"id":"a","parent":null,"rank":"V","kind":"clip","name":"a","videoId":"va"}  ',
      '[{"id":"x","kind":"clip","videoId":"vx"}]',
      '"text"',
      '{"t":"sig","id":"y","kind":"clip","videoId":"vy"}',
      '{"t":7,"id":"z","kind":"clip","videoId":"vz"}',
      '{"id":"w","kind":5,"videoId":"vw"}',
      '',
    ].join('\r\n');
    const lib = parsed(text);
    expect(lib.nodes.map((n) => n.id)).toEqual(['z', 'a']);
    expect(lib.sortModes).toEqual({ '': 'views' });
  });

  it('does not take "manual" or a non-text rootSort', () => {
    expect(parsed(HEADER.replace('}', ',"rootSort":"manual"}')).sortModes).toEqual({});
    expect(parsed(HEADER.replace('}', ',"rootSort":1}')).sortModes).toEqual({});
  });
});

describe('old export forms', () => {
  it('reads "[]" as an empty library', () => {
    expect(parsed('[]')).toEqual({ nodes: [], sortModes: {}, ranks: new Map(), form: 'array', repaired: true });
  });

  it('takes the nodes of an array as they stand', () => {
    const text = fixture('old-array.json');
    const lib = parsed(text);
    expect(lib.form).toBe('array');
    expect(lib.nodes).toEqual(JSON.parse(text));
    expect(lib.sortModes).toEqual({});
    expect(lib.ranks.size).toBe(0);
  });

  it('takes the nodes and sort modes of an old object export', () => {
    const lib = parsed(fixture('old-tessaloom.json'));
    expect(lib.form).toBe('tessaloom');
    expect(lib.sortModes).toEqual({ '': 'views', f1: 'name' });
    expect(lib.nodes.map((n) => n.id)).toEqual(['f1', 'p1']);
    expect(parsed('{"kind":"tessaloom","nodes":[],"sortModes":["name"]}').sortModes).toEqual({});
  });

  it('gives later duplicate and missing ids fresh ones when read as the library', () => {
    let n = 0;
    const freshId = () => `new-${++n}`;
    const text = fixture('old-array.json');
    const lib = parseLibraryText(text, { freshId }) as ParsedLibrary;
    const ids = (nodes: LibraryNode[]): string[] =>
      nodes.flatMap((x) => [x.id, ...(x.kind === 'folder' ? ids(x.children) : [])]);
    expect(ids(lib.nodes)).toEqual(['f1', 'c1', 'p1', 'new-1', 'new-2']);
    // Everything else stands as it was.
    const strip = (nodes: LibraryNode[]): unknown =>
      nodes.map(({ id: _id, ...rest }) =>
        rest.kind === 'folder' ? { ...rest, children: strip((rest as FolderNode).children) } : rest,
      );
    expect(strip(lib.nodes)).toEqual(strip(JSON.parse(text)));
    // Written and read back, no node is lost.
    const back = parsed(writeLibraryText(lib, lib.ranks));
    expect(ids(back.nodes)).toEqual(['f1', 'c1', 'p1', 'new-1', 'new-2']);
  });

  it('writes an old export in the line form with fresh keys and reads it back unchanged', () => {
    const lib = parsed(fixture('old-tessaloom.json'));
    const text = writeLibraryText(lib, lib.ranks);
    expect(text.split('\n')[0]).toBe(HEADER.replace('}', ',"rootSort":"views"}'));
    const back = parsed(text);
    expect(back.nodes).toEqual(lib.nodes);
    expect(back.sortModes).toEqual(lib.sortModes);
    expect(writeLibraryText(back, back.ranks)).toBe(text);
  });
});

describe('round trip', () => {
  it('reads back what it writes, for random trees', () => {
    let seed = 777;
    const rand = (n: number) => {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      return (seed >>> 8) % n;
    };
    const names = ['a', 'B', '가나', 'x"y', 'back\\slash', 'line\nbreak', '\u0000', '🎵', ' padded '];
    let next = 0;
    const makeList = (depth: number): LibraryNode[] => {
      const list: LibraryNode[] = [];
      for (let i = rand(6); i > 0; i--) {
        const id = `${names[rand(3)]}${(next++).toString(36)}`;
        const name = names[rand(names.length)];
        const r = rand(3);
        if (r === 0 && depth < 4) list.push({ kind: 'folder', id, name, children: makeList(depth + 1) });
        else if (r === 1) {
          list.push({ kind: 'playlist', id, name, listId: `PL${id}`, url: rand(2) ? '' : `u${id}`, ...(rand(2) ? { count: rand(500) } : {}), ...(rand(2) ? { fav: true as const } : {}) });
        } else {
          list.push({ kind: 'clip', id, name, videoId: `v${id}`, url: `w${id}`, ...(rand(2) ? { author: name, thumb: 't' } : {}), ...(rand(3) ? {} : { addedAt: 1700000000000 + rand(1e6), mark: true as const }) });
        }
      }
      return list;
    };
    for (let round = 0; round < 100; round++) {
      const nodes = makeList(0);
      const sortModes: SortModes = rand(2) ? { '': 'views' } : {};
      const ranks: RankMap = new Map();
      const text = writeLibraryText({ nodes, sortModes }, ranks);
      for (const line of text.trimEnd().split('\n')) expect(line).toBe(JSON.stringify(JSON.parse(line)));
      const back = parsed(text);
      expect(back.nodes).toEqual(nodes);
      expect(back.sortModes).toEqual(sortModes);
      expect(back.ranks).toEqual(ranks);
      for (const key of ranks.values()) expect(validRankKey(key)).toBe(true);
      expect(writeLibraryText(back, back.ranks)).toBe(text);
      // Taking the lines from the text read gives the same bytes, escapes and all.
      const again = parsed(text);
      expect(writeLibraryText(again, again.ranks, undefined, undefined, again.readLines)).toBe(text);
    }
  });
});

describe('lines made ahead', () => {
  // A library of a few folders, its lines as this writer makes them.
  const base = (): string => {
    const kids = (p: string, n: number): LibraryNode[] =>
      Array.from({ length: n }, (_, i) => ({ kind: 'clip', id: `${p}c${i}`, videoId: `v${p}${i}`.padEnd(11, '_'), name: `${p} 곡 ${i}`, url: '', addedAt: i }));
    const nodes: LibraryNode[] = [
      { kind: 'folder', id: 'fa', name: 'A', children: [...kids('a', 5), { kind: 'folder', id: 'fb', name: 'B', children: kids('b', 4) }] },
      { kind: 'folder', id: 'fc', name: 'C', children: kids('c', 3) },
      { kind: 'playlist', id: 'p1', listId: 'PLx', name: 'P "1"', url: '', count: 3 },
    ];
    return writeLibraryText({ nodes, sortModes: { '': 'name', fb: 'views' } }, new Map());
  };
  type Edit = (lib: LibraryData & { ranks: RankMap }) => LibraryData & { ranks: RankMap };
  const rename = (id: string): Edit => (lib) => ({ ...lib, nodes: mapNode(lib.nodes, id, (n) => ({ ...n, name: `${n.name}!` })) });
  const edits: [string, Edit][] = [
    ['nothing', (lib) => lib],
    ['an item renamed', rename('ac1')],
    ['a folder renamed', rename('fb')],
    [
      'an item moved to another folder',
      (lib) => {
        const moved = (lib.nodes[0] as FolderNode).children[0];
        const gone = mapNode(lib.nodes, moved.id, () => null);
        return { ...lib, nodes: mapNode(gone, 'fc', (f) => ({ ...f, children: [...(f as FolderNode).children, moved] })) };
      },
    ],
    [
      'two siblings swapped (their keys no longer rise)',
      (lib) => ({ ...lib, nodes: mapNode(lib.nodes, 'fc', (f) => ({ ...f, children: [...(f as FolderNode).children].reverse() })) }),
    ],
    ['a folder given another id, keeping its list', (lib) => ({ ...lib, nodes: mapNode(lib.nodes, 'fb', (f) => ({ ...f, id: 'fz' })) })],
    ['a folder removed with what it holds', (lib) => ({ ...lib, nodes: mapNode(lib.nodes, 'fb', () => null) })],
    ['an item added without a key', (lib) => ({ ...lib, nodes: [...lib.nodes, { kind: 'clip', id: 'new', videoId: 'newnewnewne', name: 'new', url: '' }] })],
    ['a folder sort mode changed', (lib) => ({ ...lib, sortModes: { ...lib.sortModes, fb: 'name', fc: 'views' } })],
    ['the top sort mode dropped', (lib) => ({ ...lib, sortModes: { fb: 'views' } })],
    ['a new rank map with one key gone', (lib) => ({ ...lib, ranks: new Map([...lib.ranks].filter(([id]) => id !== 'bc2')) })],
  ];

  it.each(edits)('the first save after %s, given the text read and nothing made ahead, writes what a plain save writes', (_what, edit) => {
    const lib = parsed(base());
    const next = edit(lib);
    const expectedRanks = new Map(next.ranks);
    const expected = writeLibraryText(next, expectedRanks);
    const memo: LineMemo = new WeakMap();
    expect(writeLibraryText(next, next.ranks, undefined, memo, lib.readLines)).toBe(expected);
    expect(next.ranks).toEqual(expectedRanks);
    const again = rename('cc0')(next);
    expect(writeLibraryText(again, again.ranks, undefined, memo)).toBe(writeLibraryText(again, new Map(again.ranks)));
  });

  it('takes every unchanged line from the text read rather than writing it again', () => {
    const lib = parsed(base());
    const next = rename('ac1')(lib);
    const stringify = vi.spyOn(JSON, 'stringify');
    try {
      const text = writeLibraryText(next, next.ranks, undefined, new WeakMap(), lib.readLines);
      // The header and the lines of the lists the rename copied: the top level's three, and the
      // five items and the folder B in "A".
      expect(stringify).toHaveBeenCalledTimes(1 + 3 + 6);
      expect(text).toBe(writeLibraryText(next, new Map(next.ranks)));
    } finally {
      stringify.mockRestore();
    }
  });

  it.each(edits.flatMap(([what, edit]) => [
    [what, 'with the texts read', edit, true],
    [what, 'without the texts read', edit, false],
  ] as const))('a save after %s (lines made in %s) writes what a save without them writes', (_what, _order, edit, fromRecords) => {
    const lib = parsed(base());
    const memo: LineMemo = new WeakMap();
    const step = lineMaker(lib, lib.ranks, memo, fromRecords ? lib.readLines : undefined);
    let calls = 1;
    while (step(3)) calls++;
    expect(calls).toBeGreaterThan(3); // a few nodes a call
    const next = edit(lib);
    const expectedRanks = new Map(next.ranks);
    const expected = writeLibraryText(next, expectedRanks);
    const lines: string[] = [];
    expect(writeLibraryText(next, next.ranks, lines, memo)).toBe(expected);
    expect(next.ranks).toEqual(expectedRanks);
    expect(lines.map((l) => `${l}\n`).join('')).toBe(expected);
    // The memo now holds that save's lines: the save after one more edit is as sound.
    const again = rename('cc0')(next);
    expect(writeLibraryText(again, again.ranks, undefined, memo)).toBe(writeLibraryText(again, new Map(again.ranks)));
  });

  it.each([
    [
      // Lines another writer could leave: padding, other key order, escapes and numbers spelled
      // otherwise, an unknown field, a field of the wrong type, a lone surrogate.
      'lines this writer would write otherwise',
      false,
      [
        '{"id":"a", "parent":null,"rank":"V","kind":"clip","name":"a","videoId":"va_________","url":""}',
        '{"parent":null,"id":"b","rank":"W","kind":"clip","name":"b","videoId":"vb_________","url":""}',
        '{"id":"c","parent":null,"rank":"X","kind":"clip","name":"\\u0063\\/","videoId":"vc_________","url":""}',
        '{"id":"d","parent":null,"rank":"Y","kind":"playlist","name":"d","listId":"PLd","url":"","count":1e1}',
        '{"id":"e","parent":null,"rank":"Z","kind":"clip","name":"e","videoId":"ve_________","url":"","extra":1}',
        '{"id":"f","parent":null,"rank":"a","kind":"clip","name":"f","videoId":"vf_________","url":"","author":""}',
        '{"id":"g","parent":null,"rank":"b","kind":"clip","name":"\ud800","videoId":"vg_________","url":""}',
        '{"id":"h","parent":null,"rank":"c","kind":"clip","name":"h","videoId":"vh_________","url":"","addedAt":-0}',
        '{"id":"i","parent":null,"rank":"d","kind":"clip","name":"i","videoId":"vi_________","url":"","addedAt":12345678901234567}',
        '{"id":"j","parent":null,"rank":"e","kind":"playlist","name":"j","listId":"PLj","url":"","count":2.50}',
        '{"id":"k","parent":null,"rank":"f","kind":"clip","name":"k","videoId":"vk_________","url":"","fav":true }',
      ],
    ],
    // "b" names a parent that is no folder, so the tree holds it at the top level.
    [
      'a node a repair moved',
      true,
      [
        '{"id":"a","parent":null,"rank":"V","kind":"clip","name":"a","videoId":"va_________","url":""}',
        '{"id":"b","parent":"a","rank":"W","kind":"clip","name":"b","videoId":"vb_________","url":""}',
      ],
    ],
  ])('never takes the text read for the line written where they differ: %s', (_what, repaired, records) => {
    const text = [HEADER, ...records, ''].join('\n');
    const lib = parsed(text);
    expect(lib.repaired).toBe(repaired);
    const memo: LineMemo = new WeakMap();
    const step = lineMaker(lib, lib.ranks, memo, lib.readLines);
    while (step(100));
    const expected = writeLibraryText(lib, new Map(lib.ranks));
    expect(expected).not.toBe(text);
    expect(writeLibraryText(lib, lib.ranks, undefined, memo)).toBe(expected);
    expect(writeLibraryText(lib, new Map(lib.ranks), undefined, new WeakMap(), lib.readLines)).toBe(expected);
  });
});

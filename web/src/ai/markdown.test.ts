// @vitest-environment jsdom
import { Marked } from 'marked';
import { describe, expect, it } from 'vitest';
import { boldPrepass, markdownBlocks, renderMarkdown, renderMarkdownParts, renderWhole, sanitiseAnswerHtml, texPrepass } from './markdown';
import { PartsView } from './markdown-view';

function dom(html: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box;
}

// Every element and attribute that may carry script or fetch something, however it is written.
function assertInert(box: HTMLElement) {
  for (const el of Array.from(box.querySelectorAll('*'))) {
    expect(['script', 'iframe', 'object', 'img', 'svg', 'template', 'style', 'embed', 'form', 'input'])
      .not.toContain(el.localName);
    for (const a of Array.from(el.attributes)) {
      expect(a.name.startsWith('on')).toBe(false);
      if (a.name === 'href') expect(a.value).toMatch(/^https?:\/\//i);
      if (a.name === 'style') expect(a.value).toMatch(/^\s*--tag-h\s*:\s*\d{1,3}\s*;?\s*$/);
    }
  }
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_COMMENT);
  expect(walker.nextNode()).toBeNull();
}

describe('sanitiser', () => {
  it.each([
    ['event handler on an image', '<img src=x onerror="alert(1)">hi', 'hi'],
    ['event handler on an allowed element', '<p onclick="x()" onmouseover=y>t</p>', '<p>t</p>'],
    ['script with its text', 'a<script>alert(1)</script>b', 'ab'],
    ['style element', 'a<style>body{}</style>b', 'ab'],
    ['iframe', 'a<iframe src="https://x"></iframe>b', 'ab'],
    ['object', 'a<object data="x"><p>fallback</p></object>b', 'ab'],
    ['javascript link', '<a href="javascript:alert(1)">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['javascript link in mixed case', '<a href="JaVaScRiPt:alert(1)">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['javascript link with blanks', '<a href="  java\tscript:alert(1)">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['data link', '<a href="data:text/html,x">x</a>', '<a target="_blank" rel="noopener noreferrer">x</a>'],
    ['https link in capitals', '<a href="HTTPS://e.com" target="_self">x</a>', '<a href="HTTPS://e.com" target="_blank" rel="noopener noreferrer">x</a>'],
    ['href on another element', '<span href="https://e.com">x</span>', '<span>x</span>'],
    ['tag hue kept', '<span class="mdtag" style="--tag-h:210">t</span>', '<span class="mdtag" style="--tag-h:210">t</span>'],
    ['tag hue with blanks and semicolon', '<span style=" --tag-h : 7 ; ">t</span>', '<span style=" --tag-h : 7 ; ">t</span>'],
    ['four-digit hue', '<span style="--tag-h:1000">t</span>', '<span>t</span>'],
    ['colour property', '<span style="color:red">t</span>', '<span>t</span>'],
    ['hue plus another property', '<span style="--tag-h:10;background:url(x)">t</span>', '<span>t</span>'],
    ['language class kept, trimmed', '<code class=" language-c_p-p1 ">x</code>', '<code class="language-c_p-p1">x</code>'],
    ['other class', '<p class="mdtag evil">t</p><p class="language-">u</p>', '<p>t</p><p>u</p>'],
    ['align only on cells', '<table><tbody><tr><td align="right">1</td></tr></tbody></table><p align="center">p</p>',
      '<table><tbody><tr><td align="right">1</td></tr></tbody></table><p>p</p>'],
    ['svg payload', '<svg onload="x()"><a href="javascript:x()"><text>t</text></a><script>x()</script></svg>', 't'],
    ['svg style', '<svg><style>*{}</style></svg>ok', 'ok'],
    ['template payload keeps only text', '<template><img src=x onerror=x()><b>in</b></template>', '<b>in</b>'],
    ['comment', 'a<!-- c -->b', 'ab'],
    ['unknown element unwrapped', '<div><section>kept <em>text</em></section></div>', 'kept <em>text</em>'],
  ])('%s', (_, input, want) => {
    const out = sanitiseAnswerHtml(input);
    expect(out).toBe(want);
    assertInert(dom(out));
  });

  // Parsing inside a plain wrapper would let these end or replace it and lose the rest.
  it.each([
    ['a closing div', 'before</div><p>after</p>', 'after'],
    ['a frameset', '<frameset><frame src="x"></frameset>rest of the answer', 'rest of the answer'],
    ['a closing template', 'x</template><p>after</p>', 'after'],
    ['a body and html', '<html><body onload=x()>inner</body></html>', 'inner'],
  ])('keeps the whole answer around %s', (_, input, want) => {
    const out = renderMarkdown(input);
    expect(dom(out).textContent).toContain(want);
    assertInert(dom(out));
  });
});

describe('TeX pass', () => {
  it.each([
    ['$A \\rightarrow B$', 'A → B'],
    ['$x^2$', '$x^2$'],
    ['$\\alpha$', '$\\alpha$'],
    ['$\\alpha \\to b$', '$\\alpha \\to b$'],
    ['$20^{°}C \\times 2$', '20°C × 2'],
    ['$30^{\\circ}$', '30°'],
    ['$a\\leq{b}$ and $c\\geq d$', 'a≤b and c≥ d'],
    ['price $5 and $6', 'price $5 and $6'],
    ['$a \\to\nb$', '$a \\to\nb$'],
    ['bare A \\Rightarrow B, 3\\times 4, 3\\times4', 'bare A ⇒ B, 3× 4, 3\\times4'],
    ['bare \\timesx stays', 'bare \\timesx stays'],
    ['bare \\to stays outside math', 'bare \\to stays outside math'],
  ])('%s', (input, want) => {
    expect(texPrepass(input)).toBe(want);
  });

  it('runs with Markdown off too', () => {
    expect(renderMarkdown('$a \\to b$', false)).toBe('a → b');
  });
});

describe('bold pass and rendering', () => {
  it.each([
    ['**굵게**다', '<strong>굵게</strong>다'],
    ['a **b** c **d**', 'a <strong>b</strong> c <strong>d</strong>'],
    ['** not** and **not **', '** not** and **not **'],
    ['`**code**` and **x**', '`**code**` and <strong>x</strong>'],
    ['```\n**fence**\n```\n**x**', '```\n**fence**\n```\n<strong>x</strong>'],
    ['```\n**still streaming**', '```\n**still streaming**'],
    ['**a\nb**', '**a\nb**'],
  ])('%s', (input, want) => {
    expect(boldPrepass(input)).toBe(want);
  });

  it('renders bold touching Hangul and leaves code asterisks alone', () => {
    const box = dom(renderMarkdown('**굵게**다 `**코드**`'));
    expect(box.querySelector('strong')?.textContent).toBe('굵게');
    expect(box.querySelector('code')?.textContent).toBe('**코드**');
  });

  it('unwraps a lone bold sentence longer than 60 characters', () => {
    const sixty = '가'.repeat(60);
    expect(dom(renderMarkdown(`**${sixty}**`)).querySelector('strong')?.textContent).toBe(sixty);
    const long = dom(renderMarkdown(`**${sixty}나**\n\n- **${sixty}나**`));
    expect(long.querySelector('strong')).toBeNull();
    expect(long.querySelector('p')?.textContent).toBe(`${sixty}나`);
    expect(long.querySelector('li')?.textContent).toBe(`${sixty}나`);
    // Bold among other text is the writer's emphasis, not a heading in disguise.
    expect(dom(renderMarkdown(`앞 **${sixty}나**`)).querySelector('strong')).not.toBeNull();
  });

  it('renders tables, code, links and line breaks', () => {
    const box = dom(renderMarkdown('| a | b |\n|:-|-:|\n| 1 | 2 |\n\n```js\nx **y**\n```\n\n[site](https://e.com) line\nnext\n\n~~gone~~ https://auto.example'));
    expect(box.querySelectorAll('td')).toHaveLength(2);
    expect(box.querySelector('th')?.getAttribute('align')).toBe('left');
    expect(box.querySelector('pre code')?.className).toBe('language-js');
    expect(box.querySelector('pre code')?.textContent).toBe('x **y**\n');
    const link = box.querySelector('a[href="https://e.com"]')!;
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(box.querySelector('p br')).not.toBeNull();
    expect(box.querySelector('del')?.textContent).toBe('gone');
    expect(box.querySelector('a[href="https://auto.example"]')).not.toBeNull();
    assertInert(box);
  });

  it('keeps a model answer with an image handler and a javascript link inert', () => {
    const box = dom(renderMarkdown('<img src=x onerror="alert(1)"> [click](javascript:alert(1)) <a href="javascript:alert(2)">b</a>'));
    assertInert(box);
    expect(box.querySelector('img')).toBeNull();
  });

  it('shows markup as text with Markdown off', () => {
    expect(renderMarkdown('<b>x</b> & **y**\nz', false)).toBe('&lt;b&gt;x&lt;/b&gt; &amp; **y**<br>z');
  });

  it.each([['$$$'], ['**'], ['```'], ['<'], ['| a |\n|-'], [''], ['\u0000<p']])('never fails on %j', (input) => {
    expect(() => renderMarkdown(input)).not.toThrow();
  });
});

describe('rendering block by block', () => {
  const sixtyOne = '가'.repeat(61);
  // Each case holds something that reaches across a blank line, or looks as if it might.
  const cases: Record<string, string> = {
    'loose list': '- a\n\n- b\n\n  이어짐\n\nafter **x**\n',
    'numbered lists around text': '1. one\n\n2. two\n\ntext\n\n3. three\n',
    'nested list and a flush line': '- a\n\n  - b\n\nflush\n\n- c\n',
    'fence with blank lines and tags': '```html\n<div>\n\n<b>x</b> **y**\n```\n\nafter **b**\n',
    'unclosed fence': 'text\n\n```js\nconst a = \'**x**\';\n\nmore **z**\n',
    'tilde fence': '~~~\n**not**\n\nstill\n~~~\n\n**yes**다\n',
    'inline triple backticks across a blank line': '이건 ``` 열림\n\n그리고 **굵게** 닫힘 ```\n\n**밖**\n',
    'details block': '<details>\n<summary>요약</summary>\n\n내용 **굵게**\n\n</details>\n\n끝\n',
    'div block': '<div>\n열림\n\n**중간**\n\n</div>\n\n뒤\n',
    'stray open tag': '<strong>시작\n\n둘째 문단\n\n셋째\n',
    'link definition at the end': '[링크][1] 여기\n\n다음\n\n[1]: https://example.com\n',
    'comment across blank lines': '앞\n\n<!-- 숨김\n\n여전히 -->\n\n뒤\n',
    'indented code': '문단\n\n    code line\n\n    more code\n\n끝\n',
    'block quotes': '> 인용 하나\n\n> 인용 둘\n\n본문\n',
    'TeX': '$a \\to b$\n\n\\rightarrow 다음\n\n$x^2$ $20^{°}C \\times 2$\n',
    'table then text': '| a | b |\n|--|--:|\n| 1 | 2 |\n\n다음 문단\n',
    'long bold': `**${sixtyOne}**\n\n**짧게**\n\n- **${sixtyOne}**\n`,
    'setext headings': '제목\n===\n\n본문\n---\n\n끝\n',
    'colour tags': '<span class="mdtag" style="--tag-h:210">초급</span> 단어\n\n다음 <span class="mdtag">중급</span>\n',
    'comparisons': 'a < b and c<d\n\n다음 **굵게**\n',
    'CRLF': 'a\r\n\r\nb **c**\r\n\r\n- d\r\n',
    'blank lines only': '\n\n\n',
  };
  const long = Object.values(cases).join('\n');

  it.each(Object.entries(cases))('%s: every prefix renders as the whole does', (_, text) => {
    for (let n = 0; n <= text.length; n++) {
      const prefix = text.slice(0, n);
      expect(renderMarkdown(prefix), JSON.stringify(prefix)).toBe(renderWhole(prefix));
    }
    expect(renderMarkdown(text, false)).toBe(renderWhole(text, false));
  });

  it('the reader with its shortcuts reads every text as the plain reader does', () => {
    const plain = new Marked({ gfm: true, breaks: true });
    const setext = ['Foo\n===', 'Foo\nbar\n---\n', '- a\n---', 'Foo\n\n---', '> q\n---', 'Foo\n  ===  \n', 'Foo\n=== x', 'a\n\nb\n-\nc', '[a]: https://e.com\nFoo\n==='];
    // Runs of Hangul meeting what ends plain text: marks, addresses, e-mails, breaks, references.
    const runs = [
      '가나다https://e.com/a 라마', '가나다 www.e.com 라', '가나다mailto:a@b.co', '메일은a.b@c.com 으로', '가나다_라마_바 \\_x',
      '줄 끝  \n다음 줄', '한글\n다음', '한글`코드`끝', '한글~~지움~~끝', '한글<span class="mdtag">태그</span>', '가&#44032;나 & 다',
      '😀😀😀 이모지**굵게**', '가[링크](https://e.com)나', '가나다\\*별*', '가나다ftp://x.y', '가나다xmpp:a@b.co', '가 ** 나 ** 다',
      'HTTPS://E.COM/a and FtP://x.y/z', 'mail a.b+c-d@e.co now', 'at www.e.com/a_b.', 'x@y', 'http:/no', 'wwwx.e.com',
    ];
    for (const text of [...Object.values(cases), ...setext, ...runs, long]) {
      const reference = sanitiseAnswerHtml(plain.parse(boldPrepass(texPrepass(text)), { async: false }) as string);
      expect(renderWhole(text), JSON.stringify(text)).toBe(reference);
    }
  });

  it('a long mixed answer renders as the whole does while it grows', () => {
    for (let n = 0; n <= long.length; n += 7) expect(renderMarkdown(long.slice(0, n))).toBe(renderWhole(long.slice(0, n)));
    expect(renderMarkdown(long)).toBe(renderWhole(long));
  });

  it('cuts ordinary answers into blocks and keeps together what reaches across blank lines', () => {
    expect(markdownBlocks('## 제목\n\n문단 하나\n\n| a |\n|--|\n| 1 |\n\n```\ncode\n\nmore\n```\n\n끝')).toEqual([
      '## 제목\n\n', '문단 하나\n\n', '| a |\n|--|\n| 1 |\n\n', '```\ncode\n\nmore\n```\n\n', '끝',
    ]);
    expect(markdownBlocks(cases['loose list']!)).toEqual(['- a\n\n- b\n\n  이어짐\n\n', 'after **x**\n']);
    for (const name of ['details block', 'div block', 'stray open tag', 'link definition at the end', 'comment across blank lines'])
      expect(markdownBlocks(cases[name]!).length, name).toBe(name === 'details block' || name === 'div block' ? 2 : 1);
  });
});

describe('long blocks in pieces', () => {
  // Lines that are plain, and lines holding what may reach across a line end or change the
  // paragraph it is in: open emphasis, links, code spans and tags over two lines, hard breaks,
  // underlines, list items, tables, fences, comments.
  const plain = [
    '이 줄은 그냥 한국어 문장입니다 그리고 조금 더 길게 이어집니다',
    'A plain English line with **bold** and `code` in it, nothing else.',
    '가사 **강조**다 그리고 `코드 **별**` 끝, $A \\rightarrow B$ 와 a < b',
    'Tags <span class="mdtag" style="--tag-h:210">초급</span> and <b>bold</b> close here',
    'An address www.example.com/path and https://example.com/a?b=c in words',
  ];
  // What may reach across a line end, on lines a paragraph goes on with...
  const riskyInline = [
    'an *emphasis that opens', 'and closes* here', 'snake_case_word and __dunder__ words', 'a [link over', 'two lines](https://example.com) done',
    'a `code span over', 'two lines` done', 'an <b>open tag', 'closed</b> later', 'two spaces at the end  ', 'a backslash at the end\\',
    '~~strike over', 'lines~~ end', 'a <!-- comment', 'ends here -->', 'math 2 * 3 and x_1 and 가_나', 'stars* after a word_ here',
    'an *inline* emphasis and _under_ too', 'x ``` y', 'Line\r',
  ];
  // ...and lines that end a paragraph, or turn it into something else.
  const riskyBlock = ['---', '===', '- a list item', '1. numbered', '2. numbered', '# heading', '> quote', '| a | b |', '|---|---|', '    indented', '```', '<div>', ''];
  const codeLines = ['const a = 1; // **not bold** <b>x</b>', '', '  indented `` tick', 'let s = "```";', '~~~', '   ```', 'plain code line'];

  function rng(seed: number) {
    return () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  }
  function paragraph(seed: number, riskEvery: number, risky = riskyInline): string {
    const r = rng(seed);
    let text = '';
    for (let i = 0; text.length < 2600; i++) {
      const pool = riskEvery && i % riskEvery === riskEvery - 1 ? risky : plain;
      text += `${pool[Math.floor(r() * pool.length)]!}\n`;
    }
    return text;
  }
  function codeBlock(seed: number, risk = 0.15): string {
    const r = rng(seed);
    let text = '```js\n';
    while (text.length < 2600) text += `${r() < risk ? codeLines[Math.floor(r() * codeLines.length)]! : `code line ${Math.floor(r() * 1000)} **x**`}\n`;
    return `${text}\`\`\`\n뒤 문단\n`;
  }
  const texts = [
    paragraph(1, 0), paragraph(2, 0) + '\n다음 문단\n', paragraph(3, 7), paragraph(4, 3), paragraph(5, 11), paragraph(11, 5),
    paragraph(12, 9), paragraph(13, 13), paragraph(14, 17), paragraph(15, 7, riskyBlock), paragraph(16, 19, riskyBlock),
    codeBlock(6), codeBlock(7, 0.04), '~~~\n' + codeBlock(8, 0.04).slice(6),
    // A piece that is one long bold line (after a blank-looking wide space): its bold stays, as
    // the whole paragraph's does.
    `첫 줄 ${'가'.repeat(810)}\n\u3000**${'나'.repeat(900)}**\n끝 줄\n`,
  ];

  it.each(texts.map((t, i) => [i, t]))('text %i: every prefix renders as the whole does, in pieces and in the view', (_, text) => {
    const host = document.createElement('div');
    const view = new PartsView(host);
    // While streaming, the pieces are laid out apart: the same text, the exact markup at the end.
    const streamed = document.createElement('div');
    const streamView = new PartsView(streamed);
    const textOf = (html: string) => dom(html).textContent;
    for (let n = 0; n <= text.length; n += n % 97 < 90 ? 13 : 1) {
      const prefix = text.slice(0, n);
      const whole = renderWhole(prefix);
      expect(renderMarkdown(prefix), JSON.stringify(prefix)).toBe(whole);
      view.update(renderMarkdownParts(prefix));
      expect(host.innerHTML, JSON.stringify(prefix)).toBe(whole);
      streamView.update(renderMarkdownParts(prefix), true);
      expect(streamed.textContent, JSON.stringify(prefix)).toBe(textOf(whole));
    }
    streamView.update(renderMarkdownParts(text), false);
    expect(streamed.innerHTML).toBe(renderWhole(text));
    expect(renderMarkdown(text)).toBe(renderWhole(text));
    expect(renderMarkdown(text, false)).toBe(renderWhole(text, false));
  });

  it('cuts a long plain paragraph, a long code block and plain text into pieces of bounded length', () => {
    const parts = (t: string, md = true) => renderMarkdownParts(t, md).flat();
    for (const t of [paragraph(1, 0), codeBlock(6, 0)]) {
      const got = parts(t);
      expect(got.length).toBeGreaterThan(2);
      expect(Math.max(...got.map((p) => p.html.length))).toBeLessThan(2000);
    }
    expect(parts(paragraph(1, 0), false).length).toBeGreaterThan(2);
    // One open mark in each piece's reach leaves the paragraph whole.
    expect(parts(paragraph(1, 0).replace(/\n/g, ' *x\n'))).toHaveLength(1);
  });

  it('a view shown anew or given a shorter answer shows what it is given', () => {
    const host = document.createElement('div');
    const view = new PartsView(host);
    const text = paragraph(9, 0);
    view.update(renderMarkdownParts(text));
    view.update(renderMarkdownParts('짧은 답\n\n- 목록'));
    expect(host.innerHTML).toBe(renderWhole('짧은 답\n\n- 목록'));
    view.update(renderMarkdownParts(text, false));
    expect(host.innerHTML).toBe(renderWhole(text, false));
  });
});

// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { boldPrepass, renderMarkdown, sanitiseAnswerHtml, texPrepass } from './markdown';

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

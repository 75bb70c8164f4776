// Turns a model's answer into the HTML of an answer card. The answer is outside input: whatever
// the TeX and bold passes or the Markdown reader make of it, only the allow-list below decides what
// reaches the page, and nothing touches the HTML after that walk.

import { Marked } from 'marked';
import { keepRecent } from '../shell/recent';

const TEX_SYMBOLS: Record<string, string> = {
  rightarrow: '→', to: '→', leftarrow: '←', gets: '←', leftrightarrow: '↔',
  Rightarrow: '⇒', implies: '⇒', Leftarrow: '⇐', Leftrightarrow: '⇔', iff: '⇔',
  longrightarrow: '⟶', longleftarrow: '⟵', Longrightarrow: '⟹', uparrow: '↑', downarrow: '↓',
  mapsto: '↦', times: '×', div: '÷', cdot: '·', cdots: '⋯', ldots: '…', dots: '…',
  approx: '≈', sim: '∼', neq: '≠', ne: '≠', leq: '≤', le: '≤', geq: '≥', ge: '≥',
  pm: '±', infty: '∞', circ: '°', degree: '°', checkmark: '✓', star: '★', heartsuit: '♥',
  bullet: '•', therefore: '∴', because: '∵', in: '∈', forall: '∀', exists: '∃', neg: '¬',
  land: '∧', lor: '∨',
};

const INLINE_MATH = /\$([^$\r\n]{1,60})\$/g;
const TEX_COMMAND = /\\([A-Za-z]+)/g;
const HAS_COMMAND = /\\[A-Za-z]/;
const BARE_COMMANDS =
  /\\(rightarrow|leftarrow|leftrightarrow|Rightarrow|Leftarrow|Leftrightarrow|longrightarrow|times|approx|neq|leq|geq)\b/g;

/** Models write arrows and degrees in TeX; a stretch we cannot fully turn into symbols stays as written. */
export function texPrepass(text: string): string {
  const inline = text.replace(INLINE_MATH, (whole, inside: string) => {
    if (!HAS_COMMAND.test(inside)) return whole;
    const out = inside
      .replace(TEX_COMMAND, (cmd, name: string) => TEX_SYMBOLS[name] ?? cmd)
      .replace(/\^\{?°\}?/g, '°')
      .replace(/[{}]/g, '')
      .replace(/\s+/g, ' ')
      .trim();
    return HAS_COMMAND.test(out) ? whole : out;
  });
  return inline.replace(BARE_COMMANDS, (_, name: string) => TEX_SYMBOLS[name]);
}

// An unclosed fence counts as code to the end: while an answer streams in, its code block is
// still open, and its asterisks must not turn into tags shown literally inside it.
const CODE = /```[\s\S]*?(?:```|$)|`[^`\r\n]*`/g;
const BOLD = /\*\*(?=\S)([^*\r\n]*?\S)\*\*/g;

/** A strict reader leaves "**굵게**다" alone because the closing stars touch a letter. */
export function boldPrepass(text: string): string {
  let out = '';
  let at = 0;
  for (const m of text.matchAll(CODE)) {
    out += text.slice(at, m.index).replace(BOLD, '<strong>$1</strong>') + m[0];
    at = m.index + m[0].length;
  }
  return out + text.slice(at).replace(BOLD, '<strong>$1</strong>');
}

const reader = new Marked({ gfm: true, breaks: true });

const SETEXT_UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
// Two of the reader's patterns are slow in the web view's regex engine, and both are passed by
// where they cannot change the result:
// - the underlined-heading pattern, tried at every paragraph (milliseconds for a short one): a
//   heading needs an underline before the first blank line, and without one it is not tried;
// - the plain-text pattern, which walks a run of Hangul or other non-ASCII text character by
//   character: such a run can hold no mark-up and no address, and only its last character (whose
//   end may meet a line break, an address or an e-mail) is left to the pattern. The reader joins
//   the two pieces of text into one.
reader.use({
  tokenizer: {
    inlineText(this: { lexer: { state: { inRawBlock: boolean } } }, src: string) {
      if (src.length < 3 || src.charCodeAt(0) < 0x80) return false;
      let end = 1;
      while (end < src.length && src.charCodeAt(end) >= 0x80) end++;
      if (end < 2) return false;
      const raw = src.slice(0, end - 1);
      return { type: 'text', raw, text: raw, escaped: this.lexer.state.inRawBlock };
    },
    lheading(src: string) {
      let at = src.indexOf('\n');
      while (at >= 0) {
        const nl = src.indexOf('\n', at + 1);
        const line = src.slice(at + 1, nl < 0 ? src.length : nl);
        if (!line.trim()) return undefined;
        if (SETEXT_UNDERLINE.test(line)) return false;
        at = nl;
      }
      return undefined;
    },
  },
});

const ALLOWED = new Set([
  'p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', 'em', 'i', 'u', 's', 'del',
  'code', 'pre', 'blockquote', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a',
  'span', 'sup', 'sub', 'mark', 'small', 'details', 'summary',
]);
const DROPPED_WHOLE = new Set(['script', 'style', 'iframe', 'object']);
const HTML_NS = 'http://www.w3.org/1999/xhtml';
const SAFE_HREF = /^https?:\/\//i;
const SAFE_CLASS = /^(?:mdtag|language-[A-Za-z0-9_-]+)$/;
const TAG_HUE = /^\s*--tag-h\s*:\s*\d{1,3}\s*;?\s*$/;
const LONG_BOLD = 60;

/** The one address check for answer links, shared by the sanitiser and the click handler. */
export function isOpenableHref(href: string | null | undefined): href is string {
  return !!href && SAFE_HREF.test(href);
}

function keepAttribute(el: Element, name: string, value: string): boolean {
  switch (name) {
    case 'href': return el.localName === 'a' && isOpenableHref(value);
    case 'class': return SAFE_CLASS.test(value.trim());
    case 'style': return TAG_HUE.test(value);
    case 'align': return el.localName === 'th' || el.localName === 'td';
    default: return false;
  }
}

function unwrap(node: Node, children: Node) {
  node.parentNode!.insertBefore(children, node);
  node.parentNode!.removeChild(node);
}

// Sibling links, not arrays of child nodes: copying node lists is slow in the web view. The next
// sibling is taken first, as a node may be removed or replaced by its own (sanitised) children.
function sanitiseChildren(parent: Node) {
  for (let child = parent.firstChild; child; ) {
    const next = child.nextSibling;
    sanitiseNode(child);
    child = next;
  }
}

function sanitiseNode(node: Node) {
  if (node.nodeType === 3) return;
  if (node.nodeType !== 1) {
    node.parentNode!.removeChild(node);
    return;
  }
  const el = node as Element;
  const name = el.localName;
  // An svg or math "a" or "style" is not the HTML element of that name.
  const allowed = el.namespaceURI === HTML_NS && ALLOWED.has(name);
  if (!allowed) {
    if (DROPPED_WHOLE.has(name)) {
      el.parentNode!.removeChild(el);
      return;
    }
    // A template keeps what it holds apart from its children; its text is kept like any other's.
    const inner = name === 'template' && el.namespaceURI === HTML_NS
      ? (el as HTMLTemplateElement).content : el;
    sanitiseChildren(inner);
    const frag = el.ownerDocument.createDocumentFragment();
    while (inner.firstChild) frag.appendChild(inner.firstChild);
    unwrap(el, frag);
    return;
  }
  const attrs = el.attributes;
  for (let i = attrs.length - 1; i >= 0; i--) {
    const attr = attrs[i]!;
    if (!keepAttribute(el, attr.name, attr.value)) el.removeAttributeNode(attr);
    else if (attr.name === 'class') el.setAttribute('class', attr.value.trim());
  }
  if (name === 'a') {
    el.setAttribute('target', '_blank');
    el.setAttribute('rel', 'noopener noreferrer');
  }
  sanitiseChildren(el);
}

/** The one child of a block that is not blank text, or null when there are none or several. */
function onlyMeaningfulChild(block: Node): Node | null {
  let only: Node | null = null;
  for (let n = block.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 3 && !(n.textContent ?? '').trim()) continue;
    if (only) return null;
    only = n;
  }
  return only;
}

function unwrapLongBold(root: ParentNode) {
  const blocks = root.querySelectorAll('p, li');
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i]!;
    const only = onlyMeaningfulChild(block);
    if (!only || only.nodeType !== 1 || (only as Element).localName !== 'strong') continue;
    if ([...(only.textContent ?? '')].length <= LONG_BOLD) continue;
    const frag = block.ownerDocument!.createDocumentFragment();
    while (only.firstChild) frag.appendChild(only.firstChild);
    unwrap(only, frag);
  }
}

let inertDoc: Document | undefined;

/** Sanitises an HTML fragment through the allow-list. */
export function sanitiseAnswerHtml(html: string): string {
  // The answer is parsed as a template's content in a document with no window: nothing in it
  // loads or runs, and no "</div>" or <frameset> in it can end or replace the container.
  inertDoc ??= document.implementation.createHTMLDocument('');
  const tpl = inertDoc.createElement('template');
  tpl.innerHTML = html;
  const frag = tpl.content;
  sanitiseChildren(frag);
  unwrapLongBold(frag);
  const box = inertDoc.createElement('div');
  box.appendChild(frag);
  return box.innerHTML;
}

function escapePlain(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\n/g, '<br>');
}

/** The whole text through the passes, the reader and the sanitiser in one piece. */
export function renderWhole(text: string, markdown = true): string {
  const tex = texPrepass(text ?? '');
  const html = markdown ? (reader.parse(boldPrepass(tex), { async: false }) as string) : escapePlain(tex);
  return sanitiseAnswerHtml(html);
}

// ---- blocks ----
// A streamed answer is rendered again after every piece. The web view's regex engine makes the
// Markdown reader's cost grow with the length of what is left to read at every block, so a long
// answer read whole costs tens of milliseconds each time. The answer is therefore cut at blank
// lines where nothing before the cut can change what follows or be changed by it, each block is
// rendered alone and remembered, and only the growing last block is rendered again.

const VOID_TAGS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const LINK_DEFINITION = /^[\s>]*\[[^\]]*\]:/;
const RAW_TAG = /<(\/?)([A-Za-z][A-Za-z0-9-]*)|<[!?]/g;

/** The spans the bold pass treats as code (its CODE pattern, left to right) from `from` on. */
function codeSpans(text: string, from: number): { start: number; end: number }[] {
  const spans: { start: number; end: number }[] = [];
  let at = text.indexOf('`', from);
  while (at >= 0) {
    let end = -1;
    if (text.startsWith('```', at)) {
      const close = text.indexOf('```', at + 3);
      end = close < 0 ? text.length : close + 3;
    } else {
      const close = text.indexOf('`', at + 1);
      if (close >= 0 && !/[\r\n]/.test(text.slice(at + 1, close))) end = close + 1;
    }
    if (end < 0) {
      at = text.indexOf('`', at + 1);
      continue;
    }
    spans.push({ start: at, end });
    at = text.indexOf('`', end);
  }
  return spans;
}

/**
 * The cuts after `from` (a cut, or 0), or null when the answer must stay whole. A cut is made
 * after a blank line only when: it is outside a fenced block and outside the bold pass's code;
 * the next line starts flush with a character that cannot continue a list or an indented block
 * (or open an HTML block); and every raw HTML tag opened since the last cut is closed again. A
 * link definition or an HTML comment or declaration keeps the answer whole, as they reach across
 * blank lines. None of this looks past the first character of the line after a cut, so a cut
 * stays a cut however the text goes on.
 */
function cutsFrom(text: string, from: number): number[] | null {
  const spans = codeSpans(text, from);
  let span = 0;
  const cuts: number[] = [];
  const open = new Map<string, number>();
  let unbalanced = 0;
  let fence: { ch: string; len: number } | null = null;
  let blankBefore = false;
  let at = from;
  while (at < text.length) {
    const nl = text.indexOf('\n', at);
    const end = nl < 0 ? text.length : nl + 1;
    const line = text.slice(at, nl < 0 ? text.length : nl);
    if (fence) {
      const m = FENCE_OPEN.exec(line);
      if (m && m[1]![0] === fence.ch && m[1]!.length >= fence.len && !line.slice(m[0].length).trim()) fence = null;
      blankBefore = false;
      at = end;
      continue;
    }
    const blank = !line.trim();
    if (!blank && blankBefore && unbalanced === 0 && !/^[ \t\-*+0-9<]/.test(line)) {
      while (span < spans.length && spans[span]!.end <= at) span++;
      const inCode = span < spans.length && spans[span]!.start < at;
      if (!inCode) cuts.push(at);
    }
    if (LINK_DEFINITION.test(line)) return null;
    const m = FENCE_OPEN.exec(line);
    if (m && !(m[1]![0] === '`' && line.slice(m[0].length).includes('`'))) {
      fence = { ch: m[1]![0]!, len: m[1]!.length };
    } else if (line.includes('<')) {
      for (const t of line.matchAll(RAW_TAG)) {
        if (!t[2]) return null;
        const name = t[2].toLowerCase();
        if (VOID_TAGS.has(name)) continue;
        const before = open.get(name) ?? 0;
        const after = before + (t[1] ? -1 : 1);
        open.set(name, after);
        unbalanced += (after !== 0 ? 1 : 0) - (before !== 0 ? 1 : 0);
      }
    }
    blankBefore = blank;
    at = end;
  }
  return cuts;
}

// The last few texts cut, with the markup of their finished blocks, so a growing answer is only
// scanned and rendered from its last cut on. Several answers may stream at once, one per card.
interface Split {
  text: string;
  cuts: number[];
  /** The markup of the blocks that end at a cut, as far as it was rendered. */
  html: string[];
}
const recentSplits: Split[] = [];
const RECENT_SPLITS_MAX = 8;

function split(text: string): { blocks: string[]; entry: Split; known: string[] } {
  let known: Split | undefined;
  for (const r of recentSplits) if (text.startsWith(r.text) && (!known || r.text.length > known.text.length)) known = r;
  const kept = known ? known.cuts : [];
  const from = kept.length ? kept[kept.length - 1]! : 0;
  const more = cutsFrom(text, from);
  const cuts = more === null ? [] : [...kept, ...more];
  const entry: Split = { text, cuts, html: [] };
  if (known) recentSplits.splice(recentSplits.indexOf(known), 1);
  else if (recentSplits.length >= RECENT_SPLITS_MAX) recentSplits.shift();
  recentSplits.push(entry);
  if (more === null) return { blocks: [text], entry, known: [] };
  const blocks: string[] = [];
  let start = 0;
  for (const c of cuts) {
    blocks.push(text.slice(start, c));
    start = c;
  }
  blocks.push(text.slice(start));
  return { blocks, entry, known: known ? known.html : [] };
}

/** Cuts a Markdown answer into blocks whose renderings, put together, are the rendering of the whole. */
export function markdownBlocks(text: string): string[] {
  return split(text).blocks;
}

/** Plain text has no structure across lines: it is cut after every blank line. */
function plainBlocks(text: string): string[] {
  const blocks: string[] = [];
  let from = 0;
  for (let at = text.indexOf('\n\n'); at >= 0; at = text.indexOf('\n\n', at + 2)) {
    blocks.push(text.slice(from, at + 2));
    from = at + 2;
  }
  blocks.push(text.slice(from));
  return blocks;
}

const BLOCK_CACHE_MAX = 400;
const blockCache = new Map<string, string>();

function renderBlock(block: string, markdown: boolean): string {
  const key = (markdown ? 'm' : 'p') + block;
  const html = blockCache.get(key) ?? renderWhole(block, markdown);
  keepRecent(blockCache, key, html, BLOCK_CACHE_MAX);
  return html;
}

/** The answer's sanitised HTML, block by block; a block whose text is unchanged keeps its HTML. */
export function renderMarkdownBlocks(text: string, markdown = true): string[] {
  const src = text ?? '';
  if (!markdown) return plainBlocks(src).map((b) => renderBlock(b, false));
  const { blocks, entry, known } = split(src);
  const html = blocks.map((b, i) => (i < known.length ? known[i]! : renderBlock(b, true)));
  entry.html = html.slice(0, entry.cuts.length);
  return html;
}

/** Never fails on odd input: what the reader cannot make sense of is shown as text. */
export function renderMarkdown(text: string, markdown = true): string {
  return renderMarkdownBlocks(text, markdown).join('');
}

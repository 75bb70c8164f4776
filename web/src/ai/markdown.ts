// Turns a model's answer into the HTML of an answer card. The answer is outside input: whatever
// the TeX and bold passes or the Markdown reader make of it, only the allow-list below decides what
// reaches the page, and nothing touches the HTML after that walk.

import { Marked, Tokenizer } from 'marked';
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
// What an address or an e-mail (the reader's own address pattern) can begin with.
const URL_START = /(?:mailto:|xmpp:|[hH][tT][tT][pP][sS]?:\/\/|[fF][tT][pP]:\/\/|www\.|[A-Za-z0-9._+-]+@)/y;
const readerUrl = Tokenizer.prototype.url;
// Three of the reader's patterns are slow in the web view's regex engine, and each is passed by
// where they cannot change the result:
// - the underlined-heading pattern, tried at every paragraph (milliseconds for a short one): a
//   heading needs an underline before the first blank line, and without one it is not tried;
// - the address pattern, whose three anchored branches the engine tries at every place of the rest
//   of the text, once per piece of text read (so a long paragraph costs its length squared): it is
//   only tried where an address or an e-mail can begin;
// - the plain-text pattern, which walks a run of Hangul or other non-ASCII text character by
//   character: such a run can hold no mark-up and no address, and only its last character (whose
//   end may meet a line break, an address or an e-mail) is left to the pattern. The reader joins
//   the two pieces of text into one.
reader.use({
  tokenizer: {
    url(this: Tokenizer, src: string) {
      URL_START.lastIndex = 0;
      return URL_START.test(src) ? readerUrl.call(this, src) : undefined;
    },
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

function unwrapLongBold(root: ParentNode, skip: Element | null) {
  const blocks = root.querySelectorAll('p, li');
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i]!;
    if (block === skip) continue;
    const only = onlyMeaningfulChild(block);
    if (!only || only.nodeType !== 1 || (only as Element).localName !== 'strong') continue;
    if ([...(only.textContent ?? '')].length <= LONG_BOLD) continue;
    const frag = block.ownerDocument!.createDocumentFragment();
    while (only.firstChild) frag.appendChild(only.firstChild);
    unwrap(only, frag);
  }
}

let inertDoc: Document | undefined;

/**
 * Sanitises an HTML fragment through the allow-list. `joined`: the fragment's leading paragraph is
 * one piece of a longer paragraph (see the pieces below), whose bold is judged as a whole's.
 */
export function sanitiseAnswerHtml(html: string, joined = false): string {
  // The answer is parsed as a template's content in a document with no window: nothing in it
  // loads or runs, and no "</div>" or <frameset> in it can end or replace the container.
  inertDoc ??= document.implementation.createHTMLDocument('');
  const tpl = inertDoc.createElement('template');
  tpl.innerHTML = html;
  const frag = tpl.content;
  sanitiseChildren(frag);
  const first = frag.firstElementChild;
  unwrapLongBold(frag, joined && first?.localName === 'p' ? first : null);
  const box = inertDoc.createElement('div');
  box.appendChild(frag);
  return box.innerHTML;
}

function escapePlain(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\n/g, '<br>');
}

/** The whole text through the passes, the reader and the sanitiser in one piece. */
export function renderWhole(text: string, markdown = true, joined = false): string {
  const tex = texPrepass(text ?? '');
  const html = markdown ? (reader.parse(boldPrepass(tex), { async: false }) as string) : escapePlain(tex);
  return sanitiseAnswerHtml(html, joined);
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
  /** The markup of the blocks that end at a cut, in its parts, as far as it was rendered. */
  parts: Part[][];
}
const recentSplits: Split[] = [];
const RECENT_SPLITS_MAX = 8;

function split(text: string): { blocks: string[]; entry: Split; known: Part[][] } {
  let known: Split | undefined;
  for (const r of recentSplits) if (text.startsWith(r.text) && (!known || r.text.length > known.text.length)) known = r;
  const kept = known ? known.cuts : [];
  const from = kept.length ? kept[kept.length - 1]! : 0;
  const more = cutsFrom(text, from);
  const cuts = more === null ? [] : [...kept, ...more];
  const entry: Split = { text, cuts, parts: [] };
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
  return { blocks, entry, known: known ? known.parts : [] };
}

/** Cuts a Markdown answer into blocks whose renderings, put together, are the rendering of the whole. */
export function markdownBlocks(text: string): string[] {
  return split(text).blocks;
}

// ---- pieces of a long block ----
// A block with no blank line in it (a long paragraph, a long code block) would still be read whole
// at every streamed piece. It is cut again at line ends where the reader's result is known to be
// the pieces' results put together: each piece is rendered alone and remembered, and the pieces'
// markup is joined into the one paragraph or code block the whole makes. A piece that renders as
// something else than expected sends the block back to be rendered whole.

export interface Part {
  /** Sanitised markup. */
  html: string;
  /**
   * '' for markup of its own; 'p' when its leading paragraph goes on the paragraph the block's
   * first part opened (after a line break), 'code' when its code goes on that part's code.
   */
  join: '' | 'p' | 'code';
}

/** A piece is cut off once it is this long, at the next line end where a cut is sound. */
const PIECE_MIN = 800;
/** A piece that finds no sound cut in this many characters ends the cutting of its block. */
const PIECE_GIVE_UP = 16000;
// The first character of a line that can start no block and continue no construct: a letter,
// or any character past Latin-1's punctuation (Hangul, CJK, emoji).
const PLAIN_START = /^[A-Za-z\u00C0-\uFFFF]/;
const FENCE_LIKE = /^ {0,3}(?:`{3,}|~{3,})/;
const CODE_OPENER = /^(`{3,}|~{3,})[^`\n\r]*\n/;
// Raw tags that may sit inside a piece of a paragraph: phrasing tags, complete on their line.
const PHRASING = new Set(['strong', 'b', 'em', 'i', 'u', 's', 'del', 'span', 'sup', 'sub', 'mark', 'small', 'abbr']);
const PHRASING_VOID = new Set(['br', 'wbr']);
const RAW_TAG_WHOLE = /<(\/?)([A-Za-z][A-Za-z0-9-]*)(?:\s[^<>`\n]*)?>/y;

const ALNUM = /[\p{L}\p{N}]/u;

/**
 * A run of "*", "_" or "~" that can open nothing: followed by white space or the line end, or an
 * underscore inside a word. Such a run is text, and cannot reach a closing run past a cut.
 */
function inertMarks(text: string): boolean {
  for (const m of text.matchAll(/[*_~]+/g)) {
    const next = text[m.index + m[0].length];
    if (next === undefined || /\s/.test(next)) continue;
    const prev = m.index > 0 ? text[m.index - 1]! : '';
    if (m[0][0] === '_' && /^_+$/.test(m[0]) && ALNUM.test(prev) && ALNUM.test(next)) continue;
    return false;
  }
  return true;
}

/**
 * True when nothing in this piece of a paragraph (after the TeX and bold passes) can reach past
 * its end: every code span closes in it, and outside them there is no emphasis or strike-through
 * mark that can open, no link bracket, no comment or declaration, and only phrasing tags that
 * close again.
 */
function closedPiece(text: string): boolean {
  if (/\\`|`{3,}/.test(text)) return false;
  const runs = [...text.matchAll(/`+/g)];
  let outside = '';
  let at = 0;
  for (let i = 0; i < runs.length; i++) {
    const open = runs[i]!;
    let j = i + 1;
    while (j < runs.length && runs[j]![0].length !== open[0].length) j++;
    if (j === runs.length) return false;
    outside += text.slice(at, open.index);
    at = runs[j]!.index + runs[j]![0].length;
    i = j;
  }
  outside += text.slice(at);
  if (/\[|<[!?]/.test(outside) || !inertMarks(outside)) return false;
  const open = new Map<string, number>();
  for (let lt = outside.indexOf('<'); lt >= 0; lt = outside.indexOf('<', lt + 1)) {
    const c = outside.charCodeAt(lt + 1);
    const tagLike = c === 47 || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
    if (!tagLike) continue;
    RAW_TAG_WHOLE.lastIndex = lt;
    const m = RAW_TAG_WHOLE.exec(outside);
    if (!m) return false;
    const name = m[2]!.toLowerCase();
    if (PHRASING_VOID.has(name) && !m[1]) continue;
    if (!PHRASING.has(name)) return false;
    open.set(name, (open.get(name) ?? 0) + (m[1] ? -1 : 1));
  }
  for (const n of open.values()) if (n !== 0) return false;
  return true;
}

interface Pieces {
  block: string;
  kind: 'p' | 'code';
  /** Where the pieces after the first start. */
  cuts: number[];
  /** Where the next line to look at starts; the lines before it are settled. */
  next: number;
  done: boolean;
}
const recentPieces: Pieces[] = [];

function startPieces(block: string): Pieces | null {
  if (block.includes('\r')) return null;
  if (PLAIN_START.test(block)) return { block, kind: 'p', cuts: [], next: 0, done: false };
  const m = CODE_OPENER.exec(block);
  if (m) return { block, kind: 'code', cuts: [], next: m[0].length, done: false };
  return null;
}

/** Looks at the lines not looked at yet; a cut depends only on the text before it and its own line. */
function morePieces(p: Pieces): void {
  const b = p.block;
  while (!p.done) {
    const nl = b.indexOf('\n', p.next);
    if (nl < 0) return;
    const line = b.slice(p.next, nl);
    const start = p.cuts.at(-1) ?? 0;
    const after = nl + 1;
    if (p.kind === 'p') {
      // The paragraph's run of plain lines ends here; what follows stays with the last piece.
      if (!PLAIN_START.test(line)) return void (p.done = true);
      if (after >= b.length) return;
      if (
        after - start >= PIECE_MIN &&
        PLAIN_START.test(b[after]!) &&
        !/[ \t\\]$/.test(line) &&
        closedPiece(boldPrepass(texPrepass(b.slice(start, after))))
      ) p.cuts.push(after);
    } else {
      // A fence line may close the block, and the bold pass pairs any "```" it meets.
      if (FENCE_LIKE.test(line) || line.includes('```')) return void (p.done = true);
      const nl2 = b.indexOf('\n', after);
      if (nl2 < 0) return;
      const nextLine = b.slice(after, nl2);
      if (after - start >= PIECE_MIN && line !== '' && nextLine !== '' && !FENCE_LIKE.test(nextLine) && !nextLine.includes('```'))
        p.cuts.push(after);
    }
    p.next = after;
    if (after - (p.cuts.at(-1) ?? 0) > PIECE_GIVE_UP) p.done = true;
  }
}

/** The block's pieces as texts to render, or null when it is rendered whole. */
function pieceTexts(block: string): { kind: 'p' | 'code'; texts: string[] } | null {
  let known: Pieces | undefined;
  for (const r of recentPieces) if (block.startsWith(r.block) && (!known || r.block.length > known.block.length)) known = r;
  let p: Pieces | null;
  if (known) {
    recentPieces.splice(recentPieces.indexOf(known), 1);
    p = { ...known, block, cuts: [...known.cuts] };
  } else {
    p = startPieces(block);
    if (!p) return null;
    if (recentPieces.length >= RECENT_SPLITS_MAX) recentPieces.shift();
  }
  morePieces(p);
  recentPieces.push(p);
  if (p.cuts.length === 0) return null;
  const opener = p.kind === 'code' ? block.slice(0, block.indexOf('\n') + 1) : '';
  const texts: string[] = [];
  let from = 0;
  for (const c of [...p.cuts, block.length]) {
    texts.push(from === 0 ? block.slice(0, c) : opener + block.slice(from, c));
    from = c;
  }
  return { kind: p.kind, texts };
}

const P_WHOLE = /^<p>([\s\S]*)<\/p>\n$/;
const CODE_HEAD = /^<pre><code(?: class="[^"]*")?>/;

/**
 * The parts of one block: its pieces' markup when each renders as the whole's paragraph or code
 * block expects (every piece but the last exactly one paragraph, or one code block opened as the
 * first), else the block rendered whole.
 */
function blockParts(block: string): Part[] {
  const pieces = pieceTexts(block);
  if (!pieces) return [{ html: renderBlock(block, true), join: '' }];
  const html = pieces.texts.map((t) => renderBlock(t, true, true));
  const last = html.length - 1;
  if (pieces.kind === 'p') {
    const ok = html.every((h, i) => (i === last ? h.startsWith('<p>') : P_WHOLE.test(h) && h.indexOf('</p>') === h.length - 5));
    if (ok) return html.map((h, i) => ({ html: h, join: i === 0 ? '' : 'p' }));
  } else {
    const head = CODE_HEAD.exec(html[0]!)?.[0];
    const tail = '</code></pre>\n';
    const ok = head !== undefined && html.every((h, i) =>
      h.startsWith(head) && (i === last || (h.endsWith(tail) && h.indexOf('</code>') === h.length - tail.length)));
    if (ok) return html.map((h, i) => ({ html: h, join: i === 0 ? '' : 'code' }));
  }
  return [{ html: renderBlock(block, true), join: '' }];
}

/** The markup the parts of one block make together, as the block rendered whole gives it. */
function joinParts(parts: readonly Part[]): string {
  if (parts.length === 1) return parts[0]!.html;
  const code = parts[1]!.join === 'code';
  const head = code ? CODE_HEAD.exec(parts[0]!.html)![0] : '<p>';
  const tail = code ? '</code></pre>\n' : '</p>\n';
  return parts
    .map((part, i) => {
      let h = part.html;
      if (i > 0) h = (code ? '' : '<br>') + h.slice(head.length);
      if (i < parts.length - 1) h = h.slice(0, h.length - tail.length);
      return h;
    })
    .join('');
}

/** Plain text has no structure across lines: it is cut after every blank line, and a long block at its line ends. */
function plainBlocks(text: string): string[] {
  const blocks: string[] = [];
  let from = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) {
    if (text[at + 1] === '\n' || at + 1 - from >= PIECE_MIN) {
      const end = text[at + 1] === '\n' ? at + 2 : at + 1;
      blocks.push(text.slice(from, end));
      from = end;
      at = end - 1;
    }
  }
  blocks.push(text.slice(from));
  return blocks;
}

const BLOCK_CACHE_MAX = 400;
const blockCache = new Map<string, string>();

function renderBlock(block: string, markdown: boolean, joined = false): string {
  const key = (markdown ? (joined ? 'j' : 'm') : 'p') + block;
  const html = blockCache.get(key) ?? renderWhole(block, markdown, joined);
  keepRecent(blockCache, key, html, BLOCK_CACHE_MAX);
  return html;
}

/**
 * The answer's sanitised markup in parts, block by block and piece by piece; a part whose text is
 * unchanged keeps its markup, so a streamed piece renders only what it changed.
 */
export function renderMarkdownParts(text: string, markdown = true): Part[][] {
  const src = text ?? '';
  if (!markdown) return plainBlocks(src).map((b) => [{ html: renderBlock(b, false), join: '' }]);
  const { blocks, entry, known } = split(src);
  const parts = blocks.map((b, i) => (i < known.length ? known[i]! : blockParts(b)));
  entry.parts = parts.slice(0, entry.cuts.length);
  return parts;
}

/** The answer's sanitised HTML, block by block; a block whose text is unchanged keeps its HTML. */
export function renderMarkdownBlocks(text: string, markdown = true): string[] {
  return renderMarkdownParts(text, markdown).map(joinParts);
}

/** Never fails on odd input: what the reader cannot make sense of is shown as text. */
export function renderMarkdown(text: string, markdown = true): string {
  return renderMarkdownBlocks(text, markdown).join('');
}

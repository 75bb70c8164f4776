// Turns a model's answer into the HTML of an answer card. The answer is outside input: whatever
// the TeX and bold passes or the Markdown reader make of it, only the allow-list below decides what
// reaches the page, and nothing touches the HTML after that walk.

import { Marked } from 'marked';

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

function sanitiseChildren(parent: Node) {
  for (const child of Array.from(parent.childNodes)) sanitiseNode(child);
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
  for (const attr of Array.from(el.attributes)) {
    if (!keepAttribute(el, attr.name, attr.value)) el.removeAttributeNode(attr);
    else if (attr.name === 'class') el.setAttribute('class', attr.value.trim());
  }
  if (name === 'a') {
    el.setAttribute('target', '_blank');
    el.setAttribute('rel', 'noopener noreferrer');
  }
  sanitiseChildren(el);
}

function unwrapLongBold(root: ParentNode) {
  for (const block of Array.from(root.querySelectorAll('p, li'))) {
    const meaningful = Array.from(block.childNodes).filter(
      (n) => !(n.nodeType === 3 && !(n.textContent ?? '').trim()),
    );
    const only = meaningful[0];
    if (meaningful.length !== 1 || only.nodeType !== 1 || (only as Element).localName !== 'strong') continue;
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

/** Never fails on odd input: what the reader cannot make sense of is shown as text. */
export function renderMarkdown(text: string, markdown = true): string {
  const tex = texPrepass(text ?? '');
  const html = markdown ? (reader.parse(boldPrepass(tex), { async: false }) as string) : escapePlain(tex);
  return sanitiseAnswerHtml(html);
}

// Keeps an element showing an answer's parts (renderMarkdownParts) with as little DOM work as the
// change needs: the parts that did not change keep their nodes, and only what follows the first
// changed part is taken out and put in again. A part that joins the one before goes into the
// paragraph or the code its block's first part opened, so the element holds what the answer's
// whole markup (renderMarkdown) parses to, while a streamed piece costs only its own part.
// Every markup inserted is a part's, that is the sanitiser's output.
//
// While the answer streams, a joining part is put into a block-level span of its own (class
// "piece") in place of a line break: the engine then lays out only the piece that grew, not the
// whole long paragraph or code block at every frame. Once the stream has ended the spans give
// way to the exact markup.

import type { Part } from './markdown';

interface Shown {
  part: Part;
  /** The nodes this part put in, in order. */
  nodes: Node[];
  /** Where a later part of the same block joins: its paragraph or its code element. */
  into: Element | null;
  /** The line end the part before had after its paragraph or code, taken out while this part follows it. */
  took: Node | null;
  /** Put in a piece span while streaming. */
  wrapped: boolean;
}

export class PartsView {
  #host: HTMLElement;
  #shown: Shown[][] = [];

  constructor(host: HTMLElement) {
    this.#host = host;
  }

  update(blocks: readonly (readonly Part[])[], streaming = false): void {
    let b = 0;
    let p = 0;
    // The first part that differs from what is shown (a piece span, once the stream is over).
    outer: for (; b < blocks.length && b < this.#shown.length; b++) {
      const want = blocks[b]!;
      const have = this.#shown[b]!;
      for (p = 0; p < want.length && p < have.length; p++) {
        const a = want[p]!;
        const s = have[p]!.part;
        if (a !== s && (a.html !== s.html || a.join !== s.join)) break outer;
        if (have[p]!.wrapped && !streaming) break outer;
      }
      if (want.length !== have.length) break;
      p = 0;
    }
    this.#removeFrom(b, p);
    for (; b < blocks.length; b++, p = 0) {
      const row = (this.#shown[b] ??= []);
      const want = blocks[b]!;
      for (; p < want.length; p++) row.push(this.#insert(want[p]!, row[0]?.into ?? null, row.at(-1), streaming));
    }
  }

  /** Takes out the nodes of every part from part `p` of block `b` on. */
  #removeFrom(b: number, p: number): void {
    for (let i = this.#shown.length - 1; i >= b; i--) {
      const row = this.#shown[i]!;
      const from = i === b ? p : 0;
      for (let j = row.length - 1; j >= from; j--) {
        for (const n of row[j]!.nodes) n.parentNode?.removeChild(n);
        const took = row[j]!.took;
        if (took) this.#host.appendChild(took);
      }
      row.length = from;
      if (row.length === 0) this.#shown.length = i;
    }
  }

  #insert(part: Part, into: Element | null, before: Shown | undefined, streaming: boolean): Shown {
    const tpl = this.#host.ownerDocument.createElement('template');
    tpl.innerHTML = part.html;
    const frag = tpl.content;
    const nodes: Node[] = [];
    let took: Node | null = null;
    if (part.join && into) {
      // The part before ended its paragraph or code block with a line end; the block goes on.
      const end = before?.nodes.at(-1);
      if (end && end.nodeType === 3 && end.parentNode === this.#host) {
        took = end;
        this.#host.removeChild(end);
      }
      const first = frag.firstElementChild;
      const inner = part.join === 'code' ? first?.firstElementChild : first;
      const doc = this.#host.ownerDocument;
      let target: Element = into;
      if (streaming) {
        target = doc.createElement('span');
        target.className = 'piece';
        into.appendChild(target);
        nodes.push(target);
      } else if (part.join === 'p') {
        const br = doc.createElement('br');
        into.appendChild(br);
        nodes.push(br);
      }
      if (inner) {
        while (inner.firstChild) {
          if (!streaming) nodes.push(inner.firstChild);
          target.appendChild(inner.firstChild);
        }
      }
      first?.remove();
    }
    const lead = frag.firstElementChild;
    const opens = part.join === '' && lead ? (lead.localName === 'pre' ? lead.firstElementChild : lead) : null;
    while (frag.firstChild) {
      nodes.push(frag.firstChild);
      this.#host.appendChild(frag.firstChild);
    }
    return { part, nodes, into: part.join ? into : opens, took, wrapped: streaming && !!part.join && !!into };
  }
}

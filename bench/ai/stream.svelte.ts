// A long answer streamed into the answer card's Markdown component, one piece every 10 ms (two
// and a half times the 40 pieces a second of a fast model), while the page is watched as a user
// would feel it:
//   frame gap  - the time between two frames drawn while the answer streams (p95 and max);
//   click      - from a click-like task queued (a message, as input is) to the frame after its
//                handler ran, one every 97 ms (p95 and max), while the pieces arrive;
//   end        - the card turned from its streaming layout (pieces of a long block laid out
//                apart) into the exact markup, laid out: once, after the last piece.
// Three answers of 60,000 characters in 2,000 pieces each, in rounds, one after another:
//   paragraph  - one paragraph: no blank line, a line end every 80 characters or so, with bold,
//                code spans and Hangul;
//   code       - one fenced code block;
//   blank      - the paragraph's lines with a blank line after every fourth (the baseline: blocks
//                the renderer has always cut at blank lines).
// At the end of each stream the card must show exactly renderMarkdown of the whole answer.
// Prints one JSON object through the `report` callback.

import { flushSync, mount, unmount } from 'svelte';
import Markdown from '../../web/src/ai/Markdown.svelte';
import { renderMarkdown } from '../../web/src/ai/markdown';

export const CHARS = 60000;
export const PIECES = 2000;
export const PIECE_MS = 10;
const CLICK_EVERY_MS = 97;

function lines(round: number, code: boolean): string[] {
  const out: string[] = [];
  for (let i = 0, n = 0; n < CHARS + 200; i++) {
    const l = code
      ? `const v${round}_${i} = lines[${i}].map((x) => x * 2).filter(Boolean); // 줄 ${i} **별**`
      : `r${round} 줄 ${i}: 이 문장은 **강조**와 \`코드\`가 섞인 긴 문단의 한 줄입니다, with English words too.`;
    out.push(l);
    n += l.length + 1;
  }
  return out;
}

export function answer(kind: string, round: number): string {
  if (kind === 'code') return `\`\`\`js\n${lines(round, true).join('\n')}`.slice(0, CHARS - 4) + '\n```';
  const ls = lines(round, false);
  const text = kind === 'blank' ? ls.map((l, i) => (i % 4 === 3 ? `${l}\n` : l)).join('\n') : ls.join('\n');
  return text.slice(0, CHARS);
}

const pct = (xs: number[], p: number): number => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]! : 0;
};

interface Arm {
  frames: number[];
  clicks: number[];
  endMs: number[];
  streamMs: number[];
  exact: boolean;
}

function stream(text: string, arm: Arm): Promise<void> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    host.style.cssText = 'width: 560px; height: 560px; overflow: auto; font: 14px/1.6 sans-serif;';
    document.body.appendChild(host);
    const props = $state({ text: '', markdown: true, streaming: true });
    const view = mount(Markdown, { target: host, props });
    flushSync();
    let piece = 0;
    let running = true;
    let lastFrame = 0;
    const onFrame = (t: number) => {
      if (!running) return;
      if (lastFrame) arm.frames.push(t - lastFrame);
      lastFrame = t;
      requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
    // A click: queued as input is, answered when the frame after its handler is drawn.
    const channel = new MessageChannel();
    let clickAt = 0;
    channel.port1.onmessage = () => {
      const at = clickAt;
      requestAnimationFrame(() => {
        if (piece < PIECES) arm.clicks.push(performance.now() - at);
      });
    };
    const clicker = setInterval(() => {
      clickAt = performance.now();
      channel.port2.postMessage(0);
    }, CLICK_EVERY_MS);
    const started = performance.now();
    const cuts = Array.from({ length: PIECES }, (_, i) => Math.round(((i + 1) / PIECES) * text.length));
    const next = () => {
      props.text = text.slice(0, cuts[piece++]);
      if (piece < PIECES) return void setTimeout(next, PIECE_MS);
      arm.streamMs.push(performance.now() - started);
      const end = performance.now();
      props.streaming = false;
      flushSync();
      void host.firstElementChild!.getBoundingClientRect().height;
      arm.endMs.push(performance.now() - end);
      running = false;
      clearInterval(clicker);
      arm.exact &&= host.firstElementChild!.innerHTML === renderMarkdown(text);
      setTimeout(() => {
        unmount(view);
        host.remove();
        resolve();
      }, 200);
    };
    setTimeout(next, PIECE_MS);
  });
}

export async function runBench(report: (r: object) => void, rounds = 2): Promise<void> {
  const kinds = ['paragraph', 'code', 'blank'];
  const arm = (): Arm => ({ frames: [], clicks: [], endMs: [], streamMs: [], exact: true });
  const arms: Record<string, Arm> = Object.fromEntries(kinds.map((k) => [k, arm()]));
  // A warm-up stream, not counted, so the first arm does not pay for the code's first runs.
  await stream(answer('blank', 99).slice(0, 6000), arm());
  for (let r = 0; r < rounds; r++) for (const k of kinds) await stream(answer(k, r), arms[k]!);
  const out: Record<string, unknown> = { chars: CHARS, pieces: PIECES, pieceMs: PIECE_MS, rounds };
  for (const k of kinds) {
    const a = arms[k]!;
    out[k] = {
      frameP95: pct(a.frames, 95),
      frameMax: Math.max(...a.frames),
      frames: a.frames.length,
      clickP95: pct(a.clicks, 95),
      clickMax: Math.max(...a.clicks),
      clicks: a.clicks.length,
      streamMs: a.streamMs,
      endMs: a.endMs,
      exact: a.exact,
    };
  }
  report(out);
}

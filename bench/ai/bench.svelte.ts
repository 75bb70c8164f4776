// Rendering a streamed answer: a 6,000-character Markdown answer with tables and code arrives in
// 200 pieces, and after every piece the whole text so far is rendered again, as an answer card
// does. Each loop runs over the 200 growing texts and is timed as one interval (the web view's
// clock is coarse, so single renders are never timed on their own):
//   render    - renderMarkdownBlocks (pre-passes, Markdown reader, sanitiser; what the component
//               calls) of each text;
//   component - the answer card's Markdown component given each text, its DOM brought up to date
//               (flushSync) after each piece;
//   layout    - as component, and the page laid out after each piece (offsetHeight read).
// Every run renders an answer of its own, so no run finds its blocks remembered by an earlier one.
// Prints one JSON object through the `report` callback.

import { flushSync, mount, unmount } from 'svelte';
import Markdown from '../../web/src/ai/Markdown.svelte';
import { renderMarkdown, renderMarkdownBlocks } from '../../web/src/ai/markdown';

export const ANSWER_CHARS = 6000;
export const PIECES = 200;

const blocks = [
  (r: string) => `## 곡 해설 ${r}\n\n이 곡은 **바닷가 마을**의 밤을 배경으로, 떠나간 사람을 기다리는 마음을 종이 등불에 빗대어 노래합니다. 후렴의 반복은 파도의 리듬을 닮았고, 마지막 절에서 조성이 바뀌며 기다림이 희망으로 넘어갑니다.\n\n`,
  (r: string) => `| 구간 ${r} | 길이 | 조성 | 분위기 |\n|:--|--:|:-:|:--|\n| 도입 | 0:00-0:24 | C | 잔잔함 |\n| 1절 | 0:24-1:02 | C | 그리움 |\n| 후렴 | 1:02-1:40 | F | 벅참 |\n| 2절 | 1:40-2:18 | C | 쓸쓸함 |\n| 마무리 | 2:18-3:05 | G | 희망 |\n\n`,
  (r: string) => `### English Session ${r} <span class="mdtag" style="--tag-h:210">초급</span>\n\n- **lantern**: 등불 — *"Light the paper lanterns"*\n- **tide**: 조수 — the rise and fall of the sea\n- **harbor**: 항구, [발음 듣기](https://example.com/harbor)\n\n`,
  (r: string) => `\`\`\`js\n// 가사 줄마다 시간을 붙이는 예 ${r}\nconst lines = lyrics.split("\\n").map((text, i) => ({ at: i * 4.2, text }));\nfor (const { at, text } of lines) console.log(\`\${at.toFixed(1)}s  \${text}\`);\n\`\`\`\n\n`,
  (r: string) => `> 기다림은 끝이 아니라 *다시 만날 날*을 향한 시작이다. ${r}\n\n1. 첫째, 반복되는 **"light"** 는 $A \\rightarrow B$ 처럼 장면을 옮긴다.\n2. 둘째, 템포는 약 $120 \\times 1$ BPM 으로 일정하다.\n3. 셋째, \`**강조**\` 는 코드 안에서 그대로 보인다.\n\n`,
  (r: string) => `| 표현 ${r} | 뜻 | 난이도 |\n|--|--|--|\n| drift away | 떠내려가다 | 중급 |\n| hold on | 버티다, 기다리다 | 초급 |\n| against the tide | 흐름을 거슬러 | 고급 |\n\n`,
  (r: string) => `\`\`\`python\n# ${r}\ndef tempo(beats: int, seconds: float) -> float:\n    return beats / seconds * 60\n\nprint(tempo(240, 120.0))  # 120 BPM\n\`\`\`\n\n`,
];

/** The answer of one run: the blocks again and again, cut at exactly ANSWER_CHARS characters. */
export function answer(run: number): string {
  let text = '';
  for (let i = 0; text.length < ANSWER_CHARS; i++) text += blocks[i % blocks.length]!(`r${run}-${i}`);
  return text.slice(0, ANSWER_CHARS);
}

/** The growing texts after each of `count` pieces of uneven length, as a stream sends them. */
export function growing(text: string, count: number): string[] {
  let seed = 20261216;
  const rand = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  const weights = Array.from({ length: count }, () => 0.5 + rand());
  const sum = weights.reduce((a, b) => a + b, 0);
  const out: string[] = [];
  let acc = 0;
  for (let i = 0; i < count; i++) {
    acc += weights[i]!;
    out.push(text.slice(0, i === count - 1 ? text.length : Math.round((acc / sum) * text.length)));
  }
  return out;
}

const median = (xs: number[]): number => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2]! : (s[s.length / 2 - 1]! + s[s.length / 2]!) / 2;
};

function renderLoop(texts: string[]): number {
  const t0 = performance.now();
  for (const t of texts) renderMarkdownBlocks(t, true);
  return performance.now() - t0;
}

function componentLoop(texts: string[], layout: boolean): number {
  const host = document.createElement('div');
  host.style.cssText = 'width: 560px; font: 14px/1.6 sans-serif;';
  document.body.appendChild(host);
  const props = $state({ text: '', markdown: true });
  const view = mount(Markdown, { target: host, props });
  flushSync();
  const t0 = performance.now();
  for (const t of texts) {
    props.text = t;
    flushSync();
    if (layout) void host.offsetHeight;
  }
  const ms = performance.now() - t0;
  unmount(view);
  host.remove();
  return ms;
}

export function runBench(report: (r: object) => void, runs = 21): void {
  let run = 0;
  const next = () => growing(answer(run++), PIECES);
  for (let i = 0; i < 3; i++) {
    renderLoop(next());
    componentLoop(next(), true);
  }
  const render: number[] = [];
  const component: number[] = [];
  const layout: number[] = [];
  for (let i = 0; i < runs; i++) {
    render.push(renderLoop(next()));
    component.push(componentLoop(next(), false));
    layout.push(componentLoop(next(), true));
  }
  const whole = answer(run);
  const html = renderMarkdown(whole, true);
  report({
    chars: whole.length,
    pieces: PIECES,
    runs,
    renderMs: median(render),
    renderMin: Math.min(...render),
    renderMax: Math.max(...render),
    componentMs: median(component),
    layoutMs: median(layout),
    tables: (html.match(/<table/g) ?? []).length,
    codeBlocks: (html.match(/<pre/g) ?? []).length,
  });
}

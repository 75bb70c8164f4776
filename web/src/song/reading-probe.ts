// The long reading pane behind the address fragment "#qlr-reading": a way to try auto-scroll
// in the real program, and what its frame-cost benchmark scrolls. "#qlr-reading=500" asks for
// 500 blocks; "&bench=live" or "&bench=batch" lets the benchmark time the controller.

const DEFAULT_BLOCKS = 60;
const MAX_BLOCKS = 5000;

/** How many blocks the fragment asks for; 0 when it is not the reading route. */
export function readingProbeCount(hash: string): number {
  const m = /^#qlr-reading(?:=(\d+))?(?:&|$)/.exec(hash);
  if (!m) return 0;
  const n = m[1] === undefined ? DEFAULT_BLOCKS : Number(m[1]);
  return Math.max(1, Math.min(MAX_BLOCKS, n));
}

export type BenchMode = 'live' | 'batch' | '';

export function readingProbeBench(hash: string): BenchMode {
  const m = /&bench=(live|batch)(?:&|$)/.exec(hash);
  return readingProbeCount(hash) > 0 && m ? (m[1] as BenchMode) : '';
}

const LINES = [
  '이 노래는 처음 들었을 때부터 마음에 오래 남았습니다. 후렴에서 목소리가 올라갈 때마다 소름이 돋네요.',
  'The bridge at 2:41 is where the whole song opens up; the strings come in under the second verse and never leave.',
  '가사를 천천히 읽어 보면 떠나간 사람을 원망하기보다 그 시간을 고마워하는 마음이 더 크게 느껴집니다.',
  'I played this on repeat for a whole winter. Every time the drums drop out before the last chorus it still gets me.',
  '라이브 무대에서는 편곡이 조금 달라서 피아노 반주만으로 시작하는데, 그 버전도 정말 좋습니다.',
];

/** Comment-sized texts, each a few sentences long, the same on every run. */
export function probeBlocks(n: number): { author: string; text: string }[] {
  return Array.from({ length: n }, (_, i) => ({
    author: `@reader${String(i + 1).padStart(3, '0')}`,
    text: [LINES[i % LINES.length], LINES[(i * 3 + 1) % LINES.length]].join(' '),
  }));
}

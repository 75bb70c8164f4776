// The drawings of the icon set, in a 24-unit box. Strokes take the current colour; a shape
// marked "fill" is filled in it without a stroke, "shade" is filled at 35 % opacity.

export interface Shape {
  /** Path data; circles and rectangles are written as paths too. */
  d: string;
  paint?: 'fill' | 'shade';
  /** A stroke width of its own. */
  sw?: number;
}

const p = (d: string, paint?: Shape['paint'], sw?: number): Shape => ({ d, paint, sw });
const f = (d: string): Shape => p(d, 'fill');

const circle = (cx: number, cy: number, r: number): string =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;
const rect = (x: number, y: number, w: number, h: number, r: number): string =>
  `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}h${-(w - 2 * r)}` +
  `a${r} ${r} 0 0 1 ${-r} ${-r}v${-(h - 2 * r)}a${r} ${r} 0 0 1 ${r} ${-r}z`;

const n2 = (v: number) => Math.round(v * 100) / 100;

function starPath(): string {
  const pts: string[] = [];
  for (let i = 0; i < 10; i++) {
    const r = i % 2 === 0 ? 9.2 : 4.1;
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    pts.push(`${n2(12 + r * Math.cos(a))} ${n2(12.8 + r * Math.sin(a))}`);
  }
  return `M${pts.join('L')}z`;
}

function gearPath(): string {
  const teeth = 8;
  const pts: string[] = [];
  for (let i = 0; i < teeth; i++) {
    const base = (i * 2 * Math.PI) / teeth;
    for (const [da, r] of [[-0.3, 7.2], [-0.17, 9.3], [0.17, 9.3], [0.3, 7.2]] as const) {
      const a = base + da;
      pts.push(`${n2(12 + r * Math.cos(a))} ${n2(12 + r * Math.sin(a))}`);
    }
  }
  return `M${pts.join('L')}z`;
}

const frame = rect(3.5, 4.5, 17, 15, 2.5);
const speaker = f('M4 9.3h3.1l4.4-3.8a.6.6 0 0 1 1 .46v12.08a.6.6 0 0 1-1 .46L7.1 14.7H4a1 1 0 0 1-1-1v-3.4a1 1 0 0 1 1-1z');
const repeatArrows = [
  p('M17 2.5 20.5 6 17 9.5'),
  p('M3.5 11.5V10a4 4 0 0 1 4-4h13'),
  p('M7 21.5 3.5 18 7 14.5'),
  p('M20.5 12.5V14a4 4 0 0 1-4 4h-13'),
];
const eyeOutline = p('M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z');
const threeCols = [p(frame), p('M9.2 4.5v15M14.8 4.5v15')];
const folderOutline = 'M3.5 7.5a2 2 0 0 1 2-2h3.8l2 2.2h7.2a2 2 0 0 1 2 2v7.8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z';
const bookmarkOutline = 'M6.5 4.5A1.5 1.5 0 0 1 8 3h8a1.5 1.5 0 0 1 1.5 1.5V21L12 17l-5.5 4z';

export const icons: Readonly<Record<string, readonly Shape[]>> = {
  play: [f('M8 5.6v12.8a1 1 0 0 0 1.53.85l10.1-6.4a1 1 0 0 0 0-1.7L9.53 4.75A1 1 0 0 0 8 5.6z')],
  pause: [f(rect(6, 5, 4, 14, 1.2)), f(rect(14, 5, 4, 14, 1.2))],
  stop: [f(rect(6, 6, 12, 12, 2.5))],
  next: [f('M5 6.2v11.6a1 1 0 0 0 1.55.83L15 12.83a1 1 0 0 0 0-1.66L6.55 5.37A1 1 0 0 0 5 6.2z'), f(rect(16.4, 5.5, 2.8, 13, 1.2))],
  prev: [f(rect(4.8, 5.5, 2.8, 13, 1.2)), f('M19 6.2v11.6a1 1 0 0 1-1.55.83L9 12.83a1 1 0 0 1 0-1.66l8.45-5.8A1 1 0 0 1 19 6.2z')],
  back10: [p('M4 12a8 8 0 1 0 2.35-5.66'), p('M4.3 3.6v3.6h3.6')],
  fwd10: [p('M20 12a8 8 0 1 1-2.35-5.66'), p('M19.7 3.6v3.6h-3.6')],
  shuffle: [
    p('M3 17h3c2.2 0 3.4-1.1 4.6-3l2.8-4c1.2-1.9 2.4-3 4.6-3h3'),
    p('M18 4l3 3-3 3'),
    p('M3 7h3c2.2 0 3.4 1.1 4.6 3'),
    p('M13.4 14c1.2 1.9 2.4 3 4.6 3h3'),
    p('M18 14l3 3-3 3'),
  ],
  repeat: repeatArrows,
  repeat1: [...repeatArrows, p('M10.8 10.4 12.3 9.4v5.2', undefined, 2.2)],
  volume: [speaker, p('M15.5 9a4.2 4.2 0 0 1 0 6'), p('M18.3 6.3a8 8 0 0 1 0 11.4')],
  mute: [speaker, p('M15.8 9.5l5 5M20.8 9.5l-5 5')],
  chevronDown: [p('M6 9l6 6 6-6')],
  chevronRight: [p('M9 6l6 6-6 6')],
  chevronLeft: [p('M15 6l-6 6 6 6')],
  chevronUp: [p('M6 15l6-6 6 6')],
  more: [f(circle(5, 12, 1.9)), f(circle(12, 12, 1.9)), f(circle(19, 12, 1.9))],
  close: [p('M6 6l12 12M18 6 6 18')],
  search: [p(circle(10.8, 10.8, 6.6)), p('M15.8 15.8l4.7 4.7')],
  library: [p('M5 4.5v15M9.5 4.5v15M13.6 5.4l4.8 14.1'), p('M3.5 20.5h17')],
  folder: [p(folderOutline)],
  folderPlus: [p(folderOutline), p('M12 10.8v5.4M9.3 13.5h5.4')],
  list: [p('M9 6.5h11M9 12h11M9 17.5h11'), f(circle(4.6, 6.5, 1.3)), f(circle(4.6, 12, 1.3)), f(circle(4.6, 17.5, 1.3))],
  queue: [p('M4 6.5h13M4 12h13M4 17.5h7'), f('M14.5 14.6v5.8a.5.5 0 0 0 .77.42l4.5-2.9a.5.5 0 0 0 0-.84l-4.5-2.9a.5.5 0 0 0-.77.42z')],
  minus: [p('M5 12h14')],
  plus: [p('M12 5v14M5 12h14')],
  link: [
    p('M10 13.5a4.2 4.2 0 0 0 6 0l3-3a4.2 4.2 0 0 0-6-6l-1.2 1.2'),
    p('M14 10.5a4.2 4.2 0 0 0-6 0l-3 3a4.2 4.2 0 0 0 6 6l1.2-1.2'),
  ],
  settings: [p(gearPath()), p(circle(12, 12, 3))],
  star: [p(starPath())],
  starFill: [f(starPath())],
  bookmark: [p(bookmarkOutline)],
  bookmarkFill: [f(bookmarkOutline)],
  external: [p('M13.5 4.5h6v6'), p('M19.5 4.5 11 13'), p('M17.5 14v4a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V8.5a2 2 0 0 1 2-2h4')],
  copy: [p(rect(8.5, 8.5, 11.5, 11.5, 2.2)), p('M15.5 8.5V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7.5a2 2 0 0 0 2 2h2.5')],
  trash: [
    p('M4 7h16'),
    p('M9.5 7V4.8a.8.8 0 0 1 .8-.8h3.4a.8.8 0 0 1 .8.8V7'),
    p('M6 7l.9 12.2A2 2 0 0 0 8.9 21h6.2a2 2 0 0 0 2-1.8L18 7'),
    p('M10 11v6M14 11v6'),
  ],
  edit: [p('M4 20.5h16'), p('M14.5 4.5l3 3L9 16H6v-3z'), p('M12.6 6.4l3 3')],
  refresh: [p('M20 12a8 8 0 1 1-2.34-5.66L20 8.5'), p('M20 3.5v5h-5')],
  sync: [
    p('M4.5 10.5a7.6 7.6 0 0 1 13.4-3.6L20 9'),
    p('M20 4.5V9h-4.5'),
    p('M19.5 13.5a7.6 7.6 0 0 1-13.4 3.6L4 15'),
    p('M4 19.5V15h4.5'),
  ],
  sparkle: [
    f('M10 3Q10.8 8.2 16 9 10.8 9.8 10 15 9.2 9.8 4 9 9.2 8.2 10 3z'),
    f('M17.5 13Q17.9 16.1 21 16.5 17.9 16.9 17.5 20 17.1 16.9 14 16.5 17.1 16.1 17.5 13z'),
  ],
  mic: [p(rect(9, 3, 6, 11, 3)), p('M5.5 11a6.5 6.5 0 0 0 13 0'), p('M12 17.5V21M8.5 21h7')],
  lyrics: [
    p('M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z'),
    p('M14 3v5h5'),
    p('M8.5 10h3.5M8.5 13.5h3'),
    f(circle(13.9, 17.6, 1.8)),
    p('M15.6 17.6v-5.2l1.9.9'),
  ],
  comment: [p('M12 4c4.7 0 8.5 3.3 8.5 7.5S16.7 19 12 19c-1.1 0-2.2-.2-3.2-.5L4.5 20l1.2-3.6C4.3 15.1 3.5 13.4 3.5 11.5 3.5 7.3 7.3 4 12 4z')],
  info: [p(circle(12, 12, 9)), p('M12 11v5.5'), f(circle(12, 7.8, 1.2))],
  bulb: [p('M9 18h6M10 21h4'), p('M12 3a6 6 0 0 0-3.6 10.8c.7.6 1.1 1.4 1.1 2.2v.1h5V16c0-.8.4-1.6 1.1-2.2A6 6 0 0 0 12 3z')],
  video: [p(rect(3, 6.5, 12.5, 11, 2)), p('M15.5 10.5l5-3v9l-5-3z')],
  image: [p(rect(3.5, 4.5, 17, 15, 2.5)), p(circle(9, 9.5, 1.8)), p('M20.5 15.5 16 11l-9 8.5')],
  autoscroll: [p('M4 6h10M4 10.5h10M4 15h7'), p('M18.5 5v13M15.5 15l3 3 3-3')],
  music: [p('M9 18V6l11-2.5V16'), f(circle(6.5, 18, 2.6)), f(circle(17.5, 16, 2.6))],
  clock: [p(circle(12, 12, 9)), p('M12 7v5l3.5 2')],
  grid: [p(rect(4, 4, 6.5, 6.5, 1.6)), p(rect(13.5, 4, 6.5, 6.5, 1.6)), p(rect(4, 13.5, 6.5, 6.5, 1.6)), p(rect(13.5, 13.5, 6.5, 6.5, 1.6))],
  sort: [p('M4 6h10M4 11h7.5M4 16h4.5'), p('M18 5v14M15 16l3 3 3-3')],
  download: [p('M12 4v11'), p('M7.5 10.5 12 15l4.5-4.5'), p('M5 20h14')],
  upload: [p('M5 4h14'), p('M12 20V9'), p('M7.5 13.5 12 9l4.5 4.5')],
  send: [p('M21 3 10.5 13.5'), p('M21 3l-6.5 18-4-7.5-7.5-4z')],
  pin: [p('M9 3.5h6'), p('M10 3.5V9l-3 3.5h10L14 9V3.5'), p('M12 12.5V21')],
  run: [
    f(circle(15, 4.5, 1.9)),
    p('M13 8.6l-1.7 6 3.6 2.6-1 4.3'),
    p('M11.3 14.6 8.8 17.6H5.2'),
    p('M7.6 10.6l3.6-2.2 3 .6 1.8 2.8 2.8.8'),
  ],
  split: [p(frame), p('M12 4.5v15')],
  columns: threeCols,
  colsEqual: [p(frame, undefined, 1.6), p('M9.2 4.5v15M14.8 4.5v15', undefined, 1.6), p('M5.4 12h1.9M11.05 12h1.9M16.7 12h1.9', undefined, 1.6)],
  panelLeft: [{ d: rect(3.5, 4.5, 5.7, 15, 2.5), paint: 'shade' }, ...threeCols],
  panelMid: [{ d: 'M9.2 4.5h5.6v15H9.2z', paint: 'shade' }, ...threeCols],
  panelRight: [{ d: rect(14.8, 4.5, 5.7, 15, 2.5), paint: 'shade' }, ...threeCols],
  expand: [p('M14 4h6v6M20 4l-6.5 6.5'), p('M10 20H4v-6M4 20l6.5-6.5')],
  globe: [p(circle(12, 12, 9)), p('M3 12h18'), p('M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9c-2.5-2.5-3.8-5.5-3.8-9S9.5 5.5 12 3z')],
  check: [p('M5 12.5l4.5 4.5L19 7.5')],
  alert: [p('M10.3 4.3 2.8 17.5a2 2 0 0 0 1.7 3h15a2 2 0 0 0 1.7-3L13.7 4.3a2 2 0 0 0-3.4 0z'), p('M12 9.5V14'), f(circle(12, 17, 1.1))],
  drag: [9, 15].flatMap((x) => [6, 12, 18].map((y) => f(circle(x, y, 1.6)))),
  queueNext: [p('M4 6.5h13M4 12h13M4 17.5h8'), p('M17.5 14.5v6M14.5 17.5h6')],
  eye: [eyeOutline, p(circle(12, 12, 3))],
  eyeOff: [eyeOutline, p(circle(12, 12, 3)), p('M4 4l16 16')],
  translate: [p('M3 6h8M7 4v2'), p('M5 6c.5 3 2.5 5.5 5 7'), p('M9.5 6c-.6 3.2-2.7 6-5.5 7.5'), p('M13 20l3.8-9.5h.4L21 20'), p('M14.3 17h5.4')],
};

const drawn = new Map<string, Shape[]>();

/**
 * An icon's shapes as they are drawn: the stroked ones of one width joined into one path, so
 * a page of many icons makes fewer elements. A stroke looks the same either way; fills keep
 * their own paths, where joining could change what the winding rule fills.
 */
export function drawnShapes(name: string): Shape[] {
  let out = drawn.get(name);
  if (out) return out;
  out = [];
  const strokes = new Map<number | undefined, Shape>();
  for (const s of icons[name] ?? []) {
    if (s.paint) {
      out.push(s);
      continue;
    }
    const joined = strokes.get(s.sw);
    if (joined) joined.d += s.d;
    else {
      const first = { ...s };
      strokes.set(s.sw, first);
      out.push(first);
    }
  }
  drawn.set(name, out);
  return out;
}

/** The two seek icons draw a numeral that the caller may replace. */
export const NUMERAL_ICONS = new Set(['back10', 'fwd10']);

/** The numeral's text: "<" and "&" removed; three or more characters draw smaller. */
export function numeral(text: string | undefined): { text: string; size: number } {
  const t = (text ?? '10').replace(/[<&]/g, '');
  return { text: t, size: t.length >= 3 ? 7.4 : 10 };
}

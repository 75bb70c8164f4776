// Turns the video site's loose count and date texts (English or Korean) into numbers and dates,
// and numbers back into the compact Korean forms the interface shows.

const DAY_MS = 86_400_000;

const grouped = new Intl.NumberFormat('ko-KR', { maximumFractionDigits: 0 });
const groupedOneDecimal = new Intl.NumberFormat('ko-KR', { maximumFractionDigits: 1 });
const two = (n: number) => String(n).padStart(2, '0');

/** Seconds as m:ss, or h:mm:ss from an hour on; anything not a finite positive number reads 0:00. */
export function formatDuration(seconds: number): string {
  const v = Number.isFinite(seconds) && seconds >= 0 ? seconds : 0;
  const s = Math.floor(v % 60);
  const m = Math.floor(v / 60) % 60;
  const h = Math.floor(v / 3600);
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

const COUNT_UNITS: Record<string, number> = {
  k: 1e3,
  천: 1e3,
  m: 1e6,
  b: 1e9,
  만: 1e4,
  억: 1e8,
};

/** A count text such as "1.2M views", "3만" or "1,234" as a number; NaN when it holds none. */
export function parseCount(text: string | null | undefined): number {
  if (!text) return NaN;
  const m = /(\.?\d[\d.]*)\s*([kmb천만억])?/i.exec(text.replace(/,/g, '').trim());
  if (!m) return NaN;
  return Number.parseFloat(m[1]!) * (m[2] ? COUNT_UNITS[m[2].toLowerCase()]! : 1);
}

const UNIT_MS: [(unit: string) => boolean, number][] = [
  [(u) => u.startsWith('sec') || u === 's' || u.startsWith('초'), 1000],
  [(u) => u.startsWith('min') || u === 'm' || u.startsWith('분'), 60_000],
  [(u) => u.startsWith('hour') || u.startsWith('hr') || u === 'h' || u.startsWith('시간'), 3_600_000],
  [(u) => u.startsWith('day') || u === 'd' || u.startsWith('일'), DAY_MS],
  [(u) => u.startsWith('week') || u.startsWith('wk') || u === 'w' || u.startsWith('주'), 7 * DAY_MS],
  [(u) => u.startsWith('month') || u.startsWith('mo') || u.startsWith('개월') || u.startsWith('달'), 30 * DAY_MS],
  [(u) => u.startsWith('year') || u.startsWith('yr') || u === 'y' || u.startsWith('년'), 365 * DAY_MS],
];

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];

function monthOf(word: string): number {
  const w = word.replace(/\.$/, '');
  if (w.length < 3) return -1;
  const i = MONTHS.indexOf(w.slice(0, 3));
  if (i < 0) return -1;
  const full = ['january', 'february', 'march', 'april', 'may', 'june', 'july', 'august', 'september', 'october', 'november', 'december'][i]!;
  // An abbreviation or the whole name; "sept" is the one longer abbreviation in use.
  return full.startsWith(w) || w === 'sept' ? i : -1;
}

/** Local midnight of a calendar day, or NaN when the day does not exist. */
function localDay(year: number, month: number, day: number): number {
  const d = new Date(year, month, day);
  return d.getFullYear() === year && d.getMonth() === month && d.getDate() === day ? d.getTime() : NaN;
}

function calendarDate(text: string): number {
  let m = /^([a-z]+\.?)\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})$/.exec(text);
  if (m) {
    const month = monthOf(m[1]!);
    return month < 0 ? NaN : localDay(Number(m[3]), month, Number(m[2]));
  }
  m = /^(\d{1,2})\s+([a-z]+\.?),?\s+(\d{4})$/.exec(text);
  if (m) {
    const month = monthOf(m[2]!);
    return month < 0 ? NaN : localDay(Number(m[3]), month, Number(m[1]));
  }
  m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (m) return localDay(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return NaN;
}

/**
 * The time a date text stands for, in epoch milliseconds: relative texts count back from now,
 * written dates give local midnight of that day; NaN when the text reads as no date.
 */
export function parseDateText(text: string | null | undefined, now: number = Date.now()): number {
  if (!text) return NaN;
  const t = text.trim().toLowerCase();
  if (!t) return NaN;
  if (['today', '오늘', 'just now', '방금'].some((w) => t.includes(w))) return now;
  if (t.includes('yesterday') || t.includes('어제')) return now - DAY_MS;

  const rel = /(\d+(?:\.\d+)?)\s*([a-z가-힣]+?)\s*(?:ago|전)/.exec(t);
  if (rel) {
    const unit = UNIT_MS.find(([test]) => test(rel[2]!));
    if (unit) return now - Number(rel[1]) * unit[1];
  }

  const written = /(\d{4})\s*[.\-/년]\s*(\d{1,2})\s*[.\-/월]\s*(\d{1,2})/.exec(t);
  if (written) {
    const day = localDay(Number(written[1]), Number(written[2]) - 1, Number(written[3]));
    if (!Number.isNaN(day)) return day;
  }

  const rest = t.replace(/^(?:last updated on|updated|streamed|premiered|업데이트)\s*:?\s*/, '');
  return calendarDate(rest);
}

/** A short Korean date label ("2023년", "2026. 07.", "2026. 12. 12."), or the text itself when it reads as no date. */
export function formatDateLabel(text: string | null | undefined, now: number = Date.now()): string {
  if (!text) return '';
  const marker = /\s*\(\s*(?:edited|수정됨)\s*\)\s*/i;
  const edited = marker.test(text);
  const rest = (edited ? text.replace(marker, ' ') : text).trim();
  const at = parseDateText(rest, now);
  if (Number.isNaN(at)) return text;
  const d = new Date(at);
  const lower = rest.toLowerCase();
  let label: string;
  if (/\d+\s*(?:y|년)[a-z가-힣]*\s*(?:ago|전)/.test(lower)) label = `${d.getFullYear()}년`;
  else if (/\d+\s*(?:mo|month|개월|달)[a-z가-힣]*\s*(?:ago|전)/.test(lower))
    label = `${d.getFullYear()}. ${two(d.getMonth() + 1)}.`;
  else label = `${d.getFullYear()}. ${two(d.getMonth() + 1)}. ${two(d.getDate())}.`;
  return edited ? `${label} (수정됨)` : label;
}

/** Digits grouped by thousands for a number or a plain count text ("12345회"); a compact count otherwise. */
export function formatNumber(value: number | string | null | undefined): string {
  if (typeof value === 'number') return Number.isFinite(value) ? grouped.format(Math.round(value) || 0) : '';
  if (typeof value === 'string') {
    const m = /^(\d[\d,]*)(?=\s|회|$)/.exec(value);
    if (m) return BigInt(m[1]!.replace(/,/g, '')).toLocaleString('ko-KR');
  }
  return formatCount(value);
}

/** A count in the Korean units 만 and 억 ("1,235만", "1.2억"); empty for what is no count. */
export function formatCount(value: number | string | null | undefined): string {
  const v = typeof value === 'number' ? value : typeof value === 'string' ? parseCount(value) : NaN;
  if (!Number.isFinite(v) || v < 0) return '';
  if (v >= 1e8) return `${(v < 1e9 ? groupedOneDecimal : grouped).format(v / 1e8)}억`;
  if (v >= 1e4) return `${grouped.format(Math.round(v / 1e4))}만`;
  return grouped.format(Math.round(v));
}

export type TemplateValues = Record<string, string | number | null | undefined>;

/** Fills every {name} the values hold; names they lack stay as written, and filled text is not scanned again. */
export function fillTemplate(template: string, values: TemplateValues): string {
  return template.replace(/\{([\p{L}\p{Nd}_]+)\}/gu, (whole, name: string) => {
    if (!Object.hasOwn(values, name)) return whole;
    const v = values[name];
    return v == null ? '' : String(v);
  });
}

/** A fresh unique id: a random UUID where the web view offers one. */
export function newId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // Not offered outside a secure context.
  }
  return `id-${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
}

/** The text of a failure: an error's message, or the thrown value itself (command errors are strings). */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

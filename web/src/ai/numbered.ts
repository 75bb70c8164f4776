// Translating lines with a chat model: the lines go out numbered under a fixed instruction and
// the answer is mapped back by its numbers, so a model that merges, drops or reorders lines
// still lands each translation on its own line. Blank source lines always stay blank.

export const numberedInstruction =
  'Translate the following numbered lines into natural Korean. Each input line is prefixed with "N| ". ' +
  'Output one line per input line as "N| <Korean>", keeping the SAME numbers and order. ' +
  'Translate only — no notes, romanization or original text. Keep empty lines empty.';

export function numberedPrompt(lines: readonly string[], context: string): string {
  const numbered = lines.map((l, i) => `${i + 1}| ${l}`).join('\n');
  return `${context ? `참고 정보: ${context}\n\n` : ''}${numberedInstruction}\n\n${numbered}`;
}

// Models answer with "\n", "\r\n" or a bare "\r" between lines; all three end a line, so no
// "\r" is left at the end of a line's content.
export const LINE_END = /\r\n|\r|\n/;

/** Where the last complete line of a streamed answer ends, or -1 before the first line end. */
export function lastLineEnd(text: string): number {
  return Math.max(text.lastIndexOf('\n'), text.lastIndexOf('\r'));
}

// Stars, a number, stars again, one separator, at most one blank, the content.
const NUMBERED = /^\s*(\*{1,2})?\s*(\d+)\s*(\*{1,2})?\s*[|.):\]\-–—]\s?(.*)$/;

/** The answer's numbered lines as `count` texts; a line without a number continues the last one. */
export function parseNumberedLines(text: string, count: number): string[] {
  const out: string[] = Array.from({ length: count }, () => '');
  let last = -1;
  for (const line of text.split(LINE_END)) {
    const m = NUMBERED.exec(line);
    if (m) {
      let content = m[4]!;
      if (m[1] && !m[3]) content = content.replace(/^\*{1,2}\s?/, '');
      const index = Number(m[2]) - 1;
      if (index >= 0 && index < count) {
        out[index] = content;
        last = index;
      }
    } else if (line.trim() !== '' && last >= 0) {
      out[last] = out[last] ? `${out[last]} ${line.trim()}` : line.trim();
    }
  }
  return out;
}

/** Element i of the translation, or the empty text where the source line is blank. */
export function maskBlank(lines: readonly string[], translated: readonly string[]): string[] {
  return lines.map((l, i) => (l.trim() === '' ? '' : (translated[i] ?? '')));
}

/** The answer as translation lines: by number, else its plain lines; blank source lines blank. */
export function numberedAnswer(lines: readonly string[], answer: string): string[] {
  let result = parseNumberedLines(answer, lines.length);
  if (result.every((t) => t === '')) result = answer.split(LINE_END).slice(0, lines.length);
  return maskBlank(lines, result);
}

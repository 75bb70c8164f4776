// How the reader tells the line form from the old whole-text forms at a text's edges: it looks
// at the first line before parsing the whole text, and must decide as the whole-text parse did.
import { describe, expect, it } from 'vitest';
import { parseLibraryText } from './format';

const HEADER = '{"t":"lib","app":"harrowmint","kind":"quillora","version":3}';
const CLIP = '{"id":"a","parent":null,"rank":"V","kind":"clip","name":"a","videoId":"va","url":""}';

describe('parseLibraryText at the edges of a text', () => {
  it.each([
    ['blank lines and padding around the lines', ` \n\n\t${HEADER}  \n${CLIP}\r\n \t\n`, 'lines', ['a']],
    ['a header alone, then a space JSON does not know', `${HEADER}\u00a0`, 'lines', []],
    ['a header alone, then JSON blanks', `${HEADER} \r\n\t `, 'lines', []],
    ['a header, then a line of another JSON value', `${HEADER}\n[1]\n${CLIP}`, 'lines', ['a']],
    ['an old array export over several lines', `[\n${CLIP.replace('"parent":null,', '')}\n]`, 'array', ['a']],
    ['an old object export opening like a header', `{"t":"x","kind":"tessaloom","nodes":[]}`, 'tessaloom', []],
  ])('%s', (_what, text, form, ids) => {
    const lib = parseLibraryText(text);
    expect(lib?.form).toBe(form);
    expect(lib?.nodes.map((n) => n.id)).toEqual(ids);
  });

  it('answers null for another kind, and the reader error for a header split over lines', () => {
    expect(parseLibraryText(HEADER.replace('quillora', 'other'))).toBeNull();
    // One JSON value as a whole, so read line by line, and its first line is no JSON.
    expect(() => parseLibraryText('{"t":"lib",\n"kind":"quillora"}')).toThrow(SyntaxError);
  });
});

import { describe, expect, it } from 'vitest';
import { classifyLink, unwrapSchemeUrl } from './links';

const W = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';

describe('classifyLink', () => {
  it.each<[string, string, unknown]>([
    ['a watch address', W, { kind: 'video', videoId: 'dQw4w9WgXcQ', listId: '', url: W }],
    ['a watch address with an ordinary list', `${W}&list=PLabcdefghij`, { kind: 'video', videoId: 'dQw4w9WgXcQ', listId: 'PLabcdefghij' }],
    ['a watch address with a mix', `${W}&list=RDdQw4w9WgXcQ`, { kind: 'video', videoId: 'dQw4w9WgXcQ', listId: '' }],
    ['a short address in words', 'listen to https://youtu.be/dQw4w9WgXcQ now', { kind: 'video', videoId: 'dQw4w9WgXcQ' }],
    ['a playlist address', 'https://music.youtube.com/playlist?list=PLabcdefghij', { kind: 'playlist', listId: 'PLabcdefghij' }],
    ['an uppercase scheme', 'HTTPS://WWW.YOUTUBE.COM/watch?v=dQw4w9WgXcQ', { kind: 'video', videoId: 'dQw4w9WgXcQ' }],
    ['another site before the video site', 'https://example.com/watch?v=aaaaaaaaaaa then https://youtu.be/dQw4w9WgXcQ', { kind: 'video', videoId: 'dQw4w9WgXcQ' }],
    ['an address in 「」', '「https://youtu.be/dQw4w9WgXcQ」', { kind: 'video', videoId: 'dQw4w9WgXcQ' }],
    ['a look-alike host', 'https://notyoutube.com/watch?v=dQw4w9WgXcQ', { kind: 'text', query: '' }],
    ['words', '  Queen   Bohemian\nRhapsody ', { kind: 'text', query: 'Queen Bohemian Rhapsody' }],
    ['a mix list alone, with words', 'mix https://www.youtube.com/playlist?list=RDxyzxyzxyz', { kind: 'text', query: 'mix' }],
    ['a quillora link', 'quillora://open?url=https%3A%2F%2Fyoutu.be%2FdQw4w9WgXcQ&text=hello+there', { kind: 'video', videoId: 'dQw4w9WgXcQ' }],
  ])('reads %s', (_what, text, want) => {
    const got = classifyLink(text);
    if ((want as { query?: string }).query === '') expect(got).toBeNull();
    else expect(got).toMatchObject(want as object);
  });

  it.each([
    ['blank', '   '],
    ['an uploads list alone', 'https://www.youtube.com/playlist?list=UUabcdefghijkl'],
    ['a quillora link with blank parameters', 'quillora://open?url=%20&text='],
  ])('gives nothing for %s', (_what, text) => {
    expect(classifyLink(text)).toBeNull();
  });

  it('cuts a long text of words to its first 200 characters', () => {
    const got = classifyLink(Array.from({ length: 250 }, (_, i) => `w${i}`).join('  '));
    expect(got).toMatchObject({ kind: 'text' });
    const q = (got as { query: string }).query;
    expect(q).toHaveLength(200);
    expect(q.startsWith('w0 w1 w2 ')).toBe(true);
  });
});

describe('unwrapSchemeUrl', () => {
  it.each([
    ['plain text', '  hi  ', 'hi'],
    ['a link with url and text', 'QUILLORA:x?text=b+c&url=a%20z', 'a z\nb c'],
    ['a link with text only', 'quillora:open?text=just%20words', 'just words'],
    ['a link that does not parse', 'quillora:', ''],
  ])('unwraps %s', (_what, text, want) => {
    expect(unwrapSchemeUrl(text)).toBe(want);
  });
});

import { describe, expect, it } from 'vitest';
import { isVideoId, playerPageUrl, reportFrom, sendToPlayer, type PlayerCommand } from './player-protocol';

describe('player page address', () => {
  it.each([
    [51234, 'http://localhost:51234/player'],
    [1, 'http://localhost:1/player'],
    [0, '/player.html'],
    [-3, '/player.html'],
    [null, '/player.html'],
    [undefined, '/player.html'],
  ])('port %s gives %s', (port, url) => {
    expect(playerPageUrl(port)).toBe(url);
  });
});

it('knows a video id when it sees one', () => {
  for (const ok of ['dQw4w9WgXcQ', 'a-b_c-d_e-f', '00000000000']) expect(isVideoId(ok)).toBe(true);
  for (const bad of ['dQw4w9WgXc', 'dQw4w9WgXcQQ', 'dQw4w9WgXc!', 'dQw4w9WgXc\n', '', 12345678901, null])
    expect(isVideoId(bad)).toBe(false);
});

describe('reports taken by the main page', () => {
  const frame = { name: 'player window' };
  it('takes object data from the player window only', () => {
    const data = { tt: 'state', s: 1, v: 'dQw4w9WgXcQ' };
    expect(reportFrom({ source: frame, data }, frame)).toBe(data);
    expect(reportFrom({ source: { name: 'another frame' }, data }, frame)).toBeNull();
    expect(reportFrom({ source: null, data }, frame)).toBeNull();
    // Before the frame has a window nothing is taken, not even a message without a source.
    expect(reportFrom({ source: null, data }, null)).toBeNull();
    expect(reportFrom({ source: undefined, data }, undefined)).toBeNull();
  });
  it('drops data that is not an object', () => {
    for (const data of [null, undefined, 'ready', 3, true, ['tt', 'ready']])
      expect(reportFrom({ source: frame, data }, frame)).toBeNull();
  });
});

describe('commands sent to the player', () => {
  it('posts with the target origin "*" and swallows a failing post', () => {
    const sent: [unknown, string][] = [];
    const cmd: PlayerCommand = { tt: 'load', v: 'dQw4w9WgXcQ', start: 12, autoplay: true };
    sendToPlayer({ postMessage: (m: unknown, o: string) => sent.push([m, o]) } as Pick<Window, 'postMessage'>, cmd);
    expect(sent).toEqual([[cmd, '*']]);
    expect(() => sendToPlayer(null, { tt: 'play' })).not.toThrow();
    const broken = { postMessage: () => { throw new Error('detached'); } } as unknown as Pick<Window, 'postMessage'>;
    expect(() => sendToPlayer(broken, { tt: 'pause' })).not.toThrow();
  });
});

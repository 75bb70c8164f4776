import { describe, expect, it } from 'vitest';
import type { PlaylistItemsPage } from '../shell/bridge-types';
import { PlaylistPager, playlistError } from './playlist-pager.svelte';

describe('playlist view errors', () => {
  it.each([
    ['YouTube: could not parse playlist page', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['YouTube HTTP 503: Service Unavailable', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['YouTube HTTP 404', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['too many requests (429)', 'YouTube 에서 이 재생목록을 읽지 못했어요'],
    ['network: Timeout was reached', '인터넷 연결을 확인해 주세요'],
    ['network: operation timed out after 20000 ms', '인터넷 연결을 확인해 주세요'],
    ['network: Could not resolve host (dns)', '인터넷 연결을 확인해 주세요'],
    ['error sending request', '인터넷 연결을 확인해 주세요'],
    ['Not found: playlist', 'Not found: playlist'],
  ])('%s', (text, want) => {
    expect(playlistError(text)).toBe(want);
  });
});

describe('playlist paging', () => {
  function setup() {
    const waiting = new Map<string, { resolve: (p: PlaylistItemsPage) => void; reject: (e: unknown) => void }>();
    const asked: string[] = [];
    const pager = new PlaylistPager({
      ytPlaylistItems: (listId: string, token = '') =>
        new Promise((resolve, reject) => {
          asked.push(`${listId}@${token}`);
          waiting.set(`${listId}@${token}`, { resolve, reject });
        }),
    });
    const page = (ids: string[], next = ''): PlaylistItemsPage => ({
      title: '',
      nextPageToken: next,
      items: ids.map((id) => ({ videoId: id, title: id, channel: '', channelThumb: '', thumb: '', published: '', views: '', length: '' })),
    });
    return { pager, waiting, asked, page };
  }

  it('shows only the second playlist when it was opened while the first still loaded', async () => {
    const { pager, waiting, page } = setup();
    pager.show('PL1');
    pager.show('PL2');
    waiting.get('PL2@')!.resolve(page(['b1']));
    await Promise.resolve();
    waiting.get('PL1@')!.resolve(page(['a1', 'a2']));
    waiting.get('PL1@')!.reject('late');
    await new Promise((r) => setTimeout(r, 0));
    expect(pager.items.map((v) => v.videoId)).toEqual(['b1']);
    expect(pager.loading).toBe(false);
    expect(pager.error).toBe('');
  });

  it('pages with the token and retries the same page after a failure', async () => {
    const { pager, waiting, asked, page } = setup();
    pager.show('PL1');
    waiting.get('PL1@')!.reject('network: down');
    await new Promise((r) => setTimeout(r, 0));
    expect(pager.error).toBe('network: down');
    void pager.fetch();
    waiting.get('PL1@')!.resolve(page(['a'], 'T2'));
    await new Promise((r) => setTimeout(r, 0));
    void pager.fetch();
    waiting.get('PL1@T2')!.resolve(page(['b']));
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual(['PL1@', 'PL1@', 'PL1@T2']);
    expect(pager.items.map((v) => v.videoId)).toEqual(['a', 'b']);
    expect(pager.next).toBe('');
  });
});

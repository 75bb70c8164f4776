import { describe, expect, it } from 'vitest';
import type { HubSettings } from '../shell/settings-defaults';
import { cleanRelayUrl, hubTestOk, normaliseHub, parseRepoField, relayLiveLine, relayStatusLine, syncSummary } from './sync-texts';

describe('syncSummary', () => {
  const base = { state: 'ok', root: '', hubOn: false, relayUrl: '', relayLive: false, devices: 2 };
  it.each([
    [{}, '꺼짐 (이 기기 안)'],
    [{ root: '/d' }, '폴더 · 기기 2대'],
    [{ root: '/d', hubOn: true, relayUrl: 'https://r', relayLive: true }, '폴더 + GitHub + 실시간 · 기기 2대'],
    [{ relayUrl: 'https://r' }, '중계 · 기기 2대'],
    [{ state: 'error', root: '/d' }, '⚠ 오류'],
    [{ state: 'syncing' }, '동기화 중…'],
  ])('%j', (over, text) => {
    expect(syncSummary({ ...base, ...over })).toBe(text);
  });
});

describe('the repository field', () => {
  it.each([
    ['me/lib', 'me', 'lib'],
    ['  me/lib.git/ ', 'me', 'lib'],
    ['https://github.com/me/my.lib', 'me', 'my.lib'],
    ['git@github.com:me/lib.git', 'me', 'lib'],
    ['https://github.com/me/lib/tree/main', 'tree', 'main'],
    ['lib', '', 'lib'],
    ['me/ lib', '', 'me/ lib'],
  ])('%s', (text, owner, repo) => {
    expect(parseRepoField(text)).toEqual({ owner, repo });
  });

  it('normalises the hub settings: a pasted address in either field, branch default, folder slashes', () => {
    const hub: HubSettings = { on: true, owner: ' ', repo: 'https://github.com/me/lib', branch: '  ', dir: '/sync/' };
    normaliseHub(hub);
    expect(hub).toEqual({ on: true, owner: 'me', repo: 'lib', branch: 'main', dir: 'sync' });
    const other: HubSettings = { on: true, owner: 'me/lib', repo: 'x', branch: 'dev', dir: '' };
    normaliseHub(other);
    expect([other.owner, other.repo, other.branch]).toEqual(['me', 'lib', 'dev']);
  });
});

describe('relay and hub texts', () => {
  it('cleans trailing slashes off a relay address', () => {
    expect(cleanRelayUrl(' https://r.example/relay/// ')).toBe('https://r.example/relay');
  });
  it('shows a failure as it is and nothing without an address', () => {
    expect(relayStatusLine('https://r', '⚠ 중계 401: no', 0, false)).toBe('⚠ 중계 401: no');
    expect(relayStatusLine('', '↑1 ↓0', 0, true)).toBe('');
    expect(relayStatusLine('https://r', '↑1 ↓0', 0, true)).toMatch(/^✓ .* · 실시간 연결됨 · ↑1 ↓0$/);
  });
  it('a live stream that cannot connect is not called connected, and says why', () => {
    const why = '중계에 닿지 못함: Couldn\'t connect to server';
    expect(relayStatusLine('https://r', '↑1 ↓0', 0, true, why)).toMatch(/^✓ .* · 실시간 끊김 · ↑1 ↓0$/);
    expect(relayLiveLine('https://r', true, why)).toBe(`⚠ 실시간 연결이 끊겨 다시 잇는 중 — ${why}`);
    // Switched off, or up again, it has nothing to say.
    expect([relayLiveLine('https://r', false, why), relayLiveLine('https://r', true, ''), relayLiveLine('', true, why)]).toEqual(['', '', '']);
  });
  it.each([
    [{ fullName: 'me/lib', private: true, canPush: true }, '✓ me/lib (비공개, 쓰기 가능)'],
    [{ fullName: 'me/lib', private: false, canPush: true }, '✓ me/lib (⚠ 공개 저장소 — 라이브러리가 누구에게나 보입니다, 쓰기 가능)'],
    [{ fullName: 'me/lib', private: true, canPush: false }, '✓ me/lib (비공개, ⚠ 쓰기 권한 없음)'],
  ])('hub test %j', (info, text) => {
    expect(hubTestOk(info)).toBe(text);
  });
});

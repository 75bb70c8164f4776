import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { folder, pl, testLibrary } from '../library/test-kit';
import { device, FakeFolder, names, writes } from './test-kit';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

it('a pass whose write fails loads nothing over the edit, and a later pass writes it', async () => {
  const f = new FakeFolder();
  const a = device(f, 'a', testLibrary([folder('f', 'F', [pl('p', 'P')])]));
  await a.store.run('start');
  const reads = () => f.calls.filter((c) => c.dev === 'a' && c.cmd === 'libsyncRead').length;
  a.lib.rename('p', 'Unsaved');
  f.fail('libsyncWrite', 'disk full');
  const before = reads();
  await a.store.run('manual');
  expect(a.store.state).toBe('error');
  expect(a.store.message).toBe('저장 실패: disk full');
  expect(reads()).toBe(before);
  expect(names(a.lib)).toEqual(['f:F', 'p:Unsaved']);

  f.fail('libsyncWrite', null);
  await a.store.run('manual');
  expect(a.store.state).toBe('ok');
  expect(writes(f, 'a').at(-1)!.ops).toEqual([{ r: 'p', f: 'name', v: 'Unsaved' }]);
  expect(names(a.lib)).toEqual(['f:F', 'p:Unsaved']);
});

it('an edit undone before the next pass no longer holds the pass back', async () => {
  const f = new FakeFolder();
  const a = device(f, 'a', testLibrary([pl('p', 'P')]));
  await a.store.run('start');
  a.lib.rename('p', 'Unsaved');
  f.fail('libsyncWrite', 'disk full');
  await a.store.run('manual');
  expect(a.store.state).toBe('error');
  a.lib.rename('p', 'P');
  await a.store.run('manual');
  expect(a.store.state).toBe('ok');
});

import { afterEach, describe, expect, it } from 'vitest';
import { settings } from '../shell/settings.svelte';
import { ui } from '../shell/ui.svelte';
import { AutoScroll } from './autoscroll.svelte';
import { readingMenu } from './reading-menu';

describe('reading menu', () => {
  afterEach(() => {
    if (AutoScroll.on) AutoScroll.toggle();
    ui.focusRead = false;
    settings.s.readScale = 1;
  });

  it('offers the size stepper, auto-scroll when asked, and focus reading unless the column is shown', () => {
    const rows: [number, boolean, string[]][] = [
      [1300, true, ['글자 크기', '자동 스크롤']],
      [1300, false, ['글자 크기']],
      [900, true, ['글자 크기', '자동 스크롤', '집중 읽기 — 글만 전체 화면']],
      [400, false, ['글자 크기', '집중 읽기 — 글만 전체 화면']],
    ];
    for (const [width, withAuto, labels] of rows) {
      ui.width = width;
      expect(readingMenu(withAuto).map((m) => m.label), `${width} ${withAuto}`).toEqual(labels);
    }
  });

  it('the entries act on the shared state and show it', () => {
    ui.width = 900;
    settings.s.readScale = 1.25;
    const [size, auto, focus] = readingMenu(true);
    expect(size!.hint).toBe('125%');
    size!.plus!();
    expect(settings.s.readScale).toBe(1.3);
    expect(auto!.on).toBe(false);
    auto!.run!();
    expect(AutoScroll.on).toBe(true);
    expect(readingMenu(true)[1]!.on).toBe(true);
    focus!.run!();
    expect(ui.focusRead).toBe(true);
    expect(readingMenu(true)[2]!.on).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { AutoScrollState, type AutoScrollSettings } from './autoscroll.svelte';
import { autoScrollController, GAVE_UP_ATTR, PENDING_ATTR, type ScrollEnv, type ScrollPane } from './autoscroll-controller';

const FRAME_MS = 16;

/** A clock with animation frames and timers that runs only when told to. */
class FakeClock implements ScrollEnv {
  t = 1000;
  isHidden = false;
  #frames = new Map<number, (t: number) => void>();
  #timers: { id: number; at: number; cb: () => void }[] = [];
  #next = 1;
  #visibility = new Set<() => void>();
  #mutations = new Set<() => void>();

  frame = (cb: (t: number) => void) => {
    const id = this.#next++;
    this.#frames.set(id, cb);
    return id;
  };
  cancelFrame = (id: number) => void this.#frames.delete(id);
  setTimer = (cb: () => void, ms: number) => {
    const id = this.#next++;
    this.#timers.push({ id, at: this.t + ms, cb });
    return id as unknown as ReturnType<typeof setTimeout>;
  };
  clearTimer = (t: ReturnType<typeof setTimeout>) => {
    this.#timers = this.#timers.filter((x) => x.id !== (t as unknown as number));
  };
  now = () => this.t;
  hidden = () => this.isHidden;
  onVisibility = (cb: () => void) => {
    this.#visibility.add(cb);
    return () => this.#visibility.delete(cb);
  };
  observe = (_el: Element, cb: () => void) => {
    this.#mutations.add(cb);
    return () => this.#mutations.delete(cb);
  };

  get pending(): { frames: number; timers: number; listeners: number } {
    return { frames: this.#frames.size, timers: this.#timers.length, listeners: this.#visibility.size + this.#mutations.size };
  }

  setHidden(h: boolean): void {
    this.isHidden = h;
    for (const cb of [...this.#visibility]) cb();
  }
  mutate(): void {
    for (const cb of [...this.#mutations]) cb();
  }

  /** Runs `ms` of time in frames of `every` ms: due timers first, then the frames asked for. */
  run(ms: number, every = FRAME_MS): void {
    const end = this.t + ms;
    while (this.t < end) {
      this.t = Math.min(end, this.t + every);
      for (;;) {
        const due = this.#timers.filter((x) => x.at <= this.t).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        this.#timers = this.#timers.filter((x) => x !== due);
        due.cb();
      }
      // Frames are only painted while the page is shown.
      if (this.isHidden) continue;
      const frames = [...this.#frames.values()];
      this.#frames.clear();
      for (const f of frames) f(this.t);
    }
  }
}

interface Item {
  top: number;
  height: number;
  attrs: Set<string>;
}

/** A pane of `height` px showing `view` px, with whole-pixel scroll positions as the web view keeps them. */
class FakePane implements ScrollPane {
  #top = 0;
  items: Item[] = [];
  listeners = new Map<string, () => void>();
  constructor(
    readonly scrollHeight: number,
    readonly clientHeight = 400,
  ) {}
  get scrollTop(): number {
    return this.#top;
  }
  set scrollTop(v: number) {
    this.#top = Math.round(Math.max(0, Math.min(this.scrollHeight - this.clientHeight, v)));
  }
  getBoundingClientRect() {
    return { top: 0, bottom: this.clientHeight };
  }
  querySelectorAll(selector: string): Element[] {
    expect(selector).toBe(`[${PENDING_ATTR}]:not([${GAVE_UP_ATTR}])`);
    return this.items
      .filter((i) => i.attrs.has(PENDING_ATTR) && !i.attrs.has(GAVE_UP_ATTR))
      .map(
        (i) =>
          ({
            getBoundingClientRect: () => ({ top: i.top - this.#top, bottom: i.top + i.height - this.#top }),
            setAttribute: (name: string) => void i.attrs.add(name),
          }) as unknown as Element,
      );
  }
  addEventListener(type: string, fn: () => void, opts?: AddEventListenerOptions) {
    expect(opts?.passive).toBe(true);
    this.listeners.set(type, fn);
  }
  removeEventListener(type: string) {
    this.listeners.delete(type);
  }
  fire(type: string) {
    this.listeners.get(type)?.();
  }
}

function setup(opts: { height?: number; start?: number; level?: number; loop?: boolean; waitTrans?: boolean } = {}) {
  const prefs: AutoScrollSettings = {
    autoScrollLevel: opts.level ?? 10,
    autoScrollLoop: opts.loop ?? false,
    autoScrollWaitTrans: opts.waitTrans ?? true,
  };
  const state = new AutoScrollState(() => prefs);
  const clock = new FakeClock();
  const pane = new FakePane(opts.height ?? 100_000);
  pane.scrollTop = opts.start ?? 1000;
  const ctl = autoScrollController(pane as unknown as ScrollPane & Element, state, clock);
  return { prefs, state, clock, pane, ctl };
}

describe('auto-scroll controller', () => {
  it('moves 37.5 px a second at level 10, and nothing on the first frame of a start', () => {
    const { state, clock, pane } = setup();
    state.toggle();
    clock.run(FRAME_MS);
    expect(pane.scrollTop).toBe(1000);
    clock.run(2000);
    expect(pane.scrollTop).toBeGreaterThanOrEqual(1074);
    expect(pane.scrollTop).toBeLessThanOrEqual(1076);
    expect(state.atEnd).toBe(false);
  });

  it('resumes after a hidden tab without making up for the hidden time', () => {
    const { state, clock, pane } = setup();
    state.toggle();
    clock.run(1000);
    const before = pane.scrollTop;
    clock.setHidden(true);
    clock.run(10_000);
    expect(pane.scrollTop).toBe(before);
    clock.setHidden(false);
    clock.run(FRAME_MS);
    expect(pane.scrollTop).toBe(before);
    clock.run(FRAME_MS * 3);
    expect(pane.scrollTop - before).toBeLessThanOrEqual(2);
    expect(pane.scrollTop - before).toBeGreaterThanOrEqual(1);
  });

  it('moves at most half a second of distance on a frame that comes late', () => {
    const { state, clock, pane } = setup();
    state.toggle();
    clock.run(FRAME_MS);
    clock.run(5000, 5000);
    expect(pane.scrollTop - 1000).toBe(18);
  });

  it('with loop on: stops at the bottom, waits, jumps to the top, waits there, then scrolls again', () => {
    const { state, clock, pane } = setup({ height: 800, start: 390, loop: true });
    state.toggle();
    clock.run(400);
    expect(pane.scrollTop).toBe(400);
    expect(state.atEnd).toBe(true);
    clock.run(2000);
    expect(pane.scrollTop).toBe(400);
    clock.run(500);
    expect(pane.scrollTop).toBe(0);
    expect(state.atEnd).toBe(false);
    clock.run(2800);
    expect(pane.scrollTop).toBe(0);
    clock.run(1000);
    expect(pane.scrollTop).toBeGreaterThan(20);
    expect(state.on).toBe(true);
  });

  it('without loop it ends at the bottom; a change of content starts it again', () => {
    const { state, clock, pane } = setup({ height: 800, start: 390 });
    state.toggle();
    clock.run(5000);
    expect(state.atEnd).toBe(true);
    expect(clock.pending.frames + clock.pending.timers).toBe(0);
    expect(pane.scrollTop).toBe(400);
    clock.mutate();
    expect(state.atEnd).toBe(false);
    expect(clock.pending.frames).toBe(1);
  });

  it('scrolling up ends at the top and never waits there', () => {
    const { state, clock, pane } = setup({ start: 20 });
    state.toggle();
    state.reverse();
    clock.run(1000);
    expect(pane.scrollTop).toBe(0);
    expect(state.atEnd).toBe(true);
  });

  it('waits 3 s at the very top before moving down', () => {
    const { state, clock, pane } = setup({ start: 0 });
    state.toggle();
    clock.run(2900);
    expect(pane.scrollTop).toBe(0);
    clock.run(600);
    expect(pane.scrollTop).toBeGreaterThan(0);
    expect(pane.scrollTop).toBeLessThan(20);
  });

  it('level 1 keeps scrolling for a minute: slow frames add to the fraction and are not an end', () => {
    const { state, clock, pane } = setup({ level: 1 });
    state.toggle();
    clock.run(60_000);
    expect(state.atEnd).toBe(false);
    expect(clock.pending.frames).toBe(1);
    expect(pane.scrollTop - 1000).toBeGreaterThanOrEqual(223);
    expect(pane.scrollTop - 1000).toBeLessThanOrEqual(226);
  });

  it('level 0 moves nothing and never reaches the end', () => {
    const { state, clock, pane } = setup({ level: 0 });
    state.toggle();
    clock.run(10_000);
    expect(pane.scrollTop).toBe(1000);
    expect(state.atEnd).toBe(false);
  });

  it('waits in front of a pending translation, goes on once it arrives', () => {
    const { state, clock, pane } = setup();
    const item = { top: 1200, height: 80, attrs: new Set([PENDING_ATTR]) };
    pane.items.push(item);
    state.toggle();
    clock.run(5000);
    expect(pane.scrollTop).toBe(1000);
    expect(state.waiting).toBe(true);
    item.attrs.delete(PENDING_ATTR);
    clock.mutate();
    clock.run(1000);
    expect(state.waiting).toBe(false);
    expect(pane.scrollTop).toBeGreaterThan(1030);
  });

  it('passes a translation still pending after 30 s and never waits for it again', () => {
    const { state, clock, pane } = setup();
    const item = { top: 1200, height: 80, attrs: new Set([PENDING_ATTR]) };
    pane.items.push(item);
    state.toggle();
    clock.run(29_500);
    expect(pane.scrollTop).toBe(1000);
    clock.run(2000);
    expect(item.attrs.has(GAVE_UP_ATTR)).toBe(true);
    expect(state.waiting).toBe(false);
    const moved = pane.scrollTop;
    expect(moved).toBeGreaterThan(1000);
    state.togglePause();
    state.togglePause();
    clock.run(1000);
    expect(pane.scrollTop).toBeGreaterThan(moved + 30);
  });

  it('does not wait for items out of view, when going up, or with the wait off', () => {
    for (const [start, up, waitTrans] of [
      [5000, false, true],
      [1000, true, true],
      [1000, false, false],
    ] as const) {
      const { state, clock, pane } = setup({ start, waitTrans });
      pane.items.push({ top: 1200, height: 80, attrs: new Set([PENDING_ATTR]) });
      state.toggle();
      if (up) state.reverse();
      clock.run(1000);
      expect(state.waiting).toBe(false);
      expect(pane.scrollTop).not.toBe(start);
    }
  });

  it('holds while the pane is pressed and until 1.5 s after release or the last wheel turn', () => {
    const { state, clock, pane } = setup();
    state.toggle();
    clock.run(500);
    pane.fire('pointerdown');
    expect(state.held).toBe(true);
    const at = pane.scrollTop;
    clock.run(3000);
    expect(pane.scrollTop).toBe(at);
    pane.fire('pointerup');
    clock.run(1400);
    expect(pane.scrollTop).toBe(at);
    clock.run(600);
    expect(state.held).toBe(false);
    expect(pane.scrollTop).toBeGreaterThan(at);

    const before = pane.scrollTop;
    for (let i = 0; i < 5; i++) {
      pane.fire('wheel');
      clock.run(1000);
    }
    expect(pane.scrollTop).toBe(before);
    clock.run(2000);
    expect(pane.scrollTop).toBeGreaterThan(before);
  });

  it('a switch-off while pressed leaves no hold behind for the next start', () => {
    const { state, clock, pane } = setup();
    state.toggle();
    pane.fire('pointerdown');
    state.stop();
    expect(state.held).toBe(false);
    state.toggle();
    clock.run(1000);
    expect(pane.scrollTop).toBeGreaterThan(1000);
  });

  it('pause, stop and destroy end the loop; destroy leaves nothing running', () => {
    const { state, clock, pane, ctl } = setup();
    state.toggle();
    clock.run(500);
    state.togglePause();
    const at = pane.scrollTop;
    clock.run(1000);
    expect(pane.scrollTop).toBe(at);
    state.togglePause();
    clock.run(1000);
    expect(pane.scrollTop).toBeGreaterThan(at);
    pane.fire('pointerdown');
    pane.fire('pointerup');
    ctl.destroy();
    expect(clock.pending).toEqual({ frames: 0, timers: 0, listeners: 0 });
    expect(pane.listeners.size).toBe(0);
    expect(state.held).toBe(false);
    state.togglePause();
    state.togglePause();
    clock.run(1000);
    expect(clock.pending.frames).toBe(0);
  });
});

describe('auto-scroll state', () => {
  it('keeps the level within 0 to 20 and starts every run downwards, unpaused', () => {
    const prefs: AutoScrollSettings = { autoScrollLevel: 19, autoScrollLoop: false, autoScrollWaitTrans: true };
    const s = new AutoScrollState(() => prefs);
    s.nudge(1);
    s.nudge(1);
    expect([s.level, s.pxPerSec]).toEqual([20, 75]);
    s.nudge(-25);
    expect([s.level, s.pxPerSec]).toEqual([0, 0]);
    s.toggle();
    s.reverse();
    s.togglePause();
    s.atEnd = true;
    s.toggle();
    s.toggle();
    expect([s.on, s.dir, s.paused, s.atEnd]).toEqual([true, 1, false, false]);
    s.toggleLoop();
    s.toggleWaitTrans();
    expect([prefs.autoScrollLoop, prefs.autoScrollWaitTrans]).toEqual([true, false]);
  });
});

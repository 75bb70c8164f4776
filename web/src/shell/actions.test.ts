import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { edgeSpeed, fitClasses, hscrollPan, onLongPress, scrollingAncestor, updateFades } from './actions';

class ClassList {
  set = new Set<string>();
  add(...c: string[]) {
    c.forEach((x) => this.set.add(x));
  }
  remove(...c: string[]) {
    c.forEach((x) => this.set.delete(x));
  }
  toggle(c: string, on: boolean) {
    if (on) this.set.add(c);
    else this.set.delete(c);
    return on;
  }
  contains(c: string) {
    return this.set.has(c);
  }
}

/** Just enough of an element: events, classes and a horizontal scroll box. */
class FakeEl extends EventTarget {
  classList = new ClassList();
  scrollWidth = 100;
  clientWidth = 100;
  #left = 0;
  get scrollLeft() {
    return this.#left;
  }
  set scrollLeft(v: number) {
    this.#left = Math.max(0, Math.min(this.scrollWidth - this.clientWidth, v));
  }
  child: FakeEl | null = null;
  querySelector() {
    return this.child;
  }
  setPointerCapture() {}
}

const ev = (type: string, props: Record<string, unknown> = {}) =>
  Object.assign(new Event(type, { cancelable: true }), { pointerId: 1, button: 0, pointerType: 'mouse', clientX: 0, clientY: 0, ...props });

const asEl = (e: FakeEl) => e as unknown as HTMLElement;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('onLongPress', () => {
  const touch = (type: string, x = 0, y = 0) => ev(type, { pointerType: 'touch', clientX: x, clientY: y });

  it('fires after 500 ms held still, and swallows the click that ends it', () => {
    const el = new FakeEl();
    const h = vi.fn();
    onLongPress(asEl(el), h);
    el.dispatchEvent(touch('pointerdown', 10, 10));
    vi.advanceTimersByTime(499);
    expect(h).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(h).toHaveBeenCalledTimes(1);
    el.dispatchEvent(touch('pointerup'));
    const click = ev('click');
    el.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    // Only the one click after a fired press is taken.
    const next = ev('click');
    el.dispatchEvent(next);
    expect(next.defaultPrevented).toBe(false);
  });

  it('moves, lifts, mouse presses and destroy all keep it from firing', () => {
    const cases: [string, (el: FakeEl) => void][] = [
      ['moved 11 px', (el) => {
        el.dispatchEvent(touch('pointerdown', 0, 0));
        el.dispatchEvent(touch('pointermove', 11, 0));
      }],
      ['lifted early', (el) => {
        el.dispatchEvent(touch('pointerdown'));
        vi.advanceTimersByTime(300);
        el.dispatchEvent(touch('pointerup'));
      }],
      ['cancelled', (el) => {
        el.dispatchEvent(touch('pointerdown'));
        el.dispatchEvent(touch('pointercancel'));
      }],
      ['mouse held', (el) => el.dispatchEvent(ev('pointerdown', { pointerType: 'mouse' }))],
    ];
    for (const [what, act] of cases) {
      const el = new FakeEl();
      const h = vi.fn();
      onLongPress(asEl(el), h);
      act(el);
      vi.advanceTimersByTime(1000);
      expect(h, what).not.toHaveBeenCalled();
      const click = ev('click');
      el.dispatchEvent(click);
      expect(click.defaultPrevented, what).toBe(false);
    }
    // A 10 px wobble is still a hold.
    const el = new FakeEl();
    const h = vi.fn();
    const a = onLongPress(asEl(el), h);
    el.dispatchEvent(touch('pointerdown', 0, 0));
    el.dispatchEvent(touch('pointermove', 6, 8));
    vi.advanceTimersByTime(500);
    expect(h).toHaveBeenCalledTimes(1);
    // update swaps the handler; destroy cancels a running timer.
    const h2 = vi.fn();
    a.update!(h2);
    el.dispatchEvent(touch('pointerdown'));
    a.destroy();
    vi.advanceTimersByTime(600);
    expect(h2).not.toHaveBeenCalled();
  });
});

describe('edge fades', () => {
  it('fades only the sides that hold more content', () => {
    const cases: [number, number, number, string[]][] = [
      [100, 100, 0, []],
      [101, 100, 0, []],
      [300, 100, 0, ['hs-r']],
      [300, 100, 100, ['hs-l', 'hs-r']],
      [300, 100, 200, ['hs-l']],
      [300, 100, 199.5, ['hs-l']],
    ];
    for (const [sw, cw, left, want] of cases) {
      const el = new FakeEl();
      el.scrollWidth = sw;
      el.clientWidth = cw;
      el.scrollLeft = left;
      updateFades(el as unknown as Element);
      expect([...el.classList.set].sort(), `${sw}/${cw}@${left}`).toEqual(want);
    }
  });
});

describe('hscrollPan', () => {
  function row() {
    const el = new FakeEl();
    el.scrollWidth = 1000;
    el.clientWidth = 200;
    el.scrollLeft = 300;
    hscrollPan(asEl(el));
    return el;
  }

  it('a 4 px drag stays a click; a 30 px drag pans and eats the click after it', () => {
    const a = row();
    a.dispatchEvent(ev('pointerdown', { clientX: 100 }));
    a.dispatchEvent(ev('pointermove', { clientX: 104 }));
    a.dispatchEvent(ev('pointerup', { clientX: 104 }));
    expect(a.scrollLeft).toBe(300);
    const c1 = ev('click');
    a.dispatchEvent(c1);
    expect(c1.defaultPrevented).toBe(false);

    const b = row();
    b.dispatchEvent(ev('pointerdown', { clientX: 100 }));
    vi.advanceTimersByTime(200);
    b.dispatchEvent(ev('pointermove', { clientX: 130 }));
    expect(b.classList.contains('panning')).toBe(true);
    expect(b.scrollLeft).toBe(270);
    vi.advanceTimersByTime(200);
    b.dispatchEvent(ev('pointerup', { clientX: 130 }));
    expect(b.classList.contains('panning')).toBe(false);
    const c2 = ev('click');
    b.dispatchEvent(c2);
    expect(c2.defaultPrevented).toBe(true);
    // The swallow flag lapses on its own if no click comes.
    const c = row();
    c.dispatchEvent(ev('pointerdown', { clientX: 100 }));
    c.dispatchEvent(ev('pointermove', { clientX: 140 }));
    vi.advanceTimersByTime(200);
    c.dispatchEvent(ev('pointerup', { clientX: 140 }));
    vi.advanceTimersByTime(1);
    const c3 = ev('click');
    c.dispatchEvent(c3);
    expect(c3.defaultPrevented).toBe(false);
  });

  it('a fast flick glides, slowing by 6 % a frame, and stops at an edge', () => {
    const el = row();
    el.dispatchEvent(ev('pointerdown', { clientX: 300 }));
    vi.advanceTimersByTime(10);
    el.dispatchEvent(ev('pointermove', { clientX: 280 })); // v = 0.7 * -20 / 10 = -1.4 px/ms
    expect(el.scrollLeft).toBe(320);
    el.dispatchEvent(ev('pointerup', { clientX: 280 }));
    vi.advanceTimersByTime(16);
    // First frame: v = -1.4 * 0.94 = -1.316, scroll += 1.316 * 16
    expect(el.scrollLeft).toBeCloseTo(320 + 1.316 * 16, 6);
    vi.advanceTimersByTime(16);
    expect(el.scrollLeft).toBeCloseTo(320 + (1.316 + 1.316 * 0.94) * 16, 6);
    vi.advanceTimersByTime(5000);
    const total = el.scrollLeft;
    // Geometric sum of the glide, well short of the far edge (800).
    expect(total).toBeGreaterThan(600);
    expect(total).toBeLessThan(800);

    const edge = row();
    edge.scrollLeft = 790;
    edge.dispatchEvent(ev('pointerdown', { clientX: 300 }));
    vi.advanceTimersByTime(10);
    edge.dispatchEvent(ev('pointermove', { clientX: 290 }));
    edge.dispatchEvent(ev('pointerup', { clientX: 290 }));
    vi.advanceTimersByTime(5000);
    expect(edge.scrollLeft).toBe(800);
  });

  it('a slow release, a late release, touch and a non-overflowing row do not glide or pan', () => {
    const slow = row();
    slow.dispatchEvent(ev('pointerdown', { clientX: 300 }));
    vi.advanceTimersByTime(200);
    slow.dispatchEvent(ev('pointermove', { clientX: 290 })); // 0.7 * -10 / 200 = -0.035
    slow.dispatchEvent(ev('pointerup', { clientX: 290 }));
    vi.advanceTimersByTime(1000);
    expect(slow.scrollLeft).toBe(310);

    const late = row();
    late.dispatchEvent(ev('pointerdown', { clientX: 300 }));
    vi.advanceTimersByTime(10);
    late.dispatchEvent(ev('pointermove', { clientX: 280 }));
    vi.advanceTimersByTime(100);
    late.dispatchEvent(ev('pointerup', { clientX: 280 }));
    vi.advanceTimersByTime(1000);
    expect(late.scrollLeft).toBe(320);

    const t = row();
    t.dispatchEvent(ev('pointerdown', { clientX: 300, pointerType: 'touch' }));
    t.dispatchEvent(ev('pointermove', { clientX: 200, pointerType: 'touch' }));
    expect(t.scrollLeft).toBe(300);

    const fits = new FakeEl();
    hscrollPan(asEl(fits));
    fits.dispatchEvent(ev('pointerdown', { clientX: 300 }));
    fits.dispatchEvent(ev('pointermove', { clientX: 200 }));
    expect(fits.classList.contains('panning')).toBe(false);
  });

  it('an ordinary wheel scrolls an overflowing row sideways', () => {
    const el = row();
    const w = ev('wheel', { deltaX: 0, deltaY: 40 });
    el.dispatchEvent(w);
    expect(w.defaultPrevented).toBe(true);
    expect(el.scrollLeft).toBe(340);
    const sideways = ev('wheel', { deltaX: 30, deltaY: 10 });
    el.dispatchEvent(sideways);
    expect(sideways.defaultPrevented).toBe(false);
  });
});

describe('fitClasses', () => {
  it('adds tight, compact and short as far as needed', () => {
    // Widths that a bar and its name child show after each class is added.
    const cases: [string, (bar: FakeEl, name: FakeEl) => void, string[]][] = [
      ['fits', () => {}, []],
      ['tight is enough', (bar) => {
        bar.scrollWidth = 250;
        bar.classList.add = (...c) => {
          c.forEach((x) => bar.classList.set.add(x));
          if (c.includes('tight')) bar.scrollWidth = 200;
        };
      }, ['tight']],
      ['name still cut after compact', (bar, name) => {
        bar.scrollWidth = 300;
        name.scrollWidth = 150;
        name.clientWidth = 100;
      }, ['compact', 'short', 'tight']],
      ['compact makes both fit', (bar, name) => {
        bar.scrollWidth = 300;
        bar.classList.add = (...c) => {
          c.forEach((x) => bar.classList.set.add(x));
          if (c.includes('compact')) {
            bar.scrollWidth = 200;
            name.scrollWidth = 100;
          }
        };
        name.scrollWidth = 140;
        name.clientWidth = 100;
      }, ['compact', 'tight']],
    ];
    for (const [what, shape, want] of cases) {
      const bar = new FakeEl();
      bar.clientWidth = 200;
      bar.scrollWidth = 200;
      const name = new FakeEl();
      bar.child = name;
      shape(bar, name);
      fitClasses(asEl(bar), '.b');
      expect([...bar.classList.set].sort(), what).toEqual(want);
    }
  });

  it('with a size observer, reads no layout at mount and fits on its first report, and again on each', () => {
    const reports: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(fn: () => void) {
          reports.push(fn);
        }
        observe() {}
        disconnect() {}
      },
    );
    try {
      const bar = new FakeEl();
      bar.clientWidth = 200;
      let width = 300;
      let reads = 0;
      Object.defineProperty(bar, 'scrollWidth', {
        get: () => {
          reads++;
          return width;
        },
      });
      bar.classList.add = (...c) => {
        c.forEach((x) => bar.classList.set.add(x));
        if (c.includes('tight')) width = 200;
      };
      fitClasses(asEl(bar));
      expect(reads).toBe(0);
      expect(bar.classList.set.size).toBe(0);
      expect(reports).toHaveLength(1);
      reports[0]!();
      expect([...bar.classList.set]).toEqual(['tight']);
      // Room again: the next report takes the class off.
      width = 180;
      reports[0]!();
      expect([...bar.classList.set]).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('edgeSpeed', () => {
  it('rises with the square of the depth into the edge zone, up to 60 px outside', () => {
    // A 400 px list from 100 to 500: zone 56 px.
    const cases: [number, number][] = [
      [300, 0],
      [70, -22],
      [100, -22],
      [40.5, -22],
      [39, 0],
      [128, -6],
      [155, -2],
      [156, 0],
      [472, 6],
      [500, 22],
      [559, 22],
      [560, 0],
    ];
    for (const [y, want] of cases) expect(edgeSpeed(y, 100, 500), `y=${y}`).toBe(want);
    // A short list: the zone is 20 % of its height.
    expect(edgeSpeed(110, 100, 200)).toBe(-6);
    expect(edgeSpeed(100, 100, 100)).toBe(0);
  });
});

describe('scrollingAncestor', () => {
  it('finds the nearest box that scrolls and has more to show, from a text node up to the body', () => {
    const styles = new Map<object, string>();
    const doc = { defaultView: { getComputedStyle: (e: object) => ({ overflowY: styles.get(e) ?? 'visible' }) } } as unknown as Document;
    const el = (parent: unknown, overflowY: string, scrollHeight = 0, clientHeight = 0) => {
      const e = { nodeType: 1, parentNode: parent, ownerDocument: doc, scrollHeight, clientHeight };
      styles.set(e, overflowY);
      return e;
    };
    const body = el(null, 'auto', 900, 100);
    (doc as { body: unknown }).body = body;
    const page = el(body, 'auto', 800, 400);
    const full = el(page, 'scroll', 401, 400); // one pixel over: rounding, nothing to scroll
    const clipped = el(full, 'hidden', 900, 100);
    const text = { nodeType: 3, parentNode: clipped, ownerDocument: doc };
    const at = (n: unknown) => scrollingAncestor(n as Node);
    expect(at(text)).toBe(page);
    expect(at(page)).toBe(page);
    expect(at(el(body, 'visible'))).toBeNull();
    expect(at(null)).toBeNull();
  });
});

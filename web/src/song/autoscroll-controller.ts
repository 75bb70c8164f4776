// Drives one scrolling pane while auto-scroll is on: one animation-frame loop at a time, a
// fractional step so that slow levels still move, waits at the top and in front of lines
// whose translation is still running, and a pause while the user's hand is on the pane.

import { AutoScroll, type AutoScrollState } from './autoscroll.svelte';

/** Longest wait for a pending translation before it is passed for good. */
export const PENDING_GIVE_UP_MS = 30_000;
/** How often a wait for pending translations looks again. */
export const PENDING_RECHECK_MS = 1000;
export const TOP_WAIT_MS = 3000;
const TOP_RESUME_EXTRA_MS = 20;
export const LOOP_WAIT_MS = 2500;
export const HOLD_MS = 1500;
/** A frame that comes late (a busy machine, a debugger) moves at most this much time's worth. */
export const MAX_ELAPSED_S = 0.5;

export const PENDING_ATTR = 'data-tpending';
export const GAVE_UP_ATTR = 'data-tgaveup';

type Timer = ReturnType<typeof setTimeout>;

/** What the controller needs of the browser; tests hand in a clock of their own. */
export interface ScrollEnv {
  frame(cb: (t: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(cb: () => void, ms: number): Timer;
  clearTimer(t: Timer): void;
  now(): number;
  hidden(): boolean;
  /** Calls `cb` on every visibility change; answers the unsubscribe. */
  onVisibility(cb: () => void): () => void;
  /** Calls `cb` on changes of the pane's content; answers the disconnect. */
  observe(el: Element, cb: () => void): () => void;
}

export interface ScrollPane {
  scrollTop: number;
  readonly scrollHeight: number;
  readonly clientHeight: number;
  getBoundingClientRect(): { top: number; bottom: number };
  querySelectorAll(selector: string): Iterable<Element>;
  addEventListener(type: string, fn: () => void, opts?: AddEventListenerOptions): void;
  removeEventListener(type: string, fn: () => void): void;
}

/** Marks a box that keeps a view mounted while it is not shown: data-shown="false" then. */
export const SHOWN_ATTR = 'data-shown';

/**
 * The browser's clock and frames. With the pane given, a pane that is not rendered, or that
 * sits in a box marked as not shown, counts as hidden, and a change of either counts as a
 * visibility change.
 */
export function browserEnv(el?: Element): ScrollEnv {
  const box = el?.parentElement?.closest(`[${SHOWN_ATTR}]`) ?? null;
  return {
    frame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (id) => cancelAnimationFrame(id),
    setTimer: (cb, ms) => setTimeout(cb, ms),
    clearTimer: (t) => clearTimeout(t),
    now: () => performance.now(),
    hidden: () => document.visibilityState === 'hidden' || box?.getAttribute(SHOWN_ATTR) === 'false' || (!!el && el.getClientRects().length === 0),
    onVisibility: (cb) => {
      document.addEventListener('visibilitychange', cb);
      const ro = el && typeof ResizeObserver === 'function' ? new ResizeObserver(cb) : null;
      if (el) ro?.observe(el);
      const mo = box ? new MutationObserver(cb) : null;
      if (box) mo?.observe(box, { attributes: true, attributeFilter: [SHOWN_ATTR] });
      return () => {
        document.removeEventListener('visibilitychange', cb);
        ro?.disconnect();
        mo?.disconnect();
      };
    },
    observe: (el, cb) => {
      const mo = new MutationObserver(cb);
      mo.observe(el, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: [PENDING_ATTR] });
      return () => mo.disconnect();
    },
  };
}

/** Marked items whose box reaches into the pane's visible height. */
function pendingInView(pane: ScrollPane): Element[] {
  const box = pane.getBoundingClientRect();
  const out: Element[] = [];
  for (const el of pane.querySelectorAll(`[${PENDING_ATTR}]:not([${GAVE_UP_ATTR}])`)) {
    const r = el.getBoundingClientRect();
    if (r.bottom > box.top && r.top < box.bottom) out.push(el);
  }
  return out;
}

export function autoScrollController(
  pane: ScrollPane & Element,
  state: AutoScrollState = AutoScroll,
  env: ScrollEnv = browserEnv(pane),
): { destroy(): void } {
  let frameId = 0;
  let last: number | null = null;
  let acc = 0;
  let topDeadline: number | null = null;
  let waitSince: number | null = null;
  let waitTimer: Timer | null = null;
  let topTimer: Timer | null = null;
  let loopTimer: Timer | null = null;
  let holdTimer: Timer | null = null;
  let dead = false;

  const active = () => state.on && !state.paused && !state.held && !env.hidden();

  const clear = (t: Timer | null): null => {
    if (t !== null) env.clearTimer(t);
    return null;
  };

  function restart(): void {
    if (dead || frameId !== 0 || !active()) return;
    last = null;
    state.atEnd = false;
    loopTimer = clear(loopTimer);
    frameId = env.frame(step);
  }

  function halt(): void {
    state.waiting = false;
    topDeadline = null;
    if (frameId !== 0) env.cancelFrame(frameId);
    frameId = 0;
  }

  function changed(): void {
    // A hold that outlives the switch-off would keep the next start from moving at all.
    if (!state.on && (state.held || holdTimer !== null)) {
      holdTimer = clear(holdTimer);
      state.setHeld(false);
    }
    if (active()) restart();
    else halt();
  }

  function step(t: number): void {
    frameId = 0;
    if (dead || !active()) return;
    const now = env.now();

    if (state.waitTrans && state.dir === 1) {
      const pending = pendingInView(pane);
      if (pending.length > 0) {
        waitSince ??= now;
        if (now - waitSince > PENDING_GIVE_UP_MS) {
          for (const el of pending) el.setAttribute(GAVE_UP_ATTR, '');
          waitSince = null;
          state.waiting = false;
        } else {
          state.waiting = true;
          last = null;
          waitTimer ??= env.setTimer(() => {
            waitTimer = null;
            restart();
          }, PENDING_RECHECK_MS);
          return;
        }
      } else {
        state.waiting = false;
        waitSince = null;
      }
    } else {
      // Waiting only ever applies going down with the wait on; a switch of either ends it.
      state.waiting = false;
      waitSince = null;
    }

    const top = pane.scrollTop;
    if (top > 0) topDeadline = null;
    else if (state.dir === 1) {
      topDeadline ??= now + TOP_WAIT_MS;
      if (now < topDeadline) {
        last = null;
        topTimer ??= env.setTimer(() => {
          topTimer = null;
          restart();
        }, topDeadline - now + TOP_RESUME_EXTRA_MS);
        return;
      }
    }

    const elapsed = last === null ? 0 : Math.min(MAX_ELAPSED_S, Math.max(0, t - last) / 1000);
    last = t;
    acc += state.pxPerSec * elapsed;
    if (acc >= 1) {
      const whole = Math.floor(acc);
      acc -= whole;
      pane.scrollTop = top + whole * state.dir;
      // Only a frame that asked for a whole pixel and got nothing is at the end: frames that
      // only add to the fraction, and the first frame of every start, move nothing by design.
      if (pane.scrollTop === top) {
        state.atEnd = true;
        if (state.loop && loopTimer === null) {
          loopTimer = env.setTimer(() => {
            loopTimer = null;
            if (!state.on || !state.atEnd) return;
            pane.scrollTop = state.dir === 1 ? 0 : pane.scrollHeight;
            state.atEnd = false;
            restart();
          }, LOOP_WAIT_MS);
        }
        return;
      }
    }
    frameId = env.frame(step);
  }

  function press(): void {
    if (!state.on) return;
    holdTimer = clear(holdTimer);
    state.setHeld(true);
  }
  function release(): void {
    if (!state.on) return;
    holdTimer = clear(holdTimer);
    holdTimer = env.setTimer(() => {
      holdTimer = null;
      state.setHeld(false);
      restart();
    }, HOLD_MS);
  }
  function wheel(): void {
    press();
    release();
  }

  const passive: AddEventListenerOptions = { passive: true };
  const inputs: [string, () => void][] = [
    ['pointerdown', press],
    ['touchstart', press],
    ['pointerup', release],
    ['pointercancel', release],
    ['touchend', release],
    ['wheel', wheel],
  ];
  for (const [type, fn] of inputs) pane.addEventListener(type, fn, passive);
  const unlisten = state.listen(changed);
  const unvisible = env.onVisibility(changed);
  const unobserve = env.observe(pane, restart);

  state.atEnd = false;
  restart();

  return {
    destroy() {
      if (dead) return;
      dead = true;
      for (const [type, fn] of inputs) pane.removeEventListener(type, fn);
      unlisten();
      unvisible();
      unobserve();
      if (frameId !== 0) env.cancelFrame(frameId);
      frameId = 0;
      waitTimer = clear(waitTimer);
      topTimer = clear(topTimer);
      loopTimer = clear(loopTimer);
      holdTimer = clear(holdTimer);
      state.waiting = false;
      state.setHeld(false);
    },
  };
}

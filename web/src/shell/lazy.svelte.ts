// Views that the first screen does not show are split off the page's main script: the
// stand-in given to the shell fetches the view's code when it is first drawn, once. Once the
// code is here the stand-in draws the view in the same pass, so a second showing never blinks.

import type { Component } from 'svelte';
import Lazy from './Lazy.svelte';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = Component<any>;

/** Code fetched once, on the first ask; a failed fetch is tried again on the next ask. */
export class LazyCode<T> {
  value = $state.raw<T | null>(null);
  #pending: Promise<T> | null = null;
  readonly #fetch: () => Promise<T>;

  constructor(fetch: () => Promise<T>) {
    this.#fetch = fetch;
  }

  load(): Promise<T> {
    this.#pending ??= this.#fetch().then(
      (v) => (this.value = v),
      (e: unknown) => {
        this.#pending = null;
        throw e;
      },
    );
    return this.#pending;
  }
}

const codes = new WeakMap<object, LazyCode<AnyComponent>>();

export function lazyView(load: () => Promise<{ default: AnyComponent }>): AnyComponent {
  const code = new LazyCode(() => load().then((m) => m.default));
  const view = ((internals: never, props: Record<string, unknown>) => Lazy(internals, { code, props })) as unknown as AnyComponent;
  codes.set(view, code);
  return view;
}

/** Fetches a view's code ahead of its first drawing; a view that is not split off is ready. */
export function preloadView(view: AnyComponent | undefined): Promise<unknown> {
  return (view && codes.get(view)?.load()) ?? Promise.resolve();
}

/** Whether the view can be drawn at once (reactive). */
export function viewReady(view: AnyComponent | undefined): boolean {
  if (!view) return false;
  const code = codes.get(view);
  return !code || code.value !== null;
}

/** A module holding several split-off views, fetched once for all of them. */
export function lazyModule<M extends Record<string, unknown>>(
  load: () => Promise<M>,
): { load(): Promise<M>; view(name: keyof M & string): AnyComponent } {
  const code = new LazyCode(load);
  return {
    load: () => code.load(),
    view: (name) => lazyView(() => code.load().then((m) => ({ default: m[name] as AnyComponent }))),
  };
}

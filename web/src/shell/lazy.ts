// Views that the first screen does not show are split off the page's main script: the
// stand-in given to the shell fetches the view's code when it is first drawn, once.

import type { Component } from 'svelte';
import Lazy from './Lazy.svelte';

export function lazyView(load: () => Promise<{ default: Component<any> }>): Component {
  let loaded: Promise<Component> | null = null;
  const once = () => (loaded ??= load().then((m) => m.default));
  return ((internals: never) => Lazy(internals, { load: once })) as unknown as Component;
}

// State that the settings page lends its rows: which folds are open (all closed on each showing).

import { getContext, setContext } from 'svelte';

const FOLDS = Symbol('qlr-folds');

export class Folds {
  open = $state<Record<string, boolean>>({});
  isOpen(id: string): boolean {
    return this.open[id] === true;
  }
  toggle(id: string): void {
    this.open = { ...this.open, [id]: !this.open[id] };
  }
}

export function provideFolds(): Folds {
  return setContext(FOLDS, new Folds());
}

export function useFolds(): Folds {
  return getContext<Folds | undefined>(FOLDS) ?? new Folds();
}

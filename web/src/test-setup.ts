// Runs before every page test file: the vi waits take the suite's wait limit as their default.

import { inject, vi } from 'vitest';

declare module 'vitest' {
  export interface ProvidedContext {
    waitLimitMs: number;
  }
}

type WaitOptions = number | { timeout?: number; interval?: number } | undefined;

const PATIENT = Symbol.for('quillora.patientWaits');
const limit = inject('waitLimitMs');
// A wait that names its own limit keeps it, so a check meant to give up early still does.
const patient = (o: WaitOptions) => (typeof o === 'number' ? { timeout: o } : { ...o, timeout: o?.timeout ?? limit });

const waits = vi as typeof vi & { [PATIENT]?: true };
if (!waits[PATIENT]) {
  const { waitFor, waitUntil } = vi;
  vi.waitFor = ((callback, options) => waitFor(callback, patient(options))) as typeof vi.waitFor;
  vi.waitUntil = ((callback, options) => waitUntil(callback, patient(options))) as typeof vi.waitUntil;
  waits[PATIENT] = true;
}

// The real captures of the video site, beside the repository (../shared/fixtures/youtube), for
// the song tests. Without them the checks that read them are skipped on a person's machine;
// under CI (CI set, and not "0" or "false") they run and fail, for a check nobody ran must never
// pass there.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const CAPTURES = fileURLToPath(new URL('../../../../shared/fixtures/youtube', import.meta.url));
export const capturesPresent = existsSync(CAPTURES);
export const underCi = !['', '0', 'false'].includes(process.env.CI ?? '');
/** For `describe.skipIf`: skip only where the captures are missing and this is not CI. */
export const noCaptures = !capturesPresent && !underCi;

// What the sync end-to-end scripts share: a HOME for each device on one sync folder, the names a
// library shows or holds, and screenshots of one program's window cropped from the display.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { dataDirOf, sleep } from './webdriver.mjs';

/** A HOME under `top` whose data folder holds `library` and syncs through `shared`. */
export function syncHome(top, name, library, shared) {
  const home = join(top, name);
  const data = dataDirOf(home);
  writeFileSync(join(data, 'library.jsonl'), library);
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ cindralRoot: shared }));
  return { home, libFile: join(data, 'library.jsonl') };
}

/** A script for the page: the names of the rows and tiles shown, sorted, joined by "|". */
export const shownNames = `[...document.querySelectorAll('.lib .row .nm, .lib .tile .nm')].map((e) => e.textContent).sort().join('|')`;

/** The sorted names of a library file's lines (the header left out). */
export const namesOf = (text) =>
  text
    .trim()
    .split('\n')
    .slice(1)
    .map((l) => JSON.parse(l).name)
    .sort();

export const filesUnder = (dir) => (existsSync(dir) ? readdirSync(dir, { recursive: true }) : []);

/** The window at each [name, width, height], cropped from the display into `dir`; `prepare` runs at each size before the shot. */
export async function windowShots(s, dir, sizes, prefix, prepare) {
  mkdirSync(dir, { recursive: true });
  for (const [name, width, height] of sizes) {
    await s.cmd('POST', '/window/rect', { width, height });
    await sleep(800);
    if (prepare) {
      await prepare();
      await sleep(200);
    }
    const r = await s.cmd('GET', '/window/rect');
    execFileSync('import', ['-display', process.env.DISPLAY, '-window', 'root', '-crop', `${r.width}x${r.height}+${r.x}+${r.y}`, '+repage', join(dir, `${prefix}-${name}.png`)]);
  }
}

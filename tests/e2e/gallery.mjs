// Screenshots of the design gallery (every icon, every palette, the shared classes) in the
// real program, in the dark and the light theme, for a person to look at.
// Usage: DISPLAY=:61 node tests/e2e/gallery.mjs PATH-TO-BINARY OUT-DIR
import { mkdirSync, writeFileSync } from 'node:fs';
import { startProgram } from './webdriver.mjs';

const [binary, out = 'gallery-shots'] = process.argv.slice(2);
if (!binary) {
  console.error('usage: gallery.mjs BINARY [OUT-DIR]');
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { session: s } = await startProgram(binary);
try {
  await s.waitFor(`return !!document.querySelector('#app')`);
  await s.eval(`location.hash = '#qlr-gallery'; location.reload();`);
  await sleep(500);
  await s.waitFor(`return document.querySelectorAll('[data-icon]').length === 71`);
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  for (const theme of ['dark', 'light']) {
    await s.eval(`document.documentElement.setAttribute('data-theme', arguments[0]);
      document.querySelector('.gallery').scrollTop = 0;`, theme);
    await sleep(400);
    writeFileSync(`${out}/gallery-${theme}-top.png`, await s.screenshot());
    await s.eval(`const g = document.querySelector('.gallery');
      g.scrollTop = document.querySelector('.palettes').offsetTop - 20;`);
    await sleep(300);
    writeFileSync(`${out}/gallery-${theme}-palettes.png`, await s.screenshot());
  }
  console.log(`gallery: screenshots in ${out}`);
} finally {
  await s.close();
}

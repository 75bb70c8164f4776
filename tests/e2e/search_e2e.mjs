// The search page inside the real program against a loopback fake of the video site (the test
// build's endpoints override): a query shows playlists and videos merged, and saving a result
// puts it into the library file.
// Usage: node tests/e2e/search_e2e.mjs PATH-TO-BINARY [SCREENSHOT-DIR]
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Cases, cannotRun, sharedFixtures, sleep, startProgram, waitForValue } from './webdriver.mjs';

const binary = process.argv[2];
const shots = process.argv[3];
if (!binary) {
  console.error('usage: search_e2e.mjs BINARY [SCREENSHOT-DIR]');
  process.exit(2);
}
const captures = sharedFixtures('youtube');
if (!captures) cannotRun('the video site captures (../shared/fixtures/youtube) are not here');

// The results page for videos, and the playlist-filtered one built from the API capture.
const videoPage = readFileSync(join(captures, 'search-page-1.html'));
const playlistPage = `<html><body><script>var ytInitialData = ${readFileSync(join(captures, 'search-playlists-first-1.json'), 'utf8')};</script></body></html>`;
const asked = [];
const fake = http.createServer((req, res) => {
  const u = new URL(req.url, 'http://x');
  asked.push(`${req.method} ${u.pathname}${u.searchParams.get('sp') ? ' sp' : ''}`);
  if (u.pathname === '/results') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(u.searchParams.get('sp') ? playlistPage : videoPage);
    return;
  }
  res.writeHead(404);
  res.end();
});
await new Promise((r) => fake.listen(0, '127.0.0.1', r));
const work = mkdtempSync(join(tmpdir(), 'qlr-search-e2e-'));
const endpoints = join(work, 'endpoints.json');
writeFileSync(endpoints, JSON.stringify({ youtube: `http://127.0.0.1:${fake.address().port}` }));

const cases = new Cases();
let mounted = true;
const { session: s, home } = await startProgram(binary, { env: { QUILLORA_ENDPOINTS: endpoints } });
const libFile = join(home, '.local/share/com.harrowmint.quillora/library.jsonl');
try {
  await s.cmd('POST', '/window/rect', { width: 1000, height: 800 });
  await s.waitFor(`return !!document.querySelector('.pages button[title="찾기"]')`);
  await s.eval(`document.querySelector('.pages button[title="찾기"]').click()`);
  await sleep(500);
  mounted = await s.eval(`return !!document.querySelector('.search .box input')`);
  if (!mounted) throw null;
  await cases.run('a query shows playlists and videos merged', async () => {
    await s.eval(`const i = document.querySelector('.search .box input');
      i.value = 'queen'; i.dispatchEvent(new Event('input', { bubbles: true }));
      i.form.requestSubmit();`);
    const kinds = await s.waitFor(`const rows = [...document.querySelectorAll('.search .row')];
      if (rows.length < 4) return null;
      return rows.map((r) => r.querySelector('.kb').classList.contains('pl') ? 'p' : 'v').join('');`);
    if (!kinds.includes('p') || !kinds.includes('v') || !kinds.startsWith('pv')) throw new Error(`rows are not merged: ${kinds}`);
    if (!asked.includes('GET /results sp') || !asked.includes('GET /results')) throw new Error(`asked: ${asked.join(', ')}`);
  });

  if (shots) {
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, 'search.png'), await s.screenshot());
  }

  await cases.run('saving a result adds it to the library file', async () => {
    const before = readFileSync(libFile, 'utf8');
    const title = await s.eval(`const r = document.querySelector('.search .row');
      r.querySelector('.save').click(); return r.querySelector('.title').lastChild.textContent;`);
    await s.waitFor(`return document.querySelector('.search .row .save')?.textContent.trim() === '저장됨'`);
    const text = await waitForValue('the library file to change', () => readFileSync(libFile, 'utf8'), (t) => t !== before, { show: () => 'as before' });
    const names = text.trim().split('\n').slice(1).map((l) => JSON.parse(l).name);
    if (!names.includes(title)) throw new Error(`"${title}" is not in the library file: ${names.join(' | ')}`);
  });

  // Handed over as a host does; the sheet is the whole window only in the compact layout,
  // wider it is a dialog of the folder picker's width in the middle.
  await cases.run('a link handed over opens its sheet at the width of the layout', async () => {
    for (const width of [400, 900, 1320]) {
      await s.cmd('POST', '/window/rect', { width, height: 800 });
      await s.waitFor(`return innerWidth === ${width}`);
      await s.eval(`window.QlrIntents = { take: () => JSON.stringify([{ value: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' }]) };
        window.__qlrIntentsReady();`);
      // Measured once it has come in: boxes taken while it slides or fades in are off.
      const box = await s.waitFor(`const el = document.querySelector('.box.sheet[aria-label="받은 링크"]');
        const b = el && el.getAnimations().length === 0 ? el.getBoundingClientRect() : null;
        return b && b.width ? { left: b.left, width: b.width, right: innerWidth - b.right } : null;`);
      const want = width === 400 ? width : Math.min(440, width - 32);
      if (Math.abs(box.width - want) > 1 || Math.abs(box.left - box.right) > 1)
        throw new Error(`at ${width} px the sheet is ${box.width} px wide from ${box.left} px, want ${want} px in the middle`);
      if (shots) writeFileSync(join(shots, `search-link-sheet-${width}.png`), await s.screenshot());
      await s.eval(`document.querySelector('.scrim').click()`);
      await s.waitFor(`return !document.querySelector('.box.sheet')`);
    }
  });
} catch (e) {
  if (e !== null) cases.fail('the program could not be driven', e);
} finally {
  await s.close();
  fake.close();
  rmSync(work, { recursive: true, force: true });
}
if (!mounted) cannotRun('this build does not mount the search page');
cases.finish();

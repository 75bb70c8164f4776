// album_art through the real program: the image bytes, NUL bytes and all, must reach the
// page's bridge exactly as the (fake) artwork host served them, and no cover must arrive
// as an empty byte answer, not as an error.
// Usage: node tests/lyrics/album_art_e2e.mjs PATH-TO-BINARY   (needs a display)
import http from 'node:http';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram } from '../e2e/webdriver.mjs';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: album_art_e2e.mjs BINARY');
  process.exit(2);
}

// Every byte value, NULs at the start, middle and end, and a run of them.
const image = Buffer.concat([
  Buffer.from([0x00, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00]),
  Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  Buffer.from([0xff, 0xfe, 0x00, 0xd8, 0xdc, 0x00]),
]);

const seen = [];
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  seen.push(url.pathname);
  if (url.pathname === '/search') {
    const term = url.searchParams.get('term');
    const results = term === 'Artist Song'
      ? [{ artistName: 'Artist', collectionName: 'Song', trackName: 'Song', artworkUrl100: `${base}/art/100x100bb.jpg` }]
      : [];
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ resultCount: results.length, results }));
  } else if (url.pathname === '/art/1000x1000bb.jpg') {
    res.writeHead(200, { 'content-type': 'image/jpeg' });
    res.end(image);
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${server.address().port}`;
const dir = mkdtempSync(join(tmpdir(), 'qlr-art-e2e-'));
const endpoints = join(dir, 'endpoints.json');
writeFileSync(endpoints, JSON.stringify({ itunes: base, deezer: base, musicbrainz: base, coverartarchive: base }));

const invokeBytes = `const [cmd, args, done] = arguments;
  window.__QLR__.invoke(cmd, args).then(
    (v) => done(v instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(v)) } : { other: String(v) }),
    (e) => done({ err: String(e) }));`;

let failed = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'not ok'} - ${what}`);
  if (!ok) failed++;
};

const { session } = await startProgram(binary, { env: { QUILLORA_ENDPOINTS: endpoints } });
try {
  await session.waitFor(`return !!window.__QLR__`);
  const got = await session.run(invokeBytes, 'album_art', { artist: 'Artist', title: 'Song', size: 1000, order: ['itunes'] });
  check(Array.isArray(got.bytes) && Buffer.from(got.bytes).equals(image),
    `the cover's ${image.length} bytes arrive unchanged (got ${JSON.stringify(got).slice(0, 120)})`);
  const none = await session.run(invokeBytes, 'album_art', { artist: 'Nobody', title: 'Nothing', size: 1000, order: [] });
  check(Array.isArray(none.bytes) && none.bytes.length === 0, `no cover is an empty byte answer (got ${JSON.stringify(none)})`);
  check(seen.includes('/art/1000x1000bb.jpg'), 'the resized artwork was asked for');
} finally {
  await session.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);

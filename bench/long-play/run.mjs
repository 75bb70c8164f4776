// Memory over a long play in the real program: a queue of many tracks, each a song of its own,
// played through the stub player and skipped once it plays, while every service answers from a
// loopback fake (a synced lyric for every track, a thumbnail for every video, misses elsewhere).
// The UI and web processes' RSS, PSS and private memory, the page's element count and the data
// folder's size are sampled at the start and after each checkpoint. A test build also reports
// JavaScriptCore's heap and the web process's malloc arena (the page extension's memory hook).
// One sample as found is mostly a matter of when the collector last ran, so GC=1 also takes
// each checkpoint's figures after forced collections, and reports growth on those.
// SMAPS=1 (with GC=1) groups both processes' mappings at each checkpoint and lists those that grew.
// DIAG=1 is GC=1 and also says what a malloc trim gave back, which object types grew since the
// last checkpoint, and what the page still has registered (listeners, timers, observers, object
// URLs); MAPS=1 adds where the Maps still alive were made (a stack text for every Map, which
// slows the page and keeps memory of its own, so its figures are not the program's).
// Usage: node bench/long-play/run.mjs BUILD-DIR   (needs a display). TRACKS=2000, DWELL_MS=150;
// THUMB=480x360 serves every thumbnail as a picture of that size (noise, so it stays that large
// on the wire too) in place of one pixel, to see what WebKit's image cache keeps.
// A test build also reads QUILLORA_CACHE_MODEL=viewer|document|browser (WebKit's cache model)
// and the web process's memory-pressure settings from the environment, to measure what each
// bounds and costs: QUILLORA_MEMORY_PRESSURE=webkit (WebKit's own, as if none were set), or any
// of QUILLORA_MEMORY_LIMIT_MB, QUILLORA_MEMORY_CONSERVATIVE, QUILLORA_MEMORY_STRICT (fractions of
// the limit) and QUILLORA_MEMORY_POLL_S in place of the program's.
// Each batch of tracks also counts both processes' CPU time (user and system) and, per track, the
// time from the click to the new title playing and to its lyrics shown; IDLE_S=60 lets the last
// track play on that long and reports CPU per second of a steady play.
import { readdirSync, readFileSync, rmSync, statSync, writeFileSync, mkdtempSync } from 'node:fs';
import http from 'node:http';
import { crc32, deflateSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { childMap, memoryOf, loadAverage } from '../processes.mjs';
import { dataDirOf, inPlayerFrame, serveStubIframeApi, sleep, startProgram, startStubPlayer, writeQueue } from '../../tests/e2e/webdriver.mjs';

const build = resolve(process.argv[2] ?? 'build-test');
const program = join(build, 'src/quillora');
const total = Number(process.env.TRACKS ?? 2000);
const dwell = Number(process.env.DWELL_MS ?? 150);
const diag = process.env.DIAG === '1';
const settle = diag || process.env.GC === '1';
const smaps = settle && process.env.SMAPS === '1';
const checkpoints = [200, 500, 1000, 2000].filter((n) => n <= total);
if (checkpoints.at(-1) !== total) checkpoints.push(total);

// Every service the song panels ask: a synced lyric for each track from the lyrics service,
// nothing anywhere else (no video facts either, so each track stays the song its title names).
const served = new Map();
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
function noisePng(w, h) {
  const chunk = (type, body) => {
    const len = Buffer.alloc(4), crc = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), body])) >>> 0);
    return Buffer.concat([len, Buffer.from(type), body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((w * 3 + 1) * h);
  for (let i = 0, x = 12345; i < rows.length; i++) rows[i] = i % (w * 3 + 1) === 0 ? 0 : (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', head), chunk('IDAT', deflateSync(rows, { level: 1 })), chunk('IEND', Buffer.alloc(0))]);
}
const [thumbW, thumbH] = (process.env.THUMB ?? '').split('x').map(Number);
const THUMB = thumbW > 0 && thumbH > 0 ? noisePng(thumbW, thumbH) : PIXEL;
const fake = http.createServer((req, res) => {
  const path = req.url.split('?')[0];
  const kind = path.split('/').slice(0, 2).join('/');
  served.set(kind, (served.get(kind) ?? 0) + 1);
  const q = new URL(req.url, 'http://x').searchParams;
  if (path === '/api/get' || path === '/api/search') {
    const title = q.get('track_name') ?? q.get('q') ?? 'song';
    // ONE_LYRIC=1 gives every track the same lines, PLAIN_LYRIC=1 no timed lines (so no karaoke),
    // to tell what WebKit keeps per text shown.
    const sung = process.env.ONE_LYRIC === '1' ? 'song' : title;
    const lines = Array.from({ length: 40 }, (_, i) => `[00:${String(i).padStart(2, '0')}.00] ${sung} line ${i} 가사 줄`).join('\n');
    const one = { id: served.get(kind), trackName: title, artistName: q.get('artist_name') ?? 'Artist', albumName: 'Album',
      duration: 4, instrumental: false, plainLyrics: lines.replace(/^\[[^\]]*\] /gm, ''), syncedLyrics: process.env.PLAIN_LYRIC === '1' ? null : lines };
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(path === '/api/get' ? one : [one]));
    return;
  }
  if (path.startsWith('/thumb/')) {
    res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'max-age=3600' });
    res.end(THUMB);
    return;
  }
  res.writeHead(404, { 'content-type': 'text/plain' });
  res.end('');
});
await new Promise((r) => fake.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${fake.address().port}`;
const work = mkdtempSync(join(tmpdir(), 'qlr-longplay-'));
const services = ['youtube', 'lrclib', 'netease', 'freelyrics', 'chartlyrics', 'genius', 'genius-api', 'itunes', 'deezer', 'musicbrainz',
  'coverartarchive', 'discogs', 'wikipedia-en', 'wikipedia-ko', 'namu', 'songtell', 'songfacts', 'google-web', 'mymemory', 'lingva'];
const endpoints = join(work, 'endpoints.json');
writeFileSync(endpoints, JSON.stringify(Object.fromEntries(services.map((k) => [k, base]))));

const stub = await serveStubIframeApi();
const home = mkdtempSync(join(tmpdir(), 'qlr-longplay-home-'));
const data = dataDirOf(home);
const videoId = (i) => `lp${String(i).padStart(9, '0')}`;
// Each track's thumbnail is its own picture, which the bar shows, as a real queue's are;
// ONE_THUMB=1 gives every track the same one, to tell what WebKit keeps per picture.
const oneThumb = process.env.ONE_THUMB === '1';
writeQueue(data, Array.from({ length: total + 1 }, (_, i) => ({ videoId: videoId(i), title: `Artist ${i % 97} - Song number ${i}`, channel: `Artist ${i % 97}`,
  thumb: `${base}/thumb/${oneThumb ? 'one' : videoId(i)}.png` })));

/** The program's own process and its web process, found under the driver. */
function processes(driverPid) {
  const map = childMap();
  const out = {};
  const walk = (p) => {
    let comm = '';
    try { comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim(); } catch { return; }
    if (comm === 'quillora') out.ui = p;
    if (comm === 'WebKitWebProces') out.web = p;
    for (const k of map.get(p) ?? []) walk(k);
  };
  walk(driverPid);
  return out;
}
// A process's mappings grouped by what they are (a file by its name, a named or anonymous
// region by its kind and size), each with its resident and private kB.
function mappingsOf(pid) {
  const groups = new Map();
  let text = '';
  try { text = readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { return groups; }
  let cur = null;
  for (const line of text.split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1048576;
      const perms = head[3], name = head[4].replace(/ \(deleted\)$/, '');
      let key;
      if (!name) key = `anon ${perms.includes('x') ? 'rwx' : size >= 256 ? '>=256M' : size >= 16 ? '16-256M' : size >= 1 ? '1-16M' : '<1M'}`;
      else if (name.startsWith('/memfd:')) key = name.slice(1);
      else if (name.startsWith('/')) key = name.split('/').pop();
      else key = name;
      if (!groups.has(key)) groups.set(key, { rss: 0, priv: 0 });
      cur = groups.get(key);
      continue;
    }
    const f = /^(Rss|Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (f && cur) f[1] === 'Rss' ? (cur.rss += Number(f[2])) : (cur.priv += Number(f[2]));
  }
  return groups;
}
// A process's CPU time so far (user and system) in ms; its clock ticks are 100 a second here.
const cpuOf = (pid) => {
  try {
    const t = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = t.slice(t.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) * 10;
  } catch { return NaN; }
};
const quantile = (xs, q) => { const v = [...xs].sort((a, b) => a - b); return v.length ? v[Math.min(v.length - 1, Math.floor(q * v.length))] : NaN; };
const timesOf = (xs, p99 = false) =>
  xs.length ? `median ${quantile(xs, 0.5).toFixed(0)} p90 ${quantile(xs, 0.9).toFixed(0)}${p99 ? ` p99 ${quantile(xs, 0.99).toFixed(0)}` : ''} ms` : 'not timed';
const dirSize = (dir) => readdirSync(dir).reduce((n, f) => { try { return n + statSync(join(dir, f)).size; } catch { return n; } }, 0);
const mib = (kb) => (kb / 1024).toFixed(1);

// Skips `count` tracks: each once the bar shows it playing (its title) and the lyrics pane shows
// its lyrics, after `dwell` ms more. Answers how long each click took to the new title playing
// and to its lyrics on screen (checked on every change to the page, not on a timer's tick).
const skipScript = `const [count, dwell, oneLyric, done] = arguments;
  const title = () => document.querySelector('.bar .now .t')?.textContent ?? '';
  const playing = () => document.querySelector('.bar button.play')?.getAttribute('aria-label') === '일시정지';
  const lyricsOf = (t) => {
    const first = document.querySelector('[data-lyrics-state="shown"] .ln .o')?.textContent ?? '';
    return oneLyric ? first.startsWith('song line 0') : !!t && first.startsWith(t.split(' - ').pop() + ' line 0');
  };
  const wait = (pred, what) => new Promise((ok, fail) => {
    if (pred()) return ok();
    const obs = new MutationObserver(() => { if (pred()) { obs.disconnect(); clearTimeout(timer); ok(); } });
    const timer = setTimeout(() => { obs.disconnect(); fail(new Error('timed out: ' + what + ' at ' + title())); }, 60000);
    obs.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  (async () => {
    const change = [], lyric = [];
    for (let i = 0; i < count; i++) {
      const before = title();
      const t0 = performance.now();
      document.querySelector('.bar button[aria-label="다음 곡"]').click();
      await wait(() => title() !== before && playing(), 'next track playing');
      change.push(performance.now() - t0);
      // With one text for every track the pane may keep showing it, so there is no change to time.
      if (!oneLyric) {
        await wait(() => lyricsOf(title()), 'lyrics shown');
        lyric.push(performance.now() - t0);
      }
      await new Promise((r) => setTimeout(r, dwell));
    }
    done({ title: title(), change, lyric });
  })().catch((e) => done({ error: String(e) }));`;

// DIAG: counts what the page registers after the start and has not taken back: listeners by
// event type and target, timers, observers, object URLs.
const probeScript = `
  const live = new Map();
  const key = (t, type) => type + '@' + (t === window ? 'window' : t === document ? 'document' : t?.nodeName ?? t?.constructor?.name ?? '?');
  const add = EventTarget.prototype.addEventListener, remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, opts) {
    const k = key(this, type);
    live.set(k, (live.get(k) ?? 0) + 1);
    if (opts && typeof opts === 'object' && opts.signal) opts.signal.addEventListener('abort', () => live.set(k, live.get(k) - 1), { once: true });
    return add.call(this, type, fn, opts);
  };
  EventTarget.prototype.removeEventListener = function (type, fn, opts) {
    const k = key(this, type);
    live.set(k, (live.get(k) ?? 0) - 1);
    return remove.call(this, type, fn, opts);
  };
  let intervals = 0;
  const si = window.setInterval, ci = window.clearInterval;
  const ids = new Set();
  window.setInterval = (...a) => { const id = si(...a); ids.add(id); intervals++; return id; };
  window.clearInterval = (id) => { if (ids.delete(id)) intervals--; return ci(id); };
  let observers = 0, urls = 0;
  for (const name of ['ResizeObserver', 'MutationObserver', 'IntersectionObserver']) {
    const C = window[name]; if (!C) continue;
    const disc = C.prototype.disconnect;
    window[name] = class extends C { constructor(...a) { super(...a); observers++; } };
    C.prototype.disconnect = function () { observers--; return disc.call(this); };
  }
  const cu = URL.createObjectURL, ru = URL.revokeObjectURL;
  URL.createObjectURL = (b) => { urls++; return cu(b); };
  URL.revokeObjectURL = (u) => { urls--; return ru(u); };
  window.__lpMaps = () => [];
  window.__lpProbe = () => ({ maps: window.__lpMaps(), intervals, observers, urls, listeners: Object.fromEntries([...live].filter(([, n]) => n > 0).sort((a, b) => b[1] - a[1]).slice(0, 15)) });
`;

// MAPS: where the Maps made since the start were made, for those still alive.
const mapsProbeScript = `
  const sites = new Map();
  const gone = new FinalizationRegistry((at) => sites.set(at, sites.get(at) - 1));
  const Plain = Map;
  window.Map = class extends Plain {
    constructor(...a) {
      super(...a);
      const at = (new Error().stack ?? '').split('\\n').slice(1, 5).join(' < ');
      sites.set(at, (sites.get(at) ?? 0) + 1);
      gone.register(this, at);
    }
  };
  window.__lpMaps = () => [...sites].filter(([, n]) => n > 2).sort((a, b) => b[1] - a[1]).slice(0, 6);
`;

console.log(`load average before: ${loadAverage()}`);
const { session: s, driver } = await startProgram(program, { home, env: { QUILLORA_ENDPOINTS: endpoints, NO_AT_BRIDGE: '1' } });
const rows = [];
try {
  await s.cmd('POST', '/timeouts', { script: 900000 });
  await s.cmd('POST', '/window/rect', { width: 1320, height: 860 });
  await s.waitFor(`return !!document.querySelector('.bar .now img.th')`);
  await startStubPlayer(s, stub.url, 600);
  await inPlayerFrame(s, () => s.waitFor('return window.__stubCalls?.some((c) => c.startsWith("cue "))'));
  await s.eval(`document.querySelector('.bar button.play').click()`);
  await s.waitFor(`return document.querySelector('.bar button.play')?.getAttribute('aria-label') === '일시정지'`);
  const figures = async (mode) => {
    const t = await s.eval(`return typeof window.__qlrMemory === 'function' ? window.__qlrMemory(${JSON.stringify(mode)}) : null`);
    return t ? JSON.parse(t) : null;
  };
  const heapLine = (f) => f ? `JS heap ${mib(f.js.heapSize / 1024)} of ${mib(f.js.heapCapacity / 1024)} MiB, extra ${mib(f.js.extraMemorySize / 1024)} MiB, ${f.js.objectCount} objects | malloc used ${mib(f.malloc.used / 1024)} free ${mib(f.malloc.free / 1024)} MiB` : '';
  let lastTypes = null;
  const procLine = (m) => `UI RSS ${mib(m.ui.rss)} PSS ${mib(m.ui.pss)} USS ${mib(m.ui.uss)} anon ${mib(m.ui.anon)} MiB | web RSS ${mib(m.web.rss)} PSS ${mib(m.web.pss)} USS ${mib(m.web.uss)} anon ${mib(m.web.anon)} MiB`;
  const sample = async (played) => {
    await sleep(3000);
    const p = processes(driver.pid);
    const found = { ui: memoryOf(p.ui), web: memoryOf(p.web) };
    const nodes = await s.eval('return document.getElementsByTagName("*").length');
    const heap = await figures('');
    const row = { played, ...found, nodes, files: dirSize(data), heap };
    rows.push(row);
    console.log(`after ${String(played).padStart(4)} tracks: ${procLine(found)} | page elements ${nodes} | data folder ${(row.files / 1024).toFixed(0)} KiB | ${loadAverage()}`);
    if (heap) console.log(`  as found: ${heapLine(heap)}`);
    if (!settle || !heap) return;
    // A second collection takes what the first one's finalizers let go; the pause lets the
    // allocators hand the freed pages back before the figures are read.
    await figures('gc');
    await sleep(1000);
    const gc = await figures('gc');
    await sleep(3000);
    row.collected = { ui: memoryOf(p.ui), web: memoryOf(p.web), heap: gc };
    if (smaps) row.collected.maps = { web: mappingsOf(p.web), ui: mappingsOf(p.ui) };
    console.log(`  after a collection: ${procLine(row.collected)} | ${heapLine(gc)}`);
    if (!diag) return;
    console.log(`  live since the start: ${await s.eval('return JSON.stringify(window.__lpProbe())')}`);
    await figures('trim');
    await sleep(1000);
    const afterTrim = memoryOf(p.web);
    console.log(`  after a malloc trim: web PSS ${mib(afterTrim.pss)} USS ${mib(afterTrim.uss)} MiB`);
    const types = gc.js.objectTypeCounts ?? {};
    if (lastTypes) {
      const grown = Object.entries(types).map(([k, v]) => [k, v - (lastTypes[k] ?? 0)]).filter(([, d]) => d > 0).sort((a, b) => b[1] - a[1]).slice(0, 12);
      console.log(`  grown since the last checkpoint: ${grown.map(([k, d]) => `${k} +${d} (${types[k]})`).join(', ')}`);
    }
    lastTypes = types;
  };
  // PAGE_CSS adds a style sheet to the page, to tell what a font or a style of the lyrics costs.
  if (process.env.PAGE_CSS) await s.run(`const [css, done] = arguments; const st = document.createElement('style'); st.textContent = css; document.head.append(st); done(true);`, process.env.PAGE_CSS);
  if (diag) await s.eval(probeScript);
  if (diag && process.env.MAPS === '1') await s.eval(mapsProbeScript);
  await sample(0);
  let played = 0;
  // CPU time and click-to-screen times are counted over the batches of tracks only, not over
  // the checkpoints' pauses and forced collections.
  const ids = processes(driver.pid);
  const spent = { web: 0, ui: 0, change: [], lyric: [] };
  let segment = { web: 0, ui: 0, change: [], lyric: [], tracks: 0 };
  for (const mark of checkpoints) {
    while (played < mark) {
      const n = Math.min(50, mark - played);
      const web0 = cpuOf(ids.web), ui0 = cpuOf(ids.ui);
      const r = await s.run(skipScript, n, dwell, process.env.ONE_LYRIC === '1');
      if (r.error) throw new Error(r.error);
      const dw = cpuOf(ids.web) - web0, du = cpuOf(ids.ui) - ui0;
      for (const acc of [spent, segment]) {
        acc.web += dw;
        acc.ui += du;
        acc.change.push(...r.change);
        acc.lyric.push(...r.lyric);
      }
      segment.tracks += n;
      played += n;
      // The stub player logs every call it gets, in the page's own heap; over thousands of
      // tracks that log would be the bench's growth, not the program's.
      await inPlayerFrame(s, () => s.eval('window.__stubCalls.length = 0'));
    }
    await sample(played);
    console.log(`  over these ${segment.tracks} tracks: CPU per track web ${(segment.web / segment.tracks).toFixed(1)} ms, UI ${(segment.ui / segment.tracks).toFixed(1)} ms | click to playing ${timesOf(segment.change)} | to lyrics shown ${timesOf(segment.lyric)}`);
    segment = { web: 0, ui: 0, change: [], lyric: [], tracks: 0 };
  }
  console.log(`over all ${played} tracks: CPU per track web ${(spent.web / played).toFixed(2)} ms, UI ${(spent.ui / played).toFixed(2)} ms | click to playing ${timesOf(spent.change, true)} | to lyrics shown ${timesOf(spent.lyric, true)}`);
  // IDLE_S: the last track then plays on that long, its karaoke following the player, to see
  // what a steady play costs (a memory setting's periodic work shows there, not in a skip).
  const idle = Number(process.env.IDLE_S ?? 0);
  if (idle > 0) {
    const web0 = cpuOf(ids.web), ui0 = cpuOf(ids.ui);
    await sleep(idle * 1000);
    console.log(`playing on for ${idle} s: CPU per second web ${((cpuOf(ids.web) - web0) / idle).toFixed(1)} ms, UI ${((cpuOf(ids.ui) - ui0) / idle).toFixed(1)} ms`);
  }
  const first = rows.find((r) => r.played === 200) ?? rows[0], last = rows.at(-1);
  const growth = (a, b) => `${(((b - a) / a) * 100).toFixed(1)}%`;
  const growthLine = (a, b) => `web PSS ${growth(a.web.pss, b.web.pss)} (goal <= 10%), RSS ${growth(a.web.rss, b.web.rss)}, USS ${growth(a.web.uss, b.web.uss)}, anon ${growth(a.web.anon, b.web.anon)}; UI PSS ${growth(a.ui.pss, b.ui.pss)}, USS ${growth(a.ui.uss, b.ui.uss)}, anon ${growth(a.ui.anon, b.ui.anon)}`;
  console.log(`growth from track ${first.played} to ${last.played}, as found: ${growthLine(first, last)}`);
  if (first.collected && last.collected) {
    console.log(`growth from track ${first.played} to ${last.played}, after a collection: ${growthLine(first.collected, last.collected)}; JS heap ${growth(first.collected.heap.js.heapSize, last.collected.heap.js.heapSize)}`);
    console.log('after a collection, MiB: tracks | web PSS | web USS | web anon | UI PSS | UI USS | UI anon | JS heap size / capacity, objects | malloc used');
    for (const r of rows) {
      const c = r.collected, j = c.heap.js;
      console.log(`  ${String(r.played).padStart(4)} | ${mib(c.web.pss)} | ${mib(c.web.uss)} | ${mib(c.web.anon)} | ${mib(c.ui.pss)} | ${mib(c.ui.uss)} | ${mib(c.ui.anon)} | ${mib(j.heapSize / 1024)} / ${mib(j.heapCapacity / 1024)}, ${j.objectCount} | ${mib(c.heap.malloc.used / 1024)}`);
    }
  }
  if (first.collected?.maps && last.collected?.maps) {
    for (const proc of ['web', 'ui']) {
      const at = (r, k) => r.collected.maps[proc].get(k)?.priv ?? 0;
      const keys = new Set(rows.flatMap((r) => [...r.collected.maps[proc].keys()]));
      const grown = [...keys].map((k) => [k, at(last, k) - at(first, k)]).sort((a, b) => Math.abs(b[1]) - Math.abs(a[1])).slice(0, 10);
      console.log(`${proc} process mappings, private MiB at ${rows.map((r) => r.played).join(' / ')} tracks (largest change from ${first.played} first):`);
      for (const [k] of grown) console.log(`  ${k}: ${rows.map((r) => mib(at(r, k))).join(' / ')}`);
    }
  }
  console.log(`data folder: ${readdirSync(data).map((f) => `${f} ${(statSync(join(data, f)).size / 1024).toFixed(1)} KiB`).join(', ')}`);
  console.log(`requests served: ${[...served].map(([k, v]) => `${k} ${v}`).join(', ')}`);
} finally {
  await s.close();
  fake.close();
  stub.close();
  rmSync(home, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
console.log(`load average after: ${loadAverage()}`);

// A rename in a 100,000-node library, timed in Node and in the program's own web view.
// Usage: node bench/library-store/run.mjs [PATH-TO-BINARY]   (the web view part needs the
// program built, WebKitWebDriver and a display; without them it prints the Node figures only)
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { bundle } from '../webview.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '../../web');
const binary = process.argv[2] ?? join(here, '../../build/src/quillora');
const work = mkdtempSync(join(tmpdir(), 'qlr-storebench-'));

const show = (engine, r) => {
  console.log(`${engine}: ${r.nodes} nodes; the shown folder lists ${r.folderRows} rows`);
  console.log(`  rename, new tree                     median ${r.treeMs.median} ms, max ${r.treeMs.max} ms`);
  console.log(`  rename, new tree + the folder's rows median ${r.treeAndFolderRowsMs.median} ms, max ${r.treeAndFolderRowsMs.max} ms (target < 50 ms)`);
  console.log(`  rename, new tree + all rows ("전체")  median ${r.treeAndAllRowsMs.median} ms, max ${r.treeAndAllRowsMs.max} ms`);
};

try {
  const script = await bundle(join(here, 'bench.ts'), 'storeBench', work, { svelte: { configFile: join(web, 'svelte.config.js') } });
  show(`Node ${process.version}`, new Function(`${script}; return storeBench;`)().run());

  if (!existsSync(binary) || spawnSync('sh', ['-c', 'command -v WebKitWebDriver']).status !== 0 || !process.env.DISPLAY) {
    console.log('web view: skipped (needs the built program, WebKitWebDriver and DISPLAY)');
  } else {
    const { startProgram } = await import(pathToFileURL(join(here, '../../tests/e2e/webdriver.mjs')).href);
    const { session } = await startProgram(binary);
    try {
      const r = await session.eval(`${script}; return storeBench.run();`);
      show('program web view (WebKitGTK)', r);
    } finally {
      await session.close();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

// The page next to the command line on the same files, in one run: a
// 200 MiB file of random bytes and a 5 GiB sparse file, each with three
// fragments, repaired in rounds whose order alternates. The page's time runs
// in the page itself, from the file input's change to the moment the input
// takes files again (the download is ready then); the command line's is the
// wall time of the process. After each command line run its repairs are
// undone, untimed, so that every run repairs the same three fragments.
//
// usage: node bench/page_bench.mjs [--rounds N] [--dir DIR] [--sizes MIB,...]
// It needs a build with the page (build/web-wasm/web/page), Debian's
// chromium and `npm ci --prefix web`; the sparse file takes almost no disk.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

import { chromium } from '../web/node_modules/playwright-core/index.mjs';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '7' },
    dir: { type: 'string' },
    sizes: { type: 'string', default: '200,5120' },
    page: { type: 'string', default: path.join(root, 'build/web-wasm/web/page') },
    slowtick: { type: 'string', default: path.join(root, 'build/slowtick') },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});
const rounds = Number(options.rounds);
const MiB = 1024 * 1024;

// The fragment with its wildcard bytes as zero.
const fragment = Buffer.from('bf6c00268a1d263a1d74fb268a1db8e4ff99e80000f7d0f7d2b93700f7f1a30000', 'hex');

// A file of `size` bytes, random (dense) or a hole (sparse), with three
// fragments at spread-out offsets.
function makeInput(file, size, dense) {
  const fd = fs.openSync(file, 'w');
  if (dense) {
    const chunk = Buffer.alloc(16 * MiB);
    for (let pos = 0; pos < size; pos += chunk.length) {
      for (let i = 0; i < chunk.length; i += 4) chunk.writeUInt32LE((Math.random() * 2 ** 32) >>> 0, i);
      fs.writeSync(fd, chunk, 0, Math.min(chunk.length, size - pos), pos);
    }
  }
  fs.ftruncateSync(fd, size);
  const offsets = [size / 7, size / 2, size - 1000].map(Math.floor);
  for (const offset of offsets) fs.writeSync(fd, fragment, 0, fragment.length, offset);
  fs.closeSync(fd);
  return offsets;
}

function restore(file, offsets) {
  const fd = fs.openSync(file, 'r+');
  for (const offset of offsets) fs.writeSync(fd, fragment, 0, fragment.length, offset);
  fs.closeSync(fd);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function commandLine(file, offsets) {
  const start = process.hrtime.bigint();
  const run = spawnSync(options.slowtick, [file], { encoding: 'latin1' });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (run.status !== 0 || !run.stdout.includes('Code fragment found')) {
    throw new Error(`slowtick failed: ${run.stdout}`);
  }
  restore(file, offsets);
  return seconds;
}

async function inPage(page, file) {
  await page.evaluate(() => {
    window.benchEnd = null;
  });
  await page.locator('#file').setInputFiles(file);
  await page.waitForFunction(() => window.benchEnd !== null, null, { timeout: 600_000 });
  const { seconds, status } = await page.evaluate(() => ({
    seconds: (window.benchEnd - window.benchStart) / 1000,
    status: document.getElementById('status').textContent,
  }));
  if (!status.startsWith('Repaired 3 code fragments')) throw new Error(`the page: ${status}`);
  return seconds;
}

const work = options.dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'slowtick-page-bench-'));
fs.mkdirSync(work, { recursive: true });
const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
  executablePath: options.chromium,
  args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(`file://${path.join(options.page, 'index.html')}`);
  await page.waitForFunction(() => !document.getElementById('file').disabled);
  await page.evaluate(() => {
    const input = document.getElementById('file');
    input.addEventListener('change', () => {
      window.benchStart = performance.now();
    });
    new MutationObserver(() => {
      if (!input.disabled) window.benchEnd = performance.now();
    }).observe(input, { attributes: true, attributeFilter: ['disabled'] });
  });
  const version = await context.browser()?.version();
  console.log(`Chromium ${version ?? spawnSync(options.chromium, ['--version']).stdout}`.trim());
  console.log('| file | rounds | slowtick median s | page median s | page / slowtick |');
  console.log('|---|---:|---:|---:|---:|');
  for (const mib of options.sizes.split(',').map(Number)) {
    const dense = mib <= 1024;
    const file = path.join(work, `input-${mib}.img`);
    const offsets = makeInput(file, mib * MiB, dense);
    // Both read the file once untimed, so that both find it in the cache.
    commandLine(file, offsets);
    await inPage(page, file);
    const cli = [];
    const web = [];
    for (let round = 0; round < rounds; ++round) {
      if (round % 2 === 0) {
        cli.push(commandLine(file, offsets));
        web.push(await inPage(page, file));
      } else {
        web.push(await inPage(page, file));
        cli.push(commandLine(file, offsets));
      }
    }
    const what = `${mib >= 1024 ? `${mib / 1024} GiB` : `${mib} MiB`} ${dense ? 'random' : 'sparse'}`;
    const [c, w] = [median(cli), median(web)];
    console.log(`| ${what} | ${rounds} | ${c.toFixed(3)} | ${w.toFixed(3)} | ${(w / c).toFixed(2)} |`);
    fs.rmSync(file);
  }
} finally {
  await context.close();
  if (!options.dir) fs.rmSync(work, { recursive: true, force: true });
}

// The page next to the command line on the same files, in one run: a
// 200 MiB file of random bytes and a 5 GiB sparse file, each with three
// fragments, repaired (or with --check checked, as slowtick -n does) in
// rounds whose order alternates. The page's time runs in the page itself,
// from the file input's change to the moment the input takes files again
// (the download is ready then); the command line's is the wall time of the
// process. After each command line repair its repairs are undone, untimed,
// so that every run repairs the same three fragments. The floor is the
// browser's reads of the whole file alone, with no engine, in the fastest of
// several shapes (slice sizes, reader workers, slices under way): what any
// page that reads the file from the browser must wait for; the table names
// the shape. Below the table, each file's rounds: the least and the most of
// the page, the floor and their ratio.
//
// usage: node bench/page_bench.mjs [--rounds N] [--dir DIR] [--sizes MIB,...] [--dense]
//                                  [--check] [--browser chromium|firefox]
// It needs a build with the page (build/web-wasm/web/page), Debian's
// chromium (or firefox-esr) and `npm ci --prefix web`; the sparse file
// takes almost no disk. Files above 1 GiB are sparse unless --dense makes
// every file random bytes.
import { spawnSync } from 'node:child_process';
import { randomFillSync } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';

import { chromium } from '../web/node_modules/playwright-core/index.mjs';
import puppeteer from '../web/node_modules/puppeteer-core/lib/puppeteer/puppeteer-core.js';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '7' },
    dir: { type: 'string' },
    sizes: { type: 'string', default: '200,5120' },
    page: { type: 'string', default: path.join(root, 'build/web-wasm/web/page') },
    slowtick: { type: 'string', default: path.join(root, 'build/slowtick') },
    browser: { type: 'string', default: 'chromium' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    firefox: { type: 'string', default: '/usr/bin/firefox-esr' },
    dense: { type: 'boolean', default: false },
    check: { type: 'boolean', default: false },
  },
});
if (!['chromium', 'firefox'].includes(options.browser)) {
  throw new Error(`--browser chromium or firefox, not ${options.browser}`);
}
const rounds = Number(options.rounds);
const MiB = 1024 * 1024;

// The fragment with its wildcard bytes as zero.
const fragment = Buffer.from(
  'bf6c00268a1d263a1d74fb268a1db8e4ff99e80000f7d0f7d2b93700f7f1a30000',
  'hex',
);

// A file of `size` bytes, random (dense) or a hole (sparse), with three
// fragments at spread-out offsets.
function makeInput(file, size, dense) {
  const fd = fs.openSync(file, 'w');
  if (dense) {
    const chunk = Buffer.alloc(16 * MiB);
    for (let pos = 0; pos < size; pos += chunk.length) {
      randomFillSync(chunk);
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
  const run = spawnSync(options.slowtick, options.check ? ['-n', file] : [file], {
    encoding: 'latin1',
  });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (run.status !== 0 || !run.stdout.includes('Code fragment found')) {
    throw new Error(`slowtick failed: ${run.stdout}`);
  }
  if (!options.check) restore(file, offsets);
  return seconds;
}

// The browser's page, driven by playwright-core (Chromium) or over WebDriver
// BiDi by puppeteer-core (Firefox ESR, which playwright-core cannot drive):
// the few calls the benchmark makes.
async function openBrowser(profile) {
  if (options.browser === 'chromium') {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: options.chromium,
      args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const version = await context.browser()?.version();
    return {
      name: `Chromium ${version ?? spawnSync(options.chromium, ['--version']).stdout}`.trim(),
      goto: (url) => page.goto(url),
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      waitFor: (fn) => page.waitForFunction(fn, null, { timeout: 600_000 }),
      click: (selector) => page.locator(selector).check(),
      choose: (selector, file) => page.locator(selector).setInputFiles(file),
      close: () => context.close(),
    };
  }
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: options.firefox,
    headless: true,
    timeout: 120_000,
  });
  const page = await browser.newPage();
  return {
    name: (await browser.version()).replace(/^firefox\//, 'Firefox '),
    goto: (url) => page.goto(url),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    waitFor: (fn) => page.waitForFunction(fn, { timeout: 600_000 }),
    click: (selector) => page.click(selector),
    choose: async (selector, file) => (await page.$(selector)).uploadFile(file),
    close: () => browser.close(),
  };
}

async function inPage(page, file) {
  await page.evaluate(() => {
    window.benchEnd = null;
  });
  await page.choose('#file', file);
  await page.waitFor(() => window.benchEnd !== null);
  const { seconds, status } = await page.evaluate(() => ({
    seconds: (window.benchEnd - window.benchStart) / 1000,
    status: document.getElementById('status').textContent,
  }));
  const expected = options.check
    ? '3 code fragments would be repaired'
    : 'Repaired 3 code fragments';
  if (!status.startsWith(expected)) throw new Error(`the page: ${status}`);
  return seconds;
}

// The read shapes tried for the floor: the slice size, the reader workers
// and the slices each keeps under way.
const shapes = [];
for (const slice of [4, 16, 64]) {
  for (const workers of [2, 4, 8]) {
    for (const ahead of [1, 2]) shapes.push({ slice: slice * MiB, workers, ahead });
  }
}

function shapeName({ slice, workers, ahead }) {
  return `${slice / MiB} MiB x ${workers} workers x ${ahead}`;
}

// The browser's reads of the whole file in `shape`, with no engine, from a
// file input of the benchmark's own, in seconds: workers that each keep
// `ahead` slices under way and hand each over without a copy. The workers
// have started before the clock does, as the page's readers have.
async function readsAlone(page, file, shape) {
  await page.choose('#bench-reads', file);
  return page.evaluate(async ({ slice, workers: count, ahead }) => {
    const reader = () => {
      onmessage = async ({ data: { file, start, end } }) => {
        if (!file) {
          postMessage(null);
          return;
        }
        const buffer = await file.slice(start, end).arrayBuffer();
        postMessage(buffer, [buffer]);
      };
    };
    const url = URL.createObjectURL(new Blob([`(${reader})();`]));
    const workers = Array.from({ length: count }, () => new Worker(url));
    await Promise.all(
      workers.map(
        (worker) =>
          new Promise((resolve) => {
            worker.onmessage = resolve;
            worker.postMessage({});
          }),
      ),
    );
    const file = document.getElementById('bench-reads').files[0];
    const begin = performance.now();
    let next = 0;
    await Promise.all(
      workers.flatMap((worker) => {
        const queue = [];
        worker.onmessage = () => queue.shift()();
        const one = async () => {
          while (next < file.size) {
            const start = next;
            next += slice;
            await new Promise((resolve) => {
              queue.push(resolve);
              worker.postMessage({ file, start, end: Math.min(start + slice, file.size) });
            });
          }
        };
        return Array.from({ length: ahead }, one);
      }),
    );
    const seconds = (performance.now() - begin) / 1000;
    for (const worker of workers) worker.terminate();
    return seconds;
  }, shape);
}

const work = options.dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'slowtick-page-bench-'));
fs.mkdirSync(work, { recursive: true });
const page = await openBrowser(path.join(work, 'profile'));
const spreads = [];
try {
  await page.goto(`file://${path.resolve(options.page, 'index.html')}`);
  await page.waitFor(() => !document.getElementById('file').disabled);
  if (options.check) await page.click('input[name="mode"][value="check"]');
  await page.evaluate(() => {
    const input = document.getElementById('file');
    input.addEventListener('change', () => {
      window.benchStart = performance.now();
    });
    new MutationObserver(() => {
      if (!input.disabled) window.benchEnd = performance.now();
    }).observe(input, { attributes: true, attributeFilter: ['disabled'] });
    const reads = document.createElement('input');
    reads.type = 'file';
    reads.id = 'bench-reads';
    document.body.append(reads);
  });
  console.log(`${page.name}, ${options.check ? 'check only' : 'repair'}`);
  console.log(
    '| file | rounds | slowtick median s | page median s | page / slowtick | read floor s ' +
      '| page / floor | floor\'s shape |',
  );
  console.log('|---|---:|---:|---:|---:|---:|---:|---|');
  for (const mib of options.sizes.split(',').map(Number)) {
    const dense = options.dense || mib <= 1024;
    const file = path.join(work, `input-${mib}.img`);
    const offsets = makeInput(file, mib * MiB, dense);
    // Both read the file once untimed, so that both find it in the cache.
    commandLine(file, offsets);
    await inPage(page, file);
    // The floor's shape is chosen first, from three reads in each shape;
    // the timed rounds then read in that shape only, so that the least of
    // many noisy medians does not make the floor.
    const tried = [];
    for (const shape of shapes) {
      const times = [];
      for (let k = 0; k < 3; ++k) times.push(await readsAlone(page, file, shape));
      tried.push(median(times));
    }
    const best = shapes[tried.indexOf(Math.min(...tried))];
    const cli = [];
    const web = [];
    const reads = [];
    for (let round = 0; round < rounds; ++round) {
      if (round % 2 === 0) {
        cli.push(commandLine(file, offsets));
        web.push(await inPage(page, file));
        reads.push(await readsAlone(page, file, best));
      } else {
        reads.push(await readsAlone(page, file, best));
        web.push(await inPage(page, file));
        cli.push(commandLine(file, offsets));
      }
    }
    const size = mib >= 1024 ? `${mib / 1024} GiB` : `${mib} MiB`;
    const what = `${size} ${dense ? 'random' : 'sparse'}`;
    const [c, w, r] = [median(cli), median(web), median(reads)];
    // The page against the floor round by round, each time to the floor's
    // read beside it, so that a machine busier in one round than in another
    // weighs less.
    const ratio = median(web.map((seconds, round) => seconds / reads[round]));
    console.log(
      `| ${what} | ${rounds} | ${c.toFixed(3)} | ${w.toFixed(3)} | ${(w / c).toFixed(2)} | ` +
        `${r.toFixed(3)} | ${ratio.toFixed(2)} | ${shapeName(best)} |`,
    );
    const ratios = web.map((seconds, round) => seconds / reads[round]);
    const range = (values, digits) =>
      `${Math.min(...values).toFixed(digits)} to ${Math.max(...values).toFixed(digits)}`;
    spreads.push(
      `${what}: page ${range(web, 3)} s, floor ${range(reads, 3)} s, ` +
        `page / floor ${range(ratios, 2)}`,
    );
    fs.rmSync(file);
  }
  for (const spread of spreads) console.log(spread);
} finally {
  await page.close();
  if (!options.dir) fs.rmSync(work, { recursive: true, force: true });
}

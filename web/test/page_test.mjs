// The page in a real browser: Debian's chromium loads the built page from a
// loopback server and from its folder (file://), repairs files from disk and
// hands back the repaired copy, which must be what the command line makes of
// the same file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import vm from 'node:vm';

import { chromium } from 'playwright-core';

const pageDir = pathFromEnv('SLOWTICK_PAGE');
const slowtick = pathFromEnv('SLOWTICK_BINARY');
const sample = pathFromEnv('SLOWTICK_SAMPLE');
// The tests' packers (tests/unpack/pack_tool.cc).
const packTool = pathFromEnv('SLOWTICK_PACK');
const artifacts = pathFromEnv('SLOWTICK_ARTIFACTS');
// The page's own ZIP library reads the ZIPs it makes; it is a plain script,
// which sets self.fflate.
const zipLibrary = {};
vm.runInNewContext(
  fs.readFileSync(new URL('../vendor/fflate/fflate.js', import.meta.url), 'utf8'),
  { self: zipLibrary },
);
const { unzipSync } = zipLibrary.fflate;
const axeSource = fs.readFileSync(
  path.join(path.dirname(fileURLToPath(import.meta.url)), '../node_modules/axe-core/axe.min.js'),
  'utf8',
);

// The engine's read size (BlockSize in src/engine/window_scan.h).
const BlockSize = 256 * 1024;

// The command line's banner, which the page leaves out; the version
// differs from build to build.
const banner = [
  'Fixup program for the "Runtime Error 200 On Fast CPU Bug"',
  /^slowtick \S+, free software under the MIT License$/,
];

// The page's hint for a packed program it can unpack, and its line where
// the command line keeps the packed original.
const unpackHint = (packer) =>
  `This program looks packed with ${packer}; choose Unpack and repair to unpack it and repair ` +
  'the unpacked program';
const keepOriginal = (backup) =>
  `Keep the packed original that you chose, for example as ${backup}`;

function pathFromEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return path.resolve(value);
}

function findChromium() {
  if (process.env.SLOWTICK_CHROMIUM) return process.env.SLOWTICK_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium not found: put it on PATH or set SLOWTICK_CHROMIUM');
}

// An unrepaired fragment with its four wildcard bytes, and its repaired form.
function fragment(call, address) {
  return Buffer.from([
    0xbf,
    0x6c,
    0x00,
    0x26,
    0x8a,
    0x1d,
    0x26,
    0x3a,
    0x1d,
    0x74,
    0xfb,
    0x26,
    0x8a,
    0x1d,
    0xb8,
    0xe4,
    0xff,
    0x99,
    0xe8,
    call & 0xff,
    call >> 8,
    0xf7,
    0xd0,
    0xf7,
    0xd2,
    0xb9,
    0x37,
    0x00,
    0xf7,
    0xf1,
    0xa3,
    address & 0xff,
    address >> 8,
  ]);
}

function repairedFragment(call, address) {
  const bytes = fragment(call, address);
  bytes.set([0x90, 0x99], 23);
  bytes[29] = 0xf9;
  return bytes;
}

// Pseudo-random bytes without BFh, so that no fragment starts in them.
function filler(size, seed) {
  const bytes = Buffer.alloc(size);
  let state = seed >>> 0;
  for (let i = 0; i < size; ++i) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const byte = state >>> 24;
    bytes[i] = byte === 0xbf ? 0x3f : byte;
  }
  return bytes;
}

// A file of `size` filler bytes with fragments at the given offsets, and
// the same file as a repair must leave it.
function withFragments(size, offsets, seed) {
  const bytes = filler(size, seed);
  const repaired = Buffer.from(bytes);
  offsets.forEach((offset, i) => {
    fragment(0x1000 + i, 0x2000 + i).copy(bytes, offset);
    repairedFragment(0x1000 + i, 0x2000 + i).copy(repaired, offset);
  });
  return { bytes, repaired };
}

// A DOS executable of a header of two paragraphs and `size` filler bytes
// of image with a fragment at `offset` unless that is null, packed in
// `format` by the tests' packers.
function packedProgram(format, size, offset, seed) {
  const image = filler(size, seed);
  if (offset !== null) fragment(0x1234, 0x5678).copy(image, offset);
  const header = Buffer.alloc(32);
  header.write('MZ', 0, 'latin1');
  header.writeUInt16LE((32 + size) % 512, 0x02);
  header.writeUInt16LE(Math.ceil((32 + size) / 512), 0x04);
  header.writeUInt16LE(2, 0x08);
  header.writeUInt16LE(0x100, 0x0a);
  header.writeUInt16LE(0xffff, 0x0c);
  header.writeUInt16LE(Math.ceil(size / 16), 0x0e);
  header.writeUInt16LE(0x200, 0x10);
  header.writeUInt16LE(0x10, 0x14);
  header.writeUInt16LE(0x1c, 0x18);
  const dir = fs.mkdtempSync(path.join(scratch, 'pack-'));
  fs.writeFileSync(path.join(dir, 'IN.EXE'), Buffer.concat([header, image]));
  const run = spawnSync(packTool, [format, 'IN.EXE', 'OUT.EXE'], { cwd: dir, encoding: 'latin1' });
  assert.equal(run.status, 0, run.stderr);
  return fs.readFileSync(path.join(dir, 'OUT.EXE'));
}

let scratch;
let server;
let origin;
let context;
let page;
// What the browser asked for, and what the server could not answer.
const requests = [];
const missing = [];
// What the page wrote to its console, for a failure's message.
const consoleLines = [];
// Whoever waits for the next file chooser the page opens.
let chooserWaiter = null;

function scratchFile(name, bytes) {
  const file = path.join(scratch, 'in', name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
  return file;
}

// What the command line prints for `bytes` under `name`, without the banner
// and the empty lines, and the file it leaves; with `switches` such as
// --unpack before the name.
function commandLine(name, bytes, switches = [], status = 0) {
  const dir = fs.mkdtempSync(path.join(scratch, 'cli-'));
  fs.writeFileSync(path.join(dir, name), bytes);
  const run = spawnSync(slowtick, [...switches, name], { cwd: dir, encoding: 'latin1' });
  assert.equal(run.status, status, run.stdout);
  const lines = run.stdout.split('\r\n').filter((text) => text !== '');
  assert.equal(lines[0], banner[0]);
  assert.match(lines[1], banner[1]);
  return { lines: lines.slice(2), bytes: fs.readFileSync(path.join(dir, name)) };
}

const fileInput = () => page.getByLabel('Choose a file, or drop files and folders here');
const downloadLink = (name) => page.getByRole('link', { name: `Download the repaired ${name}` });

async function waitUntilIdle() {
  await page.waitForFunction(() => !document.getElementById('file').disabled);
}

// What `on` shows once the repair that `choose` started has ended: the
// report's lines, the status line, the error, whether a download is offered
// and which element has the focus.
async function outcome(choose, on = page) {
  await choose();
  await on.waitForFunction(() => !document.getElementById('file').disabled);
  const lines = (await on.locator('#report').textContent()).split('\n').filter((t) => t !== '');
  const status = await on.getByRole('status').textContent();
  const errorBox = on.locator('#error');
  const error = (await errorBox.isVisible()) ? await errorBox.textContent() : null;
  const offered = await on.locator('#download-box').isVisible();
  const focus = await on.evaluate(() => document.activeElement.id);
  return { lines, status, error, offered, focus };
}

// The file chooser that `open` makes the page show. A browser starved of
// time by a busy machine may let the press's user activation lapse before
// it acts on the key, and then shows no chooser; a user would press again.
async function chooserOpenedBy(open) {
  const opened = new Promise((resolve) => {
    chooserWaiter = resolve;
  });
  try {
    for (let attempt = 1; attempt <= 3; ++attempt) {
      await open();
      let timer;
      const lapsed = new Promise((resolve) => {
        timer = setTimeout(resolve, 20_000, null);
      });
      const chooser = await Promise.race([opened, lapsed]);
      clearTimeout(timer);
      if (chooser) return chooser;
    }
    throw new Error(`no file chooser; the page's console:\n${consoleLines.join('\n')}`);
  } finally {
    chooserWaiter = null;
  }
}

// Whether `locator`'s element lies wholly inside the viewport.
async function inView(locator) {
  const box = await locator.boundingBox();
  const viewport = page.viewportSize();
  return box !== null && box.y >= 0 && box.y + box.height <= viewport.height;
}

// Runs axe-core over the page as it is now, in light and in dark colours.
async function checkAccessibility(state) {
  await page.addScriptTag({ content: axeSource });
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    const violations = await page.evaluate(async () => {
      const results = await window.axe.run(document, { resultTypes: ['violations'] });
      return results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`);
    });
    assert.deepEqual(violations, [], `${state}, ${colorScheme} colours`);
  }
  await page.emulateMedia({ colorScheme: null });
}

async function downloadRepaired(name) {
  const [download] = await Promise.all([page.waitForEvent('download'), downloadLink(name).click()]);
  assert.equal(download.suggestedFilename(), name);
  return fs.readFileSync(await download.path());
}

// Chooses, repairs and downloads `bytes` under `name`; checks the lines and
// the bytes against the command line and, where given, against `expected`.
async function repairFile(name, bytes, expected) {
  const file = scratchFile(name, bytes);
  const shown = await outcome(() => fileInput().setInputFiles(file));
  const cli = commandLine(name, bytes);
  assert.equal(shown.error, null);
  assert.deepEqual(shown.lines, cli.lines);
  if (expected) assert.deepEqual(shown.lines, expected.lines);
  assert.equal(shown.offered, true);
  assert.match(shown.status, new RegExp(`^Repaired \\d+ code fragments? in ${name}\\. `));
  assert.equal(shown.focus, 'download');
  const repaired = await downloadRepaired(name);
  assert.ok(repaired.equals(cli.bytes), 'the download differs from the command line repair');
  if (expected) assert.ok(repaired.equals(expected.bytes), 'the download is not the repair');
  return shown;
}

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'slowtick-page-'));
  fs.mkdirSync(artifacts, { recursive: true });
  const types = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.wasm': 'application/wasm',
  };
  server = createServer((request, response) => {
    const file = path.join(pageDir, path.normalize(new URL(request.url, 'http://x').pathname));
    const target = file.endsWith(path.sep) ? path.join(file, 'index.html') : file;
    fs.readFile(target, (error, data) => {
      if (error) {
        missing.push(request.url);
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {
        'Content-Type': types[path.extname(target)] ?? 'application/octet-stream',
      });
      response.end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), {
    executablePath: findChromium(),
    args: [
      '--headless',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 900, height: 900 },
    acceptDownloads: true,
  });
  // CI runs this beside the heavy native tests; a busy machine may take far
  // longer than playwright's 30 s default to load the module or repair a file.
  context.setDefaultTimeout(120_000);
  context.on('request', (request) => requests.push(request.url()));
  page = context.pages()[0] ?? (await context.newPage());
  page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
  // Listening from the start makes playwright intercept every file chooser
  // before any key is pressed: a listener added beside the key press may be
  // set up only after the browser has already shown, or dropped, the chooser.
  page.on('filechooser', (chooser) => chooserWaiter?.(chooser));
});

after(async () => {
  await context?.close();
  server?.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test('loads, then works offline', async () => {
  await page.goto(`${origin}/`);
  await waitUntilIdle();
  assert.match(await page.locator('#privacy').innerText(), /sends nothing anywhere/);
  assert.equal(
    await page.getByRole('status').textContent(),
    'Ready: choose a file, or drop it here.',
  );
  await checkAccessibility('ready');
  // Every later case runs with the network cut off.
  await context.setOffline(true);
});

test('a file with three fragments, chosen and downloaded by keyboard', async () => {
  const name = 'THREE.EXE';
  const offsets = [0, 4000, 9000];
  const { bytes, repaired } = withFragments(20000, offsets, 3);
  const file = scratchFile(name, bytes);
  // The first stop is the mode, Repair; the next the file input.
  await page.locator('body').focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.value), 'repair');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'file');
  const chooser = await chooserOpenedBy(() => page.keyboard.press('Space'));
  const shown = await outcome(() => chooser.setFiles(file));
  const expected = [
    `Searching ${name}`,
    ...offsets.map((offset) => `Code fragment found at offset ${offset}`),
    'Done.',
  ];
  assert.deepEqual(shown.lines, expected);
  assert.deepEqual(shown.lines, commandLine(name, bytes).lines);
  assert.equal(
    shown.status,
    `Repaired 3 code fragments in ${name}. Download the repaired copy below, and keep the ` +
      'original file.',
  );
  // The download has the focus, in view.
  assert.equal(shown.focus, 'download');
  assert.ok(await inView(page.locator('#download')));
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.keyboard.press('Enter'),
  ]);
  assert.equal(download.suggestedFilename(), name);
  assert.ok(
    fs.readFileSync(await download.path()).equals(repaired),
    'the download is not the repair',
  );
  // The README's picture (cmake --build build --target web-screenshot).
  await page.screenshot({ path: path.join(artifacts, 'page-after-repair.png'), fullPage: true });
  await checkAccessibility('after a repair');
});

test('a repaired file, given again, offers no download', async () => {
  const name = 'AGAIN.EXE';
  const { repaired } = withFragments(6000, [200, 3000], 8);
  const shown = await outcome(() => fileInput().setInputFiles(scratchFile(name, repaired)));
  // Not the command line's "No code fragments found in this file" after it.
  const expected = [
    `Searching ${name}`,
    'Already repaired at offset 200',
    'Already repaired at offset 3000',
    'Done.',
  ];
  assert.deepEqual(shown.lines, expected);
  const cli = commandLine(name, repaired).lines;
  assert.deepEqual(cli.toSpliced(3, 1), expected);
  assert.equal(cli[3], 'No code fragments found in this file');
  assert.equal(shown.status, `${name} is repaired already: there is nothing left to repair.`);
  assert.equal(shown.offered, false);
  assert.equal(shown.focus, 'file');
});

// A self-extractor: a DOS program of 1024 bytes, whose find is repaired,
// and a RAR archive at its load image's end, whose find is kept.
test('a find inside an archive is kept, one before it repaired', async () => {
  const name = 'SFX.EXE';
  const { bytes, repaired } = withFragments(3000, [200], 10);
  fragment(0x4321, 0x8765).copy(bytes, 1500);
  fragment(0x4321, 0x8765).copy(repaired, 1500);
  for (const copy of [bytes, repaired]) {
    copy.write('MZ', 0, 'latin1');
    copy.writeUInt16LE(0, 0x02);
    copy.writeUInt16LE(2, 0x04);
    Buffer.from('Rar!\x1a\x07\x00', 'latin1').copy(copy, 1024);
  }
  const shown = await outcome(() => fileInput().setInputFiles(scratchFile(name, bytes)));
  const cli = commandLine(name, bytes, [], 1);
  assert.deepEqual(shown.lines, cli.lines);
  assert.deepEqual(shown.lines, [
    `Searching ${name}`,
    'Code fragment found at offset 200',
    `Code fragment found at offset 1500, not repaired: ${name} is an archive; extract the ` +
      'program, repair it, and put it back',
    'Done.',
  ]);
  assert.equal(
    shown.status,
    `Repaired 1 code fragment in ${name}; the others lie inside an archive and stay as they ` +
      'are (see the report). Download the repaired copy below, and keep the original file.',
  );
  assert.equal(shown.offered, true);
  const download = await downloadRepaired(name);
  assert.ok(download.equals(cli.bytes), 'the download differs from the command line repair');
  assert.ok(download.equals(repaired), 'the download is not the repair');
});

test('a packed program gets the hint and no download', async () => {
  const name = 'PACKED.EXE';
  // An EXE header of two paragraphs with LZEXE 0.91's text in its free
  // bytes and its stub's first instructions at the entry point 0000:000E.
  const bytes = filler(600, 9);
  bytes.write('MZ', 0, 'latin1');
  bytes.writeUInt16LE(2, 0x08);
  bytes.writeUInt16LE(0x0e, 0x14);
  bytes.writeUInt16LE(0, 0x16);
  bytes.write('LZ91', 0x1c, 'latin1');
  Buffer.from('060e1f8b0e0c008bf14e89f78cdb031e0a008ec3', 'hex').copy(bytes, 32 + 0x0e);
  const shown = await outcome(() => fileInput().setInputFiles(scratchFile(name, bytes)));
  const cli = commandLine(name, bytes).lines;
  assert.deepEqual(cli, [
    `Searching ${name}`,
    'No code fragments found in this file',
    `This program looks packed with LZEXE; run slowtick --unpack ${name} to unpack and repair it`,
    'Done.',
  ]);
  assert.deepEqual(shown.lines, cli.with(2, unpackHint('LZEXE')));
  assert.equal(
    shown.status,
    `${name} looks packed with LZEXE, which hides its code: choose Unpack and repair.`,
  );
  assert.equal(shown.offered, false);
  assert.equal(shown.focus, 'unpack');
  await checkAccessibility('the offer to unpack');
});

// The hint offers to unpack, and the unpacked program's lines and file are
// the command line's. EXEPACK stores what it cannot shorten as it is, so a
// fragment in such a program is repaired in place and gets no hint; the
// EXEPACK case has none. The LZEXE program's overlay, longer than a block,
// stays in the file and comes into the download from there. (A find in it
// would be repaired in place by the plain run, which then offers no unpack.)
test('a program packed with LZEXE or EXEPACK is unpacked and repaired', async () => {
  const overlay = filler(300000, 12);
  for (const [format, name, packer, offset, appended] of [
    ['lzexe091', 'LZ.EXE', 'LZEXE', 7000, overlay],
    ['exepack', 'XP.EXE', 'EXEPACK', null, Buffer.alloc(0)],
  ]) {
    const bytes = Buffer.concat([packedProgram(format, 30000, offset, 11), appended]);
    const shown = await outcome(() => fileInput().setInputFiles(scratchFile(name, bytes)));
    const hinted = commandLine(name, bytes).lines;
    const hint = hinted.indexOf(
      `This program looks packed with ${packer}; run slowtick --unpack ${name} ` +
        'to unpack and repair it',
    );
    assert.notEqual(hint, -1, hinted.join('\n'));
    assert.deepEqual(shown.lines, hinted.with(hint, unpackHint(packer)));
    assert.equal(shown.offered, false);
    assert.equal(shown.focus, 'unpack');

    // The button has the focus: Enter unpacks.
    const unpack = page.getByRole('button', { name: 'Unpack and repair' });
    const unpacked = await outcome(() => page.keyboard.press('Enter'));
    const cli = commandLine(name, bytes, ['--unpack']);
    assert.equal(unpacked.error, null);
    assert.equal(await unpack.isVisible(), false);
    if (offset === null) {
      assert.deepEqual(unpacked.lines, cli.lines);
      assert.ok(unpacked.lines.includes(`Nothing written: ${name} stays packed`));
      assert.equal(
        unpacked.status,
        `Nothing to repair in the unpacked ${name}: nothing to download.`,
      );
      assert.equal(unpacked.offered, false);
      continue;
    }
    const kept = cli.lines.indexOf('The packed original is kept as LZ.OLZ');
    assert.notEqual(kept, -1, cli.lines.join('\n'));
    assert.deepEqual(unpacked.lines, cli.lines.with(kept, keepOriginal('LZ.OLZ')));
    assert.equal(
      unpacked.status,
      'Unpacked LZ.EXE and repaired 1 code fragment. Download the repaired copy below, and ' +
        'keep the original file.',
    );
    assert.equal(unpacked.offered, true);
    assert.equal(unpacked.focus, 'download');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: `Download the unpacked, repaired ${name}` }).click(),
    ]);
    assert.equal(download.suggestedFilename(), name);
    assert.ok(
      fs.readFileSync(await download.path()).equals(cli.bytes),
      'the download differs from the command line unpack',
    );
    await page.screenshot({ path: path.join(artifacts, 'page-after-unpack.png'), fullPage: true });
  }
});

test('a dropped file with no fragment offers no download', async () => {
  const name = 'PLAIN.OVL';
  const bytes = filler(5000, 4);
  const transfer = await page.evaluateHandle(
    ([fileName, base64]) => {
      const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const dt = new DataTransfer();
      dt.items.add(new File([data], fileName));
      return dt;
    },
    [name, bytes.toString('base64')],
  );
  const shown = await outcome(() =>
    page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer }),
  );
  assert.deepEqual(shown.lines, [
    `Searching ${name}`,
    'No code fragments found in this file',
    'Done.',
  ]);
  assert.deepEqual(shown.lines, commandLine(name, bytes).lines);
  assert.equal(shown.status, `No code fragment in ${name}: it needs no repair.`);
  assert.equal(shown.error, null);
  assert.equal(shown.offered, false);
});

// A small tree of programs: two to repair, one repaired already, one with
// nothing, and names that sort as slowtick -r sorts them (SUB before
// SUB.EXE). Written to `dir`; returns each file's path and bytes.
function writeTree(dir, seed) {
  const tree = [
    ['A.EXE', withFragments(5000, [100, 3000], seed).bytes],
    ['C.EXE', withFragments(3000, [500], seed + 1).repaired],
    ['SUB/B.OVL', withFragments(4000, [2000], seed + 2).bytes],
    ['SUB/PLAIN.DAT', filler(3000, seed + 3)],
    ['SUB.EXE', withFragments(2000, [10], seed + 4).bytes],
  ];
  for (const [name, bytes] of tree) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
  }
  return tree;
}

// The members of the ZIP that `link` downloads, as [path, bytes in hex].
async function downloadedZip(link) {
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const members = unzipSync(fs.readFileSync(await download.path()));
  return Object.entries(members).map(([name, bytes]) => [name, Buffer.from(bytes).toString('hex')]);
}

// What slowtick -r prints for `paths` in `cwd`, without the banner and the
// empty lines.
function commandLineSweep(cwd, paths, switches = []) {
  const run = spawnSync(slowtick, ['-r', ...switches, ...paths], { cwd, encoding: 'latin1' });
  assert.equal(run.status, 0, run.stdout);
  const lines = run.stdout.split('\r\n').filter((text) => text !== '');
  assert.equal(lines[0], banner[0]);
  return lines.slice(2);
}

test('a folder chosen whole is swept as slowtick -r sweeps it', async () => {
  const base = fs.mkdtempSync(path.join(scratch, 'sweep-'));
  const tree = writeTree(path.join(base, 'page', 'GAMES'), 30);
  writeTree(path.join(base, 'cli', 'GAMES'), 30);
  const cli = commandLineSweep(path.join(base, 'cli'), ['GAMES']);
  // By keyboard: from the file input, Tab leads to the folder's.
  await fileInput().focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'folder');
  const chooser = await chooserOpenedBy(() => page.keyboard.press('Space'));
  const shown = await outcome(() => chooser.setFiles(path.join(base, 'page', 'GAMES')));
  assert.deepEqual(shown.lines, cli);
  assert.equal(
    shown.status,
    '5 files searched: 3 repaired (4 fragments), 1 already repaired, 0 packed, 0 failed',
  );
  // One ZIP of the changed files under their paths, with the focus; each is
  // the command line's repair.
  const zip = page.getByRole('link', { name: 'Download the 3 files repaired, as GAMES.zip' });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'zip');
  assert.deepEqual(
    await downloadedZip(zip),
    ['A.EXE', 'SUB/B.OVL', 'SUB.EXE'].map((name) => [
      `GAMES/${name}`,
      fs.readFileSync(path.join(base, 'cli', 'GAMES', name)).toString('hex'),
    ]),
  );
  // What was chosen is unchanged.
  for (const [name, bytes] of tree) {
    assert.ok(fs.readFileSync(path.join(base, 'page', 'GAMES', name)).equals(bytes), name);
  }
  await checkAccessibility('after a sweep');
});

// Drops `paths` onto the drop zone of `on` as the browser drops files from
// the desktop, through the DevTools protocol, which can drop folders.
async function dropPaths(paths, on = page) {
  const box = await on.locator('#drop-zone').boundingBox();
  const cdp = await context.newCDPSession(on);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await cdp.send('Input.dispatchDragEvent', {
      type,
      x: box.x + box.width / 2,
      y: box.y + box.height / 2,
      data,
    });
  }
  await cdp.detach();
}

// A sweep before may have ended with the summary that a test waits for:
// clearing the status makes the wait one for the next run's own.
async function forgetStatus(on = page) {
  await on.evaluate(() => {
    document.querySelector('[role=status]').textContent = '';
  });
}

test('a folder dropped is swept as slowtick -r sweeps it', async () => {
  const base = fs.mkdtempSync(path.join(scratch, 'dropped-'));
  writeTree(path.join(base, 'page', 'GAMES'), 80);
  writeTree(path.join(base, 'cli', 'GAMES'), 80);
  const cli = commandLineSweep(path.join(base, 'cli'), ['GAMES']);
  const shown = await outcome(async () => {
    await forgetStatus();
    await dropPaths([path.join(base, 'page', 'GAMES')]);
    await page.getByRole('status').filter({ hasText: '5 files searched' }).waitFor();
  });
  assert.deepEqual(shown.lines, cli);
  assert.deepEqual(
    await downloadedZip(page.locator('#zip')),
    ['A.EXE', 'SUB/B.OVL', 'SUB.EXE'].map((name) => [
      `GAMES/${name}`,
      fs.readFileSync(path.join(base, 'cli', 'GAMES', name)).toString('hex'),
    ]),
  );
});

// A program of `size` bytes that deflate shrinks, with fragments at
// `offsets`.
function compressibleProgram(size, offsets, seed) {
  const bytes = Buffer.alloc(size);
  const words = filler(64, seed);
  for (let i = 0; i < size; ++i) bytes[i] = words[(i * 7) % 64] & 0x7f;
  for (const offset of offsets) fragment(0x1234 + offset, 0x5678).copy(bytes, offset);
  return bytes;
}

// Writes a ZIP to `file` with Info-ZIP's zip: STORED.COM stored, the rest
// deflated, each a program with finds.
function writeZip(file) {
  const dir = fs.mkdtempSync(path.join(scratch, 'zip-'));
  const members = [
    ['STORED.COM', compressibleProgram(6000, [300, 4000], 51)],
    ['GAME.EXE', compressibleProgram(300000, [1000, 262100, 299000], 52)],
    ['README.TXT', Buffer.from('Nothing to repair here.\r\n'.repeat(40), 'latin1')],
  ];
  for (const [name, bytes] of members) fs.writeFileSync(path.join(dir, name), bytes);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const names = members.map(([name]) => name);
  const run = spawnSync('zip', ['-q', '-X', '-n', '.COM', file, ...names], { cwd: dir });
  assert.equal(run.status, 0, String(run.stderr));
}

// The members of the ZIP `bytes` as [name, method, CRC-32, bytes in hex],
// once Python's zipfile and unzip -t have tested it clean.
function testedMembers(bytes) {
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'tested-')), 'T.ZIP');
  fs.writeFileSync(file, bytes);
  const unzip = spawnSync('unzip', ['-t', file], { encoding: 'latin1' });
  assert.equal(unzip.status, 0, unzip.stdout);
  const script = [
    'import json, sys, zipfile',
    'z = zipfile.ZipFile(sys.argv[1])',
    'print(json.dumps([z.testzip()] + [[i.filename, i.compress_type, i.CRC, z.read(i).hex()]',
    '                                  for i in z.infolist()]))',
  ].join('\n');
  const python = spawnSync('python3', ['-c', script, file], { encoding: 'latin1' });
  assert.equal(python.status, 0, python.stderr);
  const [bad, ...members] = JSON.parse(python.stdout);
  assert.equal(bad, null, `zipfile finds ${bad} damaged`);
  return members;
}

// The page recompresses with fflate, whose deflate may differ from zlib's
// byte for byte: the archives agree member by member.
test('a ZIP in a folder is searched and repaired inside as slowtick -r does', async () => {
  const base = fs.mkdtempSync(path.join(scratch, 'zips-'));
  for (const side of ['page', 'cli']) {
    writeZip(path.join(base, side, 'GAMES', 'GAME.ZIP'));
    fs.writeFileSync(
      path.join(base, side, 'GAMES', 'A.EXE'),
      withFragments(5000, [100], 90).bytes,
    );
  }
  const original = fs.readFileSync(path.join(base, 'page', 'GAMES', 'GAME.ZIP'));
  const cli = commandLineSweep(path.join(base, 'cli'), ['GAMES']);
  const shown = await outcome(async () => {
    await forgetStatus();
    await dropPaths([path.join(base, 'page', 'GAMES')]);
    await page.getByRole('status').filter({ hasText: '2 files searched' }).waitFor();
  });
  assert.deepEqual(shown.lines, cli);
  assert.ok(
    cli.includes('Code fragment found in GAME.EXE at offset 262100'),
    `no find in a deflated member:\n${cli.join('\n')}`,
  );
  assert.equal(
    shown.status,
    '2 files searched: 2 repaired (6 fragments), 0 already repaired, 0 packed, 0 failed',
  );
  const members = await downloadedZip(page.locator('#zip'));
  const download = Object.fromEntries(
    members.map(([name, hex]) => [name, Buffer.from(hex, 'hex')]),
  );
  assert.deepEqual(Object.keys(download), ['GAMES/A.EXE', 'GAMES/GAME.ZIP']);
  const cliFile = (name) => fs.readFileSync(path.join(base, 'cli', 'GAMES', name));
  assert.ok(download['GAMES/A.EXE'].equals(cliFile('A.EXE')));
  const repaired = testedMembers(cliFile('GAME.ZIP'));
  assert.deepEqual(testedMembers(download['GAMES/GAME.ZIP']), repaired);
  assert.notDeepEqual(testedMembers(original), repaired);
  assert.deepEqual(
    repaired.map(([name, method]) => [name, method]),
    [
      ['STORED.COM', 0],
      ['GAME.EXE', 8],
      ['README.TXT', 8],
    ],
  );
  // What was dropped is unchanged.
  assert.ok(fs.readFileSync(path.join(base, 'page', 'GAMES', 'GAME.ZIP')).equals(original));
});

// A plain ZIP, and a self-extractor whose program ahead of the archive has
// a find of its own, repaired in place and kept over the new archive.
test('a ZIP chosen as the file is repaired inside as on the command line', async () => {
  const stub = withFragments(3000, [200], 95);
  for (const name of ['GAME.ZIP', 'GAME.EXE']) {
    const file = path.join(fs.mkdtempSync(path.join(scratch, 'zip-file-')), name);
    writeZip(file);
    if (name.endsWith('.EXE')) {
      fs.writeFileSync(file, Buffer.concat([stub.bytes, fs.readFileSync(file)]));
      const run = spawnSync('zip', ['-q', '-A', file]);
      assert.equal(run.status, 0, String(run.stderr));
    }
    const bytes = fs.readFileSync(file);
    const cli = commandLine(name, bytes);
    const shown = await outcome(() => fileInput().setInputFiles(file));
    assert.deepEqual(shown.lines, cli.lines, name);
    assert.equal(shown.error, null);
    assert.equal(shown.offered, true);
    const download = await downloadRepaired(name);
    assert.deepEqual(testedMembers(download), testedMembers(cli.bytes), name);
    if (name.endsWith('.EXE')) {
      assert.ok(download.subarray(0, stub.repaired.length).equals(stub.repaired));
      assert.ok(cli.bytes.subarray(0, stub.repaired.length).equals(stub.repaired));
    }
  }
});

// A floppy image that mkfs.fat and mtools made, with a program split
// across clusters far apart: the page reads the image as the command line
// does, names the file, and repairs the copy in both its clusters.
test('a disk image is searched file by file as on the command line', async () => {
  const dir = fs.mkdtempSync(path.join(scratch, 'image-'));
  const image = path.join(dir, 'DISK.IMG');
  const tool = (command, ...args) => {
    const run = spawnSync(command, args, { cwd: dir });
    assert.equal(run.status, 0, `${command}: ${run.stderr}`);
  };
  tool('mkfs.fat', '-C', '-F', '12', '-s', '1', image, '1440');
  for (const name of ['A', 'B', 'C']) {
    fs.writeFileSync(path.join(dir, `${name}.DAT`), filler(512, name.charCodeAt(0)));
    tool('mcopy', '-i', image, `${name}.DAT`, '::/');
  }
  tool('mdel', '-i', image, '::/B.DAT');
  // The copy straddles the first cluster's end, which the hole of B.DAT holds.
  const program = withFragments(1500, [486], 97);
  fs.writeFileSync(path.join(dir, 'GAME.EXE'), program.bytes);
  tool('mcopy', '-i', image, 'GAME.EXE', '::/Split Game.exe');
  const shown = await repairFile('DISK.IMG', fs.readFileSync(image));
  assert.ok(
    shown.lines.includes('Code fragment found in Split Game.exe at offset 486'),
    shown.lines.join('\n'),
  );
  const repaired = await downloadRepaired('DISK.IMG');
  fs.writeFileSync(image, repaired);
  tool('mcopy', '-i', image, '::/Split Game.exe', 'OUT.EXE');
  assert.ok(fs.readFileSync(path.join(dir, 'OUT.EXE')).equals(program.repaired));
});

// `bytes` with `damage` done to the CRC-32 field (at `at`, the compressed
// size after it) of member `name`'s local header and directory entry.
function damagedMember(bytes, name, damage) {
  const copy = Buffer.from(bytes);
  for (const [signature, nameAt, crcAt] of [
    ['PK\x03\x04', 30, 14],
    ['PK\x01\x02', 46, 16],
  ]) {
    let at = copy.indexOf(signature, 0, 'latin1');
    while (copy.toString('latin1', at + nameAt, at + nameAt + name.length) !== name) {
      at = copy.indexOf(signature, at + 1, 'latin1');
    }
    damage(copy, at + crcAt);
  }
  return copy;
}

// The page's codec must see damage where zlib does: the member is named and
// left, and the stored member's finds are still repaired.
test('damaged members inside a ZIP are left as on the command line', async () => {
  const name = 'GAME.ZIP';
  const file = path.join(fs.mkdtempSync(path.join(scratch, 'damaged-')), name);
  writeZip(file);
  const damages = [
    [
      'its CRC-32 is not the one',
      (bytes, at) => bytes.writeUInt32LE(bytes.readUInt32LE(at) ^ 1, at),
    ],
    [
      'its compressed data ends early',
      (bytes, at) => bytes.writeUInt32LE(bytes.readUInt32LE(at + 4) - 100, at + 4),
    ],
  ];
  for (const [why, damage] of damages) {
    const bytes = damagedMember(fs.readFileSync(file), 'GAME.EXE', damage);
    const cli = commandLine(name, bytes, [], 1);
    const shown = await outcome(() =>
      fileInput().setInputFiles({ name, mimeType: 'application/zip', buffer: bytes }),
    );
    assert.deepEqual(shown.lines, cli.lines, why);
    assert.ok(
      cli.lines.some((line) => line.startsWith(`Member GAME.EXE left as it is: ${why}`)),
      cli.lines.join('\n'),
    );
    // Only the stored member changes, and is stored again: nothing is
    // deflated anew, so the archive is the command line's byte for byte.
    const download = await downloadRepaired(name);
    assert.ok(download.equals(cli.bytes), `${why}: the download differs from the command line's`);
  }
});

// The page's modes against the command line's switches, over the same
// folder: a check writes nothing, an undo puts back the repaired copy.
test('a folder checked or undone as slowtick -r -n and --undo do it', async () => {
  for (const [mode, switches, changed] of [
    ['Check only: say what would be repaired, change nothing', ['-n'], []],
    ['Undo earlier repairs', ['--undo'], ['C.EXE']],
  ]) {
    const base = fs.mkdtempSync(path.join(scratch, 'modes-'));
    writeTree(path.join(base, 'page', 'GAMES'), 60);
    writeTree(path.join(base, 'cli', 'GAMES'), 60);
    const cli = commandLineSweep(path.join(base, 'cli'), ['GAMES'], switches);
    await page.getByLabel(mode).check();
    const shown = await outcome(() =>
      page.getByLabel('Or choose a whole folder').setInputFiles(path.join(base, 'page', 'GAMES')),
    );
    assert.deepEqual(shown.lines, cli, mode);
    const zip = page.locator('#zip');
    assert.equal(await zip.isVisible(), changed.length > 0, mode);
    if (changed.length === 0) continue;
    assert.equal(await zip.textContent(), 'Download the 1 file restored, as GAMES.zip');
    assert.deepEqual(
      await downloadedZip(zip),
      changed.map((name) => [
        `GAMES/${name}`,
        fs.readFileSync(path.join(base, 'cli', 'GAMES', name)).toString('hex'),
      ]),
    );
  }
  await page.getByLabel('Repair', { exact: true }).check();
});

// One file checked says what slowtick -n says and offers the repair, which
// then needs no second choice; one file undone comes back under its own
// name, as slowtick --undo leaves it.
test('one file checked, repaired from there, and undone', async () => {
  // The later cases repair, whatever becomes of this one.
  try {
    const name = 'GAME.EXE';
    const { bytes, repaired } = withFragments(5000, [100, 3000], 70);
    await page.getByLabel('Check only: say what would be repaired, change nothing').check();
    const checked = await outcome(() => fileInput().setInputFiles(scratchFile(name, bytes)));
    assert.deepEqual(checked.lines, commandLine(name, bytes, ['-n']).lines);
    assert.equal(
      checked.status,
      `2 code fragments would be repaired in ${name}; the file is not changed. ` +
        'Choose Repair it now to repair it.',
    );
    assert.equal(checked.offered, false);
    assert.equal(checked.focus, 'repair-now');
    await checkAccessibility('the offer to repair after a check');
    // The button has the focus: Enter repairs the file checked.
    const fixed = await outcome(() => page.keyboard.press('Enter'));
    assert.deepEqual(fixed.lines, commandLine(name, bytes).lines);
    assert.equal(fixed.focus, 'download');
    assert.equal(await page.locator('#repair-box').isVisible(), false);
    assert.ok((await downloadRepaired(name)).equals(repaired), 'the download is not the repair');

    await page.getByLabel('Undo earlier repairs').check();
    const undone = await outcome(() => fileInput().setInputFiles(scratchFile(name, repaired)));
    const cli = commandLine(name, repaired, ['--undo']);
    assert.ok(cli.bytes.equals(bytes));
    // The page leaves out the command line's closing "nothing found": after
    // the lines of the undone repairs it reads as a contradiction.
    assert.deepEqual(
      undone.lines,
      cli.lines.filter((text) => text !== 'No code fragments found in this file'),
    );
    assert.equal(
      undone.status,
      `Restored the original bytes of 2 code fragments in ${name}. Download the restored copy ` +
        'below, and put it in the place of the file you chose.',
    );
    assert.equal(undone.focus, 'download');
    assert.match(await page.locator('#download-hint').textContent(), /put the restored copy in/);
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('link', { name: `Download the restored ${name}` }).click(),
    ]);
    assert.equal(download.suggestedFilename(), name);
    assert.ok(fs.readFileSync(await download.path()).equals(bytes), 'the download is not the undo');
  } finally {
    await page.getByLabel('Repair', { exact: true }).check();
  }
});

// Each packed program of a folder gets a button that unpacks it as one
// chosen alone would be, and the others stay offered after it.
test('the packed programs of a folder are each offered to unpack', async () => {
  const base = fs.mkdtempSync(path.join(scratch, 'packed-'));
  const files = [
    ['A.EXE', withFragments(3000, [100], 71).bytes],
    ['LZ.EXE', packedProgram('lzexe091', 30000, 7000, 72)],
    ['XP.EXE', packedProgram('exepack', 20000, null, 73)],
  ];
  for (const side of ['page', 'cli']) {
    fs.mkdirSync(path.join(base, side, 'GAMES'), { recursive: true });
    for (const [name, bytes] of files) {
      fs.writeFileSync(path.join(base, side, 'GAMES', name), bytes);
    }
  }
  const cli = commandLineSweep(path.join(base, 'cli'), ['GAMES']);
  const hints = { 'LZ.EXE': 'LZEXE', 'XP.EXE': 'EXEPACK' };
  const expected = cli.map((text) => {
    const hinted = Object.entries(hints).find(
      ([name, packer]) =>
        text ===
        `This program looks packed with ${packer}; run slowtick --unpack GAMES/${name} ` +
          'to unpack and repair it',
    );
    return hinted ? unpackHint(hinted[1]) : text;
  });
  assert.notDeepEqual(expected, cli);
  const shown = await outcome(() =>
    page.getByLabel('Or choose a whole folder').setInputFiles(path.join(base, 'page', 'GAMES')),
  );
  assert.deepEqual(shown.lines, expected);
  const offers = page.locator('#packed-list button');
  assert.deepEqual(await offers.allTextContents(), [
    'Unpack and repair GAMES/LZ.EXE',
    'Unpack and repair GAMES/XP.EXE',
  ]);
  await checkAccessibility('the offer to unpack after a sweep');
  const unpacked = await outcome(() =>
    page.getByRole('button', { name: 'Unpack and repair GAMES/LZ.EXE' }).click(),
  );
  const lz = commandLine('LZ.EXE', files[1][1], ['--unpack']);
  const kept = lz.lines.indexOf('The packed original is kept as LZ.OLZ');
  assert.deepEqual(unpacked.lines, lz.lines.with(kept, keepOriginal('LZ.OLZ')));
  assert.equal(unpacked.focus, 'download');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: 'Download the unpacked, repaired LZ.EXE' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'LZ.EXE');
  assert.ok(fs.readFileSync(await download.path()).equals(lz.bytes));
  assert.deepEqual(await offers.allTextContents(), ['Unpack and repair GAMES/XP.EXE']);
});

// Beside Repair, the choice that mends delays too: the sample's Delay, as
// slowtick -r --fix-delay mends it.
test('a folder repaired with its delays kept right as slowtick -r --fix-delay does it', async () => {
  const base = fs.mkdtempSync(path.join(scratch, 'delays-'));
  for (const side of ['page', 'cli']) {
    fs.mkdirSync(path.join(base, side, 'GAMES'), { recursive: true });
    fs.copyFileSync(sample, path.join(base, side, 'GAMES', 'SAMPLE.COM'));
  }
  const cli = commandLineSweep(path.join(base, 'cli'), ['GAMES'], ['--fix-delay']);
  assert.ok(cli.includes('Code fragment found at offset 54, delays mended'), cli.join('\n'));
  await page.getByLabel(/Repair and keep delays right/).check();
  const shown = await outcome(() =>
    page.getByLabel('Or choose a whole folder').setInputFiles(path.join(base, 'page', 'GAMES')),
  );
  assert.deepEqual(shown.lines, cli);
  assert.deepEqual(await downloadedZip(page.locator('#zip')), [
    [
      'GAMES/SAMPLE.COM',
      fs.readFileSync(path.join(base, 'cli', 'GAMES', 'SAMPLE.COM')).toString('hex'),
    ],
  ]);
  await page.getByLabel('Repair', { exact: true }).check();
});

// A mend stopped after the fragment's place: the page names its own choices
// where the command line names the switches that finish or undo it.
test('a copy with its delays mended in part names the choices that finish it', async () => {
  const name = 'SAMPLE.COM';
  const shipped = fs.readFileSync(sample);
  const mended = commandLine(name, shipped, ['--fix-delay']);
  const at = Number(/^Code fragment found at offset (\d+), delays mended$/m
    .exec(mended.lines.join('\n'))[1]);
  const partly = Buffer.from(shipped);
  mended.bytes.copy(partly, at, at, at + 33);
  const cli = commandLine(name, partly, [], 1);
  const told = `Delays mended in part at offset ${at}, left as it is: `;
  assert.ok(cli.lines.includes(`${told}run slowtick --fix-delay to finish, or --undo`), cli.lines);
  const shown = await outcome(() => fileInput().setInputFiles(scratchFile(name, partly)));
  // After a copy it told of, the page says nothing of finding none.
  assert.deepEqual(
    shown.lines,
    cli.lines
      .filter((line) => line !== 'No code fragments found in this file')
      .map((line) =>
        line.startsWith(told)
          ? `${told}choose Repair and keep delays right to finish, or Undo earlier repairs`
          : line,
      ),
  );
});

test('files dropped together are swept, in the order of their names', async () => {
  const one = withFragments(3000, [700], 40).bytes;
  const two = filler(2000, 41);
  const dir = fs.mkdtempSync(path.join(scratch, 'drop-'));
  fs.writeFileSync(path.join(dir, 'ONE.EXE'), one);
  fs.writeFileSync(path.join(dir, 'TWO.EXE'), two);
  const cli = commandLineSweep(dir, ['ONE.EXE', 'TWO.EXE']);
  const transfer = await page.evaluateHandle(
    (files) => {
      const dt = new DataTransfer();
      for (const [name, base64] of files) {
        dt.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
      }
      return dt;
    },
    [
      ['TWO.EXE', two.toString('base64')],
      ['ONE.EXE', one.toString('base64')],
    ],
  );
  const shown = await outcome(() =>
    page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer }),
  );
  assert.deepEqual(shown.lines, cli);
  assert.equal(
    shown.status,
    '2 files searched: 1 repaired (1 fragment), 0 already repaired, 0 packed, 0 failed',
  );
});

// The files under an origin-private folder of the page, by path: their
// modification times, and with `withBytes` their bytes in base64.
async function privateFiles(withBytes) {
  return page.evaluate(async (bytesToo) => {
    const read = async (folder, prefix, out) => {
      for await (const handle of folder.values()) {
        const name = `${prefix}${handle.name}`;
        if (handle.kind === 'directory') await read(handle, `${name}/`, out);
        else {
          const file = await handle.getFile();
          const bytes = new Uint8Array(await file.arrayBuffer());
          out[name] = {
            time: file.lastModified,
            base64: bytesToo ? btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join('')) : '',
          };
        }
      }
      return out;
    };
    return read(await window.showDirectoryPicker(), '', {});
  }, withBytes);
}

// Headless Chromium answers no picker: the test's own folder of the
// origin-private file system stands in for the one the user would pick,
// through the same button and code.
test('a folder is repaired in place through its handle', async () => {
  const base = fs.mkdtempSync(path.join(scratch, 'in-place-'));
  const tree = writeTree(path.join(base, 'GAMES'), 50);
  const cli = commandLineSweep(base, ['GAMES']);
  await page.evaluate(
    async (files) => {
      const root = await navigator.storage.getDirectory();
      await root.removeEntry('GAMES', { recursive: true }).catch(() => {});
      const games = await root.getDirectoryHandle('GAMES', { create: true });
      for (const [name, base64] of files) {
        let folder = games;
        const parts = name.split('/');
        for (const part of parts.slice(0, -1)) {
          folder = await folder.getDirectoryHandle(part, { create: true });
        }
        const handle = await folder.getFileHandle(parts.at(-1), { create: true });
        const writable = await handle.createWritable();
        await writable.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
        await writable.close();
      }
      window.showDirectoryPicker = async () => games;
    },
    tree.map(([name, bytes]) => [name, bytes.toString('base64')]),
  );
  const before = await privateFiles(false);
  // Later writes get later times.
  await new Promise((resolve) => setTimeout(resolve, 20));

  await page.getByRole('button', { name: 'Repair a folder in place' }).focus();
  // The run starts once the picker has answered and the folder is read.
  const shown = await outcome(async () => {
    await forgetStatus();
    await page.keyboard.press('Enter');
    await page.getByRole('status').filter({ hasText: '5 files searched' }).waitFor();
  });
  const written = ['A.EXE', 'SUB/B.OVL', 'SUB.EXE'].map(
    (name) => `Written in place: GAMES/${name}`,
  );
  assert.deepEqual(shown.lines, [...cli, ...written]);
  assert.equal(await page.locator('#zip').isVisible(), false);
  const after = await privateFiles(true);
  assert.deepEqual(Object.keys(after).sort(), tree.map(([name]) => name).sort());
  for (const [name] of tree) {
    const bytes = Buffer.from(after[name].base64, 'base64');
    assert.ok(bytes.equals(fs.readFileSync(path.join(base, 'GAMES', name))), name);
  }
  // Files with nothing to repair were not written.
  assert.equal(after['C.EXE'].time, before['C.EXE'].time);
  assert.equal(after['SUB/PLAIN.DAT'].time, before['SUB/PLAIN.DAT'].time);
  assert.ok(after['A.EXE'].time > before['A.EXE'].time);
});

test('a folder given as the file shows a plain error', async () => {
  // Chromium takes a folder for a file that cannot be read; the test sets it
  // through the DevTools protocol, as a user's drop would.
  const folder = path.join(scratch, 'in', 'GAMES');
  fs.mkdirSync(folder, { recursive: true });
  const cdp = await context.newCDPSession(page);
  const { root } = await cdp.send('DOM.getDocument');
  const { nodeId } = await cdp.send('DOM.querySelector', {
    nodeId: root.nodeId,
    selector: '#file',
  });
  const shown = await outcome(() => cdp.send('DOM.setFileInputFiles', { nodeId, files: [folder] }));
  await cdp.detach();
  assert.equal(shown.lines[0], 'Searching GAMES');
  assert.match(shown.lines[1], /^Error while reading the file GAMES: \S/);
  assert.equal(shown.lines.length, 2);
  // The status and the alert name the file and the browser's reason.
  assert.equal(shown.status, shown.lines[1]);
  assert.equal(shown.error, shown.status);
  assert.equal(shown.focus, 'error');
  assert.equal(shown.offered, false);
  await checkAccessibility('an error');
});

test('the sample DOS program', async () => {
  const shown = await repairFile('SAMPLE.COM', fs.readFileSync(sample));
  assert.ok(shown.lines.some((text) => text.startsWith('Code fragment found at offset ')));
});

test('fragments across the block boundaries', async () => {
  // The first has its changed bytes after the boundary, the second before.
  const offsets = [BlockSize - 16, 2 * BlockSize - 30];
  const { bytes, repaired } = withFragments(3 * BlockSize, offsets, 5);
  const lines = [
    'Searching EDGE.EXE',
    ...offsets.map((o) => `Code fragment found at offset ${o}`),
    'Done.',
  ];
  await repairFile('EDGE.EXE', bytes, { lines, bytes: repaired });
});

test('a 64 MiB file shows progress', async () => {
  const size = 64 * 1024 * 1024;
  // One across the end of the worker's first 16 MiB slice.
  const offsets = [1024 * 1024 + 7, 16 * 1024 * 1024 - 10, size / 2, size - 33];
  const { bytes, repaired } = withFragments(size, offsets, 6);
  await page.evaluate(() => {
    const bar = document.getElementById('progress');
    const box = document.getElementById('progress-box');
    window.progressSeen = [];
    new MutationObserver(() => {
      if (!box.hidden) window.progressSeen.push(bar.value / bar.max);
    }).observe(bar, { attributes: true });
  });
  const lines = [
    'Searching BIG.IMG',
    ...offsets.map((o) => `Code fragment found at offset ${o}`),
    'Done.',
  ];
  await repairFile('BIG.IMG', bytes, { lines, bytes: repaired });
  const bar = page.getByRole('progressbar', { name: 'Reading the file', includeHidden: true });
  assert.equal(await bar.count(), 1);
  const seen = await page.evaluate(() => window.progressSeen);
  assert.ok(
    seen.some((part) => part > 0 && part < 1),
    `progress seen: ${seen}`,
  );
});

// A sparse file far larger than a run can read before the press; the press
// must end the run at once, with nothing to download, and the next run
// works as before.
test('Cancel, pressed by keyboard, stops a long run', async () => {
  const name = 'HUGE.IMG';
  const huge = path.join(scratch, 'in', name);
  fs.closeSync(fs.openSync(huge, 'w'));
  fs.truncateSync(huge, 256 * 1024 ** 3);
  await fileInput().setInputFiles(huge);
  await page.waitForFunction(() => document.getElementById('progress').value > 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cancel');
  // A drop meanwhile is refused where it was dropped, with the page
  // scrolled away from it as after a long report.
  await page.locator('#report').scrollIntoViewIfNeeded();
  const transfer = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['MZ'], 'LATER.EXE'));
    return dt;
  });
  await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer });
  const message = page.locator('#drop-message');
  assert.equal(
    await message.textContent(),
    'Still repairing: wait for the run to end, or cancel it first.',
  );
  assert.equal(await message.getAttribute('role'), 'alert');
  assert.ok(await inView(message), 'the drop message is out of view');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cancel');
  await page.keyboard.press('Enter');
  assert.equal(
    await page.getByRole('status').textContent(),
    `Cancelled: ${name} was not changed, and there is nothing to download.`,
  );
  assert.equal(await page.locator('#progress-box').isVisible(), false);
  assert.equal(await page.locator('#download-box').isVisible(), false);
  await waitUntilIdle();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'file');
  fs.rmSync(huge);
  await repairFile('AFTER.EXE', withFragments(3000, [1000], 13).bytes);
});

// A sweep cancelled in its second file: the first stays done and comes as
// the download, and the status says how far the sweep got.
test('Cancel stops a sweep, and what was done stays done', async () => {
  const folder = fs.mkdtempSync(path.join(scratch, 'cancel-'));
  const games = path.join(folder, 'GAMES');
  fs.mkdirSync(games);
  const { bytes, repaired } = withFragments(3000, [300], 70);
  fs.writeFileSync(path.join(games, 'A.EXE'), bytes);
  fs.closeSync(fs.openSync(path.join(games, 'HUGE.IMG'), 'w'));
  fs.truncateSync(path.join(games, 'HUGE.IMG'), 256 * 1024 ** 3);
  await page.getByLabel('Or choose a whole folder').setInputFiles(games);
  await page
    .locator('#progress-files')
    .filter({ hasText: /^1 of 2 files/ })
    .waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cancel');
  await page.keyboard.press('Enter');
  await waitUntilIdle();
  assert.equal(
    await page.getByRole('status').textContent(),
    'Cancelled after 1 of 2 files: the report shows what was done, and the files after them ' +
      'were not searched.',
  );
  const lines = (await page.locator('#report').textContent()).split('\n').filter((t) => t !== '');
  assert.deepEqual(lines.slice(0, 2), [
    'Searching GAMES/A.EXE',
    'Code fragment found at offset 300',
  ]);
  assert.deepEqual(await downloadedZip(page.locator('#zip')), [
    ['GAMES/A.EXE', repaired.toString('hex')],
  ]);
  fs.rmSync(folder, { recursive: true });
});

test('readable at 200% zoom', async () => {
  // A 450 pixel wide viewport is a 900 pixel wide window zoomed to 200%.
  await page.setViewportSize({ width: 450, height: 900 });
  const name = `A_VERY_LONG_NAME_WITHOUT_ANY_BREAK_${'X'.repeat(60)}.EXE`;
  await repairFile(name, withFragments(3000, [100], 7).bytes);
  const overflow = await page.evaluate(
    () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
  );
  assert.equal(overflow, 0);
  await page.screenshot({ path: path.join(artifacts, 'page-at-200-percent.png'), fullPage: true });
  await page.setViewportSize({ width: 900, height: 900 });
});

test('made no request but for its own files', () => {
  const foreign = requests.filter((url) => new URL(url).origin !== origin);
  assert.deepEqual(foreign, []);
  assert.deepEqual(missing, []);
  assert.ok(requests.some((url) => url.endsWith('/worker.js')));
});

test('works opened from its folder, with its license and README', async () => {
  assert.deepEqual(fs.readdirSync(pageDir).sort(), [
    'LICENSE.txt',
    'README.txt',
    'app.js',
    'fflate-LICENSE.txt',
    'fflate.js',
    'index.html',
    'style.css',
    'worker.js',
  ]);
  assert.match(fs.readFileSync(path.join(pageDir, 'README.txt'), 'utf8'), /Nothing leaves/);
  const first = requests.length;
  const local = await context.newPage();
  try {
    const url = pathToFileURL(path.join(pageDir, 'index.html')).href;
    await local.goto(url);
    await local.waitForFunction(() => !document.getElementById('file').disabled);
    const name = 'LOCAL.EXE';
    const { bytes, repaired } = withFragments(9000, [500, 7000], 14);
    const file = scratchFile(name, bytes);
    const shown = await outcome(() => local.locator('#file').setInputFiles(file), local);
    assert.deepEqual(shown.lines, commandLine(name, bytes).lines);
    assert.equal(shown.focus, 'download');
    const [download] = await Promise.all([
      local.waitForEvent('download'),
      local.keyboard.press('Enter'),
    ]);
    assert.ok(fs.readFileSync(await download.path()).equals(repaired), 'the download differs');
    // Chromium reads no folder dropped onto a page opened from a file; the
    // page says so where it was dropped.
    const folder = fs.mkdtempSync(path.join(scratch, 'local-drop-'));
    await dropPaths([folder], local);
    const message = local.locator('#drop-message');
    await message.waitFor();
    assert.match(
      await message.textContent(),
      /^The browser did not let the page read what you dropped \(.+\)\. Choose the folder with/,
    );
    // Its own files, the worker made from its own script, the download.
    const foreign = requests
      .slice(first)
      .filter((u) => !u.startsWith(pathToFileURL(pageDir).href) && !u.startsWith('blob:'));
    assert.deepEqual(foreign, []);
  } finally {
    await local.close();
  }
});

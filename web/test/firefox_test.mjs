// The page in Debian's Firefox ESR, driven over WebDriver BiDi: opened from
// its folder (file://) and from a loopback server, it repairs a file as the
// command line does. The Chromium tests (page_test.mjs) cover the rest.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return path.resolve(value);
};
const pageDir = env('SLOWTICK_PAGE');
const slowtick = env('SLOWTICK_BINARY');
const sample = env('SLOWTICK_SAMPLE');
const firefox = env('SLOWTICK_FIREFOX');

let scratch;
let server;
let browser;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'slowtick-firefox-'));
  server = createServer((request, response) => {
    const name = new URL(request.url, 'http://x').pathname.slice(1) || 'index.html';
    fs.readFile(path.join(pageDir, path.basename(name)), (error, data) => {
      if (error) response.writeHead(404).end();
      else
        response
          .writeHead(200, {
            'Content-Type': name.endsWith('.html') ? 'text/html' : 'text/javascript',
          })
          .end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefox,
    headless: true,
    timeout: 120_000,
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// What the command line makes of the sample: its lines without the banner
// and the empty lines, and the repaired file.
function commandLine() {
  const copy = path.join(scratch, 'SAMPLE.COM');
  fs.copyFileSync(sample, copy);
  const run = spawnSync(slowtick, ['SAMPLE.COM'], { cwd: scratch, encoding: 'latin1' });
  assert.equal(run.status, 0, run.stdout);
  const lines = run.stdout.split('\r\n').filter((text) => text !== '');
  return { lines: lines.slice(2), bytes: fs.readFileSync(copy) };
}

async function repairSample(url) {
  const page = await browser.newPage();
  // A machine busy with the native tests may take far longer than the
  // default 30 s.
  page.setDefaultTimeout(120_000);
  try {
    await page.goto(url);
    await page.waitForFunction(() => !document.getElementById('file').disabled);
    await (await page.$('#file')).uploadFile(sample);
    await page.waitForFunction(() =>
      document.getElementById('status').textContent.endsWith('file.'),
    );
    const shown = await page.evaluate(async () => {
      const link = document.getElementById('download');
      const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      return {
        lines: document
          .getElementById('report')
          .textContent.split('\n')
          .filter((t) => t !== ''),
        status: document.getElementById('status').textContent,
        focus: document.activeElement.id,
        bytes: Array.from(bytes),
      };
    });
    const cli = commandLine();
    assert.deepEqual(shown.lines, cli.lines);
    assert.equal(
      shown.status,
      'Repaired 1 code fragment in SAMPLE.COM. Download the repaired copy below, and keep the ' +
        'original file.',
    );
    assert.equal(shown.focus, 'download');
    assert.ok(Buffer.from(shown.bytes).equals(cli.bytes), 'the download is not the repair');
  } finally {
    await page.close();
  }
}

test('opened from its folder, it repairs the sample', async () => {
  await repairSample(pathToFileURL(path.join(pageDir, 'index.html')).href);
});

test('served, it repairs the sample', async () => {
  await repairSample(`http://127.0.0.1:${server.address().port}/`);
});

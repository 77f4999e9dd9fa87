// The page: hands the chosen files to the worker and shows what it reports.
'use strict';

const input = document.getElementById('file');
const folderInput = document.getElementById('folder');
const dropZone = document.getElementById('drop-zone');
const dropMessage = document.getElementById('drop-message');
const inPlaceBox = document.getElementById('in-place-box');
const inPlaceButton = document.getElementById('in-place');
const status = document.getElementById('status');
const progressBox = document.getElementById('progress-box');
const progress = document.getElementById('progress');
const progressFiles = document.getElementById('progress-files');
const cancelButton = document.getElementById('cancel');
const result = document.getElementById('result');
const report = document.getElementById('report');
const error = document.getElementById('error');
const downloadBox = document.getElementById('download-box');
const download = document.getElementById('download');
const zipBox = document.getElementById('zip-box');
const zipLink = document.getElementById('zip');
const unpackBox = document.getElementById('unpack-box');
const unpackButton = document.getElementById('unpack');
const repairBox = document.getElementById('repair-box');
const repairButton = document.getElementById('repair-now');
const downloadHint = document.getElementById('download-hint');
const packedBox = document.getElementById('packed-box');
const packedList = document.getElementById('packed-list');

// The worker is made from the source of slowtickWorker (worker.js), since a
// page opened from its folder may not load a worker from a file; a Cancel
// ends it and makes the next from the same URL.
const workerUrl = URL.createObjectURL(
  new Blob([`(${slowtickWorker.toString()})();`], { type: 'text/javascript' }),
);
let worker = null;
let ready = false;
let busy = false;
let current = null;
let downloadUrls = [];
let focusWhenReady = false;
// The sweep under way: its entries ({ file, path, handle }), how many are
// done and their bytes, what became of the changed ones, and the writes in
// place still under way.
let sweep = null;
// The packed programs of the last sweep that the page can unpack, each
// offered until it is unpacked ({ file, path }).
let packedLeft = [];
// What the run of one file does: a repair, a check or an undo.
const repairMode = { dryRun: false, undo: false };
let currentModes = repairMode;

function line(text) {
  report.textContent += `${text}\n`;
}

function showError(text) {
  error.textContent = text;
  error.hidden = false;
}

function setBusy(value) {
  busy = value;
  for (const control of [input, folderInput, inPlaceButton]) control.disabled = busy || !ready;
  dropZone.classList.toggle('busy', busy);
}

function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

function mib(bytes) {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

// Clears what the last run showed and shows the progress of the next.
function begin(text, size) {
  for (const url of downloadUrls) URL.revokeObjectURL(url);
  downloadUrls = [];
  downloadBox.hidden = true;
  zipBox.hidden = true;
  unpackBox.hidden = true;
  repairBox.hidden = true;
  packedBox.hidden = true;
  error.hidden = true;
  dropMessage.hidden = true;
  report.textContent = '';
  progress.value = 0;
  progress.max = Math.max(size, 1);
  progressFiles.textContent = '';
  progressBox.hidden = false;
  status.textContent = text;
  setBusy(true);
  // The inputs are disabled meanwhile; the keyboard's next stop is Cancel.
  cancelButton.focus();
}

// Repairs `file`, or with `unpack` unpacks it and repairs the unpacked
// program; `modes` makes the repair a check or an undo.
function start(file, unpack = false, modes = repairMode) {
  if (busy || !ready) return;
  current = file;
  currentModes = modes;
  sweep = null;
  const doing = unpack
    ? 'Unpacking and repairing'
    : modes.dryRun
      ? 'Checking'
      : modes.undo
        ? 'Undoing the repairs in'
        : 'Repairing';
  begin(`${doing} ${file.name}\u2026`, file.size);
  worker.postMessage({ file, unpack, modes });
}

// The order of slowtick -r: each folder's names sorted, files and folders
// among each other.
function byPath(a, b) {
  const x = a.path.split('/');
  const y = b.path.split('/');
  for (let i = 0; i < Math.min(x.length, y.length); ++i) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return x.length - y.length;
}

// What the chosen mode asks of a sweep, as slowtick -r's -n, --undo and
// --fix-delay.
function chosenModes() {
  const mode = document.querySelector('input[name="mode"]:checked').value;
  return { dryRun: mode === 'check', undo: mode === 'undo', fixDelay: mode === 'fix-delay' };
}

// Sweeps `entries` ({ file, path }, and `handle` to repair in place) as
// slowtick -r does; a single file chosen or dropped alone is a run of its
// own, as slowtick with -n or --undo or neither runs it.
function startSweep(entries) {
  if (busy || !ready) return;
  const modes = chosenModes();
  packedLeft = [];
  const alone = entries.length === 1 && !entries[0].handle && !entries[0].path.includes('/');
  // A file chosen alone is run as the command line runs one; with delays
  // to keep right, as a sweep of one file.
  if (alone && !modes.fixDelay) {
    start(entries[0].file, false, modes);
    return;
  }
  entries.sort(byPath);
  const total = entries.reduce((sum, { file }) => sum + file.size, 0);
  sweep = { entries, modes, files: 0, bytes: 0, total, changed: [], writes: [], written: [] };
  current = null;
  begin(`Searching ${plural(entries.length, 'file', 'files')}\u2026`, total);
  worker.postMessage({ entries: entries.map(({ file, path }) => ({ file, path })), modes });
}

// Writes a changed file of a sweep in place. The browser writes the whole
// file anew beside it and puts it in place when it is closed, so a cancel
// or a closed tab leaves the original.
async function writeInPlace(handle, path, repaired) {
  const writable = await handle.createWritable();
  await writable.write(repaired);
  await writable.close();
  sweep.written.push(path);
}

// A file of the sweep is done; a changed one is written or kept.
function swept(message) {
  sweep.files = message.files;
  sweep.bytes = message.bytes;
  progress.value = sweep.bytes;
  progressFiles.textContent = `${sweep.files} of ${sweep.entries.length} files, ${mib(
    sweep.bytes,
  )} of ${mib(sweep.total)}`;
  if (message.unpackOffered) packedLeft.push(sweep.entries[message.index]);
  if (!message.repaired) return;
  const { handle } = sweep.entries[message.index];
  if (handle) {
    const writing = sweep;
    writing.writes.push(
      writeInPlace(handle, message.path, message.repaired).catch((reason) => {
        writing.failed = `Error while writing the file ${message.path}: ${reason.message}`;
      }),
    );
  } else {
    sweep.changed.push({ path: message.path, repaired: message.repaired });
  }
}

// The name of a sweep's ZIP: the folder's, where all lie in one.
function zipName(changed) {
  const top = changed[0].path.split('/')[0];
  const inOne = changed.every(({ path }) => path.startsWith(`${top}/`));
  return inOne ? `${top}.zip` : 'changed-files.zip';
}

// One download of a sweep's changed files: a ZIP with each under its path,
// stored as it is (DOS programs are small; their bytes gain little from
// deflating, and stored members are quick to make). None when nothing
// changed.
async function offerZip(changed, { undo }) {
  if (changed.length === 0) return;
  const members = {};
  for (const { path, repaired } of changed) {
    members[path] = [new Uint8Array(await repaired.arrayBuffer()), { level: 0 }];
  }
  const url = URL.createObjectURL(new Blob([fflate.zipSync(members)], { type: 'application/zip' }));
  downloadUrls.push(url);
  zipLink.href = url;
  zipLink.download = zipName(changed);
  const what = plural(changed.length, 'file', 'files');
  const done = undo ? 'restored' : 'repaired';
  zipLink.textContent = `Download the ${what} ${done}, as ${zipLink.download}`;
  zipBox.hidden = false;
}

// After a sweep: which files were written in place, which can be
// downloaded, and the summary as the status line.
async function finishSweep(message) {
  const done = sweep;
  await Promise.all(done.writes);
  for (const path of done.written) line(`Written in place: ${path}`);
  if (done.failed) showError(done.failed);
  await offerZip(done.changed, done.modes);
  progressBox.hidden = true;
  setBusy(false);
  input.value = '';
  folderInput.value = '';
  status.textContent = message.status;
  offerUnpacking();
  result.scrollIntoView({ block: 'start' });
  if (!error.hidden) error.focus();
  else if (!zipBox.hidden) zipLink.focus();
  else if (!packedBox.hidden) packedList.querySelector('button').focus();
  else input.focus();
}

// A button for each packed program of the last sweep that is still to be
// unpacked; each unpacks and repairs its file as one chosen alone.
function offerUnpacking() {
  packedList.replaceChildren(
    ...packedLeft.map((entry) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'button';
      button.textContent = `Unpack and repair ${entry.path}`;
      button.addEventListener('click', () => {
        packedLeft = packedLeft.filter((other) => other !== entry);
        start(entry.file, true);
      });
      const item = document.createElement('li');
      item.append(button);
      return item;
    }),
  );
  packedBox.hidden = packedLeft.length === 0;
}

// The download of one file's run: the repaired copy, or the restored one
// after an undo, under the chosen file's name.
function offerDownload(repaired, unpacked) {
  const url = URL.createObjectURL(repaired);
  downloadUrls.push(url);
  download.href = url;
  download.download = current.name;
  const what = currentModes.undo ? 'restored' : unpacked ? 'unpacked, repaired' : 'repaired';
  download.textContent = `Download the ${what} ${current.name}`;
  downloadHint.textContent = currentModes.undo
    ? 'The file you chose is not changed: put the restored copy in its place to have the ' +
      'program as it was before its repair.'
    : 'The file you chose is not changed: keep it as a backup, and put the repaired copy in ' +
      'its place.';
  downloadBox.hidden = false;
}

function finish(message) {
  if (message.sweep) {
    finishSweep(message);
    return;
  }
  progressBox.hidden = true;
  setBusy(false);
  input.value = '';
  status.textContent = message.status;
  if (message.error) showError(message.status);
  if (message.repaired) offerDownload(message.repaired, message.unpacked);
  unpackBox.hidden = !message.unpackOffered;
  repairBox.hidden = !message.repairOffered;
  offerUnpacking();
  // The result may lie below the fold: bring it up, and put the focus on
  // what comes next.
  result.scrollIntoView({ block: 'start' });
  if (!error.hidden) error.focus();
  else if (!downloadBox.hidden) download.focus();
  else if (!repairBox.hidden) repairButton.focus();
  else if (!unpackBox.hidden) unpackButton.focus();
  else if (!packedBox.hidden) packedList.querySelector('button').focus();
  else input.focus();
}

function engineFailed(reason) {
  ready = false;
  setBusy(false);
  progressBox.hidden = true;
  status.textContent = 'The page cannot repair files in this browser.';
  showError(
    `The repair engine could not start in this browser (${reason}). ` +
      'Try a current version of Chromium, Chrome, Edge or Firefox.',
  );
}

function startWorker() {
  worker = new Worker(workerUrl);
  worker.onmessage = ({ data: message }) => {
    switch (message.type) {
      case 'ready':
        ready = true;
        setBusy(busy);
        if (focusWhenReady) input.focus();
        focusWhenReady = false;
        if (!current && !sweep) status.textContent = 'Ready: choose a file, or drop it here.';
        break;
      case 'unavailable':
        engineFailed(message.reason);
        break;
      case 'progress':
        progress.value = (sweep ? sweep.bytes : 0) + message.done;
        break;
      case 'line':
        line(message.text);
        break;
      case 'swept':
        swept(message);
        break;
      default:
        finish(message);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    engineFailed(event.message || 'its script did not run');
  };
}

// The worker is busy with the run and hears nothing until it ends, so a
// Cancel ends the worker itself. A run makes nothing until a file's end, so
// nothing is left half made, and a chosen file is only ever read; in a
// sweep, the files done before stay done, and the report says which.
cancelButton.addEventListener('click', async () => {
  if (!busy) return;
  worker.terminate();
  ready = false;
  startWorker();
  if (sweep) {
    const done = sweep;
    await Promise.all(done.writes);
    for (const path of done.written) line(`Written in place: ${path}`);
    await offerZip(done.changed, done.modes);
    status.textContent =
      `Cancelled after ${done.files} of ${done.entries.length} files: the report shows ` +
      'what was done, and the files after them were not searched.';
    offerUnpacking();
  } else {
    report.textContent = '';
    status.textContent =
      `Cancelled: ${current.name} was not changed, ` + 'and there is nothing to download.';
  }
  progressBox.hidden = true;
  setBusy(false);
  // The input takes the focus once the new worker is ready and enables it.
  focusWhenReady = true;
});

unpackButton.addEventListener('click', () => start(current, true));
repairButton.addEventListener('click', () => start(current));

input.addEventListener('change', () => {
  const entries = [...input.files].map((file) => ({ file, path: file.name }));
  if (entries.length > 0) startSweep(entries);
});

folderInput.addEventListener('change', () => {
  const entries = [...folderInput.files].map((file) => ({
    file,
    path: file.webkitRelativePath || file.name,
  }));
  if (entries.length > 0) startSweep(entries);
});

// Every file under a folder that the user may change, with its handle.
async function filesUnder(folder, prefix) {
  const entries = [];
  for await (const handle of folder.values()) {
    const path = `${prefix}${handle.name}`;
    if (handle.kind === 'directory') entries.push(...(await filesUnder(handle, `${path}/`)));
    else entries.push({ file: await handle.getFile(), path, handle });
  }
  return entries;
}

// Where the browser lets a page change a folder the user picks (Chromium).
if ('showDirectoryPicker' in window) {
  inPlaceBox.hidden = false;
  inPlaceButton.addEventListener('click', async () => {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch {
      // The user closed the picker, or did not allow writing.
      return;
    }
    const entries = await filesUnder(folder, folder.name ? `${folder.name}/` : '');
    if (entries.length > 0) startSweep(entries);
    else status.textContent = `The folder ${folder.name} holds no files.`;
  });
}

// Every file that a dropped item holds: the file, or all under a folder.
async function filesDropped(entry) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return [{ file, path: entry.fullPath.replace(/^\//, '') }];
  }
  const reader = entry.createReader();
  const files = [];
  // A folder's entries come in batches, until an empty one.
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) return files;
    for (const child of batch) files.push(...(await filesDropped(child)));
  }
}

// A file dropped anywhere on the page must not replace the page.
for (const type of ['dragover', 'drop']) {
  window.addEventListener(type, (event) => event.preventDefault());
}
dropZone.addEventListener('dragover', (event) => {
  event.dataTransfer.dropEffect = busy || !ready ? 'none' : 'copy';
  dropZone.classList.add('over');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
dropZone.addEventListener('drop', async (event) => {
  dropZone.classList.remove('over');
  // Said in the drop zone, where the user's eyes are.
  const refuse = (text) => {
    dropMessage.textContent = text;
    dropMessage.hidden = false;
    dropMessage.scrollIntoView({ block: 'nearest' });
  };
  if (busy) {
    refuse('Still repairing: wait for the run to end, or cancel it first.');
    return;
  }
  if (!ready) {
    refuse('The repair engine is not ready yet.');
    return;
  }
  // The entries must be taken while the drop's event lasts.
  const items = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry?.());
  const plain = [...event.dataTransfer.files];
  let entries;
  if (items.length > 0 && items.every(Boolean)) {
    try {
      entries = (await Promise.all(items.map(filesDropped))).flat();
    } catch (reason) {
      // Chromium reads no dropped folder for a page opened from its folder.
      refuse(
        `The browser did not let the page read what you dropped (${reason.message}). ` +
          'Choose the folder with \u201cOr choose a whole folder\u201d instead.',
      );
      return;
    }
  } else {
    entries = plain.map((file) => ({ file, path: file.name }));
  }
  if (entries.length === 0) refuse('There were no files in what you dropped.');
  else startSweep(entries);
});

startWorker();

// The page: hands the chosen file to the worker and shows what it reports.
'use strict';

const input = document.getElementById('file');
const dropZone = document.getElementById('drop-zone');
const dropMessage = document.getElementById('drop-message');
const status = document.getElementById('status');
const progressBox = document.getElementById('progress-box');
const progress = document.getElementById('progress');
const cancelButton = document.getElementById('cancel');
const result = document.getElementById('result');
const report = document.getElementById('report');
const error = document.getElementById('error');
const downloadBox = document.getElementById('download-box');
const download = document.getElementById('download');
const unpackBox = document.getElementById('unpack-box');
const unpackButton = document.getElementById('unpack');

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
let downloadUrl = null;
let focusWhenReady = false;

function line(text) {
  report.textContent += `${text}\n`;
}

function showError(text) {
  error.textContent = text;
  error.hidden = false;
}

function setBusy(value) {
  busy = value;
  input.disabled = busy || !ready;
  dropZone.classList.toggle('busy', busy);
}

// Repairs `file`, or with `unpack` unpacks it and repairs the unpacked program.
function start(file, unpack = false) {
  if (busy || !ready) return;
  current = file;
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  downloadBox.hidden = true;
  unpackBox.hidden = true;
  error.hidden = true;
  dropMessage.hidden = true;
  report.textContent = '';
  progress.value = 0;
  progress.max = Math.max(file.size, 1);
  progressBox.hidden = false;
  status.textContent = `${unpack ? 'Unpacking and repairing' : 'Repairing'} ${file.name}\u2026`;
  setBusy(true);
  // The input is disabled meanwhile; the keyboard's next stop is Cancel.
  cancelButton.focus();
  worker.postMessage({ file, unpack });
}

function finish(message) {
  progressBox.hidden = true;
  setBusy(false);
  input.value = '';
  status.textContent = message.status;
  if (message.error) showError(message.status);
  if (message.repaired) {
    downloadUrl = URL.createObjectURL(message.repaired);
    download.href = downloadUrl;
    download.download = current.name;
    const what = message.unpacked ? 'unpacked, repaired' : 'repaired';
    download.textContent = `Download the ${what} ${current.name}`;
    downloadBox.hidden = false;
  }
  unpackBox.hidden = !message.unpackOffered;
  // The result may lie below the fold: bring it up, and put the focus on
  // what comes next.
  result.scrollIntoView({ block: 'start' });
  if (!error.hidden) error.focus();
  else if (!downloadBox.hidden) download.focus();
  else if (!unpackBox.hidden) unpackButton.focus();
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
        if (!current) status.textContent = 'Ready: choose a file, or drop it here.';
        break;
      case 'unavailable':
        engineFailed(message.reason);
        break;
      case 'progress':
        progress.value = message.done;
        break;
      case 'line':
        line(message.text);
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
// Cancel ends the worker itself. A run makes nothing until its end, so
// nothing is left half made, and the chosen file is only ever read.
cancelButton.addEventListener('click', () => {
  if (!busy) return;
  worker.terminate();
  ready = false;
  startWorker();
  progressBox.hidden = true;
  setBusy(false);
  report.textContent = '';
  status.textContent = `Cancelled: ${current.name} was not changed, and there is nothing to download.`;
  // The input takes the focus once the new worker is ready and enables it.
  focusWhenReady = true;
});

unpackButton.addEventListener('click', () => start(current, true));

input.addEventListener('change', () => {
  if (input.files.length === 1) start(input.files[0]);
});

// A file dropped anywhere on the page must not replace the page.
for (const type of ['dragover', 'drop']) {
  window.addEventListener(type, (event) => event.preventDefault());
}
dropZone.addEventListener('dragover', (event) => {
  event.dataTransfer.dropEffect = busy || !ready ? 'none' : 'copy';
  dropZone.classList.add('over');
});
dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
dropZone.addEventListener('drop', (event) => {
  dropZone.classList.remove('over');
  const { files } = event.dataTransfer;
  // Said in the drop zone, where the user's eyes are.
  const refuse = (text) => {
    dropMessage.textContent = text;
    dropMessage.hidden = false;
  };
  if (busy) refuse(`Still repairing ${current.name}: wait for it, or cancel it first.`);
  else if (!ready) refuse('The repair engine is not ready yet.');
  else if (files.length > 1) refuse(`You dropped ${files.length} files: drop one file at a time.`);
  else if (files.length === 1) start(files[0]);
});

startWorker();

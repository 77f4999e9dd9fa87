// The page: hands the chosen file to the worker and shows what it reports.
'use strict';

const input = document.getElementById('file');
const dropZone = document.getElementById('drop-zone');
const status = document.getElementById('status');
const progressBox = document.getElementById('progress-box');
const progress = document.getElementById('progress');
const report = document.getElementById('report');
const error = document.getElementById('error');
const downloadBox = document.getElementById('download-box');
const download = document.getElementById('download');
const unpackBox = document.getElementById('unpack-box');
const unpackButton = document.getElementById('unpack');

const worker = new Worker('worker.js');
let ready = false;
let busy = false;
let current = null;
let downloadUrl = null;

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
  report.textContent = '';
  progress.value = 0;
  progress.max = Math.max(file.size, 1);
  progressBox.hidden = false;
  status.textContent = `${unpack ? 'Unpacking and repairing' : 'Repairing'} ${file.name}\u2026`;
  setBusy(true);
  worker.postMessage({ file, unpack });
}

function finish(message) {
  progressBox.hidden = true;
  setBusy(false);
  status.textContent = 'Ready: choose the next file, or drop it here.';
  input.value = '';
  if (message.repaired) {
    downloadUrl = URL.createObjectURL(message.repaired);
    download.href = downloadUrl;
    download.download = current.name;
    const what = message.unpacked ? 'unpacked, repaired' : 'repaired';
    download.textContent = `Download the ${what} ${current.name}`;
    downloadBox.hidden = false;
  }
  unpackBox.hidden = !message.unpackOffered;
}

worker.onmessage = ({ data: message }) => {
  switch (message.type) {
    case 'ready':
      ready = true;
      setBusy(false);
      status.textContent = 'Ready: choose a file, or drop it here.';
      break;
    case 'unavailable':
      status.textContent = 'The repair engine is not available.';
      showError(`The repair engine could not be loaded: ${message.reason}`);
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
  status.textContent = 'The repair engine is not available.';
  showError(`The repair engine could not be loaded: ${event.message || 'worker.js failed'}`);
  ready = false;
  setBusy(false);
};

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
  if (files.length > 1) {
    showError('Drop one file at a time.');
  } else if (files.length === 1) {
    start(files[0]);
  }
});

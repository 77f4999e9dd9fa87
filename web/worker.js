// Runs the engine off the page's thread, so that the page stays live and can
// show progress while a large file is read.
'use strict';

importScripts('slowtick_web.js');

// The engine's module, loaded as soon as the page starts, so that a repair
// works offline once the page is there.
const engine = createSlowtick();
engine.then(
  () => postMessage({ type: 'ready' }),
  (error) => postMessage({ type: 'unavailable', reason: String(error) }),
);

// How _slowtick_run reaches one chosen file: reads come from the original,
// writes are kept to be laid over it in the repaired copy, and the report's
// lines go to the page as they come.
class Host {
  constructor(file) {
    this.file = file;
    this.reader = new FileReaderSync();
    this.writes = [];
    this.readError = '';
  }

  read(offset, target) {
    let bytes;
    try {
      bytes = new Uint8Array(
        this.reader.readAsArrayBuffer(this.file.slice(offset, offset + target.length)),
      );
    } catch (error) {
      this.readError = error.message;
      return -1;
    }
    target.set(bytes);
    postMessage({ type: 'progress', done: offset + bytes.length });
    return bytes.length;
  }

  write(offset, bytes) {
    this.writes.push({ offset, bytes });
  }

  line(text) {
    postMessage({ type: 'line', text });
  }

  // The repaired copy, made of slices of the original and the written bytes;
  // BrowserFile passes on writes in file order only, none over an earlier one.
  repaired() {
    const parts = [];
    let pos = 0;
    for (const { offset, bytes } of this.writes) {
      parts.push(this.file.slice(pos, offset), bytes);
      pos = offset + bytes.length;
    }
    parts.push(this.file.slice(pos));
    return new File(parts, this.file.name, { type: 'application/octet-stream' });
  }
}

onmessage = async ({ data: file }) => {
  const module = await engine;
  const host = new Host(file);
  module.slowtickHost = host;
  const exitCode = module.ccall('slowtick_run', 'number', ['string'], [file.name]);
  module.slowtickHost = null;
  // Exit code 0 with writes: every find was repaired.
  const repaired = exitCode === 0 && host.writes.length > 0 ? host.repaired() : null;
  postMessage({ type: 'done', exitCode, repaired });
};

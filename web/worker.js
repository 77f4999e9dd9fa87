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

// How _slowtick_repair reaches one chosen file: reads come from the
// original, writes are kept to be laid over it in the repaired copy.
class Host {
  constructor(file) {
    this.file = file;
    this.reader = new FileReaderSync();
    this.writes = [];
    this.finds = 0;
    this.readError = '';
    this.packer = '';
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

  alreadyRepaired(offset) {
    postMessage({ type: 'already-repaired', offset });
  }

  packed(packer) {
    this.packer = packer;
  }

  found(offset) {
    this.finds += 1;
    postMessage({ type: 'found', offset });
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

const Failure = ['none', 'read', 'write'];

onmessage = async ({ data: file }) => {
  const module = await engine;
  const host = new Host(file);
  module.slowtickHost = host;
  const failure = Failure[module._slowtick_repair()];
  module.slowtickHost = null;
  if (failure === 'read') {
    postMessage({ type: 'failed', doing: 'reading', reason: host.readError });
  } else if (failure === 'write') {
    postMessage({
      type: 'failed',
      doing: 'writing',
      reason: 'the repaired copy could not be made',
    });
  } else {
    postMessage({
      type: 'done',
      repaired: host.finds > 0 ? host.repaired() : null,
      packer: host.packer,
    });
  }
};

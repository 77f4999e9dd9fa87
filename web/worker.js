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
// lines go to the page as they come. _slowtick_unpack hands over the
// unpacked program's head instead, which the original's bytes from
// tailStart on follow, and writes by offset in that program.
class Host {
  constructor(file) {
    this.file = file;
    this.reader = new FileReaderSync();
    this.writes = [];
    this.replacement = null;
    this.readError = '';
  }

  read(offset, target) {
    const count = this.readAt(offset, target);
    if (count >= 0) postMessage({ type: 'progress', done: offset + count });
    return count;
  }

  readAt(offset, target) {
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
    return bytes.length;
  }

  write(offset, bytes) {
    this.writes.push({ offset, bytes });
  }

  replace(head, tailStart) {
    this.replacement = { head, tailStart };
  }

  line(text) {
    postMessage({ type: 'line', text });
  }

  // The repaired copy, made of the unpacked head, if any, slices of the
  // original and the written bytes; writes come in file order only, none
  // over an earlier one.
  repaired() {
    const { head, tailStart } = this.replacement ?? { head: null, tailStart: 0 };
    const parts = head ? [head] : [];
    // What a program offset is in the original.
    const shift = tailStart - (head ? head.length : 0);
    let pos = tailStart;
    for (const { offset, bytes } of this.writes) {
      parts.push(this.file.slice(pos, offset + shift), bytes);
      pos = offset + shift + bytes.length;
    }
    parts.push(this.file.slice(pos));
    return new File(parts, this.file.name, { type: 'application/octet-stream' });
  }
}

onmessage = async ({ data: { file, unpack } }) => {
  const module = await engine;
  const host = new Host(file);
  module.slowtickHost = host;
  const run = unpack ? 'slowtick_unpack' : 'slowtick_run';
  const exitCode = module.ccall(run, 'number', ['string'], [file.name]);
  const unpackOffered = module.ccall('slowtick_unpack_offered', 'number', [], []) !== 0;
  const fileFailed = module.ccall('slowtick_file_failed', 'number', [], []) !== 0;
  module.slowtickHost = null;
  // Writes or a replacement with exit code 0, or 1 with no file operation
  // failed (a find kept inside an archive): every repair reported was made.
  const changed = host.writes.length > 0 || host.replacement !== null;
  const complete = exitCode === 0 || (exitCode === 1 && !fileFailed);
  const repaired = complete && changed ? host.repaired() : null;
  postMessage({ type: 'done', exitCode, repaired, unpacked: unpack, unpackOffered });
};

// Runs the engine off the page's thread, so that the page stays live and can
// show progress while a large file is read. The build puts this code, after
// the engine's script, into the function that the page makes its worker of.

// The archive layer's deflate streams (archive_codec.cc) over fflate, which
// the build puts before the engine's script: each takes input and hands out
// what it inflates or deflates as it comes; what does not fit into the
// engine's buffer waits in `queue`. Input goes in in pieces, so that what
// one piece inflates to stays small. Statuses are CodecStatus's.
const CodecMore = 0;
const CodecEnd = 1;
const CodecBadData = 2;
const CodecOutOfMemory = 3;
const CodecPiece = 16 * 1024;

class Codecs {
  constructor() {
    this.streams = new Map();
    this.next = 1;
  }

  // A new stream, inflating or with `deflate` deflating at `level`; its id.
  begin(deflate, level) {
    const stream = { queue: [], ended: false, finished: false, deflate };
    const ondata = (chunk, final) => {
      if (chunk.length > 0) stream.queue.push(chunk);
      if (final) stream.ended = true;
    };
    stream.codec = deflate ? new fflate.Deflate({ level }, ondata) : new fflate.Inflate(ondata);
    const id = this.next++;
    this.streams.set(id, stream);
    return id;
  }

  // Takes input from `input` while nothing waits to be handed out (all of
  // it, and with `finish` ends a deflate stream), then hands out what fits
  // into `out`; `counts` gets the bytes used and made.
  step(id, input, finish, out, counts) {
    const stream = this.streams.get(id);
    let used = 0;
    try {
      while (stream.queue.length === 0 && !stream.ended && !stream.finished) {
        if (used === input.length && !(stream.deflate && finish)) break;
        const part = Math.min(CodecPiece, input.length - used);
        const last = stream.deflate && finish && used + part === input.length;
        stream.codec.push(input.slice(used, used + part), last);
        used += part;
        stream.finished = last;
        // fflate's inflate state once the last block has ended.
        if (!stream.deflate) stream.ended = Boolean(stream.codec.s.f) && !stream.codec.s.l;
      }
    } catch (error) {
      return error instanceof RangeError ? CodecOutOfMemory : CodecBadData;
    }
    let made = 0;
    while (stream.queue.length > 0 && made < out.length) {
      const chunk = stream.queue[0];
      const part = Math.min(chunk.length, out.length - made);
      out.set(chunk.subarray(0, part), made);
      made += part;
      if (part === chunk.length) stream.queue.shift();
      else stream.queue[0] = chunk.subarray(part);
    }
    counts[0] = used;
    counts[1] = made;
    return stream.ended && stream.queue.length === 0 ? CodecEnd : CodecMore;
  }

  end(id) {
    this.streams.delete(id);
  }
}

// The engine's module, loaded as soon as the worker starts: compiled at
// once, it is the module itself, and a failure is thrown at once.
const engine = new Promise((resolve) => {
  resolve(createSlowtick({ slowtickCodecs: new Codecs() }));
});
engine.then(
  () => postMessage({ type: 'ready' }),
  (error) => postMessage({ type: 'unavailable', reason: String(error) }),
);

// How much of the file one browser read takes, how many such reads are
// asked for at once, and how far past the start of the pass's slice they
// reach at most (what the worker holds). The engine asks for far less at a
// time; a few large reads cost the browser much less than many small ones,
// several at once arrive sooner than one after the other, and the engine
// searches one slice while the next ones come in. Each byte is copied only
// once, from its slice into the engine's window. A read is asked for as
// soon as one arrives, not only once the pass has moved on: the browser
// hands slices over in any order, and one still to come would otherwise
// hold back the reads behind it. The first slices are smaller, each twice
// the one before, so that the search starts before the large ones are in.
const SliceSize = 16 * 1024 * 1024;
const FirstSliceSize = 1024 * 1024;
const ReadsUnderWay = 16;
const MostHeld = 256 * 1024 * 1024;

// The slices are read by workers of their own, which hand each over without
// a copy: the browser delivers a slice to the worker that asked for it, and
// one worker takes in slices more slowly than the browser reads them, the
// more so while it also searches. Each reader reads one slice at a time and
// starts its next by itself, so that the reads go on while the engine
// searches and come in about in file order, each searched as it arrives:
// all sixteen read at once arrive together at the end of a 200 MiB file,
// with all of it still to search; fewer readers, or slices of 8 MiB, read
// more slowly.
const ReaderCount = 8;
const ReaderReadsAtOnce = 1;

// What a look around a find reads at least, and how many such chunks stay.
const ChunkSize = 64 * 1024;
const ChunksKept = 4;

// The file's tail, asked for beside the first slices: the look around a
// find reads a ZIP's end records there (the last 64 KiB and 22 bytes at
// most) and, in a ZIP, its directory.
const TailSize = 256 * 1024;

// What the first ReadsUnderWay slices cover: the tail of a smaller file
// comes with them.
const FirstSlicesCover = Array.from({ length: ReadsUnderWay }, (_, k) =>
  Math.min(FirstSliceSize * 2 ** k, SliceSize),
).reduce((sum, size) => sum + size);

// A reader reads `atOnce` of the slices asked of it at a time and starts
// the next as soon as one is in, without waiting for the worker, which may
// be searching meanwhile.
function sliceReader(atOnce) {
  const waiting = [];
  let reading = 0;
  const readNext = async () => {
    const { id, file, start, end } = waiting.shift();
    reading += 1;
    try {
      const buffer = await file.slice(start, end).arrayBuffer();
      postMessage({ id, buffer }, [buffer]);
    } catch (error) {
      postMessage({ id, error: error.message });
    }
    reading -= 1;
    if (waiting.length > 0) readNext();
  };
  onmessage = ({ data }) => {
    waiting.push(data);
    if (reading < atOnce) readNext();
  };
}

const readerUrl = URL.createObjectURL(
  new Blob([`(${sliceReader})(${ReaderReadsAtOnce});`], { type: 'text/javascript' }),
);
// Each reader with the count of the reads asked of it still to come.
const readers = Array.from({ length: ReaderCount }, () => ({
  worker: new Worker(readerUrl),
  underWay: 0,
}));
// The answers still to come, by the number of their request.
const answers = new Map();
let requests = 0;
for (const reader of readers) {
  reader.worker.onmessage = ({ data }) => {
    reader.underWay -= 1;
    answers.get(data.id)(data);
    answers.delete(data.id);
  };
}

// The bytes of `file` from `start` to `end`: { buffer } or { error }. The
// reader with the fewest reads still to come takes it.
function readSlice(file, start, end) {
  const id = requests++;
  const reader = readers.reduce((least, other) => (other.underWay < least.underWay ? other : least));
  reader.underWay += 1;
  return new Promise((resolve) => {
    answers.set(id, resolve);
    reader.worker.postMessage({ id, file, start, end });
  });
}

// How _slowtick_run reaches one chosen file: reads come from the original,
// writes are kept to be laid over it in the repaired copy, and the report's
// lines go to the page as they come. _slowtick_unpack hands over the
// unpacked program's head instead, which the original's bytes from
// tailStart on follow, and writes by offset in that program. An archive
// with repaired members comes whole through replaceArchive.
class Host {
  constructor(file) {
    this.file = file;
    this.reader = new FileReaderSync();
    this.writes = [];
    this.replacement = null;
    this.archive = null;
    this.readError = '';
    // The slices asked for, in file order from the one the pass is in:
    // { start, end, bytes, error, arrived }, bytes and error set on arrival.
    this.slices = [];
    // The reads of slices still to arrive, those of slices the pass has
    // left included.
    this.underWay = 0;
    // The chunks that the looks around a find read last, newest first.
    this.chunks = [];
    // The size of the next slice to ask for.
    this.sliceSize = FirstSliceSize;
    // The tail of a file larger than the first slices, once it is in:
    // { start, bytes }.
    this.tail = null;
    if (file.size > FirstSlicesCover) this.askTail();
  }

  askTail() {
    const start = this.file.size - TailSize;
    readSlice(this.file, start, this.file.size).then(({ buffer }) => {
      // A failed read of it is the look's own read to fail.
      if (buffer) this.tail = { start, bytes: new Uint8Array(buffer) };
    });
  }

  // Asks for the slices after the last one asked for, or from `start` on,
  // while fewer than ReadsUnderWay are under way and MostHeld allows.
  askFrom(start) {
    const first = this.slices[0]?.start ?? start;
    let pos = this.slices.at(-1)?.end ?? start;
    while (this.underWay < ReadsUnderWay && pos < this.file.size) {
      const end = Math.min(pos + this.sliceSize, this.file.size);
      if (end - first > MostHeld) break;
      const slice = { start: pos, end };
      this.sliceSize = Math.min(2 * this.sliceSize, SliceSize);
      this.underWay += 1;
      slice.arrived = readSlice(this.file, slice.start, slice.end).then(({ buffer, error }) => {
        if (buffer) slice.bytes = new Uint8Array(buffer);
        else slice.error = error;
        this.underWay -= 1;
        if (this.slices.length > 0) this.askFrom();
      });
      this.slices.push(slice);
      pos = end;
    }
  }

  // The slice that holds `offset`, once the older ones are dropped; a pass
  // that leaves the slices asked for starts anew where it is.
  sliceAt(offset) {
    const index = this.slices.findIndex((slice) => slice.start <= offset && offset < slice.end);
    if (index < 0) this.slices = [];
    else if (index > 0) {
      // The look around a find reads the file's head, where a ZIP's first
      // member or a self-extractor's program starts: it stays as a chunk.
      const [first] = this.slices.splice(0, index);
      if (first.start === 0 && first.bytes) {
        this.chunks.push({ start: 0, bytes: first.bytes.subarray(0, ChunkSize) });
      }
      postMessage({ type: 'progress', done: offset });
    }
    this.askFrom(offset);
    return this.slices[0];
  }

  // Resolves once the slice that holds `offset` is there.
  async arrival(offset) {
    await this.sliceAt(offset)?.arrived;
  }

  // The pass's reads, front to back, into `target`: the count read, 0 at
  // the end, -1 for a failed read, or null while the slice is still to come.
  read(offset, target) {
    if (offset >= this.file.size) return 0;
    const slice = this.sliceAt(offset);
    if (slice.error !== undefined) {
      this.readError = slice.error;
      return -1;
    }
    if (slice.bytes === undefined) return null;
    const start = offset - slice.start;
    const count = Math.min(target.length, slice.bytes.length - start);
    target.set(slice.bytes.subarray(start, start + count));
    return count;
  }

  // A look around a find, away from the pass: a few small reads, most of
  // them near each other or near the end. Each is answered from a slice,
  // the tail or a chunk that is there already where it can be, since every
  // read of the browser's costs about a millisecond, more while the large
  // reads are under way.
  readAt(offset, target) {
    const end = Math.min(offset + target.length, this.file.size);
    if (offset >= end) return 0;
    const holder = [...this.slices, this.tail ?? {}, ...this.chunks].find(
      ({ start, bytes }) => bytes && start <= offset && end <= start + bytes.length,
    );
    let bytes = holder?.bytes.subarray(offset - holder.start, end - holder.start);
    if (!bytes) {
      const start = offset - (offset % ChunkSize);
      const whole = end <= start + ChunkSize;
      const chunk = { start: whole ? start : offset };
      try {
        chunk.bytes = new Uint8Array(
          this.reader.readAsArrayBuffer(
            this.file.slice(chunk.start, whole ? start + ChunkSize : end),
          ),
        );
      } catch (error) {
        this.readError = error.message;
        return -1;
      }
      this.chunks = [chunk, ...this.chunks.slice(0, ChunksKept - 1)];
      bytes = chunk.bytes.subarray(offset - chunk.start, end - chunk.start);
    }
    target.set(bytes);
    return bytes.length;
  }

  // The run is over: the slices still held go, and those still to come
  // ask for no more.
  end() {
    this.slices = [];
  }

  write(offset, bytes) {
    this.writes.push({ offset, bytes });
  }

  replace(head, tailStart) {
    this.replacement = { head, tailStart };
  }

  // The archive written anew, whose bytes ahead of its first member are
  // the original's: the writes, which repair only those, go over it.
  replaceArchive(bytes) {
    this.archive = bytes;
  }

  line(text) {
    postMessage({ type: 'line', text });
  }

  // Whether the run changed the file.
  changed() {
    return this.writes.length > 0 || this.replacement !== null || this.archive !== null;
  }

  // The repaired copy, made of the unpacked head, if any, slices of the
  // original and the written bytes; writes come in file order only, none
  // over an earlier one.
  repaired() {
    if (this.archive) {
      for (const { offset, bytes } of this.writes) this.archive.set(bytes, offset);
      return new File([this.archive], this.file.name, { type: 'application/octet-stream' });
    }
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

// Repairs one file, or with `unpack` unpacks it and repairs the unpacked
// program; `modes` makes the repair a check or an undo (as slowtick -n
// and --undo).
async function repairOne(module, file, unpack, { dryRun, undo }) {
  const host = new Host(file);
  module.slowtickHost = host;
  const exitCode = unpack
    ? await module.ccall('slowtick_unpack', 'number', ['string'], [file.name], { async: true })
    : await module.ccall(
        'slowtick_run',
        'number',
        ['string', 'number', 'number'],
        [file.name, dryRun ? 1 : 0, undo ? 1 : 0],
        { async: true },
      );
  const unpackOffered = module.ccall('slowtick_unpack_offered', 'number', [], []) !== 0;
  const repairOffered = module.ccall('slowtick_repair_offered', 'number', [], []) !== 0;
  const fileFailed = module.ccall('slowtick_file_failed', 'number', [], []) !== 0;
  const status = module.ccall('slowtick_status', 'string', [], []);
  const error = module.ccall('slowtick_status_is_error', 'number', [], []) !== 0;
  host.end();
  module.slowtickHost = null;
  // Writes or a replacement with exit code 0, or 1 with no file operation
  // failed (a find kept inside an archive): every repair reported was made.
  const changed = host.changed();
  const complete = exitCode === 0 || (exitCode === 1 && !fileFailed);
  const repaired = complete && changed ? host.repaired() : null;
  postMessage({
    type: 'done',
    exitCode,
    repaired,
    unpacked: unpack,
    unpackOffered,
    repairOffered,
    status,
    error,
  });
}

// Sweeps `entries` ({ file, path }, in the sweep's order) as slowtick -r
// does in `modes` (a dry run, an undo, delays mended), and hands over each
// changed file as soon as it is repaired, so that the page can write it or
// keep it for the download.
async function sweep(module, entries, { dryRun, undo, fixDelay }) {
  const flags = [dryRun ? 1 : 0, undo ? 1 : 0, fixDelay ? 1 : 0];
  module.ccall('slowtick_sweep_begin', null, ['number', 'number', 'number'], flags);
  let bytes = 0;
  for (const [index, { file, path }] of entries.entries()) {
    const host = new Host(file);
    module.slowtickHost = host;
    await module.ccall('slowtick_sweep_file', null, ['string'], [path], { async: true });
    const fileFailed = module.ccall('slowtick_file_failed', 'number', [], []) !== 0;
    const unpackOffered = module.ccall('slowtick_unpack_offered', 'number', [], []) !== 0;
    host.end();
    module.slowtickHost = null;
    // As on disk, where the repairs made before a find kept in an archive
    // stay made.
    const repaired = !fileFailed && host.changed() ? host.repaired() : null;
    bytes += file.size;
    postMessage({ type: 'swept', index, path, repaired, unpackOffered, files: index + 1, bytes });
  }
  // The summary's lines go to the page as a file's do.
  module.slowtickHost = { line: Host.prototype.line };
  module.ccall('slowtick_sweep_end', null, [], []);
  module.slowtickHost = null;
  const status = module.ccall('slowtick_status', 'string', [], []);
  postMessage({ type: 'done', sweep: true, status, error: false });
}

onmessage = async ({ data }) => {
  const module = await engine;
  if (data.entries) await sweep(module, data.entries, data.modes);
  else await repairOne(module, data.file, data.unpack, data.modes);
};

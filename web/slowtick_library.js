// The imports of slowtick_web.cc and archive_codec.cc. The worker sets
// Module.slowtickHost to the file being repaired before it calls
// _slowtick_run, and gives the module its slowtickCodecs when it makes it.
mergeInto(LibraryManager.library, {
  // The pass's read waits, with the engine suspended, only when the slice
  // that holds `offset` has not arrived yet; the worker meanwhile takes in
  // the slices that it asked the browser for ahead.
  slowtick_read__deps: ['$Asyncify'],
  slowtick_read: function (offset, buffer, size) {
    const host = Module['slowtickHost'];
    if (Asyncify.state === Asyncify.State.Normal) {
      const count = host.read(offset, HEAPU8.subarray(buffer, buffer + size));
      if (count !== null) return count;
    }
    return Asyncify.handleAsync(async () => {
      await host.arrival(offset);
      return host.read(offset, HEAPU8.subarray(buffer, buffer + size));
    });
  },
  slowtick_size: function () {
    return Module['slowtickHost'].file.size;
  },
  slowtick_read_at: function (offset, buffer, size) {
    return Module['slowtickHost'].readAt(offset, HEAPU8.subarray(buffer, buffer + size));
  },
  slowtick_read_error: function (buffer, size) {
    return stringToUTF8(Module['slowtickHost'].readError, buffer, size);
  },
  slowtick_write: function (offset, bytes, size) {
    Module['slowtickHost'].write(offset, HEAPU8.slice(bytes, bytes + size));
  },
  slowtick_replace: function (bytes, size, tailStart) {
    Module['slowtickHost'].replace(HEAPU8.slice(bytes, bytes + size), tailStart);
  },
  slowtick_line: function (text, size) {
    Module['slowtickHost'].line(UTF8ToString(text, size));
  },
  slowtick_archive_replace: function (bytes, size) {
    Module['slowtickHost'].replaceArchive(HEAPU8.slice(bytes, bytes + size));
  },
  slowtick_inflate_begin: function () {
    return Module['slowtickCodecs'].begin(false, 0);
  },
  slowtick_deflate_begin: function (level) {
    return Module['slowtickCodecs'].begin(true, level);
  },
  slowtick_inflate: function (id, input, inSize, out, outSize, step) {
    return Module['slowtickCodecs'].step(
      id,
      HEAPU8.subarray(input, input + inSize),
      false,
      HEAPU8.subarray(out, out + outSize),
      HEAPU32.subarray(step >> 2, (step >> 2) + 2),
    );
  },
  slowtick_deflate: function (id, input, inSize, finish, out, outSize, step) {
    return Module['slowtickCodecs'].step(
      id,
      HEAPU8.subarray(input, input + inSize),
      finish !== 0,
      HEAPU8.subarray(out, out + outSize),
      HEAPU32.subarray(step >> 2, (step >> 2) + 2),
    );
  },
  slowtick_codec_end: function (id) {
    Module['slowtickCodecs'].end(id);
  },
});

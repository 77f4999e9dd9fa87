// The imports of slowtick_web.cc. The worker sets Module.slowtickHost to the
// file being repaired before it calls _slowtick_run.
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
});

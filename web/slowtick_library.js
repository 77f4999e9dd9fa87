// The imports of slowtick_web.cc. The worker sets Module.slowtickHost to the
// file being repaired before it calls _slowtick_repair.
mergeInto(LibraryManager.library, {
  slowtick_read: function (offset, buffer, size) {
    return Module['slowtickHost'].read(offset, HEAPU8.subarray(buffer, buffer + size));
  },
  slowtick_write: function (offset, bytes, size) {
    Module['slowtickHost'].write(offset, HEAPU8.slice(bytes, bytes + size));
  },
  slowtick_found: function (offset) {
    Module['slowtickHost'].found(offset);
  },
  slowtick_already_repaired: function (offset) {
    Module['slowtickHost'].alreadyRepaired(offset);
  },
  slowtick_packed: function (name, size) {
    Module['slowtickHost'].packed(UTF8ToString(name, size));
  },
});

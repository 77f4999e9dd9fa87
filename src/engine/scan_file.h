// What the scan needs of the file it repairs, apart from any platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file_error.h"
#include "engine/file_offset.h"

namespace slowtick {

#if __STDC_HOSTED__
class ReadAhead;
#endif

/// A file as the scan sees it: read once from start to end, and written only
/// at the offsets of the bytes it repairs; read elsewhere only around a find. TargetFile is the
/// file on disk; tests and other front ends supply their own.
class ScanFile {
 public:
  /// Reads up to `buffer.size()` bytes at the current position into `buffer`
  /// and sets `count` to the number read; 0 means the end of the file.
  virtual FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) = 0;

  /// Writes all of `bytes` at file offset `offset`. The read position stays
  /// where it was.
  virtual FileError WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) = 0;

  /// Reads `buffer.size()` bytes at file offset `offset` into `buffer` and
  /// sets `count` to the number read, which is less only where the file
  /// ends first (0 at or past its end). The read position stays where it
  /// was. For looks at a file's structure around a find.
  virtual FileError ReadAt(FileOffset offset, std::span<std::uint8_t> buffer,
                           std::size_t& count) = 0;

  /// The file's size where the file layer knows it without a read, as from
  /// the status it took at the open; false where it does not, and a look
  /// at the file's structure finds the end by reads.
  [[nodiscard]] virtual bool KnownSize(FileOffset& /*size*/) { return false; }

#ifndef SLOWTICK_DOS_ONLY
  /// Where the bytes that one write stores in one place, from `offset` on,
  /// end: a write across that end takes one write per place, and a stop
  /// between them leaves some of its bytes written. A file inside a disk
  /// image ends its places where its clusters or sectors do; a plain file
  /// is one place.
  [[nodiscard]] virtual FileOffset PlaceEnd(FileOffset /*offset*/) { return ~FileOffset{0}; }
#endif

#if __STDC_HOSTED__
  /// The blocks of this file from offset 0 on, read and searched ahead of
  /// the scan on threads of their own and begun now, or null where the
  /// scan reads the file itself, block by block (see window_scan.h).
  [[nodiscard]] virtual ReadAhead* Ahead() { return nullptr; }
#endif

 protected:
  // Never deleted through this interface, so no virtual destructor: it would
  // need the runtime's operator delete in a build that has none.
  ~ScanFile() = default;
};

}  // namespace slowtick

// What the scan needs of the file it repairs, apart from any platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace slowtick {

/// A file as the scan sees it: read once from start to end, and written only
/// at the offsets of the bytes it repairs. TargetFile is the file on disk;
/// tests and other front ends supply their own.
class ScanFile {
 public:
  virtual ~ScanFile() = default;

  /// Reads up to `buffer.size()` bytes at the current position into `buffer`
  /// and sets `count` to the number read; 0 means the end of the file.
  virtual std::error_code Read(std::span<std::uint8_t> buffer, std::size_t& count) = 0;

  /// Writes all of `bytes` at file offset `offset`. The read position stays
  /// where it was.
  virtual std::error_code WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace slowtick

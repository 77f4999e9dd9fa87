#include "engine/file_size.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace slowtick {
namespace {

constexpr FileOffset Never = ~FileOffset{0};

// A sum that would wrap stops at Never.
FileOffset Add(FileOffset a, FileOffset b) { return a > Never - b ? Never : a + b; }

// Whether a byte is at `offset` (the file reaches past it). Out of line for
// the DOS build's room.
[[gnu::noinline]] bool Exists(ScanFile& file, FileOffset offset, FileError& error) {
  std::uint8_t byte = 0;
  std::size_t count = 0;
  error = file.ReadAt(offset, std::span(&byte, 1), count);
  return !error && count == 1;
}

}  // namespace

FileError FindFileSize(ScanFile& file, FileOffset known_end, FileOffset& size) {
  if (FileOffset known = 0; file.KnownSize(known) && known >= known_end) {
    size = known;
    return {};
  }
  // The size is at least `low` and less than `high`.
  FileOffset low = known_end;
  FileOffset step = 1 << 16;
  FileOffset high = Add(low, step);
  FileError error;
  while (high != Never && Exists(file, high - 1, error)) {
    low = high;
    step = Add(step, step);
    high = Add(low, step);
  }
  while (!error && high - low > 1) {
    const FileOffset mid = low + (high - low) / 2;
    (Exists(file, mid - 1, error) ? low : high) = mid;
  }
  size = low;
  return error;
}

}  // namespace slowtick

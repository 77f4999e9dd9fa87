/*
 * Limits reads to a file's opening size and compares two open files block by block, using the
 * platform's read loops.
 */
#include "platform/file_calls.h"

#include <algorithm>
#include <vector>

namespace slowtick {

FileError ReadUpToSize(std::intptr_t handle, std::uint64_t size, std::uint64_t& position,
                       std::span<std::uint8_t> buffer, std::size_t& count) {
  if (size > 0) {
    // With size 10 and position 8, a 4-byte buffer shrinks to 2; past the size, 0 avoids unsigned
    // wraparound.
    const std::uint64_t left = size > position ? size - position : 0;
    if (left < buffer.size()) buffer = buffer.first(static_cast<std::size_t>(left));
  }
  const FileError ec = ReadAll(handle, buffer, count);
  // The count is valid on failure too, so the position still takes in what was read.
  position += count;
  return ec;
}

bool SameBytes(std::intptr_t a, std::intptr_t b, std::uint64_t size) {
  std::vector<std::uint8_t> ours(CopyBlock);
  std::vector<std::uint8_t> theirs(CopyBlock);
  for (std::uint64_t at = 0; at < size;) {
    const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(CopyBlock, size - at));
    std::size_t got = 0;
    std::size_t other_got = 0;
    // A file that ends before `size` reads short, which counts as a difference.
    if (ReadAllAt(a, at, std::span(ours).first(ask), got) ||
        ReadAllAt(b, at, std::span(theirs).first(ask), other_got) || got != ask ||
        other_got != ask ||
        !std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(ask),
                    theirs.begin())) {
      return false;
    }
    at += ask;
  }
  return true;
}

}  // namespace slowtick

/*
 * Keeps a whole file in one vector: Read is ReadAt at position_, which it then moves on by the
 * count read, while WriteAt and ReadAt leave position_ alone.
 */
#include "archive/buffer_file.h"

#include <algorithm>

namespace slowtick {

FileError BufferFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  if (const FileError error = ReadAt(position_, buffer, count)) return error;
  position_ += count;
  return {};
}

FileError BufferFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const auto at = static_cast<std::size_t>(offset);
  if (at + bytes.size() > bytes_.size()) bytes_.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  return {};
}

FileError BufferFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  count = 0;
  // A read at or past the end succeeds with a count of 0, and the subtraction below cannot wrap.
  if (offset >= bytes_.size()) return {};
  count = std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
  return {};
}

}  // namespace slowtick

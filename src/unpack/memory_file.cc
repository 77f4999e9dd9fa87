/*
 * Serves a RepairFile from a byte vector. Read advances a position that Open sets back to the
 * start, while ReadAt and WriteAt take an offset and leave that position alone. The mode given to
 * Open decides whether WriteAt may change the bytes.
 */
#include "unpack/memory_file.h"

#include <algorithm>
#include <cstring>

namespace slowtick {

FileError MemoryFile::Open(std::string_view, OpenFor mode) {
  position_ = 0;
  mode_ = mode;
  return {};
}

FileError MemoryFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  // The position never passes the size, so the subtraction cannot wrap. At the end the count is 0
  // without an error.
  count = std::min(buffer.size(), bytes_.size() - position_);
  // An empty file has no data pointer, and memcpy may not be given none.
  if (count > 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
  position_ += count;
  return {};
}

FileError MemoryFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (mode_ == OpenFor::Check) return ReadOnly;
  // Compares with the room left, because offset plus length could overflow. Of 100 bytes, 3 fit at
  // 97 but not at 98.
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) return OutOfRange;
  if (!bytes.empty()) std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  return {};
}

FileError MemoryFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  count = offset >= bytes_.size() ? 0
                                  : static_cast<std::size_t>(std::min<std::uint64_t>(
                                        buffer.size(), bytes_.size() - offset));
  if (count > 0) std::memcpy(buffer.data(), bytes_.data() + offset, count);
  return {};
}

FileError MemoryFile::Close() { return {}; }

std::string_view MemoryFile::Reason(FileError error) {
  if (error == ReadOnly) return "Write to a file opened to check";
  return error == OutOfRange ? "Write past the end of the file" : "Unknown error";
}

}  // namespace slowtick

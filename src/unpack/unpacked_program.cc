/*
 * Joins a head held in memory and the tail of another file into one range of bytes. Reads take
 * from the head, then from the original, and last lay the patches over the result. Writes change
 * the head in place and add to the patch list, whose ascending order the search in reads depends
 * on.
 */
#include "unpack/unpacked_program.h"

#include <algorithm>
#include <cstring>

namespace slowtick {

FileError UnpackedProgram::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  const FileError error = ReadAt(position_, buffer, count);
  // A failed read still moves the position by the bytes it got.
  position_ += count;
  return error;
}

FileError UnpackedProgram::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                                  std::size_t& count) {
  count = 0;
  if (offset >= size_) return {};
  buffer = buffer.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset)));
  if (offset < head_.size()) {
    count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), head_.size() - offset));
    std::memcpy(buffer.data(), head_.data() + static_cast<std::size_t>(offset), count);
  }
  if (count < buffer.size()) {
    std::size_t got = 0;
    // With a head of 100 and a tail start of 40, 20 bytes at 90 take 10 from the head, then 10
    // from 40 + (90 + 10 - 100) = 40.
    const FileError error =
        original_.ReadAt(tail_start_ + (offset + count - head_.size()), buffer.subspan(count), got);
    count += got;
    if (error) return error;
  }
  // The first patch that ends past `offset`, and the ones after it that
  // start inside what was read.
  const std::uint64_t end = offset + count;
  auto patch = std::partition_point(patches_.begin(), patches_.end(), [offset](const Patch& p) {
    return p.offset + p.bytes.size() <= offset;
  });
  for (; patch != patches_.end() && patch->offset < end; ++patch) {
    // For a patch of 3 bytes at 150, a read at 151 copies from the patch's second byte on.
    const std::uint64_t from = std::max(patch->offset, offset);
    const std::uint64_t to = std::min(patch->offset + patch->bytes.size(), end);
    std::memcpy(buffer.data() + static_cast<std::size_t>(from - offset),
                patch->bytes.data() + static_cast<std::size_t>(from - patch->offset),
                static_cast<std::size_t>(to - from));
  }
  return {};
}

FileError UnpackedProgram::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // Subtracting from the size, once the offset is known to fit, keeps a huge offset from wrapping.
  if (offset > size_ || bytes.size() > size_ - offset) return OutOfRange;
  if (offset < head_.size()) {
    const auto in_head =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), head_.size() - offset));
    std::memcpy(head_.data() + static_cast<std::size_t>(offset), bytes.data(), in_head);
    bytes = bytes.subspan(in_head);
    offset += in_head;
  }
  if (bytes.empty()) return {};
  if (!patches_.empty()) {
    Patch& last = patches_.back();
    const std::uint64_t last_end = last.offset + last.bytes.size();
    if (offset < last_end) return OutOfRange;
    // Neighbouring repairs make one patch.
    if (offset == last_end) {
      last.bytes.insert(last.bytes.end(), bytes.begin(), bytes.end());
      return {};
    }
  }
  patches_.push_back({offset, {bytes.begin(), bytes.end()}});
  return {};
}

}  // namespace slowtick

#include "archive/member_file.h"

#include <algorithm>
#include <array>

namespace slowtick {

void LayPatches(std::span<const Patch> patches, std::uint64_t offset,
                std::span<std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  for (const Patch& patch : patches) {
    const std::uint64_t from = std::max(patch.offset, offset);
    const std::uint64_t to = std::min<std::uint64_t>(patch.offset + patch.bytes.size(), end);
    for (std::uint64_t at = from; at < to; ++at) {
      bytes[static_cast<std::size_t>(at - offset)] =
          patch.bytes[static_cast<std::size_t>(at - patch.offset)];
    }
  }
}

FileError MemberFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  const FileError error = stream_.Read(buffer, count);
  damage_ = stream_.damage();
  if (error) return error;
  LayPatches(patches_, position_, buffer.first(count));
  position_ += count;
  return {};
}

FileError MemberFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (offset > entry_.size || bytes.size() > entry_.size - offset) return OutOfRange;
  patches_.push_back({offset, {bytes.begin(), bytes.end()}});
  return {};
}

FileError MemberFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  count = 0;
  MemberStream again(archive_, entry_, data_);
  std::array<std::uint8_t, 64 * 1024> block{};
  for (std::uint64_t at = 0; count < buffer.size();) {
    std::size_t got = 0;
    if (const FileError error = again.Read(block, got)) {
      damage_ = again.damage();
      return error;
    }
    if (got == 0) break;
    const std::uint64_t end = at + got;
    if (end > offset + count) {
      const std::uint64_t from = offset + count;
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(end - from, buffer.size() - count));
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(from - at), n,
                  buffer.begin() + static_cast<std::ptrdiff_t>(count));
      count += n;
    }
    at = end;
  }
  LayPatches(patches_, offset, buffer.first(count));
  return {};
}

}  // namespace slowtick

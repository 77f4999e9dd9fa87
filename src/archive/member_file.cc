/*
 * Gives a member's inflated bytes with patches_ laid over them, and takes writes only as further
 * patches. Read goes forward through stream_, while ReadAt inflates with a MemberStream of its own
 * and so leaves stream_ and position_ as they are. held_ keeps the bytes unpatched, so a patch
 * added after a block was held still shows in the next look.
 */
#include "archive/member_file.h"

#include <algorithm>
#include <array>

namespace slowtick {

void LayPatches(std::span<const Patch> patches, std::uint64_t offset,
                std::span<std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  for (const Patch& patch : patches) {
    // Only the overlap is copied: a patch of 4 bytes at 98 over bytes from 100 lays its last two
    // at 100 and 101. Without overlap, from is not below to and the loop does not run.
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
  // Taken over before the error returns, so that damage() can explain it.
  damage_ = stream_.damage();
  if (error) return error;
  LayPatches(patches_, position_, buffer.first(count));
  position_ += count;
  return {};
}

FileError MemberFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // Compared by subtraction, since a sum of offset and length could wrap.
  if (offset > entry_.size || bytes.size() > entry_.size - offset) return OutOfRange;
  patches_.push_back({offset, {bytes.begin(), bytes.end()}});
  return {};
}

FileError MemberFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  count = 0;
  if (offset >= entry_.size) return {};
  const auto in_held = [&] { return offset >= held_at_ && offset < held_at_ + held_.size(); };
  if (!in_held()) {
    // Inflated from the start: the whole member where it is small enough,
    // otherwise as far as the block that `offset` lies in.
    const bool whole = entry_.size <= MostHeldMember;
    // Rounds down to a block's start: 70000 gives 65536.
    held_at_ = whole ? 0 : offset / BlockHeld * BlockHeld;
    const std::uint64_t end =
        whole ? entry_.size : std::min<std::uint64_t>(held_at_ + BlockHeld, entry_.size);
    held_.clear();
    MemberStream again(archive_, entry_, data_);
    std::vector<std::uint8_t> block(BlockHeld);
    // A whole member is read to the end of its stream, so that its CRC-32
    // is checked before any of its finds is told.
    for (std::uint64_t at = 0; whole || at < end;) {
      std::size_t got = 0;
      const auto ask = static_cast<std::size_t>(
          whole ? block.size() : std::min<std::uint64_t>(block.size(), end - at));
      if (const FileError error = again.Read(std::span(block).first(ask), got)) {
        damage_ = again.damage();
        held_.clear();
        return error;
      }
      if (got == 0) break;
      const std::uint64_t from = std::max(at, held_at_);
      // Bytes before held_at_ are inflated only to get past them and are dropped here.
      if (at + got > from) {
        held_.insert(held_.end(), block.begin() + static_cast<std::ptrdiff_t>(from - at),
                     block.begin() + static_cast<std::ptrdiff_t>(got));
      }
      at += got;
    }
    // The stream ended before offset, so the look succeeds with a count of 0.
    if (!in_held()) return {};
  }
  std::size_t done = 0;
  while (done < buffer.size() && offset + done < entry_.size) {
    if (offset + done >= held_at_ + held_.size()) {
      // Past the block held: the next look, from there on.
      std::size_t more = 0;
      // This call replaces held_ with the next block. A look at 65000 for 1000 bytes takes 536
      // from the first block and 464 here.
      if (const FileError error = ReadAt(offset + done, buffer.subspan(done), more)) return error;
      done += more;
      break;
    }
    const auto from = static_cast<std::size_t>(offset + done - held_at_);
    const std::size_t n = std::min(buffer.size() - done, held_.size() - from);
    std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(from), n,
                buffer.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
    if (n == 0) break;
  }
  count = done;
  LayPatches(patches_, offset, buffer.first(count));
  return {};
}

}  // namespace slowtick

/*
 * Reads a ZIP member forward for a scan, keeping raw copies of its head and tail, and answers
 * looks at other offsets from those copies or from a fetched block. Writes only collect as
 * patches, which are laid over the bytes that reads hand out. ReadAt asks Held first and calls
 * Fetch when nothing held covers the look; neither moves the scan's position.
 */
#include "archive/member_file.h"

#include <algorithm>

namespace slowtick {

// Clips each patch to the window and copies byte by byte, in list order, so a later patch wins.
// With offset 100 and 10 bytes, an 8-byte patch at 96 gives from 100 and to 104: its bytes 4 to 7
// land at 0 to 3. A patch outside the window has from >= to and copies nothing.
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
  const std::span<const std::uint8_t> bytes = buffer.first(count);
  if (position_ < HeadHeld) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, HeadHeld - position_));
    head_.insert(head_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // The stream hands out no byte past the size that the directory gives,
  // so the tail is bounded by TailHeld whatever size it claims.
  if (position_ + count > tail_at_) {
    // Sized in full at once but filled only as the scan advances; until then the rest is zeros,
    // which is why Held checks position_ before using it.
    if (tail_.empty()) tail_.resize(static_cast<std::size_t>(entry_.size - tail_at_));
    const std::uint64_t from = std::max(position_, tail_at_);
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from - position_), bytes.end(),
              tail_.begin() + static_cast<std::ptrdiff_t>(from - tail_at_));
  }
  // Must follow the copies above: head_ and tail_ stay unpatched, and ReadAt lays the patches
  // itself.
  LayPatches(patches_, position_, buffer.first(count));
  position_ += count;
  return {};
}

FileError MemberFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // Testing the offset first keeps the subtraction from wrapping, and subtracting avoids an
  // overflow in offset plus length.
  if (offset > entry_.size || bytes.size() > entry_.size - offset) return OutOfRange;
  patches_.push_back({offset, {bytes.begin(), bytes.end()}});
  return {};
}

const std::uint8_t* MemberFile::Held(std::uint64_t offset, std::size_t count) const {
  if (offset + count <= head_.size()) return head_.data() + offset;
  if (offset >= tail_at_ && offset + count <= position_) {
    return tail_.data() + static_cast<std::size_t>(offset - tail_at_);
  }
  if (offset >= block_at_ && offset + count <= block_at_ + block_.size()) {
    return block_.data() + static_cast<std::size_t>(offset - block_at_);
  }
  return nullptr;
}

FileError MemberFile::Fetch(std::uint64_t offset, std::size_t count) {
  // Needs offset < entry_.size, which ReadAt ensures, or the subtraction wraps. A 16-byte look at
  // 90000 in a member of 100000 fetches min(65536, 10000) = 10000 bytes.
  const auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(count, BlockHeld), entry_.size - offset));
  block_.assign(want, 0);
  block_at_ = offset;
  std::size_t got = 0;
  if (entry_.method == Stored) {
    const FileError error = archive_.ReadAt(data_ + offset, block_, got);
    block_.resize(got);
    return error;
  }
  // A second stream, so that the scan's own stream_ keeps its place.
  MemberStream again(archive_, entry_, data_);
  std::vector<std::uint8_t> skipped(BlockHeld);
  for (std::uint64_t at = 0; got < want;) {
    // Up to the block, then into it.
    const std::span<std::uint8_t> into =
        at < offset ? std::span(skipped).first(static_cast<std::size_t>(
                          std::min<std::uint64_t>(skipped.size(), offset - at)))
                    : std::span(block_).subspan(got);
    std::size_t n = 0;
    if (const FileError error = again.Read(into, n)) {
      damage_ = again.damage();
      // Drops the zero-filled block, which Held would otherwise serve as member bytes.
      block_.clear();
      return error;
    }
    if (n == 0) break;
    if (at >= offset) got += n;
    at += n;
  }
  block_.resize(got);
  return {};
}

FileError MemberFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  count = 0;
  if (offset >= entry_.size) return {};
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry_.size - offset));
  if (want == 0) return {};
  const std::uint8_t* held = Held(offset, want);
  if (held == nullptr) {
    if (const FileError error = Fetch(offset, want)) return error;
    // A member shorter than its size is damaged, as its scan shows: the
    // look reads what there is.
    count = std::min(want, block_.size());
    held = block_.data();
  } else {
    count = want;
  }
  std::copy_n(held, count, buffer.begin());
  LayPatches(patches_, offset, buffer.first(count));
  return {};
}

}  // namespace slowtick

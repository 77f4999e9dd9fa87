#include "archive/member_stream.h"

#include <algorithm>

namespace slowtick {
namespace {

// Compressed bytes read at a time: large enough that the reads cost little
// beside the inflating.
constexpr std::size_t InputBlock = 256 * 1024;

}  // namespace

MemberStream::MemberStream(ScanFile& archive, const ZipEntry& entry, std::uint64_t data)
    : archive_(archive), entry_(entry), next_in_(data), left_in_(entry.packed) {}

MemberStream::~MemberStream() = default;

FileError MemberStream::Finish() {
  ended_ = true;
  if (out_ != entry_.size) return Fail(MemberDamage::BadSize);
  if (crc_ != entry_.crc) return Fail(MemberDamage::BadCrc);
  return {};
}

FileError MemberStream::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  count = 0;
  if (damage_ != MemberDamage::None) return MemberDamaged;
  if (ended_ || buffer.empty()) return {};
  if (entry_.method == Stored) {
    // A stored member holds as many bytes as it packs: where its sizes
    // differ, a find past the size it gives would be written outside it.
    if (entry_.packed != entry_.size) return Fail(MemberDamage::BadSize);
    if (left_in_ == 0) return Finish();
    const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_in_));
    if (const FileError error = archive_.ReadAt(next_in_, buffer.first(ask), count)) return error;
    if (count == 0) return Fail(MemberDamage::Truncated);
    next_in_ += count;
    left_in_ -= count;
    out_ += count;
    crc_ = Crc32(crc_, buffer.first(count));
    return {};
  }
  if (!inflater_) {
    inflater_ = std::make_unique<RawInflater>();
    input_.resize(InputBlock);
  }
  if (inflated_) return Finish();
  // Until some bytes come out: a read of 0 would say the member ended.
  while (count == 0) {
    if (input_at_ == input_end_ && left_in_ > 0) {
      const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), left_in_));
      std::size_t got = 0;
      if (const FileError error = archive_.ReadAt(next_in_, std::span(input_).first(ask), got)) {
        return error;
      }
      if (got == 0) return Fail(MemberDamage::Truncated);
      next_in_ += got;
      left_in_ -= got;
      input_at_ = 0;
      input_end_ = got;
    }
    const CodecStep step =
        inflater_->Inflate(std::span(input_).subspan(input_at_, input_end_ - input_at_), buffer);
    input_at_ += step.used;
    count = step.made;
    out_ += count;
    crc_ = Crc32(crc_, buffer.first(count));
    // Bytes past the size that the directory gives are not the member's:
    // a find there could not be written.
    if (out_ > entry_.size) return Fail(MemberDamage::BadSize);
    if (step.status == CodecStatus::End) {
      inflated_ = true;
      return count > 0 ? FileError{} : Finish();
    }
    if (step.status == CodecStatus::OutOfMemory) return InflateOutOfMemory;
    if (step.status == CodecStatus::BadData) return Fail(MemberDamage::BadData);
    if (step.used == 0 && count == 0 && input_at_ == input_end_ && left_in_ == 0) {
      return Fail(MemberDamage::Truncated);
    }
  }
  return {};
}

}  // namespace slowtick

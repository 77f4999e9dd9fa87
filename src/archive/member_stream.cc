#include "archive/member_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace slowtick {
namespace {

// Compressed bytes read at a time: large enough that the reads cost little
// beside the inflating.
constexpr std::size_t InputBlock = 256 * 1024;

// zlib counts in unsigned int.
uInt Chunk(std::size_t size) { return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX)); }

}  // namespace

struct MemberStream::Inflater {
  z_stream z{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const uInt part = Chunk(bytes.size());
    crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), part));
    bytes = bytes.subspan(part);
  }
  return crc;
}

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
    inflater_ = std::make_unique<Inflater>();
    input_.resize(InputBlock);
    const int started = inflateInit2(&inflater_->z, -MAX_WBITS);
    if (started == Z_MEM_ERROR) return InflateOutOfMemory;
    if (started != Z_OK) return Fail(MemberDamage::BadData);
    inflater_->ready = true;
  }
  if (inflated_) return Finish();
  z_stream& z = inflater_->z;
  z.next_out = buffer.data();
  z.avail_out = Chunk(buffer.size());
  // Until some bytes come out: a read of 0 would say the member ended.
  while (z.avail_out == Chunk(buffer.size())) {
    if (z.avail_in == 0 && left_in_ > 0) {
      const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), left_in_));
      std::size_t got = 0;
      if (const FileError error = archive_.ReadAt(next_in_, std::span(input_).first(ask), got)) {
        return error;
      }
      if (got == 0) return Fail(MemberDamage::Truncated);
      next_in_ += got;
      left_in_ -= got;
      z.next_in = input_.data();
      z.avail_in = static_cast<uInt>(got);
    }
    const int result = inflate(&z, Z_NO_FLUSH);
    count = buffer.size() - z.avail_out;
    out_ += count;
    crc_ = Crc32(crc_, buffer.first(count));
    if (result == Z_STREAM_END) {
      inflated_ = true;
      return count > 0 ? FileError{} : Finish();
    }
    if (result == Z_MEM_ERROR) return InflateOutOfMemory;
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT) return Fail(MemberDamage::BadData);
    if (result == Z_BUF_ERROR && z.avail_in == 0 && left_in_ == 0) {
      return Fail(MemberDamage::Truncated);
    }
    if (out_ > entry_.size) return Fail(MemberDamage::BadSize);
  }
  return {};
}

}  // namespace slowtick

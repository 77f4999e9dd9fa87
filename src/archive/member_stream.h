// A member's bytes as it holds them, read in order: stored data copied,
// deflated data inflated a buffer at a time, so that memory stays bounded
// whatever the member's size. At the end the size and CRC-32 are checked
// against the directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "archive/codec.h"
#include "archive/zip_directory.h"
#include "engine/file_error.h"
#include "engine/scan_file.h"

namespace slowtick {

/// What is wrong with a member whose bytes cannot be trusted.
enum class MemberDamage : std::uint8_t {
  None,
  /// Its local header is missing or disagrees with the directory, or its
  /// data reaches into the next member: the directory lies.
  BadHeader,
  /// Its compressed data ends before the deflate stream does.
  Truncated,
  /// Its deflate stream is not valid.
  BadData,
  /// It inflates to another size than the directory records.
  BadSize,
  /// Its bytes do not have the CRC-32 that the directory records.
  BadCrc,
};

/// The error that a member's read returns for damage; its stream says which.
inline constexpr FileError MemberDamaged{-20};
/// The error of a member whose inflating needs more memory than there is.
inline constexpr FileError InflateOutOfMemory{-21};

class MemberStream {
 public:
  /// The member `entry` of `archive`, whose data starts at `data`; its
  /// method must be Stored or Deflated.
  MemberStream(ScanFile& archive, const ZipEntry& entry, std::uint64_t data);
  ~MemberStream();
  MemberStream(const MemberStream&) = delete;
  MemberStream& operator=(const MemberStream&) = delete;

  /// Up to `buffer.size()` of the next bytes; `count` 0 at the end, once
  /// size and CRC-32 are checked. MemberDamaged where they disagree or the
  /// data is bad, and then damage() says how.
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count);

  /// What Read found wrong, if anything.
  MemberDamage damage() const { return damage_; }

 private:
  FileError Fail(MemberDamage damage) {
    damage_ = damage;
    return MemberDamaged;
  }
  FileError Finish();

  ScanFile& archive_;
  const ZipEntry& entry_;
  std::uint64_t next_in_;  // the file offset of the next compressed byte
  std::uint64_t left_in_;  // compressed bytes not yet read
  std::uint64_t out_ = 0;  // bytes handed out
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  bool inflated_ = false;  // the deflate stream has ended
  MemberDamage damage_ = MemberDamage::None;
  std::vector<std::uint8_t> input_;
  std::size_t input_at_ = 0;  // the first byte of input_ not yet inflated
  std::size_t input_end_ = 0;
  std::unique_ptr<RawInflater> inflater_;
};

}  // namespace slowtick

// A member of a ZIP archive as the scan sees it: the bytes it holds,
// inflated as the scan reads them, with the scan's repairs kept as patches
// for the archive's rewrite, since the archive itself is never written in
// place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "archive/member_stream.h"
#include "unpack/unpacked_program.h"

namespace slowtick {

/// Lays the `patches` over `bytes`, which start at member offset `offset`.
void LayPatches(std::span<const Patch> patches, std::uint64_t offset,
                std::span<std::uint8_t> bytes);

class MemberFile final : public ScanFile {
 public:
  /// The member `entry` of `archive`, whose data starts at `data`.
  MemberFile(ScanFile& archive, const ZipEntry& entry, std::uint64_t data)
      : archive_(archive), entry_(entry), data_(data), stream_(archive, entry, data) {}

  /// The member's next bytes: MemberDamaged where they turn out damaged
  /// (damage() says how), InflateOutOfMemory where zlib gets no memory.
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  /// Keeps `bytes` as a patch at member offset `offset`; refuses a write
  /// past the member's end (OutOfRange).
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  /// The member's bytes at `offset`, with the patches laid over: a look
  /// around a find, which inflates the member again. A member of up to
  /// MostHeldMember bytes is inflated into memory once for all its looks;
  /// for a larger one each look inflates from the start as far as it asks,
  /// and the block of BlockHeld bytes that it lands in is kept for the next.
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;

  static constexpr std::uint64_t MostHeldMember = std::uint64_t{64} << 20;
  static constexpr std::size_t BlockHeld = 64 * 1024;

  /// The error of a write past the member's end.
  static constexpr FileError OutOfRange{-22};

  MemberDamage damage() const { return damage_; }
  /// The repairs, in the order the scan made them; a later one wins where
  /// two overlap.
  std::vector<Patch>& patches() { return patches_; }

 private:
  ScanFile& archive_;
  const ZipEntry& entry_;
  std::uint64_t data_;
  MemberStream stream_;
  std::uint64_t position_ = 0;
  MemberDamage damage_ = MemberDamage::None;
  std::vector<Patch> patches_;
  // What the looks inflated: the whole member, or one block of it from
  // `held_at_`.
  std::vector<std::uint8_t> held_;
  std::uint64_t held_at_ = 0;
};

}  // namespace slowtick

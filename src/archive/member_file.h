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
  /// Inflates the member again from its start as far as `offset` asks, with
  /// the patches laid over: a look around a find, rare and small.
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;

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
};

}  // namespace slowtick

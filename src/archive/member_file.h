// A member of a ZIP archive as the scan sees it: the bytes it holds,
// inflated as the scan reads them, with the scan's repairs kept as patches
// for the archive's rewrite, since the archive itself is never written in
// place.
#pragma once

#include <cstddef>
#include <cstdint>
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
  /// around a find. Its first HeadHeld and last TailHeld bytes, kept as the
  /// scan read them, answer the looks at a file's start and at its end
  /// records; any other look reads a stored member's bytes in the archive,
  /// or inflates a deflated one again from its start as far as it asks and
  /// keeps BlockHeld bytes from there for the next.
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;
  /// The size that the directory gives: a member that inflates to another
  /// is damaged.
  bool KnownSize(FileOffset& size) override {
    size = entry_.size;
    return true;
  }

  /// The looks read a header at the start, and the end records, which lie
  /// in a file's last 65 KiB, with a chunk of the look's reads before them
  /// and room for a directory of a few thousand entries.
  static constexpr std::size_t HeadHeld = 64 * 1024;
  static constexpr std::size_t TailHeld = 256 * 1024;
  static constexpr std::size_t BlockHeld = 64 * 1024;

  /// The error of a write past the member's end.
  static constexpr FileError OutOfRange{-22};

  MemberDamage damage() const { return damage_; }
  /// The repairs, in the order the scan made them; a later one wins where
  /// two overlap.
  std::vector<Patch>& patches() { return patches_; }

 private:
  // The `count` bytes at `offset` where the head, the tail or the block
  // holds them all; nullptr otherwise.
  [[nodiscard]] const std::uint8_t* Held(std::uint64_t offset, std::size_t count) const;
  // Fills the block with the bytes from `offset` on, at least `count` of
  // them where the member has them.
  FileError Fetch(std::uint64_t offset, std::size_t count);

  ScanFile& archive_;
  const ZipEntry& entry_;
  std::uint64_t data_;
  MemberStream stream_;
  std::uint64_t position_ = 0;
  MemberDamage damage_ = MemberDamage::None;
  std::vector<Patch> patches_;
  // The bytes the scan read from offset 0, up to HeadHeld of them; those
  // from tail_at_ on, once the scan reaches them; and the block of a look
  // elsewhere, from block_at_.
  std::vector<std::uint8_t> head_;
  std::vector<std::uint8_t> tail_;
  std::uint64_t tail_at_ = entry_.size > TailHeld ? entry_.size - TailHeld : 0;
  std::vector<std::uint8_t> block_;
  std::uint64_t block_at_ = 0;
};

}  // namespace slowtick

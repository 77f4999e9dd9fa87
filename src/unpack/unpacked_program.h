// The unpacked program as the scan sees it: the new header and load image in
// memory, then what follows the packed load image (an overlay, appended
// data), which stays in the packed file and is read from there. Repairs in
// that part are kept as patches, since the packed file is the backup and is
// never written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/dialogue.h"

namespace slowtick {

/// Bytes that a repair put at `offset` of the unpacked program.
struct Patch {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

class UnpackedProgram final : public ScanFile {
 public:
  /// `head`, followed by the bytes of `original` from `tail_start` on, for
  /// `size` bytes in all. `original` stays open while this is read.
  UnpackedProgram(std::vector<std::uint8_t> head, RepairFile& original, std::uint64_t tail_start,
                  std::uint64_t size)
      : head_(std::move(head)), original_(original), tail_start_(tail_start), size_(size) {}

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  /// Writes into the head in memory; a write into the tail becomes a patch.
  /// The tail's writes must come in file order, none over an earlier one,
  /// as the scan makes them; one that does not, or that reaches past the
  /// end, is refused (OutOfRange).
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  /// Reads across both parts, with the patches laid over the tail.
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;

  /// The error of a refused write.
  static constexpr FileError OutOfRange{1};

  /// The program's first bytes, held in memory.
  std::span<const std::uint8_t> head() const { return head_; }
  /// Where the tail starts in the original file; the program's offset
  /// head().size() holds that byte.
  std::uint64_t tail_start() const { return tail_start_; }
  /// The size of the whole program.
  std::uint64_t size() const { return size_; }
  /// The repairs in the tail, by program offset, in file order and apart.
  std::span<const Patch> patches() const { return patches_; }

 private:
  std::vector<std::uint8_t> head_;
  RepairFile& original_;
  std::uint64_t tail_start_;
  std::uint64_t size_;
  std::vector<Patch> patches_;
  std::uint64_t position_ = 0;
};

}  // namespace slowtick

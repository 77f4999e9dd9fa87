// An archive inside an archive, inflated to be opened, and its rewrite: held
// in memory while it is small, moved into a scratch file once it grows past
// SpillFile::MostHeld bytes, so that memory stays bounded whatever the
// archive's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "archive/member_stream.h"
#include "archive/scratch_files.h"

namespace slowtick {

class SpillFile final : public ScanFile {
 public:
  /// Takes a scratch file from `files` when it spills.
  explicit SpillFile(ScratchFiles& files) : files_(files) {}

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  /// Grows the file where `bytes` reach past its end, with zeros in a gap;
  /// an error is the scratch file's, which then holds what it has.
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;
  bool KnownSize(FileOffset& size) override {
    size = size_;
    return true;
  }

  [[nodiscard]] std::uint64_t size() const { return size_; }

  /// The most bytes held in memory: enough for most archives inside
  /// archives, which are a program's few files, and small beside the
  /// levels of archives that one search may hold at once.
  static constexpr std::size_t MostHeld = std::size_t{1} << 20;

 private:
  ScratchFiles& files_;
  std::vector<std::uint8_t> held_;
  std::unique_ptr<ScratchFile> scratch_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

/// What became of a member inflated into a file.
struct Inflated {
  /// A failed read of the archive, or with `writing` a failed write of the
  /// file.
  FileError error;
  bool writing = false;
  /// What the member's stream found wrong, or that it or the file got no
  /// memory; the file holds the bytes before.
  MemberDamage damage = MemberDamage::None;
  bool out_of_memory = false;

  [[nodiscard]] bool Whole() const {
    return !error && damage == MemberDamage::None && !out_of_memory;
  }
};

/// Inflates the member `entry` of `archive`, whose data starts at `data`,
/// into `out` from offset 0, its CRC-32 checked at its end.
Inflated InflateMember(ScanFile& archive, const ZipEntry& entry, std::uint64_t data, ScanFile& out);

}  // namespace slowtick

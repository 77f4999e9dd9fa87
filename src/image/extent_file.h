// A file inside a disk image as the scan sees it: its bytes read through
// the image's in the order of its extents, so that a copy split across
// clusters that are not adjacent in the image reads whole, and a repair
// written at the image offsets it maps to, one write for each extent it
// touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/archives.h"
#include "engine/scan_file.h"
#include "image/image_layout.h"

namespace slowtick {

class ExtentFile final : public ScanFile, public OffsetMap {
 public:
  /// The file whose bytes lie in `image` where `extents` say.
  ExtentFile(ScanFile& image, std::span<const ImageExtent> extents);

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  /// Writes `bytes` in place in the image; a write that would reach past
  /// the file's end or into bytes the image does not store is refused
  /// (OutOfRange). Where the write of a later extent fails, the earlier
  /// ones stay: the next run finishes such a copy.
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;
  bool KnownSize(FileOffset& size) override {
    size = size_;
    return true;
  }
  FileOffset Outer(FileOffset offset) override;
  FileOffset PlaceEnd(FileOffset offset) override;

  static constexpr FileError OutOfRange{-22};

 private:
  // The extent that holds file offset `offset` and where it begins in the
  // file; extents_.size() past the end.
  std::size_t Find(std::uint64_t offset, std::uint64_t& begins);

  ScanFile& image_;
  std::span<const ImageExtent> extents_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::size_t hint_ = 0;
  std::uint64_t hint_begins_ = 0;
};

}  // namespace slowtick

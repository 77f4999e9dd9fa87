// A raw CD image as a repair writes it: each write lands in the data bytes
// of one data sector, which is read, changed and written whole with its
// EDC and P and Q parity encoded anew, in one write, so that a reader that
// corrects by the parity keeps the repair and a kill leaves each sector in
// its old form or its new one. Any other file is passed through as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/scan_file.h"
#include "image/cd_sector.h"

namespace slowtick {

class CdImageFile final : public ScanFile {
 public:
  /// Passes everything through to `file`, until UseSectors.
  void Begin(ScanFile& file) {
    file_ = &file;
    sectors_ = false;
  }
  /// The file is a raw CD image: its writes go through its sectors.
  void UseSectors() { sectors_ = true; }
  [[nodiscard]] bool Sectors() const { return sectors_; }

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_->Read(buffer, count);
  }
  /// In a raw CD image, refuses (NotData) a write that does not lie in the
  /// data bytes of one sector of a data kind: a sync, header or parity
  /// byte would be encoded back, and a sector of another kind keeps no
  /// data of the file system.
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return file_->ReadAt(offset, buffer, count);
  }
  bool KnownSize(FileOffset& size) override { return file_->KnownSize(size); }
  ReadAhead* Ahead() override { return file_->Ahead(); }

  /// Whether the `length` bytes at image offset `offset` lie in the data
  /// bytes of one sector of a data kind, where a program's bytes can lie.
  [[nodiscard]] FileError HoldsData(std::uint64_t offset, std::size_t length, bool& data);

  static constexpr FileError NotData{-22};

 private:
  // Reads the sector that holds `offset` and whether `length` bytes from
  // there lie in its data; `kind` is Other where they do not.
  FileError Load(std::uint64_t offset, std::size_t length, CdSectorKind& kind);

  ScanFile* file_ = nullptr;
  bool sectors_ = false;
  // Left unfilled: every file of a sweep makes one, and Load reads a whole
  // sector into it before any byte of it counts.
  std::array<std::uint8_t, CdSectorSize> sector_;
};

}  // namespace slowtick

// A file in memory that grows as it is written: the page's new archive, and
// the tests' files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/scan_file.h"

namespace slowtick {

class BufferFile final : public ScanFile {
 public:
  BufferFile() = default;
  explicit BufferFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  /// Grows the file where `bytes` reach past its end, with zeros in a gap.
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;

  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace slowtick

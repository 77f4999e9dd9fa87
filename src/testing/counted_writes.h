// Bytes in memory that keep a list of the writes into them, as the file
// system sees them: one a place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "archive/buffer_file.h"
#include "engine/scan_file.h"

namespace slowtick::testing {

class CountedWrites final : public ScanFile {
 public:
  explicit CountedWrites(std::vector<std::uint8_t> bytes) : file(std::move(bytes)) {}

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file.Read(buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    writes.push_back({offset, bytes.size()});
    return file.WriteAt(offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return file.ReadAt(offset, buffer, count);
  }

  BufferFile file;
  /// Each write's offset and size.
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
};

}  // namespace slowtick::testing

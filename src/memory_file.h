// A file held in memory, for front ends that have the bytes already (the
// browser build) and for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "scan_file.h"

namespace slowtick {

class MemoryFile : public ScanFile {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::error_code Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  /// Refuses writes that would reach past the end: the length never changes.
  std::error_code WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace slowtick

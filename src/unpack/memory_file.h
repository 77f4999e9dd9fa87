// A file held in memory, for tests and the fuzzer: the whole run without a
// disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/repair_file.h"

namespace slowtick {

class MemoryFile final : public RepairFile {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  /// Opens the bytes under any name; opened to check, it refuses every
  /// write (ReadOnly).
  FileError Open(std::string_view name, OpenFor mode) override;
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  /// Refuses writes that would reach past the end (OutOfRange): the length
  /// never changes.
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;
  FileError Close() override;
  std::string_view Reason(FileError error) override;

  /// The error of a write past the end.
  static constexpr FileError OutOfRange{1};
  /// The error of a write to a file opened to check.
  static constexpr FileError ReadOnly{2};

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  OpenFor mode_ = OpenFor::Repair;
};

}  // namespace slowtick

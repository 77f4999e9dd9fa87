// Bytes in memory through a layer that tells a size, as the layer of a file
// on disk does, for the looks that go by a file's size.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/file_offset.h"
#include "engine/scan_file.h"
#include "unpack/memory_file.h"

namespace slowtick::testing {

class SizedFile final : public ScanFile {
 public:
  /// Tells the bytes' own size.
  explicit SizedFile(std::vector<std::uint8_t> bytes)
      : told_(bytes.size()), file_(std::move(bytes)) {}
  /// Tells `told`, as after the file grew or shrank since it was opened.
  SizedFile(std::vector<std::uint8_t> bytes, FileOffset told)
      : told_(told), file_(std::move(bytes)) {}

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.Read(buffer, count);
  }
  FileError WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) override {
    return file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(FileOffset offset, std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.ReadAt(offset, buffer, count);
  }
  bool KnownSize(FileOffset& size) override {
    size = told_;
    return true;
  }

 private:
  FileOffset told_;
  MemoryFile file_;
};

}  // namespace slowtick::testing

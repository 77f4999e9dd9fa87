// Scratch files in memory for the archive tests and the fuzzer, which count
// how many were made and how many are still there, so that a test sees an
// archive inside go through them and every one of them gone afterwards.
#pragma once

#include <memory>

#include "archive/buffer_file.h"
#include "archive/scratch_files.h"

namespace slowtick::testing {

class MemoryScratch final : public ScratchFiles {
 public:
  FileError Make(std::unique_ptr<ScratchFile>& file) override {
    ++made;
    file = std::make_unique<File>(live);
    return {};
  }

  int made = 0;
  int live = 0;

 private:
  class File final : public ScratchFile {
   public:
    explicit File(int& live) : live_(live) { ++live_; }
    ~File() override { --live_; }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
      return bytes_.Read(buffer, count);
    }
    FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
      return bytes_.WriteAt(offset, bytes);
    }
    FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                     std::size_t& count) override {
      return bytes_.ReadAt(offset, buffer, count);
    }

   private:
    int& live_;
    BufferFile bytes_;
  };
};

}  // namespace slowtick::testing

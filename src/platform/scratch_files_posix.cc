#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_calls.h"
#include "platform/scratch_files.h"

namespace slowtick {
namespace {

FileError LastError() { return {errno}; }

class TemporaryFile final : public ScratchFile {
 public:
  explicit TemporaryFile(int fd) : fd_(fd) {}
  ~TemporaryFile() override { ::close(fd_); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    if (const FileError error = ReadAllAt(fd_, position_, buffer, count)) return error;
    position_ += count;
    return {};
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return WriteAllAt(fd_, offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return ReadAllAt(fd_, offset, buffer, count);
  }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

}  // namespace

SystemScratchFiles::SystemScratchFiles() {
  const char* folder = std::getenv("TMPDIR");
  folder_ = folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

FileError SystemScratchFiles::Make(std::unique_ptr<ScratchFile>& file) {
  std::string name = folder_ + "/slowtick-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return LastError();
  if (::unlink(name.c_str()) != 0) {
    const FileError error = LastError();
    ::close(fd);
    return error;
  }
  file = std::make_unique<TemporaryFile>(fd);
  return {};
}

}  // namespace slowtick

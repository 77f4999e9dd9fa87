#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>

#include "platform/file_calls.h"
#include "platform/scratch_files.h"
#include "platform/wide_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {static_cast<int>(::GetLastError())}; }

class TemporaryFile final : public ScratchFile {
 public:
  explicit TemporaryFile(HANDLE file) : file_(file) {}
  ~TemporaryFile() override { ::CloseHandle(file_); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    if (const FileError error = ReadAt(position_, buffer, count)) return error;
    position_ += count;
    return {};
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return WriteAllAt(reinterpret_cast<std::intptr_t>(file_), offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return ReadAllAt(reinterpret_cast<std::intptr_t>(file_), offset, buffer, count);
  }

 private:
  HANDLE file_;
  std::uint64_t position_ = 0;
};

}  // namespace

SystemScratchFiles::SystemScratchFiles() {
  // GetTempPath ends the folder in a backslash.
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return;
  folder_.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), folder_.data(), size, nullptr,
                        nullptr);
}

FileError SystemScratchFiles::Make(std::unique_ptr<ScratchFile>& file) {
  static std::atomic<unsigned> next{0};
  std::wstring folder;
  if (!ToWide(folder_, folder)) return {ERROR_INVALID_NAME};
  for (int attempt = 0;; ++attempt) {
    wchar_t leaf[64];
    std::swprintf(leaf, 64, L"slowtick-%lx-%x.tmp", ::GetCurrentProcessId(), next++);
    const HANDLE handle =
        ::CreateFileW((folder + leaf).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file = std::make_unique<TemporaryFile>(handle);
      return {};
    }
    // A name that another program took, or a run before this one of the
    // same process number that the system has not deleted yet.
    if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return LastError();
  }
}

}  // namespace slowtick

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/file_calls.h"
#include "platform/target_file.h"
#include "platform/wide_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {static_cast<int>(::GetLastError())}; }

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

/// The open-error for a file with these attributes, or none if it may be
/// opened as `mode` says.
FileError CheckAttributes(DWORD attributes, OpenFor mode) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return IsFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return NotAFile;
  if (mode == OpenFor::Repair && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ReadOnlyAttribute;
  }
  return {};
}

}  // namespace

TargetFile::TargetFile(ForSweep sweep) : seen_regular_(sweep.seen_regular) {}

TargetFile::~TargetFile() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(AsHandle(handle_));
}

FileError TargetFile::Open(std::string_view name, OpenFor mode) {
  std::wstring wide;
  if (!ToWide(name, wide)) return {ERROR_NO_UNICODE_TRANSLATION};

  // Look before opening: opening a device such as a serial port has effects
  // of its own. The type is checked again on the open handle below.
  if (!seen_regular_) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (auto ec = CheckAttributes(attributes, mode)) return ec;
  }

  // For a repair sharing reads only, and deleting, so that an archive
  // written anew can be renamed over the held file: while the handle is
  // open, the system refuses every other open that asks to write, and this
  // open fails if one is already open for writing. A check shares
  // everything, so that a file in use can be checked.
  const bool repair = mode == OpenFor::Repair;
  const HANDLE file =
      ::CreateFileW(wide.c_str(), repair ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                    repair ? FILE_SHARE_READ | FILE_SHARE_DELETE
                           : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  handle_ = reinterpret_cast<std::intptr_t>(file);

  FileError ec;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ec = NotAFile;
  } else if (!::GetFileInformationByHandle(file, &info)) {
    ec = LastError();
  } else {
    ec = CheckAttributes(info.dwFileAttributes, mode);
  }
  if (ec) {
    ::CloseHandle(file);
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  position_ = 0;
  size_ = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return ec;
}

bool TargetFile::KnownSize(FileOffset& size) {
  if (size_ == 0) return false;
  size = size_;
  return true;
}

// The share mode taken at the open keeps other writers out already.
FileError TargetFile::Lock() { return {}; }

FileError TargetFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  return ReadUpToSize(handle_, size_, position_, buffer, count);
}

FileError TargetFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  written_ = true;
  const HANDLE file = AsHandle(handle_);
  // On a synchronous handle a write at an offset also moves the file
  // pointer, which the next read starts from; put it back afterwards.
  LARGE_INTEGER read_position{};
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, &read_position, FILE_CURRENT)) {
    return LastError();
  }
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data(), ask, &n, &at)) return LastError();
    if (n == 0) return {ERROR_WRITE_FAULT};
    bytes = bytes.subspan(n);
    offset += n;
  }
  if (!::SetFilePointerEx(file, read_position, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

FileError TargetFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  return ReadAllAt(handle_, offset, buffer, count);
}

FileError TargetFile::Close() {
  const HANDLE file = AsHandle(handle_);
  // The replacement of an archive may have ended the hold already.
  if (file == INVALID_HANDLE_VALUE) return {};
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  // A write error that the system found only while flushing would otherwise
  // go unreported.
  FileError ec;
  if (written_ && !::FlushFileBuffers(file)) ec = LastError();
  if (!::CloseHandle(file) && !ec) ec = LastError();
  return ec;
}

std::string_view TargetFile::Reason(FileError error) { return SystemReason(error); }

}  // namespace slowtick

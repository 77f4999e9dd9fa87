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

// For a repair sharing reads only, and deleting, so that an archive written
// anew can be renamed over the held file: while the handle is open, the
// system refuses every other open that asks to write, and this open fails if
// one is already open for writing. A check shares everything, so that a file
// in use can be checked.
HANDLE OpenExisting(const std::wstring& name, DWORD access, OpenFor mode) {
  return ::CreateFileW(name.c_str(), access,
                       mode == OpenFor::Repair
                           ? FILE_SHARE_READ | FILE_SHARE_DELETE
                           : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  return std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
}

std::uint64_t FileSize(const BY_HANDLE_FILE_INFORMATION& info) {
  return std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
}

std::int64_t LastWrite(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                   info.ftLastWriteTime.dwLowDateTime);
}

}  // namespace

TargetFile::TargetFile(ForSweep sweep) : seen_regular_(sweep.seen_regular), sweep_(true) {}

TargetFile::~TargetFile() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(AsHandle(handle_));
}

FileError TargetFile::Open(std::string_view name, OpenFor mode) {
  std::wstring wide;
  if (!ToWide(name, wide)) return {ERROR_NO_UNICODE_TRANSLATION};

  // A sweep reads first and opens for writing only what it has something
  // to write to, so that a file with the read-only attribute and nothing to
  // write is searched as any other.
  locked_ = mode == OpenFor::Check || !sweep_;
  const OpenFor open_for = locked_ ? mode : OpenFor::Check;

  // Look before opening: opening a device such as a serial port has effects
  // of its own. The type is checked again on the open handle below.
  if (!seen_regular_) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    if (auto ec = CheckAttributes(attributes, open_for)) return ec;
  }

  const HANDLE file = OpenExisting(
      wide, open_for == OpenFor::Repair ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, mode);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  handle_ = reinterpret_cast<std::intptr_t>(file);

  FileError ec;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ec = NotAFile;
  } else if (!::GetFileInformationByHandle(file, &info)) {
    ec = LastError();
  } else {
    ec = CheckAttributes(info.dwFileAttributes, open_for);
  }
  if (ec) {
    ::CloseHandle(file);
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  position_ = 0;
  size_ = FileSize(info);
  if (!locked_) {
    name_.assign(name);
    device_ = info.dwVolumeSerialNumber;
    inode_ = FileIndex(info);
    opened_size_ = static_cast<std::int64_t>(size_);
    modified_ = LastWrite(info);
  }
  return ec;
}

bool TargetFile::KnownSize(FileOffset& size) {
  if (size_ == 0) return false;
  size = size_;
  return true;
}

FileError TargetFile::Lock() {
  if (locked_) return {};
  std::wstring wide;
  if (!ToWide(name_, wide)) return {ERROR_NO_UNICODE_TRANSLATION};
  // The open for reading shares no writing, not even with this run's own
  // open to write, so it is closed first; the look below finds what another
  // program changed in between.
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) {
    ::CloseHandle(AsHandle(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  // The system says here why the file cannot be written, its read-only
  // attribute among the reasons.
  const HANDLE file = OpenExisting(wide, GENERIC_READ | GENERIC_WRITE, OpenFor::Repair);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  // What was read decided what to write: a file that another program
  // replaced or wrote to since is not the one it was decided for.
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER read_position{};
  read_position.QuadPart = static_cast<LONGLONG>(position_);
  FileError error;
  if (!::GetFileInformationByHandle(file, &info)) {
    error = LastError();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Windows refuses such an open itself; Wine run by root does not.
    error = {ERROR_ACCESS_DENIED};
  } else if (info.dwVolumeSerialNumber != device_ || FileIndex(info) != inode_ ||
             static_cast<std::int64_t>(FileSize(info)) != opened_size_ ||
             LastWrite(info) != modified_) {
    error = ChangedSinceRead;
  } else if (!::SetFilePointerEx(file, read_position, nullptr, FILE_BEGIN)) {
    error = LastError();
  }
  if (error) {
    ::CloseHandle(file);
    return error;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  locked_ = true;
  return {};
}

FileError TargetFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  return ReadUpToSize(handle_, size_, position_, buffer, count);
}

FileError TargetFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (const FileError error = Lock()) return error;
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

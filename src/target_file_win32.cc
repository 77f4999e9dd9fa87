#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "target_file.h"
#include "wide_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {static_cast<int>(::GetLastError())}; }

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

/// The open-error for a file with these attributes, or none if it may be
/// repaired.
FileError CheckAttributes(DWORD attributes) {
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return FileError{ERROR_INVALID_FUNCTION};
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return FileError{ERROR_ACCESS_DENIED};
  }
  return {};
}

}  // namespace

TargetFile::~TargetFile() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(AsHandle(handle_));
}

FileError TargetFile::Open(std::string_view name) {
  std::wstring wide;
  if (!ToWide(name, wide)) return {ERROR_NO_UNICODE_TRANSLATION};

  // Look before opening: opening a device such as a serial port has effects
  // of its own. The type is checked again on the open handle below.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (auto ec = CheckAttributes(attributes)) return ec;

  // Sharing reads only: while the handle is open, the system refuses every
  // other open that asks to write, and this open fails if one is already
  // open for writing.
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  handle_ = reinterpret_cast<std::intptr_t>(file);

  FileError ec;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ec = FileError{ERROR_INVALID_FUNCTION};
  } else if (!::GetFileInformationByHandle(file, &info)) {
    ec = LastError();
  } else {
    ec = CheckAttributes(info.dwFileAttributes);
  }
  if (ec) {
    ::CloseHandle(file);
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  }
  return ec;
}

FileError TargetFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  // Fill the buffer where the file allows, so that blocks stay large.
  count = 0;
  while (count < buffer.size()) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - count, MAXDWORD));
    DWORD n = 0;
    if (!::ReadFile(AsHandle(handle_), buffer.data() + count, ask, &n, nullptr)) {
      return LastError();
    }
    if (n == 0) break;
    count += n;
  }
  return {};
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
  count = 0;
  const HANDLE file = AsHandle(handle_);
  // A read at an offset moves the file pointer as a write does.
  LARGE_INTEGER read_position{};
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, &read_position, FILE_CURRENT)) {
    return LastError();
  }
  while (count < buffer.size()) {
    const std::uint64_t at_offset = offset + count;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(at_offset);
    at.OffsetHigh = static_cast<DWORD>(at_offset >> 32);
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - count, MAXDWORD));
    DWORD n = 0;
    if (!::ReadFile(file, buffer.data() + count, ask, &n, &at)) {
      // A read at an offset past the end fails with this instead of
      // reading nothing.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (n == 0) break;
    count += n;
  }
  if (!::SetFilePointerEx(file, read_position, nullptr, FILE_BEGIN)) return LastError();
  return {};
}

FileError TargetFile::Close() {
  const HANDLE file = AsHandle(handle_);
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  // A write error that the system found only while flushing would otherwise
  // go unreported.
  FileError ec;
  if (written_ && !::FlushFileBuffers(file)) ec = LastError();
  if (!::CloseHandle(file) && !ec) ec = LastError();
  return ec;
}

std::string_view TargetFile::Reason(FileError error) {
  // The system's message, which Windows writes into a buffer of the caller's.
  static char text[512];
  const auto message = [&](DWORD language) {
    return ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            static_cast<DWORD>(error.code), language, text, sizeof text, nullptr);
  };
  // In English where the system has it, else in the system's language.
  DWORD size = message(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (size == 0) size = message(0);
  if (size == 0) {
    size = static_cast<DWORD>(std::snprintf(text, sizeof text, "Windows error %d", error.code));
  }
  // The system's messages end in a full stop and a line end.
  std::string_view reason(text, size);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.remove_suffix(1);
  }
  return reason;
}

}  // namespace slowtick

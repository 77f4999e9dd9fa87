#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/file_calls.h"

namespace slowtick {
namespace {

FileError LastError() { return {static_cast<int>(::GetLastError())}; }

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileError ReadAll(std::intptr_t handle, std::span<std::uint8_t> buffer, std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - count, MAXDWORD));
    DWORD n = 0;
    if (!::ReadFile(AsHandle(handle), buffer.data() + count, ask, &n, nullptr)) {
      return LastError();
    }
    if (n == 0) break;
    count += n;
  }
  return {};
}

FileError WriteAllAt(std::intptr_t handle, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle), bytes.data(), ask, &n, &at)) return LastError();
    if (n == 0) return {ERROR_WRITE_FAULT};
    bytes = bytes.subspan(n);
    offset += n;
  }
  return {};
}

FileError ReadAllAt(std::intptr_t handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t& count) {
  count = 0;
  const HANDLE file = AsHandle(handle);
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

// Holes are not looked for: a sparse file is copied whole.
bool NextData(std::intptr_t, std::uint64_t at, std::uint64_t end, std::uint64_t& data,
              std::uint64_t& hole) {
  data = at;
  hole = end;
  return true;
}

const FileError FileEnded{ERROR_HANDLE_EOF};

std::string_view SystemReason(FileError error) {
  if (const std::string_view shared = SharedReason(error); !shared.empty()) return shared;
  // The system's message, which Windows writes into a buffer of the caller's:
  // one for each thread, since a sweep searches on several.
  thread_local char text[512];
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

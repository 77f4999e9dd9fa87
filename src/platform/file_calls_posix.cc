#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_calls.h"

namespace slowtick {

FileError ReadAll(std::intptr_t handle, std::span<std::uint8_t> buffer, std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    const ssize_t n =
        ::read(static_cast<int>(handle), buffer.data() + count, buffer.size() - count);
    if (n < 0) {
      // A signal came before any byte was read, so the same request is repeated.
      if (errno == EINTR) continue;
      return {errno};
    }
    // The end of the file is no error: `count` just stays below the buffer's size.
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return {};
}

FileError ReadAllAt(std::intptr_t handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t& count) {
  count = 0;
  while (count < buffer.size()) {
    // pread leaves the descriptor's position alone, so each round must add `count` itself.
    const ssize_t n = ::pread(static_cast<int>(handle), buffer.data() + count,
                              buffer.size() - count, static_cast<off_t>(offset + count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno};
    }
    if (n == 0) break;
    count += static_cast<std::size_t>(n);
  }
  return {};
}

FileError WriteAllAt(std::intptr_t handle, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(static_cast<int>(handle), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

bool NextData(std::intptr_t handle, std::uint64_t at, std::uint64_t end, std::uint64_t& data,
              std::uint64_t& hole) {
  data = at;
  hole = end;
  const off_t found = ::lseek(static_cast<int>(handle), static_cast<off_t>(at), SEEK_DATA);
  if (found < 0 && errno == ENXIO) return false;
  // Without the system's answer every byte counts as data.
  if (found >= 0) {
    data = std::min(static_cast<std::uint64_t>(found), end);
    const off_t next = ::lseek(static_cast<int>(handle), found, SEEK_HOLE);
    if (next >= 0) hole = std::min(static_cast<std::uint64_t>(next), end);
  }
  return true;
}

const FileError FileEnded{EIO};

// The C library's text is English in the C locale, which slowtick never
// leaves.
std::string_view SystemReason(FileError error) {
  if (const std::string_view shared = SharedReason(error); !shared.empty()) return shared;
  // The view points into the C library's own text, which a later strerror call may overwrite.
  return std::strerror(error.code);
}

}  // namespace slowtick

// The calls on an open file that the file layer and the replacement of a
// file share; file_calls_posix.cc and file_calls_win32.cc implement them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/file_error.h"

namespace slowtick {

/// Reads from the current position of the file `handle` until `buffer` is
/// full or the file ends, so that blocks stay large; `count` is what was read.
FileError ReadAll(std::intptr_t handle, std::span<std::uint8_t> buffer, std::size_t& count);

/// The same from file offset `offset`; the current position stays where it was.
FileError ReadAllAt(std::intptr_t handle, std::uint64_t offset, std::span<std::uint8_t> buffer,
                    std::size_t& count);

/// How much the replacement copies or compares at a time, so that memory
/// does not grow with the file.
inline constexpr std::size_t CopyBlock = std::size_t{1} << 20;

/// Whether the first `size` bytes of the open files `a` and `b` are the
/// same, read through a buffer of CopyBlock bytes each; a failed read is a
/// difference.
bool SameBytes(std::intptr_t a, std::intptr_t b, std::uint64_t size);

/// `error` in words: slowtick's own for the codes that every layer shares,
/// otherwise the system's, in English. Valid until the next call on the same
/// thread.
std::string_view SystemReason(FileError error);

}  // namespace slowtick

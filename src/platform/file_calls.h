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

/// Writes all of `bytes` at file offset `offset` of the file `handle`.
FileError WriteAllAt(std::intptr_t handle, std::uint64_t offset,
                     std::span<const std::uint8_t> bytes);

/// Reads on from `position`, the current position of the file `handle`,
/// as ReadAll does but no further than `size`, the size the file had when it
/// was opened: the file is searched as it was then, and a file read whole
/// takes no read more to find its end. A `size` of 0 is unknown (a device,
/// a file the system tells no size for, an empty file) and is read to its
/// end. `position` moves on by `count`.
FileError ReadUpToSize(std::intptr_t handle, std::uint64_t size, std::uint64_t& position,
                       std::span<std::uint8_t> buffer, std::size_t& count);

/// Where the data of the open file `handle` lies next from `at` on, before
/// `end`: from `data` up to `hole`; false where a hole reaches `end`. A
/// system that tells of no holes gives every byte as data.
bool NextData(std::intptr_t handle, std::uint64_t at, std::uint64_t end, std::uint64_t& data,
              std::uint64_t& hole);

/// The error of a held file that ends before the size it had, in the
/// system's codes.
extern const FileError FileEnded;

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

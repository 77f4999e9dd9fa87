// The width of file offsets, sizes and counts in the engine. DOS files end
// before 4 GiB, and the DOS build's 16-bit code does 64-bit sums, copies and
// compares at several times the size of 32-bit ones, so there they are
// 32-bit; everywhere else 64-bit.
#pragma once

#include <cstdint>

namespace slowtick {

#ifdef SLOWTICK_OFFSETS_32
using FileOffset = std::uint32_t;
#else
using FileOffset = std::uint64_t;
#endif

/// A count of files or of copies found, which never exceeds a file's size.
using FileCount = FileOffset;

}  // namespace slowtick

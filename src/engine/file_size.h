// The size of a file that a look at its structure needs, which ScanFile
// tells only where its layer knows it.
#pragma once

#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/scan_file.h"

namespace slowtick {

/// The size of `file`, which reaches at least to `known_end`: the size its
/// layer knows, or else one found by reads of a byte, a step that grows
/// until a byte is missing, then halves the gap. An error is a failed read.
[[nodiscard]] FileError FindFileSize(ScanFile& file, FileOffset known_end, FileOffset& size);

}  // namespace slowtick

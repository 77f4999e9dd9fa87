// An archive written anew with its repaired members: each one recompressed
// by its own method, its CRC-32 and sizes right in its local header, its
// data descriptor and the central directory, its name, times, comment and
// extra fields kept; every other member's bytes, the bytes before the
// first member (a self-extractor's stub) and the archive's comment copied
// as they are. Written into any file with positional writes, so that the
// platform decides where the new archive goes.
#pragma once

#include <cstdint>

#include "archive/zip_search.h"

namespace slowtick {

/// Which side of a rewrite failed.
enum class RewriteStep : std::uint8_t {
  Reading,   // the archive, `error` in its file layer's codes
  Writing,   // the new archive, in the output's codes
  Checking,  // the new archive read back is not what was written
};

struct [[nodiscard]] RewriteResult {
  FileError error;
  RewriteStep step = RewriteStep::Reading;
  /// The new archive's size.
  std::uint64_t size = 0;

  explicit operator bool() const { return static_cast<bool>(error); }
};

/// The error of a check that found the new archive wrong, and of a member
/// that would need ZIP64 fields it has not got.
inline constexpr FileError RewriteWrong{-23};
inline constexpr FileError RewriteTooLarge{-24};

/// Writes the archive `archive` anew into `out` as `plan` says, from
/// offset 0; `out` must be empty. An archive inside with repairs is
/// inflated again and written anew before it is compressed, each into
/// memory or, past SpillFile::MostHeld bytes, a scratch file of `scratch`.
RewriteResult RewriteZip(ScanFile& archive, const ZipPlan& plan, ScanFile& out,
                         ScratchFiles& scratch);

/// Reads the `size` bytes of `written`, the rewrite of `plan`'s archive,
/// back: its directory must list the same members, and each repaired one
/// must inflate to the size and CRC-32 that it records.
RewriteResult CheckRewrite(ScanFile& written, std::uint64_t size, const ZipPlan& plan);

}  // namespace slowtick

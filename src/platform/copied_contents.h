// The new contents of a replacement that copies rather than makes its
// bytes, in the shape the replacement writes an archive's rewrite in: the
// unpacked program of --unpack and the copy that stands for a backup where
// the file system has no links.
#pragma once

#include <cstdint>
#include <span>

#include "archive/zip_archives.h"
#include "unpack/unpacked_program.h"

namespace slowtick {

class CopiedContents final : public ArchiveContents {
 public:
  /// `head`, then `count` bytes of the open file `from` from `start` on,
  /// with `patches` laid over the whole.
  CopiedContents(std::span<const std::uint8_t> head, std::intptr_t from, std::uint64_t start,
                 std::uint64_t count, std::span<const Patch> patches = {})
      : head_(head), from_(from), start_(start), count_(count), patches_(patches) {}

  /// Copies through a buffer of CopyBlock bytes, passing over the holes
  /// that NextData finds, so the size it gives may be more than `out` got.
  /// Every error is the writing's: a failed read of `from` spoils only the
  /// new file.
  RewriteResult Write(ScanFile& out) override;
  /// Checks nothing: unlike an archive's rewrite, nothing here was made
  /// anew that a read back could find wrong.
  RewriteResult Check(ScanFile&, std::uint64_t) override { return {}; }

 private:
  std::span<const std::uint8_t> head_;
  std::intptr_t from_;
  std::uint64_t start_;
  std::uint64_t count_;
  std::span<const Patch> patches_;
};

}  // namespace slowtick

// The replacement of an archive by its rewrite: the routine of
// disk_replacer.h, which disk_replacer_posix.cc and _win32.cc hold once
// for --unpack and for this alike, without its backup: the run holds the
// archive through its TargetFile from the first read; the new archive is
// written under a temporary name beside it with its owner, group and
// permissions, flushed and read back to be checked; the name must still
// lead to the held file; then the rename. A kill at any moment leaves the
// archive or its rewrite under the name, and the next run removes the
// temporary file, under the hold and once the name leads to the held file:
// a run holding a file that another replaced since could otherwise remove
// the temporary file of a third that holds the new one.
#pragma once

#include <string>

#include "archive/zip_archives.h"
#include "platform/target_file.h"

namespace slowtick {

class HeldArchiveReplacer final : public ArchiveReplacer {
 public:
  /// Replaces the file that `held` holds open.
  explicit HeldArchiveReplacer(TargetFile& held) : held_(held) {}

  /// Refuses anything but a regular file with one name, since a rewrite
  /// under one name would leave the others as they were.
  ReplaceReport Replace(std::string_view name, ArchiveContents& contents) override;
  std::string_view Reason(FileError error) override;

 private:
  TargetFile& held_;
  std::string folder_;
};

}  // namespace slowtick

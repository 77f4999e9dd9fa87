// How --unpack puts the unpacked program in place of a file on disk, all or
// nothing: the program is written and flushed under a name of its own in
// the file's folder, the original gets its backup name as a second link
// (a copy where the file system has no links), and a rename puts the
// program in place. A kill or a failure at any moment leaves the original
// under its name, or the program under it and the original under the
// backup's. disk_replacer_posix.cc and disk_replacer_win32.cc implement it.
#pragma once

#include <string>

#include "unpack/program_unpacking.h"

namespace slowtick {

class DiskReplacer final : public ProgramReplacer {
 public:
  /// Never overwrites a file: a backup name that is taken is passed over.
  /// After a failure the program's file and the backup are gone again.
  ReplaceReport Replace(std::string_view name, std::string_view backup_extension,
                        std::span<const std::uint8_t> original,
                        std::span<const std::uint8_t> program) override;

 private:
  std::string backup_;
};

}  // namespace slowtick

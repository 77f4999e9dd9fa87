// How a file on disk gets new contents all or nothing, for --unpack and for
// an archive written anew (archive_replacer.h). One protocol, which
// disk_replacer_posix.cc and disk_replacer_win32.cc each implement in one
// routine for both, the backup a step that only --unpack takes, the new
// contents written and read back through ArchiveContents:
//
//  1. Examine resolves a symbolic link to the file it leads to, so that the
//     file is replaced in its own folder and the link keeps leading to it,
//     and refuses anything but a regular file with one name.
//  2. Open opens that file and holds it from the first read until the end:
//     the lock that TargetFile takes (on Windows the share mode that denies
//     writing but allows the rename), so that no other run of slowtick
//     changes it meanwhile. Under the hold it removes the temporary files
//     that an earlier run, killed, left for this file: no run still going
//     can own them, since that run would hold the file.
//  3. Replace writes the new contents under a temporary name of its own
//     beside the file, with the file's owner, group and permissions where
//     the process may keep them, flushes them and, for an archive, reads
//     them back to check them: the unpacked program's head from memory,
//     then the held file's tail through a buffer of 1 MiB, with the scan's
//     patches laid over it. It keeps the original under the first free
//     backup name: a second link where the file system has them, otherwise
//     a copy written and flushed under a temporary name and renamed into
//     place only when whole; a backup name that holds the original already
//     (a killed run's) is used again. Right before the rename it checks that
//     the name still leads to the file that was read, then renames the new
//     file over it and flushes the folder.
//
// On POSIX, holes that the system reports in the held file (SEEK_DATA,
// SEEK_HOLE) stay holes in both copies; on Windows every byte is written.
//
// Windows renames over a held file only with POSIX semantics (Windows 10 on
// NTFS); elsewhere (FAT, older systems, Wine) the backup is a copy and the
// hold ends right before the move, so that a run that opens the file in the
// moment between cannot change the backup.
//
// A kill or a failure at any moment leaves the original under its name, or
// the new contents under it and the original under the backup's; the next
// run removes what a killed one left. The identity check guards against
// other runs of slowtick, which hold the file; another program could still
// change it between the check and the rename.
#pragma once

#include <cstdint>
#include <string>

#include "unpack/program_unpacking.h"

namespace slowtick {

/// The identity of a file: what the check before the rename compares.
struct HeldIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  friend bool operator==(const HeldIdentity&, const HeldIdentity&) = default;
};

class DiskReplacer final : public RepairFile, public ProgramReplacer {
 public:
  DiskReplacer() = default;
  /// Ends the hold if it is still on.
  ~DiskReplacer();
  DiskReplacer(const DiskReplacer&) = delete;
  DiskReplacer& operator=(const DiskReplacer&) = delete;

  Examined Examine(std::string_view name,
                   std::span<const std::string_view> backup_extensions) override;

  /// Opens the file that Examine named for reading and holds it; refuses a
  /// file that is read-only or that another run holds, as TargetFile does.
  /// The file is held for its replacement whatever `mode` says.
  FileError Open(std::string_view name, OpenFor mode) override;
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override;
  /// Refused: the file is replaced whole, never written in place.
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  /// Ends the hold.
  FileError Close() override;
  std::string_view Reason(FileError error) override;

  /// Never overwrites a file but the held one: a backup name that is taken
  /// by other bytes is passed over. After a failure the temporary files and
  /// a backup made by this call are gone again.
  ReplaceReport Replace(std::string_view file, std::string_view backup_extension,
                        UnpackedProgram& program) override;

 private:
  std::intptr_t handle_ = -1;
  HeldIdentity held_;
  std::string file_;
  std::string folder_;
  std::string backup_;
};

}  // namespace slowtick

// How a POSIX run opens the file it repairs or replaces, the same for the
// file layer and the replacement; open_locked_posix.cc implements it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "engine/file_error.h"
#include "engine/repair_file.h"

namespace slowtick {

/// Which files a run takes.
enum class Takes {
  FilesAndDisks,  // regular files and block devices: a plain repair
  FilesOnly,      // regular files, never through a symbolic link: a replacement
};

/// Why a file of this type and mode may not be taken, or none. The
/// owner-write bit stands for the read-only attribute, which root is held
/// to as well when the file is to be written.
FileError CheckType(const struct stat& st, Takes takes, OpenFor mode = OpenFor::Repair);

/// When a run that holds a file takes the lock and checks that the name
/// still leads to the file.
enum class HoldAt {
  AtOpen,
  // The lock at the open; the name before the first write, with StillNamed
  // (the caller's), so that a run that writes nothing spares the look.
  NameAtFirstWrite,
  // Both before the first write, with Lock and StillNamed (the caller's),
  // so that a file with nothing to write costs no lock.
  AtFirstWrite,
};

/// Takes the lock that every run asks for on the open file `fd`; one that
/// another run holds is InUse.
FileError Lock(int fd);

/// Whether `name` (a link followed, unless FilesOnly) leads to the file
/// `inode` of the device `device`.
[[nodiscard]] bool StillNamed(const std::string& name, Takes takes, dev_t device, ino_t inode);

/// `name`, or the file that it leads to through symbolic links, by a name
/// in that file's own folder.
FileError Resolve(const std::string& name, std::string& file);

/// Removes the temporary files (temporary_name.h) of `file`, a name that
/// is no link, that a killed run left. Only for a run that holds the lock
/// on the file that `file` names, as checked after the lock was taken: a
/// run that writes a temporary file holds its file so, so no run still
/// going owns what this removes. One that another run removed first is no
/// error.
void RemoveLeftovers(const std::string& file);

/// Opens `name` for reading and writing (to check: for reading only, and
/// without touching its access time where the system allows) without
/// blocking on a FIFO or taking a terminal, above the standard streams (so
/// that the report never lands in the file), checks the open file with
/// CheckType, and, unless to check, takes the lock with Lock (where `hold`
/// says so), and then InUse is also a file that another run replaced while
/// this one waited between the open and the lock (where `hold` says so). A
/// check takes no lock, since it writes nothing. On success `fd` is the
/// open file and `st` its status. With a `folder` (a descriptor) the
/// file is opened there by the last part of `name`, which must name it
/// there.
FileError OpenLocked(const std::string& name, Takes takes, int& fd, struct stat& st,
                     OpenFor mode = OpenFor::Repair, HoldAt hold = HoldAt::AtOpen, int folder = -1);

}  // namespace slowtick

// The file on disk that slowtick repairs. The interface is the same on every
// platform; target_file_posix.cc, target_file_win32.cc and
// target_file_dos.cc implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/file_offset.h"
#include "engine/repair_file.h"

namespace slowtick {

class TargetFile final : public RepairFile {
 public:
  TargetFile() = default;
#ifndef SLOWTICK_DOS
  /// How a sweep opens its files.
  struct ForSweep {
    /// The walk has just seen the file to be a regular file: Open then takes
    /// no look at the name before opening it, a look that only spares
    /// devices and fifos the effects of an open. The open file's type is
    /// checked all the same.
    bool seen_regular = false;
    /// The open folder (a descriptor; POSIX only) that the walk met the
    /// file in, where the last part of its name names it, or -1: opened
    /// there, the file spares the system a look at every folder of its
    /// path.
    std::intptr_t folder = -1;
  };
  /// A file of a sweep. A repair opens it for reading only and for writing
  /// (on POSIX with the lock) only in Lock, before its first write: a file
  /// with nothing to write, as in most of a collection, costs no lock, and
  /// its read-only attribute, another run's hold on it (POSIX), its
  /// permissions or a read-only mount are no error.
  explicit TargetFile(ForSweep sweep);
#endif
  /// Closes the file if it is still open; errors are lost, so call Close().
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  /// Opens `name`, an existing regular file or block device, positioned at
  /// offset 0. It is never created or truncated. For a repair it is opened
  /// for reading and writing: a file that is read-only (the read-only
  /// attribute, or on POSIX the owner-write permission clear) or that another
  /// process holds is refused (a sweep's file: in Lock), and while it is
  /// open (a sweep's file: from Lock on) no other process that asks the
  /// same can write to it. On Windows a sweep's file, open for reading
  /// until Lock, shares no writing either, so that a writer is refused or
  /// refuses it as at a repair's open. To check, it is opened for reading
  /// only and shared with every other open, and reading it changes no time
  /// stamp where the system lets it keep the access time.
  FileError Open(std::string_view name, OpenFor mode) override;

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  FileError WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) override;
  FileError ReadAt(FileOffset offset, std::span<std::uint8_t> buffer, std::size_t& count) override;

#ifndef SLOWTICK_DOS
  /// The size the file had when it was opened, for a regular file.
  bool KnownSize(FileOffset& size) override;

  /// Opens the file again for writing and takes the lock where the open did
  /// not (a sweep's file), so that the run holds the file from now until it
  /// is closed; the refusals of a repair's open but the read-only
  /// attribute's, which the system refuses in its own words, InUse where
  /// another run holds it (on Windows the system's sharing violation), and
  /// ChangedSinceRead where the name leads to another file now or the
  /// file's size or modification time changed since the open. On Windows
  /// the open for reading is closed first, since it lets no one write, and
  /// after a failure the file stays closed. On POSIX it then removes the
  /// temporary files that a killed run left beside it. Each write does this
  /// first, and a replacement before it reads what it replaces.
  [[nodiscard]] FileError Lock();
#endif

  /// Makes what was written durable, then closes the file.
  FileError Close() override;

  /// The system's own text for `error`, valid until the next call.
  std::string_view Reason(FileError error) override;

  /// The open file's handle (a descriptor on POSIX, a HANDLE on Windows),
  /// for the replacement of a file that the run holds.
  std::intptr_t os_handle() const { return handle_; }

 private:
  std::intptr_t handle_ = -1;
  bool written_ = false;
#ifndef SLOWTICK_DOS  // which has no sweep and reads on to the end
  bool seen_regular_ = false;
  std::intptr_t folder_ = -1;
  // What Read has read, and the size the file had when it was opened,
  // which it reads no further than.
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
#endif
#ifndef SLOWTICK_DOS
  // A repair's name and the file it led to at the open (on Windows a
  // sweep's only), for the look before the first write; a run that writes
  // nothing spares the look, and a sweep's file with nothing to write the
  // lock too. On Windows the device is the volume's serial number and the
  // inode the file index.
  std::string name_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  // A sweep's file as it was read, for the look when it is opened again to
  // be written.
  std::int64_t opened_size_ = 0;
  std::int64_t modified_ = 0;
  bool sweep_ = false;
  bool locked_ = true;
#endif
#if !defined(SLOWTICK_DOS) && !defined(_WIN32)
  bool name_checked_ = true;
#endif
};

}  // namespace slowtick

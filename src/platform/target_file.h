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
  };
  /// A file of a sweep. On POSIX a repair opens it for reading only and
  /// for writing, with the lock, only in Lock, before its first write: a
  /// file with nothing to write, as in most of a collection, costs no lock,
  /// and another run's hold on it, its permissions or a read-only mount are
  /// no error.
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
  /// process holds is refused (a sweep's file on POSIX: in Lock), and while it
  /// is open (a sweep's file on POSIX: from Lock on) no other process that asks the same can write
  /// to it. To check, it is opened for reading only and shared with every other open, and reading
  /// it changes no time stamp where the system lets it keep the access time.
  FileError Open(std::string_view name, OpenFor mode) override;

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  FileError WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) override;
  FileError ReadAt(FileOffset offset, std::span<std::uint8_t> buffer, std::size_t& count) override;

#ifndef SLOWTICK_DOS
  /// The size the file had when it was opened, for a regular file.
  bool KnownSize(FileOffset& size) override;

  /// Opens the file again for writing and takes the lock where the open did
  /// not (a sweep's file on POSIX), so that the run holds the file from now
  /// until it is closed; the refusals of a repair's open, InUse where
  /// another run holds it, and ChangedSinceRead where the name leads to
  /// another file now or the file's size or modification time changed since
  /// the open. Then removes the temporary files that a killed run left
  /// beside it. Each write does this first, and a replacement before it
  /// reads what it replaces.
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
  // What Read has read, and the size the file had when it was opened,
  // which it reads no further than.
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
#endif
#if !defined(SLOWTICK_DOS) && !defined(_WIN32)
  // A repair's name and the file it led to at the open, for the look before
  // the first write; a run that writes nothing spares the look, and a
  // sweep's file with nothing to write the lock too.
  std::string name_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  // A sweep's file as it was read, for the look when it is opened again to
  // be written.
  std::int64_t opened_size_ = 0;
  std::int64_t modified_ = 0;
  bool sweep_ = false;
  bool locked_ = true;
  bool name_checked_ = true;
#endif
};

}  // namespace slowtick

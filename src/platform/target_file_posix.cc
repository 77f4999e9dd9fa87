#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_calls.h"
#include "platform/open_locked_posix.h"
#include "platform/target_file.h"

namespace slowtick {
namespace {

FileError LastError() { return {errno}; }

// Flushes the file's data. The repairs change no size and no block map, so
// only the data needs to reach the disk; fdatasync spares the write of the
// inode's new times. Systems without the synchronized I/O option (macOS
// among them) flush with fsync.
int FlushData(int fd) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

// Removes what a killed replacement of the file that `name` leads to left
// beside it, now that the run holds that file.
void RemoveLeftoversOf(const std::string& name) {
  std::string file;
  if (!Resolve(name, file)) RemoveLeftovers(file);
}

}  // namespace

TargetFile::TargetFile(ForSweep sweep)
    : seen_regular_(sweep.seen_regular), folder_(sweep.folder), sweep_(true) {}

TargetFile::~TargetFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

FileError TargetFile::Open(std::string_view name_view, OpenFor mode) {
  // A check of a file seen in the folder it is opened in needs no more of
  // its name than the last part, short enough to take no allocation.
  const bool last_part = folder_ >= 0 && seen_regular_ && mode == OpenFor::Check;
  std::string name(last_part ? name_view.substr(name_view.rfind('/') + 1) : name_view);
  // Look before opening: opening a FIFO, terminal or tape has effects of its
  // own. The type is checked again on the open descriptor.
  // A sweep reads first and opens for writing only what it has something
  // to write to, so that a read-only file with nothing to write is searched
  // as any other.
  const OpenFor open_for = sweep_ ? OpenFor::Check : mode;
  struct stat st {};
  if (!seen_regular_) {
    if (::stat(name.c_str(), &st) != 0) return LastError();
    if (const FileError refused = CheckType(st, Takes::FilesAndDisks, open_for)) return refused;
  }
  int fd = -1;
  const HoldAt hold = sweep_ ? HoldAt::AtFirstWrite : HoldAt::NameAtFirstWrite;
  if (const FileError error = OpenLocked(name, Takes::FilesAndDisks, fd, st, open_for, hold,
                                         static_cast<int>(folder_))) {
    return error;
  }
  handle_ = fd;
  written_ = false;
  locked_ = mode == OpenFor::Check || hold != HoldAt::AtFirstWrite;
  name_checked_ = mode == OpenFor::Check;
  if (!name_checked_) {
    name_ = std::move(name);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    opened_size_ = static_cast<std::int64_t>(st.st_size);
    modified_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  position_ = 0;
  size_ = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {};
}

FileError TargetFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  return ReadUpToSize(handle_, size_, position_, buffer, count);
}

FileError TargetFile::Lock() {
  if (locked_) return {};
  // The sweep's file, open for reading only: opened again to be written,
  // and held. The system says here why it cannot be written (permissions,
  // a read-only mount).
  int fd = -1;
  struct stat st {};
  if (const FileError error =
          OpenLocked(name_, Takes::FilesAndDisks, fd, st, OpenFor::Repair, HoldAt::AtOpen)) {
    return error;
  }
  // What was read decided what to write: a file that another run replaced
  // or wrote to since is not the one it was decided for.
  const std::int64_t modified =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const off_t position = ::lseek(static_cast<int>(handle_), 0, SEEK_CUR);
  FileError error;
  if (static_cast<std::uint64_t>(st.st_dev) != device_ ||
      static_cast<std::uint64_t>(st.st_ino) != inode_ || st.st_size != opened_size_ ||
      modified != modified_) {
    error = ChangedSinceRead;
  } else if (position < 0 || ::lseek(fd, position, SEEK_SET) < 0) {
    error = LastError();
  }
  if (error) {
    ::close(fd);
    return error;
  }
  ::close(static_cast<int>(handle_));
  handle_ = fd;
  locked_ = true;
  name_checked_ = true;
  RemoveLeftoversOf(name_);
  return {};
}

FileError TargetFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (const FileError error = Lock()) return error;
  if (!name_checked_) {
    // Another run put a new file in its place between the open and the
    // lock, and let go of this one, which is now its backup: that run had
    // the file, and its backup must stay as it is. Another run's repairs
    // or undos in place meanwhile need no look: every run writes only a
    // fragment's fixed bytes, so the file ends as if this run came after.
    if (!StillNamed(name_, Takes::FilesAndDisks, static_cast<dev_t>(device_),
                    static_cast<ino_t>(inode_))) {
      return InUse;
    }
    name_checked_ = true;
    RemoveLeftoversOf(name_);
  }
  written_ = true;
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(static_cast<int>(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return FileError{EIO};
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

FileError TargetFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                             std::size_t& count) {
  return ReadAllAt(handle_, offset, buffer, count);
}

bool TargetFile::KnownSize(FileOffset& size) {
  // A block device's status has no size; a file written meanwhile by a
  // program that ignores the lock is not this run's to know.
  if (handle_ < 0 || size_ == 0) return false;
  size = size_;
  return true;
}

FileError TargetFile::Close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // A write error that the system found only while flushing would otherwise
  // go unreported.
  FileError ec;
  if (written_ && FlushData(fd) != 0) ec = LastError();
  if (::close(fd) != 0 && !ec) ec = LastError();
  return ec;
}

std::string_view TargetFile::Reason(FileError error) { return SystemReason(error); }

}  // namespace slowtick

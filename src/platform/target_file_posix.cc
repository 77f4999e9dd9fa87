#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_calls.h"
#include "platform/target_file.h"

namespace slowtick {
namespace {

FileError LastError() { return {errno}; }

/// Why a file of this type and mode may not be repaired, or none.
FileError CheckType(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return IsFolder;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return NotAFile;
  // The owner-write bit stands for the read-only attribute; root could
  // otherwise write to a file that its owner protected.
  if ((st.st_mode & S_IWUSR) == 0) return FileError{EACCES};
  return {};
}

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

}  // namespace

TargetFile::~TargetFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

FileError TargetFile::Open(std::string_view name_view) {
  const std::string name(name_view);
  // Look before opening: opening a FIFO, terminal or tape has effects of its
  // own. The type is checked again on the open descriptor below.
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return LastError();
  if (const FileError refused = CheckType(st)) return refused;

  // Non-blocking, so that a file swapped for a FIFO since the stat cannot
  // hang the open.
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  // With standard output closed, the file would get its descriptor and the
  // report would be written into it.
  if (fd <= STDERR_FILENO) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const FileError dup_error = high < 0 ? LastError() : FileError{};
    ::close(fd);
    if (high < 0) return dup_error;
    fd = high;
  }
  handle_ = fd;

  FileError ec;
  if (::fstat(fd, &st) != 0) {
    ec = LastError();
  } else if (const FileError refused = CheckType(st)) {
    ec = refused;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ec = errno == EWOULDBLOCK ? InUse : LastError();
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) ec = LastError();
  }
  if (ec) {
    ::close(fd);
    handle_ = -1;
  }
  return ec;
}

FileError TargetFile::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  return ReadAll(handle_, buffer, count);
}

FileError TargetFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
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

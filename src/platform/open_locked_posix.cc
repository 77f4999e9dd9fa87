#include "platform/open_locked_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/temporary_name.h"

namespace slowtick {
namespace {

/// Symbolic links followed before giving up, as the system does.
constexpr int MostLinks = 40;

}  // namespace

FileError CheckType(const struct stat& st, Takes takes, OpenFor mode) {
  if (S_ISDIR(st.st_mode)) return IsFolder;
  if (!S_ISREG(st.st_mode) && (takes == Takes::FilesOnly || !S_ISBLK(st.st_mode))) {
    return NotAFile;
  }
  if (mode == OpenFor::Repair && (st.st_mode & S_IWUSR) == 0) return FileError{EACCES};
  return {};
}

bool StillNamed(const std::string& name, Takes takes, dev_t device, ino_t inode) {
  struct stat now {};
  const int status =
      takes == Takes::FilesOnly ? ::lstat(name.c_str(), &now) : ::stat(name.c_str(), &now);
  return status == 0 && now.st_dev == device && now.st_ino == inode;
}

FileError Lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
  return errno == EWOULDBLOCK ? InUse : FileError{errno};
}

FileError Resolve(const std::string& name, std::string& file) {
  file = name;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {errno};
    if (!S_ISLNK(st.st_mode)) return {};
    if (links == MostLinks) return {ELOOP};
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
    if (n < 0) return {errno};
    // Changed between the lstat and the readlink: read it again.
    if (static_cast<std::size_t>(n) == target.size()) continue;
    target.resize(static_cast<std::size_t>(n));
    const std::size_t slash = file.rfind('/');
    if (target.front() == '/' || slash == std::string::npos) {
      file = target;
    } else {
      file.resize(slash + 1);
      file += target;
    }
  }
}

void RemoveLeftovers(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : file.substr(0, slash);
  const std::string_view base = slash == std::string::npos
                                    ? std::string_view(file)
                                    : std::string_view(file).substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() == base.size() + TemporaryMark.size() + TemporaryLetters &&
        name.starts_with(base) && IsTemporaryName(name)) {
      std::string& path = left.emplace_back(folder);
      path += '/';
      path += name;
    }
  }
  ::closedir(dir);
  for (const std::string& path : left) (void)::unlink(path.c_str());
}

FileError OpenLocked(const std::string& name, Takes takes, int& fd, struct stat& st, OpenFor mode,
                     HoldAt hold, int folder) {
  const char* const opened_name = folder < 0 ? name.c_str() : name.c_str() + (name.rfind('/') + 1);
  const int follow = takes == Takes::FilesOnly ? O_NOFOLLOW : 0;
  const int access = mode == OpenFor::Repair ? O_RDWR : O_RDONLY;
  int flags = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow;
#ifdef O_NOATIME
  // A check leaves every time stamp as it was; only the file's owner (or
  // root) may ask for that, so others open it without.
  if (mode == OpenFor::Check) flags |= O_NOATIME;
#endif
  int opened;
  for (;;) {
    opened = ::openat(folder < 0 ? AT_FDCWD : folder, opened_name, flags);
    if (opened >= 0 || errno != EINTR) {
#ifdef O_NOATIME
      if (opened < 0 && errno == EPERM && (flags & O_NOATIME) != 0) {
        flags &= ~O_NOATIME;
        continue;
      }
#endif
      break;
    }
  }
  if (opened < 0) return {errno};
  if (opened <= STDERR_FILENO) {
    const int high = ::fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const FileError dup_error = high < 0 ? FileError{errno} : FileError{};
    ::close(opened);
    if (high < 0) return dup_error;
    opened = high;
  }
  FileError ec;
  if (::fstat(opened, &st) != 0) {
    ec = {errno};
  } else if (const FileError refused = CheckType(st, takes, mode)) {
    ec = refused;
  } else if (mode == OpenFor::Check) {
    // A check writes nothing, so it takes no lock: a file that a run holds
    // can be checked too.
  } else if (hold != HoldAt::AtFirstWrite) {
    ec = Lock(opened);
    if (!ec && hold == HoldAt::AtOpen && !StillNamed(name, takes, st.st_dev, st.st_ino)) {
      // Another run put a new file in its place between the open and the
      // lock, and let go of this one, which is now its backup: that run had
      // the file, and its backup must stay as it is.
      ec = InUse;
    }
  }
  // O_NONBLOCK changes nothing for a regular file; a block device reads
  // blocking.
  if (!ec && !S_ISREG(st.st_mode)) {
    const int status = ::fcntl(opened, F_GETFL);
    if (status < 0 || ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK) != 0) ec = {errno};
  }
  if (ec) {
    ::close(opened);
    return ec;
  }
  fd = opened;
  return {};
}

}  // namespace slowtick

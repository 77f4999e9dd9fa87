#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/disk_replacer.h"
#include "platform/file_calls.h"
#include "platform/open_locked_posix.h"
#include "unpack/backup_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {errno}; }

/// What a temporary file's name adds to the name of the file it belongs to;
/// mkstemp puts six letters or digits after it.
constexpr std::string_view TemporaryMark = ".slowtick-";
constexpr std::size_t TemporaryLetters = 6;

/// Symbolic links followed before giving up, as the system does.
constexpr int MostLinks = 40;

std::string Folder(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string BaseName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// `name`, or the file that it leads to through symbolic links, by a name
/// in that file's own folder.
FileError Resolve(const std::string& name, std::string& file) {
  file = name;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return LastError();
    if (!S_ISLNK(st.st_mode)) return {};
    if (links == MostLinks) return {ELOOP};
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(file.c_str(), target.data(), target.size());
    if (n < 0) return LastError();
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

FileError WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

/// Whether the file `name` holds exactly `bytes`.
bool Holds(const std::string& name, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == bytes.size();
  std::vector<std::uint8_t> block(same ? 1 << 16 : 0);
  for (std::size_t at = 0; same && at < bytes.size();) {
    const ssize_t n = ::read(fd, block.data(), std::min(block.size(), bytes.size() - at));
    if (n < 0 && errno == EINTR) continue;
    same = n > 0 && std::equal(block.begin(), block.begin() + n,
                               bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  ::close(fd);
  return same;
}

/// Whether `error` says that the file system keeps no owners or modes, as
/// FAT does.
bool Unsupported(int error) {
  // ENOTSUP and EOPNOTSUPP are one on Linux, two on others.
  constexpr int Errors[] = {EPERM, ENOSYS, ENOTSUP, EOPNOTSUPP};
  return std::find(std::begin(Errors), std::end(Errors), error) != std::end(Errors);
}

/// Gives the file `fd` the owner, group and permissions of `st` as far as
/// the process and the file system allow; where the owner or group cannot
/// be kept, the set-user-ID and set-group-ID bits are dropped, as cp and
/// install do. A file system without modes keeps mkstemp's owner-only ones.
FileError TakeOwnerAndMode(int fd, const struct stat& st) {
  // Where the owner cannot be given, the group may still be, as one of the
  // process's own; the file says below what it got.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 && !Unsupported(errno)) {
    return LastError();
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0) return LastError();
  mode_t mode = st.st_mode & 07777;
  if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (::fchmod(fd, mode) != 0 && !Unsupported(errno)) return LastError();
  return {};
}

/// Creates a temporary file for `file` in its folder, owned and permitted
/// as `st`, writes `bytes` to it and flushes them; its name goes to `temp`.
/// On failure nothing is left and `step` says which part failed.
FileError WriteTemporary(const std::string& file, const struct stat& st,
                         std::span<const std::uint8_t> bytes, std::string& temp,
                         ReplaceReport::Step& step) {
  temp = file + std::string(TemporaryMark) + std::string(TemporaryLetters, 'X');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    step = ReplaceReport::CreatingTemporary;
    return LastError();
  }
  step = ReplaceReport::WritingTemporary;
  FileError error = TakeOwnerAndMode(fd, st);
  if (!error) error = WriteAll(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = LastError();
  if (::close(fd) != 0 && !error) error = LastError();
  if (error) ::unlink(temp.c_str());
  return error;
}

// File systems without hard links (FAT, where DOS programs often live) say
// so with one of these.
bool NoLinks(int error) {
  // ENOTSUP and EOPNOTSUPP are one on Linux, two on others.
  constexpr int NoLinkErrors[] = {EPERM, ENOTSUP, EOPNOTSUPP, EMLINK, ENOSYS};
  return std::find(std::begin(NoLinkErrors), std::end(NoLinkErrors), error) !=
         std::end(NoLinkErrors);
}

/// Renames `from` to `to` unless `to` exists. File systems without the
/// system's own way get a look first, which only another program could
/// race: runs of slowtick never take a name that holds other bytes.
FileError RenameNew(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return LastError();
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return {EEXIST};
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return {};
}

// The new names reach the disk with the folder. Done either way: some file
// systems cannot flush a folder, and the renames stand whatever this says.
void FlushFolder(const std::string& folder) {
  if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

/// Removes the temporary files of `file` that a killed run left.
void RemoveLeftovers(const std::string& file, const std::string& folder) {
  const std::string prefix = BaseName(file) + std::string(TemporaryMark);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> left;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name.size() == prefix.size() + TemporaryLetters && entry_name.starts_with(prefix) &&
        std::all_of(entry_name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                    entry_name.end(), [](char c) {
                      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                             (c >= 'a' && c <= 'z');
                    })) {
      left.emplace_back(entry_name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : left) {
    std::string path = folder;
    path += '/';
    path += name;
    (void)::unlink(path.c_str());
  }
}

}  // namespace

DiskReplacer::~DiskReplacer() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ProgramReplacer::Examined DiskReplacer::Examine(
    std::string_view name, std::span<const std::string_view> backup_extensions) {
  Examined examined;
  const auto fail = [&examined](UnpackReport::Outcome outcome, FileError error) {
    examined.outcome = outcome;
    examined.error = error;
    return examined;
  };
  if (const FileError error = Resolve(std::string(name), file_)) {
    return fail(UnpackReport::OpenFailed, error);
  }
  examined.file = file_;
  folder_ = Folder(file_);
  struct stat st {};
  if (::stat(file_.c_str(), &st) != 0) return fail(UnpackReport::OpenFailed, LastError());
  if (!S_ISREG(st.st_mode)) return fail(UnpackReport::NotRegular, {});
  // A killed run's backup is a second name of the file itself.
  nlink_t names = st.st_nlink;
  for (const std::string_view extension : backup_extensions) {
    for (int attempt = 0; attempt < BackupAttempts && names > 1; ++attempt) {
      struct stat backup {};
      if (::lstat(BackupName(file_, extension, attempt).c_str(), &backup) == 0 &&
          SameFile(backup, st)) {
        --names;
      }
    }
  }
  if (names > 1) return fail(UnpackReport::MoreThanOneName, {});
  return examined;
}

FileError DiskReplacer::Open(std::string_view name_view) {
  const std::string name(name_view);
  // The file Examine named: never a link, never anything but a regular file.
  int fd = -1;
  struct stat st {};
  if (const FileError error = OpenLocked(name, Takes::FilesOnly, fd, st)) return error;
  handle_ = fd;
  file_ = name;
  folder_ = Folder(file_);
  held_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
           static_cast<std::uint64_t>(st.st_size),
           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  RemoveLeftovers(file_, folder_);
  return {};
}

FileError DiskReplacer::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  return ReadAll(handle_, buffer, count);
}

FileError DiskReplacer::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                               std::size_t& count) {
  return ReadAllAt(handle_, offset, buffer, count);
}

FileError DiskReplacer::WriteAt(std::uint64_t, std::span<const std::uint8_t>) { return {EBADF}; }

FileError DiskReplacer::Close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  return ::close(fd) == 0 ? FileError{} : LastError();
}

std::string_view DiskReplacer::Reason(FileError error) { return SystemReason(error); }

ReplaceReport DiskReplacer::Replace(std::string_view, std::string_view backup_extension,
                                    std::span<const std::uint8_t> original,
                                    std::span<const std::uint8_t> program) {
  ReplaceReport report;
  report.folder = folder_;
  const auto fail = [&report](ReplaceReport::Step step, FileError error) {
    report.failed = step;
    report.error = error;
    return report;
  };
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(ReplaceReport::WritingTemporary, LastError());

  // The program under a name of its own in the same folder, so that the
  // rename below cannot cross file systems.
  std::string temp;
  ReplaceReport::Step step{};
  if (const FileError error = WriteTemporary(file_, st, program, temp, step)) {
    return fail(step, error);
  }

  // A second link keeps the original file itself, its times and owner too;
  // neither a link nor a rename without replacing ever takes a name that
  // holds other bytes.
  FileError backup_error{EEXIST};
  bool made_backup = false;
  std::string copy;
  for (int attempt = 0; attempt < BackupAttempts && backup_error.code == EEXIST; ++attempt) {
    backup_ = BackupName(file_, backup_extension, attempt);
    struct stat taken {};
    if (::lstat(backup_.c_str(), &taken) == 0) {
      // A killed run's backup, as a link or as a whole copy.
      if (SameFile(taken, st) || Holds(backup_, original)) backup_error = {};
      continue;
    }
    if (copy.empty()) {
      backup_error = ::link(file_.c_str(), backup_.c_str()) == 0 ? FileError{} : LastError();
      if (!NoLinks(backup_error.code)) {
        made_backup = !backup_error;
        continue;
      }
      // No links here: a copy, whole before it takes the backup's name.
      if (const FileError error = WriteTemporary(file_, st, original, copy, step)) {
        ::unlink(temp.c_str());
        return fail(step, error);
      }
    }
    backup_error = RenameNew(copy, backup_);
    made_backup = !backup_error;
  }
  if (!copy.empty() && !made_backup) ::unlink(copy.c_str());
  report.backup = backup_;
  if (backup_error) {
    ::unlink(temp.c_str());
    return fail(ReplaceReport::KeepingBackup, backup_error);
  }
  if (!copy.empty()) FlushFolder(folder_);

  const auto undo = [&] {
    ::unlink(temp.c_str());
    if (made_backup) ::unlink(backup_.c_str());
  };
  // Another run holds the file it reads, so a name that leads elsewhere now
  // was changed by something else; its file is not this run's to replace.
  struct stat now {};
  if (::stat(file_.c_str(), &now) != 0) {
    const FileError error = LastError();
    undo();
    return fail(ReplaceReport::Replacing, error);
  }
  const Identity at_name{
      static_cast<std::uint64_t>(now.st_dev), static_cast<std::uint64_t>(now.st_ino),
      static_cast<std::uint64_t>(now.st_size),
      static_cast<std::int64_t>(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec};
  if (!(at_name == held_)) {
    undo();
    return fail(ReplaceReport::Changed, {});
  }
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    const FileError error = LastError();
    undo();
    return fail(ReplaceReport::Replacing, error);
  }
  FlushFolder(folder_);
  return report;
}

}  // namespace slowtick

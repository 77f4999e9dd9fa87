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

#include "platform/archive_replacer.h"
#include "platform/disk_replacer.h"
#include "platform/file_calls.h"
#include "platform/open_locked_posix.h"
#include "platform/temporary_name.h"
#include "unpack/backup_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {errno}; }

std::string Folder(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileError WriteAllAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

/// Whether the file `name` holds exactly the `size` bytes of the file `fd`.
bool Holds(const std::string& name, int fd, std::uint64_t size) {
  const int other = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (other < 0) return false;
  struct stat st {};
  bool same = ::fstat(other, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == size;
  same = same && SameBytes(fd, other, size);
  ::close(other);
  return same;
}

/// What a temporary file gets: `head`, then the bytes of the file `from`
/// from `start` on, `count` of them, with `patches` laid over the whole.
struct Contents {
  std::span<const std::uint8_t> head;
  int from = -1;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::span<const Patch> patches;
};

/// Copies `contents`' bytes of `from` into `to` after the head through one
/// bounded buffer. Where the system reports holes in `from` (SEEK_DATA), they
/// are passed over, so they stay holes once the caller sets the size.
FileError CopyTail(const Contents& contents, int to) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(CopyBlock, contents.count)));
  const std::uint64_t end = contents.start + contents.count;
  for (std::uint64_t at = contents.start; at < end;) {
    std::uint64_t data = at;
    std::uint64_t hole = end;
    const off_t found = ::lseek(contents.from, static_cast<off_t>(at), SEEK_DATA);
    if (found < 0 && errno == ENXIO) break;  // a hole up to the end
    // Without the system's answer every byte counts as data.
    if (found >= 0) {
      data = std::min(static_cast<std::uint64_t>(found), end);
      const off_t next = ::lseek(contents.from, found, SEEK_HOLE);
      if (next >= 0) hole = std::min(static_cast<std::uint64_t>(next), end);
    }
    for (at = data; at < hole;) {
      const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), hole - at));
      std::size_t got = 0;
      if (const FileError error = ReadAllAt(contents.from, at, std::span(buffer).first(ask), got)) {
        return error;
      }
      // The file is held, so it cannot shrink meanwhile.
      if (got == 0) return {EIO};
      if (const FileError error = WriteAllAt(to, contents.head.size() + (at - contents.start),
                                             std::span(buffer).first(got))) {
        return error;
      }
      at += got;
    }
  }
  return {};
}

FileError WriteContents(int fd, const Contents& contents) {
  if (const FileError error = WriteAllAt(fd, 0, contents.head)) return error;
  if (const FileError error = CopyTail(contents, fd)) return error;
  for (const Patch& patch : contents.patches) {
    if (const FileError error = WriteAllAt(fd, patch.offset, patch.bytes)) return error;
  }
  // A hole at the end gives no size; only then is it set, since some file
  // systems (fusefat) cannot truncate.
  const auto size = static_cast<off_t>(contents.head.size() + contents.count);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return LastError();
  if (st.st_size < size && ::ftruncate(fd, size) != 0) return LastError();
  return {};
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
/// as `st`, writes `contents` to it and flushes them; its name goes to
/// `temp`. On failure nothing is left and `step` says which part failed.
FileError WriteTemporary(const std::string& file, const struct stat& st, const Contents& contents,
                         std::string& temp, ReplaceReport::Step& step) {
  temp = file + std::string(TemporaryMark) + std::string(TemporaryLetters, 'X');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    step = ReplaceReport::CreatingTemporary;
    return LastError();
  }
  step = ReplaceReport::WritingTemporary;
  FileError error = TakeOwnerAndMode(fd, st);
  if (!error) error = WriteContents(fd, contents);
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

/// A file being written, as a rewrite writes and checks it.
class WrittenFile final : public ScanFile {
 public:
  explicit WrittenFile(int fd) : fd_(fd) {}
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return ReadAll(fd_, buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return WriteAllAt(fd_, offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return ReadAllAt(fd_, offset, buffer, count);
  }

 private:
  int fd_;
};

}  // namespace

ReplaceReport HeldArchiveReplacer::Replace(std::string_view name, ArchiveContents& contents) {
  ReplaceReport report;
  const auto fail = [&report](ReplaceReport::Step step, FileError error) {
    report.failed = step;
    report.error = error;
    return report;
  };
  if (const FileError error = held_.Lock()) {
    return fail(error == ChangedSinceRead ? ReplaceReport::Changed : ReplaceReport::Replacing,
                error);
  }
  const int held = static_cast<int>(held_.os_handle());
  struct stat st {};
  if (::fstat(held, &st) != 0) return fail(ReplaceReport::Reading, LastError());
  if (!S_ISREG(st.st_mode)) return fail(ReplaceReport::NotRegular, {});
  if (st.st_nlink > 1) return fail(ReplaceReport::MoreThanOneName, {});
  // A link's file is replaced in its own folder, so that the link keeps
  // leading to it.
  std::string file;
  if (const FileError error = Resolve(std::string(name), file)) {
    return fail(ReplaceReport::Replacing, error);
  }
  folder_ = Folder(file);
  report.folder = folder_;
  // Another run that replaced the file meanwhile and let go of it left this
  // run the lock on a file that no name leads to, and the temporary files
  // beside the name may be those of a run that holds the new file.
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0) return fail(ReplaceReport::Replacing, LastError());
  if (!SameFile(named, st)) return fail(ReplaceReport::Changed, {});
  RemoveLeftovers(file);

  std::string temp = file + std::string(TemporaryMark) + std::string(TemporaryLetters, 'X');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(ReplaceReport::CreatingTemporary, LastError());
  const auto drop = [&](ReplaceReport::Step step, FileError error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(step, error);
  };
  if (const FileError error = TakeOwnerAndMode(fd, st)) {
    return drop(ReplaceReport::WritingTemporary, error);
  }
  WrittenFile out(fd);
  const RewriteResult written = contents.Write(out);
  if (written) {
    return drop(written.step == RewriteStep::Reading ? ReplaceReport::Reading
                                                     : ReplaceReport::WritingTemporary,
                written.error);
  }
  if (::fsync(fd) != 0) return drop(ReplaceReport::WritingTemporary, LastError());
  // Read back from the file itself, not from what was meant to be written.
  const RewriteResult checked = contents.Check(out, written.size);
  if (checked) {
    return drop(
        checked.error == RewriteWrong ? ReplaceReport::Checking : ReplaceReport::WritingTemporary,
        checked.error);
  }
  if (::close(fd) != 0) {
    const FileError error = LastError();
    ::unlink(temp.c_str());
    return fail(ReplaceReport::WritingTemporary, error);
  }
  const auto undo = [&](ReplaceReport::Step step, FileError error) {
    ::unlink(temp.c_str());
    return fail(step, error);
  };
  // The run holds the file it read, so a name that leads elsewhere now was
  // changed by something else.
  struct stat now {};
  if (::stat(file.c_str(), &now) != 0) return undo(ReplaceReport::Replacing, LastError());
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_size != st.st_size ||
      now.st_mtim.tv_sec != st.st_mtim.tv_sec || now.st_mtim.tv_nsec != st.st_mtim.tv_nsec) {
    return undo(ReplaceReport::Changed, {});
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) return undo(ReplaceReport::Replacing, LastError());
  FlushFolder(folder_);
  return report;
}

std::string_view HeldArchiveReplacer::Reason(FileError error) { return SystemReason(error); }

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

FileError DiskReplacer::Open(std::string_view name_view, OpenFor) {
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
  RemoveLeftovers(file_);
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
                                    UnpackedProgram& program) {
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
  const auto original_size = static_cast<std::uint64_t>(st.st_size);
  const Contents unpacked{program.head(), fd, program.tail_start(),
                          program.size() - program.head().size(), program.patches()};
  std::string temp;
  ReplaceReport::Step step{};
  if (const FileError error = WriteTemporary(file_, st, unpacked, temp, step)) {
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
      if (SameFile(taken, st) || Holds(backup_, fd, original_size)) backup_error = {};
      continue;
    }
    if (copy.empty()) {
      backup_error = ::link(file_.c_str(), backup_.c_str()) == 0 ? FileError{} : LastError();
      if (!NoLinks(backup_error.code)) {
        made_backup = !backup_error;
        continue;
      }
      // No links here: a copy, whole before it takes the backup's name.
      if (const FileError error =
              WriteTemporary(file_, st, Contents{{}, fd, 0, original_size, {}}, copy, step)) {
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

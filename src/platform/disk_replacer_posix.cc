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
#include "platform/copied_contents.h"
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

/// A file being written, as a replacement writes and checks it.
class WrittenFile final : public ScanFile {
 public:
  explicit WrittenFile(int fd) : fd_(fd) {}
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return ReadAll(fd_, buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    end_ = std::max(end_, offset + bytes.size());
    return WriteAllAt(fd_, offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return ReadAllAt(fd_, offset, buffer, count);
  }
  /// Where the last byte written ends.
  std::uint64_t end() const { return end_; }

 private:
  int fd_;
  std::uint64_t end_ = 0;
};

HeldIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

/// Creates a temporary file for `file` in its folder, owned and permitted
/// as `st`, writes `contents` to it, flushes them and reads them back to
/// check them; its name goes to `temp`. On failure nothing is left and
/// `step` says which part failed.
FileError WriteTemporary(const std::string& file, const struct stat& st, ArchiveContents& contents,
                         std::string& temp, ReplaceReport::Step& step) {
  temp = file + std::string(TemporaryMark) + std::string(TemporaryLetters, 'X');
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    step = ReplaceReport::CreatingTemporary;
    return LastError();
  }
  step = ReplaceReport::WritingTemporary;
  FileError error = TakeOwnerAndMode(fd, st);
  WrittenFile out(fd);
  if (!error) {
    const RewriteResult written = contents.Write(out);
    error = written.error;
    if (error && written.step == RewriteStep::Reading) step = ReplaceReport::Reading;
    // A hole at the end gives no size; only then is it set, since some
    // file systems (fusefat) cannot truncate.
    if (!error && out.end() < written.size &&
        ::ftruncate(fd, static_cast<off_t>(written.size)) != 0) {
      error = LastError();
    }
    if (!error && ::fsync(fd) != 0) error = LastError();
    // Read back from the file itself, not from what was meant to be written.
    if (!error) {
      const RewriteResult checked = contents.Check(out, written.size);
      error = checked.error;
      if (error == RewriteWrong) step = ReplaceReport::Checking;
    }
  }
  if (::close(fd) != 0 && !error) error = LastError();
  if (error) ::unlink(temp.c_str());
  return error;
}

/// The original kept beside its replacement.
struct Backup {
  std::string_view extension;
  /// The name it is kept under, or the last one tried.
  std::string& name;
};

/// Keeps the held file `held` (status `st`) of `file` under the first free
/// name that `backup` gives, or under one that holds it already; a second
/// link keeps the original file itself, its times and owner too. Neither a
/// link nor a rename without replacing ever takes a name that holds other
/// bytes. `made` says whether this call made the backup.
FileError KeepBackup(int held, const struct stat& st, const std::string& file, const Backup& backup,
                     bool& made, ReplaceReport::Step& step) {
  step = ReplaceReport::KeepingBackup;
  FileError error{EEXIST};
  std::string copy;
  for (int attempt = 0; attempt < BackupAttempts && error.code == EEXIST; ++attempt) {
    backup.name = BackupName(file, backup.extension, attempt);
    struct stat taken {};
    if (::lstat(backup.name.c_str(), &taken) == 0) {
      // A killed run's backup, as a link or as a whole copy.
      if (SameFile(taken, st) || Holds(backup.name, held, static_cast<std::uint64_t>(st.st_size))) {
        error = {};
      }
      continue;
    }
    if (copy.empty()) {
      error = ::link(file.c_str(), backup.name.c_str()) == 0 ? FileError{} : LastError();
      if (!NoLinks(error.code)) {
        made = !error;
        continue;
      }
      // No links here: a copy, whole before it takes the backup's name.
      CopiedContents original({}, held, 0, static_cast<std::uint64_t>(st.st_size));
      if (const FileError copy_error = WriteTemporary(file, st, original, copy, step)) {
        return copy_error;
      }
      step = ReplaceReport::KeepingBackup;
    }
    error = RenameNew(copy, backup.name);
    made = !error;
  }
  if (!copy.empty() && !made) ::unlink(copy.c_str());
  if (!copy.empty() && made) FlushFolder(Folder(file));
  return error;
}

/// The one replacement, for --unpack and for an archive's rewrite: puts
/// `contents` in place of `file`, the name of the held file `held`
/// (status `st`), keeping the original as `backup` says where there is
/// one, once the name still leads to the file with the identity `read`.
ReplaceReport ReplaceHeld(int held, const struct stat& st, const HeldIdentity& read,
                          const std::string& file, std::string_view folder,
                          ArchiveContents& contents, const Backup* backup) {
  ReplaceReport report;
  report.folder = folder;
  // The new contents under a name of their own in the same folder, so
  // that the rename below cannot cross file systems.
  std::string temp;
  ReplaceReport::Step step{};
  if (const FileError error = WriteTemporary(file, st, contents, temp, step)) {
    return report.FailedAt(step, error);
  }
  bool made_backup = false;
  if (backup != nullptr) {
    const FileError error = KeepBackup(held, st, file, *backup, made_backup, step);
    report.backup = backup->name;
    if (error) {
      ::unlink(temp.c_str());
      return report.FailedAt(step, error);
    }
  }
  const auto undo = [&](ReplaceReport::Step failed, FileError error) {
    ::unlink(temp.c_str());
    if (made_backup) ::unlink(backup->name.c_str());
    return report.FailedAt(failed, error);
  };
  // The run holds the file it read, so a name that leads elsewhere now was
  // changed by something else; its file is not this run's to replace.
  struct stat now {};
  if (::stat(file.c_str(), &now) != 0) return undo(ReplaceReport::Replacing, LastError());
  if (!(IdentityOf(now) == read)) return undo(ReplaceReport::Changed, {});
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    return undo(ReplaceReport::Replacing, LastError());
  }
  FlushFolder(std::string(folder));
  return report;
}

}  // namespace

ReplaceReport HeldArchiveReplacer::Replace(std::string_view name, ArchiveContents& contents) {
  ReplaceReport report;
  if (const FileError error = held_.Lock()) {
    return report.FailedAt(
        error == ChangedSinceRead ? ReplaceReport::Changed : ReplaceReport::Replacing, error);
  }
  const int held = static_cast<int>(held_.os_handle());
  struct stat st {};
  if (::fstat(held, &st) != 0) return report.FailedAt(ReplaceReport::Reading, LastError());
  if (!S_ISREG(st.st_mode)) return report.FailedAt(ReplaceReport::NotRegular, {});
  if (st.st_nlink > 1) return report.FailedAt(ReplaceReport::MoreThanOneName, {});
  // A link's file is replaced in its own folder, so that the link keeps
  // leading to it.
  std::string file;
  if (const FileError error = Resolve(std::string(name), file)) {
    return report.FailedAt(ReplaceReport::Replacing, error);
  }
  folder_ = Folder(file);
  report.folder = folder_;
  // Another run that replaced the file meanwhile and let go of it left this
  // run the lock on a file that no name leads to, and the temporary files
  // beside the name may be those of a run that holds the new file.
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0)
    return report.FailedAt(ReplaceReport::Replacing, LastError());
  if (!SameFile(named, st)) return report.FailedAt(ReplaceReport::Changed, {});
  RemoveLeftovers(file);

  return ReplaceHeld(held, st, IdentityOf(st), file, folder_, contents, nullptr);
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
  held_ = IdentityOf(st);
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
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ReplaceReport report;
    report.folder = folder_;
    return report.FailedAt(ReplaceReport::WritingTemporary, LastError());
  }
  CopiedContents unpacked(program.head(), fd, program.tail_start(),
                          program.size() - program.head().size(), program.patches());
  const Backup backup{backup_extension, backup_};
  return ReplaceHeld(fd, st, held_, file_, folder_, unpacked, &backup);
}

}  // namespace slowtick

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#include "platform/disk_replacer.h"
#include "unpack/backup_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {errno}; }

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

/// Writes, flushes and closes `fd`, then removes `path` if that failed.
FileError Finish(int fd, const std::string& path, std::span<const std::uint8_t> bytes) {
  FileError error = WriteAll(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = LastError();
  if (::close(fd) != 0 && !error) error = LastError();
  if (error) ::unlink(path.c_str());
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

std::string Folder(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

ReplaceReport DiskReplacer::Replace(std::string_view name_view, std::string_view backup_extension,
                                    std::span<const std::uint8_t> original,
                                    std::span<const std::uint8_t> program) {
  const std::string name(name_view);
  ReplaceReport report;
  const auto fail = [&report](ReplaceReport::Step step, FileError error) {
    report.failed = step;
    report.error = error;
    return report;
  };
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return fail(ReplaceReport::Writing, LastError());

  // The program under a name of its own in the same folder, so that the
  // rename below cannot cross file systems; with the original's permissions.
  std::string temp = name + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(ReplaceReport::Writing, LastError());
  if (::fchmod(fd, st.st_mode & 07777) != 0) {
    const FileError error = LastError();
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(ReplaceReport::Writing, error);
  }
  if (const FileError error = Finish(fd, temp, program)) return fail(ReplaceReport::Writing, error);

  // A second link keeps the original file itself, its times and owner too;
  // link() and O_EXCL never replace a file that has the name already.
  FileError backup_error{EEXIST};
  for (int attempt = 0; attempt < BackupAttempts && backup_error.code == EEXIST; ++attempt) {
    backup_ = BackupName(name, backup_extension, attempt);
    backup_error = ::link(name.c_str(), backup_.c_str()) == 0 ? FileError{} : LastError();
    if (NoLinks(backup_error.code)) {
      const int copy =
          ::open(backup_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
      backup_error = copy < 0 ? LastError() : Finish(copy, backup_, original);
    }
  }
  report.backup = backup_;
  if (backup_error) {
    ::unlink(temp.c_str());
    return fail(ReplaceReport::KeepingBackup, backup_error);
  }

  if (::rename(temp.c_str(), name.c_str()) != 0) {
    const FileError error = LastError();
    ::unlink(temp.c_str());
    ::unlink(backup_.c_str());
    return fail(ReplaceReport::Replacing, error);
  }
  // The new names reach the disk with the folder. Done either way: some
  // file systems cannot flush a folder, and the rename stands whatever this
  // says.
  if (const int folder = ::open(Folder(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    (void)::fsync(folder);
    ::close(folder);
  }
  return report;
}

}  // namespace slowtick

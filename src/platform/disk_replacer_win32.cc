#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/disk_replacer.h"
#include "platform/wide_name.h"
#include "unpack/backup_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {static_cast<int>(::GetLastError())}; }

bool Exists(FileError error) {
  return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

// File systems without hard links (FAT, where DOS programs often live) say
// so with one of these.
bool NoLinks(FileError error) {
  return error.code == ERROR_INVALID_FUNCTION || error.code == ERROR_NOT_SUPPORTED;
}

/// Creates the file `path`, which must not exist, with `bytes`, flushed;
/// removes it again if that failed.
FileError WriteNew(const std::wstring& path, std::span<const std::uint8_t> bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  FileError error;
  while (!bytes.empty() && !error) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data(), ask, &n, nullptr)) {
      error = LastError();
    } else if (n == 0) {
      error = {ERROR_WRITE_FAULT};
    } else {
      bytes = bytes.subspan(n);
    }
  }
  if (!error && !::FlushFileBuffers(file)) error = LastError();
  if (!::CloseHandle(file) && !error) error = LastError();
  if (error) ::DeleteFileW(path.c_str());
  return error;
}

}  // namespace

ReplaceReport DiskReplacer::Replace(std::string_view name_view, std::string_view backup_extension,
                                    std::span<const std::uint8_t> original,
                                    std::span<const std::uint8_t> program) {
  ReplaceReport report;
  const auto fail = [&report](ReplaceReport::Step step, FileError error) {
    report.failed = step;
    report.error = error;
    return report;
  };
  std::wstring name;
  if (!ToWide(name_view, name)) return fail(ReplaceReport::Writing, {ERROR_NO_UNICODE_TRANSLATION});

  // The program under a name of its own in the same folder, so that the
  // move below cannot cross volumes.
  const std::wstring temp = name + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  if (const FileError error = WriteNew(temp, program)) return fail(ReplaceReport::Writing, error);

  // A second link keeps the original file itself; neither a link nor a
  // file created new ever replaces a file that has the name already.
  std::wstring backup;
  FileError backup_error{ERROR_ALREADY_EXISTS};
  for (int attempt = 0; attempt < BackupAttempts && Exists(backup_error); ++attempt) {
    backup_ = BackupName(name_view, backup_extension, attempt);
    (void)ToWide(backup_, backup);
    backup_error =
        ::CreateHardLinkW(backup.c_str(), name.c_str(), nullptr) ? FileError{} : LastError();
    if (NoLinks(backup_error)) backup_error = WriteNew(backup, original);
  }
  report.backup = backup_;
  if (backup_error) {
    ::DeleteFileW(temp.c_str());
    return fail(ReplaceReport::KeepingBackup, backup_error);
  }

  if (!::MoveFileExW(temp.c_str(), name.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const FileError error = LastError();
    ::DeleteFileW(temp.c_str());
    ::DeleteFileW(backup.c_str());
    return fail(ReplaceReport::Replacing, error);
  }
  return report;
}

}  // namespace slowtick

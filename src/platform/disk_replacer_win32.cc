#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/archive_replacer.h"
#include "platform/copied_contents.h"
#include "platform/disk_replacer.h"
#include "platform/file_calls.h"
#include "platform/temporary_name.h"
#include "platform/wide_name.h"
#include "unpack/backup_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {static_cast<int>(::GetLastError())}; }

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

/// TemporaryMark in the wide characters of the system's names.
std::wstring WideMark() { return {TemporaryMark.begin(), TemporaryMark.end()}; }

bool Exists(FileError error) {
  return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

// File systems without hard links (FAT, where DOS programs often live) say
// so with one of these.
bool NoLinks(FileError error) {
  return error.code == ERROR_INVALID_FUNCTION || error.code == ERROR_NOT_SUPPORTED;
}

std::size_t FolderEnd(std::wstring_view name) {
  const std::size_t slash = name.find_last_of(L"\\/:");
  return slash == std::wstring_view::npos ? 0 : slash + 1;
}

std::wstring Folder(std::wstring_view name) {
  const std::size_t end = FolderEnd(name);
  return end == 0 ? std::wstring(L".") : std::wstring(name.substr(0, end));
}

/// The fields of `info` that the check before the rename compares.
HeldIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
          static_cast<std::int64_t>(
              (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
              info.ftLastWriteTime.dwLowDateTime)};
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

/// The full name of the open file `file`, in the system's \\?\ form.
bool FinalName(HANDLE file, std::wstring& name) {
  name.assign(MAX_PATH, L'\0');
  DWORD size = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
  if (size >= name.size()) {
    name.resize(size);
    size = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
  }
  if (size == 0 || size >= name.size()) return false;
  name.resize(size);
  return true;
}

/// The information of the file `name` leads to, opened for nothing but that,
/// so that no holder's share mode is in the way.
bool Inform(const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE file = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  return known;
}

/// A name for a temporary file of `file`, most likely free.
std::wstring TemporaryName(const std::wstring& file) {
  constexpr wchar_t Letters[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static unsigned long long seed =
      ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20);
  std::wstring name = file + WideMark();
  for (std::size_t i = 0; i < TemporaryLetters; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    name += Letters[(seed >> 33) % 36];
  }
  return name;
}

/// Whether the file `name` holds exactly the `size` bytes of the file
/// `held`.
bool Holds(const std::wstring& name, std::intptr_t held, std::uint64_t size) {
  const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER file_size{};
  bool same =
      ::GetFileSizeEx(file, &file_size) && static_cast<std::uint64_t>(file_size.QuadPart) == size;
  same = same && SameBytes(held, reinterpret_cast<std::intptr_t>(file), size);
  ::CloseHandle(file);
  return same;
}

/// Renames the file `from` over `to`, which this process holds open, with
/// POSIX semantics: they let a rename replace a name whose file is open
/// with deleting shared. False where the system or the file system lacks
/// them (systems before Windows 10, FAT, Wine).
bool RenameHeldOver(const std::wstring& from, const std::wstring& to) {
  // FileRenameInfoEx, which mingw-w64's headers declare only for a
  // _WIN32_WINNT that no build can have.
  constexpr auto RenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const DWORD length = ::GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  const DWORD written = ::GetFullPathNameW(to.c_str(), length, info->FileName, nullptr);
  if (written == 0 || written >= length) return false;
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = written * sizeof(wchar_t);
  const HANDLE file =
      ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool renamed = ::SetFileInformationByHandle(file, RenameInfoEx, info,
                                                    static_cast<DWORD>(buffer.size())) != 0;
  if (renamed) (void)::FlushFileBuffers(file);
  ::CloseHandle(file);
  return renamed;
}

/// Removes the temporary files of `file` that a killed run left.
void RemoveLeftovers(const std::wstring& file) {
  const std::wstring folder = file.substr(0, FolderEnd(file));
  const std::wstring prefix = file.substr(FolderEnd(file)) + WideMark();
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((file + WideMark() + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> left;
  do {
    const std::wstring_view entry(found.cFileName);
    if (entry.size() == prefix.size() + TemporaryLetters &&
        ::CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL &&
        IsTemporaryName(entry)) {
      left.emplace_back(folder + std::wstring(entry));
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  for (const std::wstring& name : left) ::DeleteFileW(name.c_str());
}

/// A file being written, as a rewrite writes and checks it.
class WrittenFile final : public ScanFile {
 public:
  explicit WrittenFile(HANDLE file) : file_(file) {}
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return ReadAll(reinterpret_cast<std::intptr_t>(file_), buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return WriteAllAt(reinterpret_cast<std::intptr_t>(file_), offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return ReadAllAt(reinterpret_cast<std::intptr_t>(file_), offset, buffer, count);
  }

 private:
  HANDLE file_;
};

/// Creates a temporary file for `file` in its folder, writes `contents` to
/// it, flushes them and reads them back to check them; its name goes to
/// `temp`. On failure nothing is left and `step` says which part failed.
FileError WriteTemporary(const std::wstring& file, ArchiveContents& contents, std::wstring& temp,
                         ReplaceReport::Step& step) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  step = ReplaceReport::CreatingTemporary;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = TemporaryName(file);
    handle = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && !Exists(LastError())) return LastError();
  }
  if (handle == INVALID_HANDLE_VALUE) return {ERROR_FILE_EXISTS};
  step = ReplaceReport::WritingTemporary;
  WrittenFile out(handle);
  const RewriteResult written = contents.Write(out);
  FileError error = written.error;
  if (error && written.step == RewriteStep::Reading) step = ReplaceReport::Reading;
  if (!error && !::FlushFileBuffers(handle)) error = LastError();
  // Read back from the file itself, not from what was meant to be written.
  if (!error) {
    const RewriteResult checked = contents.Check(out, written.size);
    error = checked.error;
    if (error == RewriteWrong) step = ReplaceReport::Checking;
  }
  if (!::CloseHandle(handle) && !error) error = LastError();
  if (error) ::DeleteFileW(temp.c_str());
  return error;
}

/// The original kept beside its replacement.
struct Backup {
  /// The file's name, which backup names are made from.
  std::string_view file;
  std::string_view extension;
  /// The name it is kept under, or the last one tried.
  std::string& name;
};

/// Keeps the held file `held` (its information `info`), named `name`,
/// under the first free name that `backup` gives, or under one that holds
/// it already; a second link keeps the original file itself. Neither a
/// link nor a move without replacing ever takes a name that holds other
/// bytes. A link serves only where `posix_renames` lets the hold last up
/// to the rename. `made` says whether this call made the backup.
FileError KeepBackup(std::intptr_t held, const BY_HANDLE_FILE_INFORMATION& info,
                     const std::wstring& name, const Backup& backup, bool posix_renames, bool& made,
                     ReplaceReport::Step& step) {
  step = ReplaceReport::KeepingBackup;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::wstring wide;
  std::wstring copy;
  FileError error{ERROR_ALREADY_EXISTS};
  for (int attempt = 0; attempt < BackupAttempts && Exists(error); ++attempt) {
    backup.name = BackupName(backup.file, backup.extension, attempt);
    (void)ToWide(backup.name, wide);
    if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // A killed run's backup, as a link or as a whole copy.
      BY_HANDLE_FILE_INFORMATION taken{};
      if ((posix_renames && Inform(wide, taken) && SameFile(taken, info)) ||
          Holds(wide, held, size)) {
        error = {};
      }
      continue;
    }
    if (copy.empty()) {
      error = !posix_renames ? FileError{ERROR_NOT_SUPPORTED}
              : ::CreateHardLinkW(wide.c_str(), name.c_str(), nullptr) ? FileError{}
                                                                       : LastError();
      if (!NoLinks(error)) {
        made = !error;
        continue;
      }
      // No links here: a copy, whole before it takes the backup's name.
      CopiedContents original({}, held, 0, size);
      if (const FileError copy_error = WriteTemporary(name, original, copy, step)) {
        return copy_error;
      }
      step = ReplaceReport::KeepingBackup;
    }
    error = ::MoveFileExW(copy.c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH) ? FileError{}
                                                                              : LastError();
    made = !error;
  }
  if (!copy.empty() && !made) ::DeleteFileW(copy.c_str());
  return error;
}

/// The one replacement, for --unpack and for an archive's rewrite: puts
/// `contents` in place of `name`, the name of the held file `held` (its
/// information `info`), keeping the original as `backup` says where there
/// is one, once the name still leads to the file with the identity `read`.
/// Where a rename cannot replace the held file, `holder` ends the hold
/// right before the move.
ReplaceReport ReplaceHeld(std::intptr_t held, const BY_HANDLE_FILE_INFORMATION& info,
                          const HeldIdentity& read, const std::wstring& name,
                          std::string_view folder, ArchiveContents& contents, const Backup* backup,
                          RepairFile& holder) {
  ReplaceReport report;
  report.folder = folder;
  // The new contents under a name of their own in the same folder, so that
  // the move below cannot cross volumes.
  std::wstring temp;
  ReplaceReport::Step step{};
  if (const FileError error = WriteTemporary(name, contents, temp, step)) {
    return report.FailedAt(step, error);
  }
  // Where a rename cannot replace a held file, the hold has to end before
  // it, and a run that opened the file in the moment between would write to
  // it in place: a backup must then be a copy of its own. Renaming the
  // temporary file tells.
  bool posix_renames = true;
  bool made_backup = false;
  std::wstring backup_name;
  if (backup != nullptr) {
    const std::wstring moved = TemporaryName(name);
    posix_renames = RenameHeldOver(temp, moved);
    if (posix_renames) temp = moved;
    const FileError error = KeepBackup(held, info, name, *backup, posix_renames, made_backup, step);
    report.backup = backup->name;
    (void)ToWide(backup->name, backup_name);
    if (error) {
      ::DeleteFileW(temp.c_str());
      return report.FailedAt(step, error);
    }
  }
  const auto undo = [&](ReplaceReport::Step failed, FileError error) {
    ::DeleteFileW(temp.c_str());
    if (made_backup) ::DeleteFileW(backup_name.c_str());
    return report.FailedAt(failed, error);
  };
  // The run holds the file it read, so a name that leads elsewhere now was
  // changed by something else; its file is not this run's to replace.
  BY_HANDLE_FILE_INFORMATION at_name{};
  if (!Inform(name, at_name)) return undo(ReplaceReport::Replacing, LastError());
  if (!(IdentityOf(at_name) == read)) return undo(ReplaceReport::Changed, {});
  // A backup that is a link must not outlast the hold; without a backup,
  // nothing is at stake when the hold ends before the move.
  bool replaced = posix_renames && RenameHeldOver(temp, name);
  if (!replaced && (backup == nullptr || !posix_renames)) {
    (void)holder.Close();
    replaced = ::MoveFileExW(temp.c_str(), name.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!replaced) return undo(ReplaceReport::Replacing, LastError());
  return report;
}

}  // namespace

ReplaceReport HeldArchiveReplacer::Replace(std::string_view name, ArchiveContents& contents) {
  ReplaceReport report;
  // A sweep holds its file for reading until it writes: a read-only
  // archive fails here, before the rename that would put a new file over it.
  if (const FileError error = held_.Lock()) {
    return report.FailedAt(
        error == ChangedSinceRead ? ReplaceReport::Changed : ReplaceReport::Replacing, error);
  }
  BY_HANDLE_FILE_INFORMATION held{};
  if (!::GetFileInformationByHandle(AsHandle(held_.os_handle()), &held)) {
    return report.FailedAt(ReplaceReport::Reading, LastError());
  }
  if (held.nNumberOfLinks > 1) return report.FailedAt(ReplaceReport::MoreThanOneName, {});
  std::wstring file;
  if (!ToWide(name, file))
    return report.FailedAt(ReplaceReport::Replacing, {ERROR_NO_UNICODE_TRANSLATION});
  // A symbolic link's file is replaced by its own name, so that the link
  // keeps leading to it.
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::wstring final_name;
    if (!FinalName(AsHandle(held_.os_handle()), final_name)) {
      return report.FailedAt(ReplaceReport::Replacing, LastError());
    }
    file = final_name;
  }
  folder_ = FromWide(Folder(file));
  report.folder = folder_;
  // Another run that replaced the file meanwhile and let go of it left this
  // run a hold on a file that no name leads to, and the temporary files
  // beside the name may be those of a run that holds the new file.
  BY_HANDLE_FILE_INFORMATION named{};
  if (!Inform(file, named)) return report.FailedAt(ReplaceReport::Replacing, LastError());
  if (!SameFile(named, held)) return report.FailedAt(ReplaceReport::Changed, {});
  RemoveLeftovers(file);
  return ReplaceHeld(held_.os_handle(), held, IdentityOf(held), file, folder_, contents, nullptr,
                     held_);
}

std::string_view HeldArchiveReplacer::Reason(FileError error) { return SystemReason(error); }

DiskReplacer::~DiskReplacer() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(AsHandle(handle_));
}

ProgramReplacer::Examined DiskReplacer::Examine(
    std::string_view name, std::span<const std::string_view> backup_extensions) {
  Examined examined;
  const auto fail = [&examined](UnpackReport::Outcome outcome, FileError error) {
    examined.outcome = outcome;
    examined.error = error;
    return examined;
  };
  std::wstring wide;
  if (!ToWide(name, wide)) return fail(UnpackReport::OpenFailed, {ERROR_NO_UNICODE_TRANSLATION});
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(UnpackReport::OpenFailed, LastError());
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return fail(UnpackReport::NotRegular, {});
  }
  file_ = name;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A symbolic link: the file it leads to, by its full name.
    const HANDLE file = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(UnpackReport::OpenFailed, LastError());
    std::wstring final_name;
    const FileError error = FinalName(file, final_name) ? FileError{} : LastError();
    ::CloseHandle(file);
    if (error) return fail(UnpackReport::OpenFailed, error);
    // The system's \\?\ form, as the user would type it where it is short.
    constexpr std::wstring_view Long = L"\\\\?\\";
    if (final_name.starts_with(Long) && final_name.size() < MAX_PATH + Long.size() &&
        final_name.find(L"UNC\\") != Long.size()) {
      final_name.erase(0, Long.size());
    }
    file_ = FromWide(final_name);
    wide = final_name;
  }
  examined.file = file_;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Inform(wide, info)) return fail(UnpackReport::OpenFailed, LastError());
  // A killed run's backup is a second name of the file itself.
  DWORD names = info.nNumberOfLinks;
  for (const std::string_view extension : backup_extensions) {
    for (int attempt = 0; attempt < BackupAttempts && names > 1; ++attempt) {
      std::wstring backup;
      BY_HANDLE_FILE_INFORMATION backup_info{};
      if (ToWide(BackupName(file_, extension, attempt), backup) && Inform(backup, backup_info) &&
          SameFile(backup_info, info)) {
        --names;
      }
    }
  }
  if (names > 1) return fail(UnpackReport::MoreThanOneName, {});
  return examined;
}

FileError DiskReplacer::Open(std::string_view name, OpenFor) {
  std::wstring wide;
  if (!ToWide(name, wide)) return {ERROR_NO_UNICODE_TRANSLATION};
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return ReadOnlyAttribute;
  // Writing is shared with nobody, as for a plain run, which asks to write
  // and so is refused; deleting is shared, so that the rename that replaces
  // the file is allowed.
  const HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  FileError ec;
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ec = NotAFile;
  } else if (!::GetFileInformationByHandle(file, &info)) {
    ec = LastError();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ec = IsFolder;
  }
  if (ec) {
    ::CloseHandle(file);
    return ec;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  file_ = name;
  folder_ = FromWide(Folder(wide));
  held_ = IdentityOf(info);
  RemoveLeftovers(wide);
  return {};
}

FileError DiskReplacer::Read(std::span<std::uint8_t> buffer, std::size_t& count) {
  return ReadAll(handle_, buffer, count);
}

FileError DiskReplacer::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                               std::size_t& count) {
  return ReadAllAt(handle_, offset, buffer, count);
}

FileError DiskReplacer::WriteAt(std::uint64_t, std::span<const std::uint8_t>) {
  return {ERROR_ACCESS_DENIED};
}

FileError DiskReplacer::Close() {
  const HANDLE file = AsHandle(handle_);
  // Replace may have ended the hold already.
  if (file == INVALID_HANDLE_VALUE) return {};
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
  return ::CloseHandle(file) ? FileError{} : LastError();
}

std::string_view DiskReplacer::Reason(FileError error) { return SystemReason(error); }

ReplaceReport DiskReplacer::Replace(std::string_view, std::string_view backup_extension,
                                    UnpackedProgram& program) {
  std::wstring name;
  (void)ToWide(file_, name);
  BY_HANDLE_FILE_INFORMATION held{};
  if (!::GetFileInformationByHandle(AsHandle(handle_), &held)) {
    ReplaceReport report;
    report.folder = folder_;
    return report.FailedAt(ReplaceReport::WritingTemporary, LastError());
  }
  CopiedContents unpacked(program.head(), handle_, program.tail_start(),
                          program.size() - program.head().size(), program.patches());
  const Backup backup{file_, backup_extension, backup_};
  return ReplaceHeld(handle_, held, held_, name, folder_, unpacked, &backup, *this);
}

}  // namespace slowtick

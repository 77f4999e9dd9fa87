#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/archive_replacer.h"
#include "platform/disk_replacer.h"
#include "platform/file_calls.h"
#include "platform/wide_name.h"
#include "unpack/backup_name.h"

namespace slowtick {
namespace {

FileError LastError() { return {static_cast<int>(::GetLastError())}; }

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

/// What a temporary file's name adds to the name of the file it belongs to,
/// followed by six letters or digits.
constexpr std::wstring_view TemporaryMark = L".slowtick-";
constexpr std::size_t TemporaryLetters = 6;

bool Exists(FileError error) {
  return error.code == ERROR_ALREADY_EXISTS || error.code == ERROR_FILE_EXISTS;
}

// File systems without hard links (FAT, where DOS programs often live) say
// so with one of these.
bool NoLinks(FileError error) {
  return error.code == ERROR_INVALID_FUNCTION || error.code == ERROR_NOT_SUPPORTED;
}

/// `wide` in UTF-8, as the dialogue prints names.
std::string FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  (void)::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              size, nullptr, nullptr);
  return text;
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
template <typename Identity>
Identity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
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

FileError WriteAll(HANDLE file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data(), ask, &n, nullptr)) return LastError();
    if (n == 0) return {ERROR_WRITE_FAULT};
    bytes = bytes.subspan(n);
  }
  return {};
}

/// A name for a temporary file of `file`, most likely free.
std::wstring TemporaryName(const std::wstring& file) {
  constexpr wchar_t Letters[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static unsigned long long seed =
      ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20);
  std::wstring name = file + std::wstring(TemporaryMark);
  for (std::size_t i = 0; i < TemporaryLetters; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    name += Letters[(seed >> 33) % 36];
  }
  return name;
}

/// What a temporary file gets: `head`, then the bytes of the file `from`
/// from `start` on, `count` of them, with `patches` laid over the whole.
/// Holes are not looked for: a sparse file is written whole here.
struct Contents {
  std::span<const std::uint8_t> head;
  std::intptr_t from = 0;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
  std::span<const Patch> patches;
};

FileError WriteAllAt(HANDLE file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return LastError();
  return WriteAll(file, bytes);
}

FileError WriteContents(HANDLE file, const Contents& contents) {
  if (const FileError error = WriteAll(file, contents.head)) return error;
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(CopyBlock, contents.count)));
  for (std::uint64_t done = 0; done < contents.count;) {
    const auto ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), contents.count - done));
    std::size_t got = 0;
    if (const FileError error =
            ReadAllAt(contents.from, contents.start + done, std::span(buffer).first(ask), got)) {
      return error;
    }
    // The file is held, so it cannot shrink meanwhile.
    if (got == 0) return {ERROR_HANDLE_EOF};
    if (const FileError error = WriteAll(file, std::span(buffer).first(got))) return error;
    done += got;
  }
  for (const Patch& patch : contents.patches) {
    if (const FileError error = WriteAllAt(file, patch.offset, patch.bytes)) return error;
  }
  return {};
}

/// Creates a temporary file for `file` in its folder, writes `contents` to
/// it and flushes them; its name goes to `temp`. On failure nothing is left
/// and `step` says which part failed.
FileError WriteTemporary(const std::wstring& file, const Contents& contents, std::wstring& temp,
                         ReplaceReport::Step& step) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  step = ReplaceReport::CreatingTemporary;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = TemporaryName(file);
    handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && !Exists(LastError())) return LastError();
  }
  if (handle == INVALID_HANDLE_VALUE) return {ERROR_FILE_EXISTS};
  step = ReplaceReport::WritingTemporary;
  FileError error = WriteContents(handle, contents);
  if (!error && !::FlushFileBuffers(handle)) error = LastError();
  if (!::CloseHandle(handle) && !error) error = LastError();
  if (error) ::DeleteFileW(temp.c_str());
  return error;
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
  const std::wstring prefix = file.substr(FolderEnd(file)) + std::wstring(TemporaryMark);
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileW((file + std::wstring(TemporaryMark) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> left;
  do {
    const std::wstring_view entry(found.cFileName);
    if (entry.size() == prefix.size() + TemporaryLetters &&
        ::CompareStringOrdinal(entry.data(), static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL &&
        std::all_of(
            entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
            [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z'); })) {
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
    return WriteAllAt(file_, offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return ReadAllAt(reinterpret_cast<std::intptr_t>(file_), offset, buffer, count);
  }

 private:
  HANDLE file_;
};

}  // namespace

ReplaceReport HeldArchiveReplacer::Replace(std::string_view name, ArchiveContents& contents) {
  ReplaceReport report;
  const auto fail = [&report](ReplaceReport::Step step, FileError error) {
    report.failed = step;
    report.error = error;
    return report;
  };
  BY_HANDLE_FILE_INFORMATION held{};
  if (!::GetFileInformationByHandle(AsHandle(held_.os_handle()), &held)) {
    return fail(ReplaceReport::Reading, LastError());
  }
  if (held.nNumberOfLinks > 1) return fail(ReplaceReport::MoreThanOneName, {});
  std::wstring file;
  if (!ToWide(name, file)) return fail(ReplaceReport::Replacing, {ERROR_NO_UNICODE_TRANSLATION});
  // A symbolic link's file is replaced by its own name, so that the link
  // keeps leading to it.
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    std::wstring final_name(MAX_PATH, L'\0');
    const HANDLE handle = AsHandle(held_.os_handle());
    DWORD size = ::GetFinalPathNameByHandleW(handle, final_name.data(),
                                             static_cast<DWORD>(final_name.size()), 0);
    if (size >= final_name.size()) {
      final_name.resize(size);
      size = ::GetFinalPathNameByHandleW(handle, final_name.data(),
                                         static_cast<DWORD>(final_name.size()), 0);
    }
    if (size == 0 || size >= final_name.size()) return fail(ReplaceReport::Replacing, LastError());
    final_name.resize(size);
    file = final_name;
  }
  folder_ = FromWide(Folder(file));
  report.folder = folder_;
  RemoveLeftovers(file);

  HANDLE out = INVALID_HANDLE_VALUE;
  std::wstring temp;
  for (int attempt = 0; attempt < 100 && out == INVALID_HANDLE_VALUE; ++attempt) {
    temp = TemporaryName(file);
    out = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE && !Exists(LastError())) {
      return fail(ReplaceReport::CreatingTemporary, LastError());
    }
  }
  if (out == INVALID_HANDLE_VALUE)
    return fail(ReplaceReport::CreatingTemporary, {ERROR_FILE_EXISTS});
  const auto drop = [&](ReplaceReport::Step step, FileError error) {
    ::CloseHandle(out);
    ::DeleteFileW(temp.c_str());
    return fail(step, error);
  };
  WrittenFile written_file(out);
  const RewriteResult written = contents.Write(written_file);
  if (written) {
    return drop(written.step == RewriteStep::Reading ? ReplaceReport::Reading
                                                     : ReplaceReport::WritingTemporary,
                written.error);
  }
  if (!::FlushFileBuffers(out)) return drop(ReplaceReport::WritingTemporary, LastError());
  const RewriteResult checked = contents.Check(written_file, written.size);
  if (checked) {
    return drop(
        checked.error == RewriteWrong ? ReplaceReport::Checking : ReplaceReport::WritingTemporary,
        checked.error);
  }
  if (!::CloseHandle(out)) {
    const FileError error = LastError();
    ::DeleteFileW(temp.c_str());
    return fail(ReplaceReport::WritingTemporary, error);
  }
  const auto undo = [&](ReplaceReport::Step step, FileError error) {
    ::DeleteFileW(temp.c_str());
    return fail(step, error);
  };
  // The run holds the file it read, so a name that leads elsewhere now was
  // changed by something else.
  BY_HANDLE_FILE_INFORMATION at_name{};
  if (!Inform(file, at_name)) return undo(ReplaceReport::Replacing, LastError());
  if (!SameFile(at_name, held) || at_name.nFileSizeHigh != held.nFileSizeHigh ||
      at_name.nFileSizeLow != held.nFileSizeLow ||
      at_name.ftLastWriteTime.dwLowDateTime != held.ftLastWriteTime.dwLowDateTime ||
      at_name.ftLastWriteTime.dwHighDateTime != held.ftLastWriteTime.dwHighDateTime) {
    return undo(ReplaceReport::Changed, {});
  }
  // Where the rename cannot replace the held file, the hold ends right
  // before the move; no backup is at stake.
  if (!RenameHeldOver(temp, file)) {
    (void)held_.Close();
    if (!::MoveFileExW(temp.c_str(), file.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return undo(ReplaceReport::Replacing, LastError());
    }
  }
  return report;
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
    std::wstring final_name(MAX_PATH, L'\0');
    DWORD size = ::GetFinalPathNameByHandleW(file, final_name.data(),
                                             static_cast<DWORD>(final_name.size()), 0);
    if (size >= final_name.size()) {
      final_name.resize(size);
      size = ::GetFinalPathNameByHandleW(file, final_name.data(),
                                         static_cast<DWORD>(final_name.size()), 0);
    }
    const FileError error = size == 0 ? LastError() : FileError{};
    ::CloseHandle(file);
    if (error) return fail(UnpackReport::OpenFailed, error);
    final_name.resize(size);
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
  held_ = IdentityFrom<HeldIdentity>(info);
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
  ReplaceReport report;
  report.folder = folder_;
  const auto fail = [&report](ReplaceReport::Step step, FileError error) {
    report.failed = step;
    report.error = error;
    return report;
  };
  std::wstring name;
  (void)ToWide(file_, name);
  BY_HANDLE_FILE_INFORMATION held{};
  if (!::GetFileInformationByHandle(AsHandle(handle_), &held)) {
    return fail(ReplaceReport::WritingTemporary, LastError());
  }

  // The program under a name of its own in the same folder, so that the
  // move below cannot cross volumes.
  const std::uint64_t original_size =
      (static_cast<std::uint64_t>(held.nFileSizeHigh) << 32) | held.nFileSizeLow;
  const Contents unpacked{program.head(), handle_, program.tail_start(),
                          program.size() - program.head().size(), program.patches()};
  std::wstring temp;
  ReplaceReport::Step step{};
  if (const FileError error = WriteTemporary(name, unpacked, temp, step)) {
    return fail(step, error);
  }

  // Where a rename cannot replace a held file, the hold has to end before
  // it, and a run that opened the file in the moment between would write to
  // it in place: the backup must then be a copy of its own. Renaming the
  // temporary file tells.
  const std::wstring moved = TemporaryName(name);
  const bool posix_renames = RenameHeldOver(temp, moved);
  if (posix_renames) temp = moved;

  // A second link keeps the original file itself; neither a link nor a move
  // without replacing ever takes a name that holds other bytes.
  std::wstring backup;
  std::wstring copy;
  FileError backup_error{ERROR_ALREADY_EXISTS};
  bool made_backup = false;
  for (int attempt = 0; attempt < BackupAttempts && Exists(backup_error); ++attempt) {
    backup_ = BackupName(file_, backup_extension, attempt);
    (void)ToWide(backup_, backup);
    if (::GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
      // A killed run's backup, as a link (which serves only where the hold
      // lasts) or as a whole copy.
      BY_HANDLE_FILE_INFORMATION info{};
      if ((posix_renames && Inform(backup, info) && SameFile(info, held)) ||
          Holds(backup, handle_, original_size)) {
        backup_error = {};
      }
      continue;
    }
    if (copy.empty()) {
      backup_error = !posix_renames ? FileError{ERROR_NOT_SUPPORTED}
                     : ::CreateHardLinkW(backup.c_str(), name.c_str(), nullptr) ? FileError{}
                                                                                : LastError();
      if (!NoLinks(backup_error)) {
        made_backup = !backup_error;
        continue;
      }
      // No links here: a copy, whole before it takes the backup's name.
      if (const FileError error =
              WriteTemporary(name, Contents{{}, handle_, 0, original_size, {}}, copy, step)) {
        ::DeleteFileW(temp.c_str());
        return fail(step, error);
      }
    }
    backup_error = ::MoveFileExW(copy.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)
                       ? FileError{}
                       : LastError();
    made_backup = !backup_error;
  }
  if (!copy.empty() && !made_backup) ::DeleteFileW(copy.c_str());
  report.backup = backup_;
  if (backup_error) {
    ::DeleteFileW(temp.c_str());
    return fail(ReplaceReport::KeepingBackup, backup_error);
  }

  const auto undo = [&] {
    ::DeleteFileW(temp.c_str());
    if (made_backup) ::DeleteFileW(backup.c_str());
  };
  // Another run holds the file it reads, so a name that leads elsewhere now
  // was changed by something else; its file is not this run's to replace.
  BY_HANDLE_FILE_INFORMATION at_name{};
  if (!Inform(name, at_name)) {
    const FileError error = LastError();
    undo();
    return fail(ReplaceReport::Replacing, error);
  }
  if (!(IdentityFrom<HeldIdentity>(at_name) == held_)) {
    undo();
    return fail(ReplaceReport::Changed, {});
  }
  const auto end_hold_and_move = [&] {
    (void)Close();
    return ::MoveFileExW(temp.c_str(), name.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  };
  if (posix_renames ? !RenameHeldOver(temp, name) : !end_hold_and_move()) {
    const FileError error = LastError();
    undo();
    return fail(ReplaceReport::Replacing, error);
  }
  return report;
}

}  // namespace slowtick

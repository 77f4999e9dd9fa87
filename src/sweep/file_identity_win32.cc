#include <windows.h>

#include "platform/file_calls.h"
#include "platform/wide_name.h"
#include "sweep/tree_walk.h"

namespace slowtick {

bool FileIdentity(const std::string& name, std::uint64_t& volume, std::uint64_t& file) {
  std::wstring wide;
  if (!ToWide(name, wide)) return false;
  // No access asked for, and every sharing allowed: the open disturbs no
  // other program, and it opens folders too.
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return false;
  volume = info.dwVolumeSerialNumber;
  file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

OpenFolder::OpenFolder(const std::string& name) : name_(name) {}

OpenFolder::~OpenFolder() = default;

bool OpenFolder::List(std::vector<FolderEntry>& entries, std::string& reason) {
  const auto failed = [&reason](DWORD error) {
    reason = SystemReason({static_cast<int>(error)});
    return false;
  };
  // A pattern of the current folder's files has no folder name. Listed in
  // the long form, which the system lists past MAX_PATH whatever its
  // settings: std::filesystem's listing takes such a folder for the current
  // one.
  std::wstring pattern;
  if (!ToWide(name_.empty() ? "." : name_, pattern)) return failed(ERROR_NO_UNICODE_TRANSLATION);
  if (!ToLongForm(pattern)) return failed(::GetLastError());
  pattern += pattern.ends_with(L'\\') ? L"*" : L"\\*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A drive's root without entries has not even "." and "..".
    return error == ERROR_FILE_NOT_FOUND || failed(error);
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry& added = entries.emplace_back();
    added.name = FromWide(name);
    const DWORD attributes = found.dwFileAttributes;
    // Symbolic links and junctions; other reparse points (a cloud file's
    // placeholder, a deduplicated file) are the files and folders they seem.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                       found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    added.type = link                                           ? FolderEntry::Type::Link
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FolderEntry::Type::Folder
                 : (attributes & FILE_ATTRIBUTE_DEVICE) != 0    ? FolderEntry::Type::Other
                                                                : FolderEntry::Type::File;
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  return error == ERROR_NO_MORE_FILES || failed(error);
}

// Windows tells identities by name only.
void OpenFolder::Identify(FolderEntry& entry) const {
  // An empty name gets no separator: "\A.EXE" would mean the drive's root, "A.EXE" the current
  // folder.
  const std::string separator =
      name_.empty() || name_.back() == '\\' || name_.back() == '/' ? "" : "\\";
  entry.known = FileIdentity(name_ + separator + entry.name, entry.volume, entry.file);
}

}  // namespace slowtick

/*
 * Lists folders and identifies files by volume serial number and file index, a pair that two names
 * for one file share. The constructor only keeps the name, so a folder that cannot be opened first
 * shows as a failure of List. List fills in names and types; Identify then opens an entry by its
 * joined name to get the pair.
 */
#include <windows.h>

#include <filesystem>
#include <system_error>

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

// Appends to `entries`; those added before a failure stay there.
bool OpenFolder::List(std::vector<FolderEntry>& entries, std::string& reason) {
  namespace fs = std::filesystem;
  std::error_code error;
  // A pattern of the current folder's files has no folder name.
  const std::string name = name_.empty() ? "." : name_;
  // Through char8_t the path takes the bytes as UTF-8, not in the active code page.
  const fs::path folder(std::u8string(name.begin(), name.end()));
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    FolderEntry& added = entries.emplace_back();
    const std::u8string entry = it->path().filename().u8string();
    added.name.assign(entry.begin(), entry.end());
    std::error_code type_error;
    // The link test comes first, since the other two follow links and would report the target's
    // type.
    added.type = it->is_symlink(type_error)        ? FolderEntry::Type::Link
                 : it->is_directory(type_error)    ? FolderEntry::Type::Folder
                 : it->is_regular_file(type_error) ? FolderEntry::Type::File
                 : type_error                      ? FolderEntry::Type::Unknown
                                                   : FolderEntry::Type::Other;
  }
  if (error) reason = error.message();
  return !error;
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

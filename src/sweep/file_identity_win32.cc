#include <windows.h>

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

// Windows tells identities by name only.
OpenFolder::OpenFolder(const std::string&) {}

OpenFolder::~OpenFolder() = default;

bool OpenFolder::Identity(const std::string&, const std::string& name, std::uint64_t& volume,
                          std::uint64_t& file) const {
  return FileIdentity(name, volume, file);
}

}  // namespace slowtick

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sweep/tree_walk.h"

namespace slowtick {

bool FileIdentity(const std::string& name, std::uint64_t& volume, std::uint64_t& file) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

OpenFolder::OpenFolder(const std::string& name)
    : handle_(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

OpenFolder::~OpenFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool OpenFolder::Identity(const std::string& entry, const std::string& name, std::uint64_t& volume,
                          std::uint64_t& file) const {
  // A folder that could not be opened again is told by its entries' names.
  if (handle_ < 0) return FileIdentity(name, volume, file);
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), entry.c_str(), &st, 0) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace slowtick

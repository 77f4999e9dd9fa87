#include <sys/stat.h>

#include "sweep/tree_walk.h"

namespace slowtick {

bool FileIdentity(const std::string& name, std::uint64_t& volume, std::uint64_t& file) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace slowtick

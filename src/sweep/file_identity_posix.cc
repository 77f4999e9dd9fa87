#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    : name_(name), handle_(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (handle_ < 0) error_ = errno;
}

OpenFolder::~OpenFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool OpenFolder::List(std::vector<FolderEntry>& entries, std::string& reason) {
  // The listing takes a descriptor of its own, so that this one stays for
  // the identities.
  const int listed = handle_ < 0 ? -1 : ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  DIR* const dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    const int error = handle_ < 0 ? error_ : errno;
    if (listed >= 0) ::close(listed);
    reason = std::strerror(error);
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* const found = ::readdir(dir);
    if (found == nullptr) break;
    const std::string_view entry = found->d_name;
    if (entry == "." || entry == "..") continue;
    FolderEntry& added = entries.emplace_back();
    added.name = entry;
    unsigned char type = found->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN &&
        ::fstatat(static_cast<int>(handle_), found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISLNK(st.st_mode)   ? DT_LNK
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_FIFO;
    }
    added.type = type == DT_DIR       ? FolderEntry::Type::Folder
                 : type == DT_REG     ? FolderEntry::Type::File
                 : type == DT_LNK     ? FolderEntry::Type::Link
                 : type == DT_UNKNOWN ? FolderEntry::Type::Unknown
                                      : FolderEntry::Type::Other;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    reason = std::strerror(error);
    return false;
  }
  return true;
}

void OpenFolder::Identify(FolderEntry& entry) const {
  struct stat st {};
  entry.known = ::fstatat(static_cast<int>(handle_), entry.name.c_str(), &st, 0) == 0;
  entry.volume = static_cast<std::uint64_t>(st.st_dev);
  entry.file = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace slowtick

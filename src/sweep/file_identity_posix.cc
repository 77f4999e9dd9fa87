#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "sweep/tree_walk.h"

namespace slowtick {
namespace {

// Whether the inode number that a listing gives a file on the device
// `device` is the one its status gives: true where the file system is
// known to keep them the same, so that a walk need not ask each file's
// status. An overlay of several file systems gives its files the devices of
// the layers they lie in, and a network or FUSE file system may number its
// listing as it likes. The answer is kept for the device of the folder
// asked last, since a tree's folders mostly share one.
bool ListingIdentifies(int folder, dev_t device) {
#ifdef __linux__
  thread_local dev_t last_device = 0;
  thread_local bool last_answer = false;
  thread_local bool asked = false;
  if (asked && device == last_device) return last_answer;
  struct statfs fs {};
  if (::fstatfs(folder, &fs) != 0) return false;
  bool identifies = false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:  // a subvolume, with a device of its own, is listed as a folder
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      identifies = true;
      break;
    default:
      break;
  }
  asked = true;
  last_device = device;
  last_answer = identifies;
  return identifies;
#else
  (void)folder;
  (void)device;
  return false;
#endif
}

DIR* Dir(void* handle) { return static_cast<DIR*>(handle); }

// The folders kept open, of every walk.
std::atomic<int> Kept = 0;

// How many may be.
int MostKept() {
  static const int most = [] {
    struct rlimit limit {};
    const rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
    return static_cast<int>(std::min<rlim_t>(128, descriptors / 4));
  }();
  return most;
}

}  // namespace

bool FileIdentity(const std::string& name, std::uint64_t& volume, std::uint64_t& file) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

OpenFolder::OpenFolder(const std::string& name) : name_(name), handle_(::opendir(name.c_str())) {
  if (handle_ == nullptr) error_ = errno;
}

OpenFolder::~OpenFolder() {
  if (handle_ != nullptr) ::closedir(Dir(handle_));
}

bool OpenFolder::List(std::vector<FolderEntry>& entries, std::string& reason) {
  DIR* const dir = Dir(handle_);
  struct stat folder {};
  if (dir == nullptr || ::fstat(::dirfd(dir), &folder) != 0) {
    reason = std::strerror(dir == nullptr ? error_ : errno);
    return false;
  }
  const bool identifies = ListingIdentifies(::dirfd(dir), folder.st_dev);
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
        ::fstatat(::dirfd(dir), found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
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
    if (identifies && added.type == FolderEntry::Type::File) {
      added.known = true;
      added.volume = static_cast<std::uint64_t>(folder.st_dev);
      added.file = static_cast<std::uint64_t>(found->d_ino);
    }
  }
  const int error = errno;
  if (error != 0) {
    reason = std::strerror(error);
    return false;
  }
  return true;
}

std::shared_ptr<const KeptFolder> OpenFolder::Keep() {
  if (handle_ == nullptr) return nullptr;
  if (Kept.fetch_add(1) >= MostKept()) {
    Kept.fetch_sub(1);
    return nullptr;
  }
  void* const handle = std::exchange(handle_, nullptr);
  try {
    return std::make_shared<const KeptFolder>(handle, ::dirfd(Dir(handle)));
  } catch (const std::bad_alloc&) {
    handle_ = handle;
    Kept.fetch_sub(1);
    return nullptr;
  }
}

KeptFolder::~KeptFolder() {
  ::closedir(Dir(handle_));
  Kept.fetch_sub(1);
}

void OpenFolder::Identify(FolderEntry& entry) const {
  if (entry.known) return;
  struct stat st {};
  entry.known =
      handle_ != nullptr && ::fstatat(::dirfd(Dir(handle_)), entry.name.c_str(), &st, 0) == 0;
  entry.volume = static_cast<std::uint64_t>(st.st_dev);
  entry.file = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace slowtick

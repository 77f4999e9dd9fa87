#include "sweep/tree_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace slowtick {
namespace {

namespace fs = std::filesystem;

// Names are UTF-8 on every system; Windows's paths are UTF-16.
fs::path ToPath(const std::string& name) {
#ifdef _WIN32
  return fs::path(std::u8string(name.begin(), name.end()));
#else
  return fs::path(name);
#endif
}

std::string FromPath(const fs::path& path) {
#ifdef _WIN32
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
#else
  return path.string();
#endif
}

// An entry's name as the user's path leads to it.
std::string Join(const std::string& folder, const std::string& entry) {
#ifdef _WIN32
  constexpr std::string_view separators = "/\\";
  constexpr char separator = '\\';
#else
  constexpr std::string_view separators = "/";
  constexpr char separator = '/';
#endif
  if (!folder.empty() && separators.find(folder.back()) != std::string_view::npos) {
    return folder + entry;
  }
  return folder + separator + entry;
}

}  // namespace

bool TreeWalk::SeenBefore(const std::string& name) {
  std::pair<std::uint64_t, std::uint64_t> identity{};
  // A file whose identity cannot be told is searched: its open says why.
  if (!FileIdentity(name, identity.first, identity.second)) return false;
  return !seen_.insert(identity).second;
}

void TreeWalk::Walk(const std::string& path, WalkListener& listener) {
  std::error_code error;
  // A path of the command line is followed wherever it leads.
  if (fs::is_directory(fs::status(ToPath(path), error))) {
    if (!SeenBefore(path)) WalkFolder(path, listener);
  } else if (!SeenBefore(path)) {
    listener.File(path);
  }
}

void TreeWalk::WalkFolder(const std::string& name, WalkListener& listener) {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::directory_iterator it(ToPath(name), error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(FromPath(it->path().filename()));
  }
  if (error) {
    listener.FolderError(name, error.message());
    return;
  }
  // The bytes of UTF-8 names, compared as unsigned: the order of their
  // code points.
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    const std::string full = Join(name, entry);
    const fs::path path = ToPath(full);
    std::error_code status_error;
    const fs::file_status own = fs::symlink_status(path, status_error);
    if (!status_error && fs::is_symlink(own)) {
      std::error_code target_error;
      const fs::file_status target = fs::status(path, target_error);
      if (!target_error && fs::is_directory(target)) {
        listener.LinkNotFollowed(full);
        continue;
      }
      // A link to something else than a file is skipped; a broken one gets
      // its open error.
      if (!target_error && !fs::is_regular_file(target)) continue;
    } else if (!status_error && fs::is_directory(own)) {
      WalkFolder(full, listener);
      continue;
    } else if (!status_error && !fs::is_regular_file(own)) {
      continue;  // fifos, sockets and devices
    }
    if (!SeenBefore(full)) listener.File(full);
  }
}

}  // namespace slowtick

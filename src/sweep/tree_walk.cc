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

bool TreeWalk::SeenBefore(const OpenFolder& folder, const std::string& entry,
                          const std::string& name) {
  std::pair<std::uint64_t, std::uint64_t> identity{};
  if (!folder.Identity(entry, name, identity.first, identity.second)) return false;
  return !seen_.insert(identity).second;
}

void TreeWalk::Walk(const std::string& path, WalkListener& listener) {
  std::error_code error;
  // A path of the command line is followed wherever it leads.
  if (fs::is_directory(fs::status(ToPath(path), error))) {
    if (!SeenBefore(path)) WalkFolder(path, listener);
  } else if (!SeenBefore(path)) {
    listener.File(path, false);
  }
}

void TreeWalk::WalkFolder(const std::string& name, WalkListener& listener) {
  // Each entry's name and its own type, as the folder's listing tells it
  // where the system does (d_type), so that most entries need no look of
  // their own.
  std::vector<std::pair<std::string, fs::file_type>> entries;
  std::error_code error;
  for (fs::directory_iterator it(ToPath(name), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code type_error;
    const fs::file_type type = it->is_symlink(type_error)        ? fs::file_type::symlink
                               : it->is_directory(type_error)    ? fs::file_type::directory
                               : it->is_regular_file(type_error) ? fs::file_type::regular
                               : type_error                      ? fs::file_type::none
                                                                 : fs::file_type::unknown;
    entries.emplace_back(FromPath(it->path().filename()), type);
  }
  if (error) {
    listener.FolderError(name, error.message());
    return;
  }
  // The bytes of UTF-8 names, compared as unsigned: the order of their
  // code points.
  std::sort(entries.begin(), entries.end());
  const OpenFolder folder(name);
  for (const auto& [entry, type] : entries) {
    const std::string full = Join(name, entry);
    if (type == fs::file_type::symlink) {
      std::error_code target_error;
      const fs::file_status target = fs::status(ToPath(full), target_error);
      if (!target_error && fs::is_directory(target)) {
        listener.LinkNotFollowed(full);
        continue;
      }
      // A link to something else than a file is skipped; a broken one gets
      // its open error.
      if (!target_error && !fs::is_regular_file(target)) continue;
      if (!SeenBefore(folder, entry, full)) listener.File(full, !target_error);
    } else if (type == fs::file_type::directory) {
      WalkFolder(full, listener);
    } else if (type == fs::file_type::regular) {
      if (!SeenBefore(folder, entry, full)) listener.File(full, true);
    } else if (type == fs::file_type::none) {
      // Gone, or its type could not be told: its open says why.
      if (!SeenBefore(folder, entry, full)) listener.File(full, false);
    }
    // Anything else is a fifo, a socket or a device: skipped.
  }
}

}  // namespace slowtick

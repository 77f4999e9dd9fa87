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

#ifdef _WIN32
constexpr std::string_view Separators = "/\\:";
constexpr char Separator = '\\';
#else
constexpr std::string_view Separators = "/";
constexpr char Separator = '/';
#endif

// An entry's name as the user's path leads to it; the current folder of a
// pattern alone adds nothing.
std::string Join(const std::string& folder, const std::string& entry) {
  if (folder.empty() || Separators.find(folder.back()) != std::string_view::npos) {
    return folder + entry;
  }
  return folder + Separator + entry;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The folder that a pattern's files lie in, as the walk names it.
std::string FolderOf(const std::string& pattern) { return pattern.substr(0, LastPart(pattern)); }

fs::path FolderPath(const std::string& folder) { return ToPath(folder.empty() ? "." : folder); }

}  // namespace

std::size_t LastPart(std::string_view path) {
  const std::size_t separator = path.find_last_of(Separators);
  return separator == std::string_view::npos ? 0 : separator + 1;
}

bool HasWildcards(std::string_view path) {
  return path.find_first_of("*?", LastPart(path)) != std::string_view::npos;
}

bool MatchesWildcards(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern == ".*" && name.find('.') == std::string_view::npos) return true;
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (MatchesWildcards(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' && Lower(pattern[0]) != Lower(name[0])) return false;
  return MatchesWildcards(pattern.substr(1), name.substr(1));
}

std::vector<std::string> MatchingFiles(const std::string& pattern) {
  const std::string folder = FolderOf(pattern);
  const std::string_view wanted = std::string_view(pattern).substr(folder.size());
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(FolderPath(folder), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code status_error;
    const std::string name = FromPath(it->path().filename());
    if (it->is_regular_file(status_error) && MatchesWildcards(wanted, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = Join(folder, name);
  return names;
}

bool TreeWalk::SeenBefore(const std::string& name) {
  std::pair<std::uint64_t, std::uint64_t> identity{};
  // A file whose identity cannot be told is searched: its open says why.
  if (!FileIdentity(name, identity.first, identity.second)) return false;
  return !seen_.insert(identity).second;
}

void TreeWalk::Walk(const std::string& path, WalkListener& listener) {
  std::error_code error;
#ifdef _WIN32
  if (HasWildcards(path)) {
    const std::string folder = FolderOf(path);
    WalkFolder(folder, listener, std::string_view(path).substr(folder.size()));
    return;
  }
#endif
  // A path of the command line is followed wherever it leads.
  if (fs::is_directory(fs::status(ToPath(path), error))) {
    if (!SeenBefore(path)) WalkFolder(path, listener, {});
  } else if (!SeenBefore(path)) {
    listener.File(path);
  }
}

void TreeWalk::WalkFolder(const std::string& name, WalkListener& listener,
                          std::string_view pattern) {
  std::vector<std::string> entries;
  std::error_code error;
  for (fs::directory_iterator it(FolderPath(name), error), end; !error && it != end;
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
      WalkFolder(full, listener, pattern);
      continue;
    } else if (!status_error && !fs::is_regular_file(own)) {
      continue;  // fifos, sockets and devices
    }
    if (!pattern.empty() && !MatchesWildcards(pattern, entry)) continue;
    if (!SeenBefore(full)) listener.File(full);
  }
}

}  // namespace slowtick

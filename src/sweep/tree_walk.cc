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

bool TreeWalk::SeenBefore(const FolderEntry& entry) {
  return entry.known && !seen_.insert({entry.volume, entry.file}).second;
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
  std::vector<FolderEntry> entries;
  {
    // Closed before the walk goes down, so that a deep tree holds no more
    // than one folder open.
    OpenFolder folder(name);
    std::string reason;
    if (!folder.List(entries, reason)) {
      listener.FolderError(name, reason);
      return;
    }
    for (FolderEntry& entry : entries) {
      if (entry.type != FolderEntry::Type::Folder && entry.type != FolderEntry::Type::Other) {
        folder.Identify(entry);
      }
    }
  }
  // The bytes of UTF-8 names, compared as unsigned: the order of their
  // code points.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  for (const FolderEntry& entry : entries) {
    const std::string full = Join(name, entry.name);
    switch (entry.type) {
      case FolderEntry::Type::Link: {
        std::error_code target_error;
        const fs::file_status target = fs::status(ToPath(full), target_error);
        if (!target_error && fs::is_directory(target)) {
          listener.LinkNotFollowed(full);
          break;
        }
        // A link to something else than a file is skipped; a broken one
        // gets its open error.
        if (!target_error && !fs::is_regular_file(target)) break;
        if (!SeenBefore(entry)) listener.File(full, !target_error);
        break;
      }
      case FolderEntry::Type::Folder:
        WalkFolder(full, listener);
        break;
      case FolderEntry::Type::File:
        if (!SeenBefore(entry)) listener.File(full, true);
        break;
      case FolderEntry::Type::Unknown:
        // Gone, or its type could not be told: its open says why.
        if (!SeenBefore(entry)) listener.File(full, false);
        break;
      case FolderEntry::Type::Other:
        break;  // fifos, sockets and devices are skipped
    }
  }
}

}  // namespace slowtick

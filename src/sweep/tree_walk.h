// The walk of a sweep over the paths of its command line: files in the
// order two runs print the same, each file once. tree_walk.cc walks with
// std::filesystem; file_identity_posix.cc and file_identity_win32.cc tell
// when two names lead to one file.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace slowtick {

/// Told of what the walk meets, in walk order; names are UTF-8.
class WalkListener {
 public:
  /// A file to search: a regular file met in a folder, or a path of the
  /// command line that is no folder (the file layer refuses what it cannot
  /// take).
  virtual void File(const std::string& name) = 0;
  /// A folder whose entries could not be read, and the system's reason.
  virtual void FolderError(const std::string& name, const std::string& reason) = 0;
  /// A link to a folder met in a folder: not followed.
  virtual void LinkNotFollowed(const std::string& name) = 0;

 protected:
  ~WalkListener() = default;
};

/// Walks `path`: a folder is walked to its depth, its entries sorted by
/// their names' bytes, files and folders interleaved, a folder's entries
/// where its name sorts. Links to folders are not followed and fifos,
/// sockets and devices are skipped, except where `path` itself names them;
/// a file reached a second time (a hard link, a link to a file, a path given
/// twice) is left out: one TreeWalk remembers the files of one sweep. On
/// Windows, whose shells leave `*` and `?` to the program, a last part that
/// holds them chooses the files of every folder under the folder before
/// it, as DOS's DIR /S does.
class TreeWalk {
 public:
  void Walk(const std::string& path, WalkListener& listener);

 private:
  // A file reached before, or none when its identity cannot be told.
  bool SeenBefore(const std::string& name);
  // The files of `name` and of the folders below it, those that `pattern`
  // matches where it is not empty.
  void WalkFolder(const std::string& name, WalkListener& listener, std::string_view pattern);

  // The volume and the file of each file met, as FileIdentity tells them.
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

/// Where the last part of `path` begins.
[[nodiscard]] std::size_t LastPart(std::string_view path);

/// Whether the last part of `path` holds `*` or `?`.
[[nodiscard]] bool HasWildcards(std::string_view path);

/// Whether `name` matches `pattern` as Windows matches names: `*` any run
/// of characters, `?` any one, letters in either case; a `.*` at the end
/// also matches a name without a dot, so `*.*` matches every name.
[[nodiscard]] bool MatchesWildcards(std::string_view pattern, std::string_view name);

/// The regular files in the folder of `pattern` that its last part
/// matches, named as the walk names them and sorted as it sorts them.
std::vector<std::string> MatchingFiles(const std::string& pattern);

/// The identity of the file `name` leads to (links followed): its device
/// and inode, or its volume's serial number and its file index. False when
/// the system cannot tell it.
[[nodiscard]] bool FileIdentity(const std::string& name, std::uint64_t& volume,
                                std::uint64_t& file);

}  // namespace slowtick

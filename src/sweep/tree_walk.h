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

namespace slowtick {

/// Told of what the walk meets, in walk order; names are UTF-8.
class WalkListener {
 public:
  /// A file to search: a regular file met in a folder (`seen_regular`), or
  /// a path of the command line that is no folder (the file layer refuses
  /// what it cannot take).
  virtual void File(const std::string& name, bool seen_regular) = 0;
  /// A folder whose entries could not be read, and the system's reason.
  virtual void FolderError(const std::string& name, const std::string& reason) = 0;
  /// A link to a folder met in a folder: not followed.
  virtual void LinkNotFollowed(const std::string& name) = 0;

 protected:
  ~WalkListener() = default;
};

class OpenFolder;

/// Walks `path`: a folder is walked to its depth, its entries sorted by
/// their names' bytes, files and folders interleaved, a folder's entries
/// where its name sorts. Links to folders are not followed and fifos,
/// sockets and devices are skipped, except where `path` itself names them;
/// a file reached a second time (a hard link, a link to a file, a path given
/// twice) is left out: one TreeWalk remembers the files of one sweep.
class TreeWalk {
 public:
  void Walk(const std::string& path, WalkListener& listener);

 private:
  // A file reached before, or none when its identity cannot be told; the
  // entry `entry` of `folder` where the walk met it in one.
  bool SeenBefore(const std::string& name);
  bool SeenBefore(const OpenFolder& folder, const std::string& entry, const std::string& name);
  void WalkFolder(const std::string& name, WalkListener& listener);

  // The volume and the file of each file met, as FileIdentity tells them.
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_;
};

/// The identity of the file `name` leads to (links followed): its device
/// and inode, or its volume's serial number and its file index. False when
/// the system cannot tell it.
[[nodiscard]] bool FileIdentity(const std::string& name, std::uint64_t& volume,
                                std::uint64_t& file);

/// A folder held open while the walk goes through its entries, so that
/// their identities are told without looking the folder's whole path up
/// again for each, where the system can (POSIX).
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& name);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  /// The identity of its entry `entry`, whose whole name is `name`, as
  /// FileIdentity tells it.
  [[nodiscard]] bool Identity(const std::string& entry, const std::string& name,
                              std::uint64_t& volume, std::uint64_t& file) const;

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace slowtick

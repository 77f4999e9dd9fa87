// The walk of a sweep over the paths of its command line: files in the
// order two runs print the same, each file once. tree_walk.cc puts each
// folder's entries in order; file_identity_posix.cc and
// file_identity_win32.cc list a folder and tell when two names lead to one
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sweep/file_set.h"

namespace slowtick {

/// Told of what the walk meets, in walk order; names are UTF-8.
class WalkListener {
 public:
  /// A file to search: a regular file met in a folder (`seen_regular`), or
  /// a path of the command line that is no folder (the file layer refuses
  /// what it cannot take).
  virtual void File(std::string name, bool seen_regular) = 0;
  /// A folder whose entries could not be read, and the system's reason.
  virtual void FolderError(const std::string& name, const std::string& reason) = 0;
  /// A link to a folder met in a folder: not followed.
  virtual void LinkNotFollowed(const std::string& name) = 0;

 protected:
  ~WalkListener() = default;
};

/// An entry of a folder, as the folder's listing tells it.
struct FolderEntry {
  enum class Type : std::uint8_t {
    Folder,
    File,
    Link,
    Other,    // a fifo, a socket, a device
    Unknown,  // gone, or its type could not be told
  };
  std::string name;  // UTF-8
  Type type = Type::Unknown;
  /// The identity of the file it leads to, as FileIdentity tells it, where
  /// `known`.
  bool known = false;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
};

/// A folder's entries in walk order, or why it could not be read.
struct FolderListing {
  bool read = false;
  std::string reason;  // the system's, where not `read`
  std::vector<FolderEntry> entries;
};

class FolderLister;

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
  /// A walk that lists folders ahead of it on `listers` threads of their
  /// own (none: each folder as the walk comes to it); what it tells is the
  /// same.
  explicit TreeWalk(unsigned listers = 0);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  void Walk(const std::string& path, WalkListener& listener);

  /// Lists a folder that the walk will come to, on the calling thread, where
  /// one waits to be listed: a thread with nothing else to do speeds the
  /// walk up. False when none waits. Safe to call from any thread while
  /// the walk goes on.
  bool ListAhead();

 private:
  // A file reached before, or none when its identity cannot be told: the
  // file `name`, or an entry that the walk met in a folder.
  bool SeenBefore(const std::string& name);
  bool SeenBefore(const FolderEntry& entry);
  // The files of `name` and of the folders below it, those that `pattern`
  // matches where it is not empty.
  void WalkFolder(const std::string& name, WalkListener& listener, std::string_view pattern);

  // The volume and the file of each file met, as FileIdentity tells them.
  FileSet seen_;
  std::unique_ptr<FolderLister> lister_;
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

/// A folder open to be listed, the way each system lists fastest: on POSIX
/// its entries' types come with their names (d_type), and their identities
/// with them (d_ino) on the file systems that keep those the same as the
/// files' status, else from fstatat on the open folder, so that no entry's
/// whole path is looked up again; on Windows through the system's find
/// calls on the folder's long (\\?\) form, and each entry's name.
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& name);
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  /// Its entries' names and types, in no order, and the identities of its
  /// files where the listing tells them; false with the system's `reason`
  /// when it cannot be read.
  [[nodiscard]] bool List(std::vector<FolderEntry>& entries, std::string& reason);

  /// Tells the identity of `entry`, one of its own, where List did not.
  void Identify(FolderEntry& entry) const;

 private:
  std::string name_;
  void* handle_ = nullptr;  // POSIX: its DIR, open from the constructor on
  int error_ = 0;           // why it could not be opened
};

}  // namespace slowtick

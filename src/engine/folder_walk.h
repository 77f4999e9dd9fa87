// The walk of a sweep where the system lists a folder in its own order and
// the program may not allocate, as in DOS: each folder's names sorted by
// their bytes, files and folders interleaved, a folder's entries where its
// name sorts, as the hosted sweep walks. The names are sorted in a bounded
// table that the folders being walked share; a folder that holds more names
// than its part of the table is listed again for the next names, as often
// as it takes. Free of the platform: folder_list_dos.cc lists DOS's folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/file_offset.h"

namespace slowtick {

/// The longest path the walk builds, its NUL included. Longer than DOS's own
/// limit (a 64-character folder and an 8.3 name), so that where a tree goes
/// deeper, DOS's refusal is what the user reads.
inline constexpr std::size_t MaxWalkPath = 128;

/// The longest name of a folder's entry: an 8.3 name.
inline constexpr std::size_t MaxEntryName = 12;

/// One entry of a folder, as the system lists it.
struct FolderEntry {
  std::string_view name;
  bool folder = false;
};

/// The system's folders.
class FolderLister {
 public:
  /// Begins to list the folder whose path, a separator and the name that
  /// chooses every entry ("*.*") are `pattern` (NUL-terminated), and gives
  /// its first entry, or `end`. Returns 0 or the system's error code, DOS's
  /// "Path not found" (3) where the path is no folder. The entry's name is
  /// valid until the next call.
  [[nodiscard]] virtual int First(const char* pattern, FolderEntry& entry, bool& end) = 0;

  /// The listing's next entry, or `end`. Returns 0 or the system's error code.
  [[nodiscard]] virtual int Next(FolderEntry& entry, bool& end) = 0;

 protected:
  ~FolderLister() = default;
};

/// Told of what the walk meets, in walk order.
class FolderVisitor {
 public:
  /// A file to search, by its path (NUL-terminated, valid during the call).
  /// Returns false to stop the walk.
  virtual bool File(std::string_view path) = 0;

  /// A folder that could not be listed, with the system's error code; the
  /// walk goes on after it.
  virtual void FolderError(std::string_view path, int error) = 0;

 protected:
  ~FolderVisitor() = default;
};

/// One name in the table of sorted names: the name padded with NULs, so
/// that comparing the whole array sorts names by their bytes, then whether
/// it is a folder's.
struct WalkSlot {
  char name[MaxEntryName + 1];
  bool folder;
};

/// Whether `name` matches `pattern` as DOS matches names: each of the two
/// parts (before and after the dot) on its own, `?` any one character or
/// none at the part's end, `*` the rest of the part, letters in either case.
[[nodiscard]] bool MatchesPattern(std::string_view pattern, std::string_view name);

/// Walks the paths of a sweep with the names sorted in `slots`, which must
/// hold more than MaxWalkPath / 2 names (a folder and each folder below it
/// need at least one).
class FolderWalk {
 public:
  // The walk writes its levels, path and pattern before it reads them; left
  // as they are, a static walk of DOS stays out of the program's image.
  // cppcheck-suppress uninitMemberVar
  explicit FolderWalk(std::span<WalkSlot> slots) : slots_(slots) {}

  /// Walks `path`: a folder to its depth; a file, or a path that cannot be
  /// listed as a folder, alone. A last part that holds `*` or `?` chooses
  /// the files of every folder of the walk under the folder before it, as
  /// DOS's DIR /S does. Returns false when the visitor stopped the walk.
  [[nodiscard]] bool Walk(std::string_view path, FolderLister& lister, FolderVisitor& visitor);

 private:
  // A folder being walked: its path is path_'s first `prefix` characters,
  // separator included, and the names of its current pass are slots_
  // [begin, begin + count), of which `next` is the next to visit.
  struct Level {
    std::uint16_t begin;
    std::uint16_t count;
    std::uint16_t next;
    std::uint8_t prefix;
    // Names are left after this pass: the folder is listed again.
    bool more;
  };

  [[nodiscard]] int Collect(Level& level, FolderLister& lister);
  void ReportFolder(std::size_t prefix, int error, FolderVisitor& visitor);

  std::span<WalkSlot> slots_;
  Level levels_[MaxWalkPath / 2];
  // Room for a whole slot's name after the longest prefix.
  char path_[MaxWalkPath + MaxEntryName];
  // The files chosen in every folder, in the form that MatchesPattern
  // compares, or none for all.
  bool pattern_ = false;
  char pattern_form_[11];
};

}  // namespace slowtick

#include "engine/folder_walk.h"

#include <cstring>

namespace slowtick {
namespace {

// Constants, since a string_view made at run time from a literal calls
// strlen, which a build without a C library lacks.
constexpr std::string_view EveryEntry = "*.*";
constexpr std::string_view Wildcards = "*?";
constexpr std::string_view Here = ".";
constexpr std::string_view Up = "..";
constexpr int PathNotFound = 3;

bool IsSeparator(char c) { return c == '\\' || c == ':'; }

// The 11 characters of a name as DOS's directory holds it: its two parts
// padded with blanks, a `*` spelled out as `?` to the part's end, letters
// in upper case.
void FixedForm(std::string_view text, char (&form)[11]) {
  std::memset(form, ' ', sizeof form);
  std::size_t at = 0;
  std::size_t pos = 0;
  for (std::size_t end = 8; end <= 11; end += 3) {
    for (; pos < text.size() && text[pos] != '.'; ++pos) {
      const char c = text[pos];
      if (c == '*') {
        while (at < end) form[at++] = '?';
      } else if (at < end) {
        form[at++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
    }
    ++pos;  // the dot
    at = end;
  }
}

bool FormMatches(const char (&pattern)[11], std::string_view name) {
  char have[11];
  FixedForm(name, have);
  for (std::size_t i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != have[i]) return false;
  }
  return true;
}

// Whether slot `a`'s name sorts before `b`'s, by their unsigned bytes.
bool Before(const WalkSlot& a, const WalkSlot& b) {
  for (std::size_t i = 0; i < MaxEntryName; ++i) {
    if (a.name[i] != b.name[i]) {
      return static_cast<unsigned char>(a.name[i]) < static_cast<unsigned char>(b.name[i]);
    }
  }
  return false;
}

// Whether `name` is "." or "..", the entries for the folder itself and for
// the one above it.
bool IsHereOrUp(std::string_view name) {
  return !name.empty() && name.size() <= Up.size() && name.front() == '.' && name.back() == '.';
}

std::size_t Length(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return size;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  char want[11];
  FixedForm(pattern, want);
  return FormMatches(want, name);
}

int FolderWalk::Collect(Level& level, FolderLister& lister) {
  WalkSlot* const table = slots_.data() + level.begin;
  // The last name of the pass before, which is still in its slot: this pass
  // takes only the names after it.
  WalkSlot last{};
  const bool after_last = level.count > 0;
  if (after_last) last = table[level.count - 1];
  // Every folder below needs a slot, and each gets half of what is left.
  const std::size_t free = slots_.size() - level.begin;
  const std::size_t below = (MaxWalkPath - level.prefix) / 2;
  const std::size_t room = free > below + 1 ? (free - below) / 2 : 1;
  std::size_t count = 0;
  level.more = false;

  std::memcpy(path_ + level.prefix, EveryEntry.data(), EveryEntry.size() + 1);
  FolderEntry entry;
  bool end = false;
  for (int error = lister.First(path_, entry, end); !end; error = lister.Next(entry, end)) {
    if (error != 0) return error;
    const std::string_view name = entry.name;
    if (name.empty() || name.size() > MaxEntryName || IsHereOrUp(name)) continue;
    if (!entry.folder && pattern_ && !FormMatches(pattern_form_, name)) continue;
    WalkSlot slot{};
    std::memcpy(slot.name, name.data(), name.size());
    slot.folder = entry.folder;
    if (after_last && !Before(last, slot)) continue;
    // Insertion into the sorted table; the largest name falls out when it
    // is full, and waits for the next pass.
    std::size_t at = count;
    while (at > 0 && Before(slot, table[at - 1])) --at;
    if (count == room) {
      level.more = true;
      if (at == count) continue;
      --count;
    }
    std::memmove(table + at + 1, table + at, (count - at) * sizeof slot);
    table[at] = slot;
    ++count;
  }
  level.count = static_cast<std::uint16_t>(count);
  level.next = 0;
  return 0;
}

void FolderWalk::ReportFolder(std::size_t prefix, int error, FolderVisitor& visitor) {
  // The folder's path without the separator that the walk put after it;
  // the current folder of a pattern alone is ".".
  if (prefix == 0) return visitor.FolderError(Here, error);
  if (prefix > 1 && path_[prefix - 1] == '\\' && path_[prefix - 2] != ':') --prefix;
  path_[prefix] = '\0';
  visitor.FolderError({path_, prefix}, error);
}

bool FolderWalk::Walk(std::string_view path, FolderLister& lister, FolderVisitor& visitor) {
  // What cannot be a folder's path here goes to the file layer, which says
  // why it cannot open it.
  if (path.size() + 1 + EveryEntry.size() >= MaxWalkPath) return visitor.File(path);
  std::size_t prefix = path.size();
  while (prefix > 0 && !IsSeparator(path[prefix - 1])) --prefix;
  const std::string_view name(path.data() + prefix, path.size() - prefix);
  std::memcpy(path_, path.data(), path.size());
  path_[path.size()] = '\0';

  pattern_ = name.find_first_of(Wildcards) != std::string_view::npos;
  // A path whose last part names no folder is a file; its first listing
  // tells, and no call of its own.
  bool maybe_file = !pattern_ && !name.empty();
  if (pattern_) {
    FixedForm(name, pattern_form_);
  } else {
    prefix = path.size();
    if (maybe_file) path_[prefix++] = '\\';
  }

  std::size_t depth = 1;
  levels_[0] = {0, 0, 0, static_cast<std::uint8_t>(prefix), true};
  while (depth > 0) {
    Level& level = levels_[depth - 1];
    if (level.next == level.count) {
      if (!level.more) {
        --depth;
      } else if (const int error = Collect(level, lister)) {
        if (maybe_file && error == PathNotFound) return visitor.File(path);
        ReportFolder(level.prefix, error, visitor);
        --depth;
      }
      maybe_file = false;
      continue;
    }
    const WalkSlot& slot = slots_[level.begin + level.next++];
    std::memcpy(path_ + level.prefix, slot.name, sizeof slot.name);
    const std::size_t end = level.prefix + Length(slot.name);
    if (!slot.folder) {
      if (!visitor.File({path_, end})) return false;
      continue;
    }
    path_[end] = '\\';
    // A folder whose listing would not fit into the path gets DOS's answer
    // for a path too long.
    if (end + 1 + EveryEntry.size() >= MaxWalkPath) {
      ReportFolder(end + 1, PathNotFound, visitor);
      continue;
    }
    levels_[depth++] = {static_cast<std::uint16_t>(level.begin + level.count), 0, 0,
                        static_cast<std::uint8_t>(end + 1), true};
  }
  return true;
}

}  // namespace slowtick

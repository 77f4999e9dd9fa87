// The names of the temporary files that a replacement writes beside the file
// it replaces (disk_replacer_posix.cc, disk_replacer_win32.cc): the file's
// own name, TemporaryMark and TemporaryLetters ASCII letters or digits. A
// kill can leave one behind; a sweep never takes one for a file of the
// collection, and the next run that holds the file removes it.
#pragma once

#include <cstddef>
#include <string_view>

namespace slowtick {

inline constexpr std::string_view TemporaryMark = ".slowtick-";
inline constexpr std::size_t TemporaryLetters = 6;

/// Whether the folder entry `name` has a temporary file's form.
template <typename Char>
constexpr bool IsTemporaryName(std::basic_string_view<Char> name) {
  constexpr std::size_t Tail = TemporaryMark.size() + TemporaryLetters;
  if (name.size() <= Tail) return false;
  const std::basic_string_view<Char> tail = name.substr(name.size() - Tail);
  for (std::size_t k = 0; k < TemporaryMark.size(); ++k) {
    if (tail[k] != static_cast<Char>(TemporaryMark[k])) return false;
  }
  for (std::size_t k = TemporaryMark.size(); k < Tail; ++k) {
    const Char c = tail[k];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      return false;
    }
  }
  return true;
}

}  // namespace slowtick

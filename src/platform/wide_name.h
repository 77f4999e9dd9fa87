// Names on Windows: the program takes them as UTF-8, the file calls as
// UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace slowtick {

/// `name` (UTF-8) as the wide string that the file calls take; false if it
/// is not valid UTF-8.
inline bool ToWide(std::string_view name, std::wstring& wide) {
  wide.clear();
  if (name.empty()) return true;
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                         static_cast<int>(name.size()), nullptr, 0);
  if (size <= 0) return false;
  wide.resize(static_cast<std::size_t>(size));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                               static_cast<int>(name.size()), wide.data(), size) == size;
}

}  // namespace slowtick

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

/// `wide` in UTF-8, as the dialogue prints names.
inline std::string FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  (void)::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              size, nullptr, nullptr);
  return text;
}

/// `wide` as its full path in the \\?\ form, which the system takes past
/// MAX_PATH whatever its settings and a manifest say (\\?\UNC\ for a
/// share); a name in that form or a device's stays as it is. False where
/// the system cannot tell the full path.
inline bool ToLongForm(std::wstring& wide) {
  constexpr std::wstring_view Long = L"\\\\?\\";
  constexpr std::wstring_view Device = L"\\\\.\\";
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return false;
  full.resize(length);
  if (full.starts_with(Long) || full.starts_with(Device)) {
    wide = full;
  } else if (full.starts_with(L"\\\\")) {
    wide = std::wstring(Long) + L"UNC" + full.substr(1);
  } else {
    wide = std::wstring(Long) + full;
  }
  return true;
}

}  // namespace slowtick

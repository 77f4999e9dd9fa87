// The outcome of one file operation, in a form that every build can carry:
// the hosted ones, the page and DOS, which has no error_code.
#pragma once

#include <string_view>

namespace slowtick {

/// A failed file operation as the number its file layer gives it (errno on
/// POSIX, GetLastError() on Windows, the DOS error code in DOS, a code of
/// its own elsewhere); 0 is success. Only the file layer that returned it can
/// tell its reason in words.
struct [[nodiscard]] FileError {
  int code = 0;

  explicit operator bool() const { return code != 0; }
  friend bool operator==(FileError, FileError) = default;
};

// What slowtick itself refuses, or says in words of its own where a
// system's text would mislead, the same on every platform. Negative, so that
// no system's code means the same.

/// Another program holds the file (POSIX says "Resource temporarily
/// unavailable" of a lock that is taken).
inline constexpr FileError InUse{-1};
/// The file has the read-only attribute, which slowtick honours.
inline constexpr FileError ReadOnlyAttribute{-2};
/// The name is a folder's.
inline constexpr FileError IsFolder{-3};
/// The name is a device or another kind of file that slowtick does not open.
inline constexpr FileError NotAFile{-4};

/// The file was changed or put in another's place between the look that
/// decided what to write and the write.
inline constexpr FileError ChangedSinceRead{-5};

/// The words for one of the codes above, or empty for any other code.
std::string_view SharedReason(FileError error);

}  // namespace slowtick

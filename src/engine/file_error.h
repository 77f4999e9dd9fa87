// The outcome of one file operation, in a form that every build can carry:
// the hosted ones, the page and DOS, which has no error_code.
#pragma once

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

}  // namespace slowtick

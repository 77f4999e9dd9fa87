#include "engine/file_error.h"

namespace slowtick {

// As constants, so that a build without a C library needs no strlen.
std::string_view SharedReason(FileError error) {
  using namespace std::string_view_literals;
  if (error == InUse) return "In use by another program"sv;
  if (error == ReadOnlyAttribute) return "Read-only attribute set"sv;
  if (error == IsFolder) return "Is a directory"sv;
  if (error == NotAFile) return "Not a regular file"sv;
#ifndef SLOWTICK_DOS_ONLY  // whose file layer reads and writes through one open
  if (error == ChangedSinceRead) return "The name no longer leads to the file that was read"sv;
#endif
  return {};
}

}  // namespace slowtick

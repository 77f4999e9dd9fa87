#include "engine/file_error.h"

namespace slowtick {

// As constants, so that a build without a C library needs no strlen.
std::string_view SharedReason(FileError error) {
  using namespace std::string_view_literals;
  if (error == InUse) return "In use by another program"sv;
  if (error == ReadOnlyAttribute) return "Read-only attribute set"sv;
  if (error == IsFolder) return "Is a directory"sv;
  if (error == NotAFile) return "Not a regular file"sv;
  return {};
}

}  // namespace slowtick

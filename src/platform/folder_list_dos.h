// DOS's folders for the walk of a sweep: find-first and find-next (INT 21h
// functions 4Eh and 4Fh) over a transfer area of the program's own.
#pragma once

#include <array>
#include <cstdint>

#include "engine/folder_walk.h"

namespace slowtick {

class DosFolderLister final : public FolderLister {
 public:
  /// Hidden and system files and folders included.
  int First(const char* pattern, FolderEntry& entry, bool& end) override;
  int Next(FolderEntry& entry, bool& end) override;

 private:
  int Take(int error, FolderEntry& entry, bool& end);

  // What DOS keeps between the calls of one listing, and the entry found.
  std::array<std::uint8_t, 43> transfer_area_{};
};

}  // namespace slowtick

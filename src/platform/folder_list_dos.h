// DOS's folders for the walk of a sweep: find-first and find-next (INT 21h
// functions 4Eh and 4Fh) over a transfer area of the program's own; and
// the sweep of SLOWTICK /S over them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/file_offset.h"
#include "engine/folder_walk.h"
#include "engine/report.h"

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

/// Searches every file that `paths` name or hold (see FolderWalk) as
/// `modes` says, telling `out` each file's events and the summary; the
/// banner is the caller's. Ctrl-C stops the file being read at its next
/// read, as in a run over one file, and the sweep after that file. Returns
/// the exit code.
int RunDosSweep(std::span<const std::string_view> paths, SweepModes modes, FolderWalk& walk,
                Report& out);

}  // namespace slowtick

// The archive layer's scratch files (archive/scratch_files.h) in the
// system's temporary folder: TMPDIR on POSIX, /tmp without it; GetTempPath
// on Windows. Each is gone from the folder as soon as it is made (POSIX
// unlinks it at once, Windows deletes it when its one handle closes), so
// that a run that ends in any way, killed too, leaves none behind.
#pragma once

#include <memory>
#include <string>

#include "archive/scratch_files.h"

namespace slowtick {

class SystemScratchFiles final : public ScratchFiles {
 public:
  /// Takes the folder from the environment now.
  SystemScratchFiles();

  FileError Make(std::unique_ptr<ScratchFile>& file) override;

 private:
  std::string folder_;
};

}  // namespace slowtick

// Room for bytes too many to hold in memory: an archive inside an archive,
// inflated so that its directory can be read, and its rewrite before it is
// compressed into the outer one. The archive layer asks for it through this
// port; the platform makes files in the system's temporary folder
// (platform/scratch_files.h), the page keeps them in memory.
#pragma once

#include <memory>

#include "engine/file_error.h"
#include "engine/scan_file.h"

namespace slowtick {

/// A file of its own, empty when made, whose bytes are gone when it is
/// destroyed. A file held in memory that has no more room refuses a write
/// with InflateOutOfMemory (member_stream.h).
class ScratchFile : public ScanFile {
 public:
  ScratchFile() = default;
  virtual ~ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
};

class ScratchFiles {
 public:
  /// A new scratch file in `file`, or the error that kept it from being
  /// made, in the codes of the file layer.
  [[nodiscard]] virtual FileError Make(std::unique_ptr<ScratchFile>& file) = 0;

 protected:
  ~ScratchFiles() = default;
};

}  // namespace slowtick

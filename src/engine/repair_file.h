// The file that a run opens by its name, repairs and closes: what the
// dialogue needs of a file layer.
#pragma once

#include <string_view>

#include "engine/file_error.h"
#include "engine/scan_file.h"

namespace slowtick {

/// The file that a run opens by its name, repairs and closes.
class RepairFile : public ScanFile {
 public:
  /// Opens the existing file `name` for reading and writing, positioned at
  /// offset 0, and keeps other programs from writing to it while it is open.
  virtual FileError Open(std::string_view name) = 0;

  /// Makes what was written durable and closes the file.
  virtual FileError Close() = 0;

  /// `error`, which this file returned, in plain English words. The text
  /// stays valid until the next call on this file.
  virtual std::string_view Reason(FileError error) = 0;

 protected:
  ~RepairFile() = default;
};

}  // namespace slowtick

// The file that a run opens by its name, repairs and closes: what the
// dialogue needs of a file layer.
#pragma once

#include <string_view>

#include "engine/file_error.h"
#include "engine/scan_file.h"

namespace slowtick {

/// What a run opens its file for.
enum class OpenFor {
  Repair,  // reading and writing, and no other program writes meanwhile
  Check,   // reading only: a read-only file, a read-only medium or a file in use will do
};

/// The file that a run opens by its name, repairs and closes.
class RepairFile : public ScanFile {
 public:
  /// Opens the existing file `name` as `mode` says, positioned at offset 0;
  /// for a repair, keeps other programs from writing to it while it is open.
  virtual FileError Open(std::string_view name, OpenFor mode) = 0;

  /// Makes what was written durable and closes the file.
  virtual FileError Close() = 0;

  /// `error`, which this file returned, in plain English words. The text
  /// stays valid until the next call on this file.
  virtual std::string_view Reason(FileError error) = 0;

 protected:
  ~RepairFile() = default;
};

}  // namespace slowtick

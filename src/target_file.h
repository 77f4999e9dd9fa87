// The file on disk that slowtick repairs. The interface is the same on every
// platform; target_file_posix.cc and target_file_win32.cc implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

#include "scan_file.h"

namespace slowtick {

class TargetFile final : public ScanFile {
 public:
  TargetFile() = default;
  /// Closes the file if it is still open; errors are lost, so call Close().
  ~TargetFile() override;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  /// Opens `name`, an existing regular file or block device, for reading and
  /// writing, positioned at offset 0. It is never created or truncated. A
  /// file that is read-only (owner-write permission clear) or that another
  /// process holds is refused, and while it is open no other process that
  /// asks the same can write to it.
  std::error_code Open(const std::string& name);

  std::error_code Read(std::span<std::uint8_t> buffer, std::size_t& count) override;
  std::error_code WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

  /// Makes what was written durable, then closes the file.
  std::error_code Close();

 private:
  std::intptr_t handle_ = -1;
  bool written_ = false;
};

}  // namespace slowtick

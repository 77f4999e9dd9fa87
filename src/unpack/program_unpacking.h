// The dialogue's unpacking over any file that a RepairFile reads: the
// packed program is read whole, unpacked by its packer's format, searched
// and repaired in memory, and handed to the front end's ProgramReplacer to
// take the file's place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/dialogue.h"
#include "unpack/memory_file.h"
#include "unpack/unpack_format.h"

namespace slowtick {

/// Where an unpacked and repaired program goes: the file layer's part.
class ProgramReplacer {
 public:
  /// Puts `program` in place of the file `name`, whose bytes were
  /// `original`, and keeps those under the first free name that
  /// BackupName(name, backup_extension, attempt) gives.
  virtual ReplaceReport Replace(std::string_view name, std::string_view backup_extension,
                                std::span<const std::uint8_t> original,
                                std::span<const std::uint8_t> program) = 0;

 protected:
  ~ProgramReplacer() = default;
};

class ProgramUnpacking : public Unpacking {
 public:
  /// Reads through `file`, which Unpack opens and closes, and replaces
  /// through `replacer`.
  ProgramUnpacking(RepairFile& file, ProgramReplacer& replacer)
      : file_(file), replacer_(replacer) {}

  /// True for the packers that FindUnpackFormat knows.
  bool CanUndo(std::string_view packer) override;
  /// Reads a file that no packer that can be undone packed only as far as
  /// the packer's signature may lie, so a disk image is not read whole.
  UnpackReport Unpack(std::string_view name) override;
  ScanFile& Unpacked() override { return *unpacked_; }
  ReplaceReport Replace(std::string_view name) override;
  /// The file's reason, which the replacer's errors share.
  std::string_view Reason(FileError error) override { return file_.Reason(error); }

 private:
  RepairFile& file_;
  ProgramReplacer& replacer_;
  std::vector<std::uint8_t> packed_;
  const UnpackFormat* format_ = nullptr;
  std::optional<MemoryFile> unpacked_;
};

}  // namespace slowtick

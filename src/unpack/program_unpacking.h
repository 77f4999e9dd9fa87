// The dialogue's unpacking over any file that a RepairFile reads: the
// packed program's header and load image are read, unpacked by its packer's
// format into memory, searched and repaired together with what follows the
// load image, which stays in the file, and handed to the front end's
// ProgramReplacer to take the file's place. So memory holds the unpacked
// load image and the packed one, not the file. The file stays open from the
// first read until it is replaced, so that the replacer can hold it against
// other runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/dialogue.h"
#include "unpack/unpack_format.h"
#include "unpack/unpacked_program.h"

namespace slowtick {

/// Where an unpacked and repaired program goes: the file layer's part.
class ProgramReplacer {
 public:
  /// What Examine found.
  struct Examined {
    /// Replaceable, or why not: OpenFailed (with `error`), NotRegular or
    /// MoreThanOneName.
    UnpackReport::Outcome outcome = UnpackReport::Unpacked;
    FileError error;
    /// The name of the file itself, which is `name` unless that is a
    /// symbolic link; valid until the next call.
    std::string_view file;
  };

  /// Looks at `name` before its file is opened: which file it leads to and
  /// whether that file could be replaced at all. Links that only backup
  /// names with one of `backup_extensions` give the file are not counted as
  /// more names: they are a killed run's backup.
  virtual Examined Examine(std::string_view name,
                           std::span<const std::string_view> backup_extensions) = 0;

  /// Puts `program` in place of the file `file`, which Examine named and
  /// which is still held, and keeps the file's bytes under the first free
  /// name that BackupName(file, backup_extension, attempt) gives, or under
  /// one that holds them already. `program` is its head, then the held
  /// file's bytes from its tail_start() on with its patches laid over them;
  /// both are copied through a bounded buffer, never read whole.
  virtual ReplaceReport Replace(std::string_view file, std::string_view backup_extension,
                                UnpackedProgram& program) = 0;

 protected:
  ~ProgramReplacer() = default;
};

class ProgramUnpacking : public Unpacking {
 public:
  /// Reads through `file`, which Unpack opens and Replace or Release
  /// closes, and replaces through `replacer`; they may be one object.
  ProgramUnpacking(RepairFile& file, ProgramReplacer& replacer)
      : file_(file), replacer_(replacer) {}

  /// True for the packers that FindUnpackFormat knows.
  bool CanUnpack(std::string_view packer) override;
  /// Reads a file that no packer that slowtick unpacks packed only as far as
  /// the packer's signature may lie, so a disk image is not read whole.
  UnpackReport Unpack(std::string_view name) override;
  ScanFile& Unpacked() override { return *unpacked_; }
  ReplaceReport Replace(std::string_view name) override;
  void Release() override;
  /// The file's reason, which the replacer's errors share.
  std::string_view Reason(FileError error) override { return file_.Reason(error); }

 private:
  /// Reads the open file as far as its unpacking needs and unpacks it; may
  /// throw std::bad_alloc.
  UnpackReport ReadAndUnpack();

  RepairFile& file_;
  ProgramReplacer& replacer_;
  bool open_ = false;
  std::string_view name_of_file_;
  const UnpackFormat* format_ = nullptr;
  std::optional<UnpackedProgram> unpacked_;
};

}  // namespace slowtick

// What the dialogue's second form, --unpack, needs of the front end that
// unpacks: a port that the unpacking in src/unpack implements, declared here
// so that the engine needs nothing above it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/replace_report.h"
#include "engine/scan_file.h"
#include "engine/unpack_damage.h"

namespace slowtick {

/// What Unpacking::Unpack made of the file it was given.
struct [[nodiscard]] UnpackReport {
  enum Outcome {
    OpenFailed,       // the file could not be opened
    ReadFailed,       // it could not be read
    NotRegular,       // a device or other file that cannot be replaced
    MoreThanOneName,  // hard links, which a replacement under one name would split
    NotPacked,        // no packer that this front end unpacks: it is repaired as it is
    Damaged,          // packed, but what the packer stored cannot be unpacked
    OutOfMemory,      // the system gave too little memory to unpack it
    Unpacked,         // the unpacked program is ready to be searched
  };
  Outcome outcome = NotPacked;
  /// The packer, as PackerProbe names it, when the file was Damaged or Unpacked.
  std::string_view packer;
  UnpackDamage damage = UnpackDamage::None;
  /// The sizes of the file and of the unpacked program, once Unpacked.
  FileOffset packed_size = 0;
  FileOffset unpacked_size = 0;
  /// The file layer's error, after OpenFailed or ReadFailed.
  FileError error;
  /// The file that the name leads to where it is a symbolic link, which is
  /// the file unpacked and replaced; empty for the file itself.
  std::string_view file;
};

/// The second form of the dialogue, --unpack, needs a whole program in
/// memory and the platform's way to replace a file; the front ends that can
/// unpack offer it through this, and DOS offers none.
class Unpacking {
 public:
  /// Whether a program packed with `packer`, as PackerProbe names it, can
  /// be unpacked here.
  virtual bool CanUnpack(std::string_view packer) = 0;

  /// Opens and reads the file `name`; when it is packed with a packer that
  /// can be unpacked here, unpacks it in memory and keeps holding the file, so that
  /// no other run changes it before Replace or Release. Otherwise it is
  /// closed again.
  virtual UnpackReport Unpack(std::string_view name) = 0;

  /// The program that Unpack unpacked, positioned at offset 0, to be
  /// searched and repaired in memory.
  virtual ScanFile& Unpacked() = 0;

  /// Puts the unpacked program in place of the file `name` at once and
  /// keeps the packed original beside it under a backup name that no other
  /// file had; ends the hold.
  virtual ReplaceReport Replace(std::string_view name) = 0;

  /// Ends the hold that Unpack took, without a replacement.
  virtual void Release() = 0;

  /// `error`, which Unpack, Unpacked() or Replace gave, in plain English
  /// words, valid until the next call.
  virtual std::string_view Reason(FileError error) = 0;

 protected:
  ~Unpacking() = default;
};

}  // namespace slowtick

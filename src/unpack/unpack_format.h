// The packers whose programs slowtick unpacks. Each format is one pure function from
// a packed file's bytes to the program it unpacks, in a file of its own
// (unpack_lzexe.cc, unpack_exepack.cc), so that another packer is one more
// file and one more entry in the table of unpack_format.cc.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/unpack_damage.h"
#include "unpack/mz_header.h"

namespace slowtick {

/// What an unpacker made of a packed file: the program, or what is wrong.
struct [[nodiscard]] UnpackResult {
  DosProgram program;
  UnpackDamage damage = UnpackDamage::None;
};

/// One packer's format.
struct UnpackFormat {
  /// The packer's name, as PackerProbe gives it.
  std::string_view packer;
  /// The extension of the packed original's backup name, which DOS accepts.
  std::string_view backup_extension;
  /// Unpacks the whole file `packed`; never reads outside it.
  UnpackResult (*unpack)(std::span<const std::uint8_t> packed);
};

/// The format of the packer that PackerProbe names `packer`, or null when
/// slowtick cannot unpack its programs.
const UnpackFormat* FindUnpackFormat(std::string_view packer);

/// Every format that slowtick unpacks.
std::span<const UnpackFormat> UnpackFormats();

/// LZEXE 0.90, 0.91 and 0.91e, told apart by their stubs' code as the probe
/// tells it.
UnpackResult UnpackLzexe(std::span<const std::uint8_t> packed);

/// Microsoft EXEPACK, with either length of its header.
UnpackResult UnpackExepack(std::span<const std::uint8_t> packed);

}  // namespace slowtick

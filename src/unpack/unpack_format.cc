/*
 * Maps a packer's name to its unpacking function through one constant table, which the lookup by
 * name and the listing of formats both read.
 */
#include "unpack/unpack_format.h"

#include "engine/exe_header.h"

namespace slowtick {
namespace {

constexpr UnpackFormat Formats[] = {
    {LzexePacker, "OLZ", UnpackLzexe},
    {ExepackPacker, "OXP", UnpackExepack},
};

}  // namespace

const UnpackFormat* FindUnpackFormat(std::string_view packer) {
  for (const UnpackFormat& format : Formats) {
    if (format.packer == packer) return &format;
  }
  return nullptr;
}

std::span<const UnpackFormat> UnpackFormats() { return Formats; }

}  // namespace slowtick

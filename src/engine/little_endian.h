// Little-endian fields, as ZIP's records, FAT volumes, the fragment's
// operands and ISO 9660's both-endian fields store them. Inline: out of
// line, in a file of their own, they cost the DOS program 48 bytes.
#pragma once

#include <cstdint>

namespace slowtick {

inline std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}
inline std::uint64_t Get64(const std::uint8_t* p) {
  return Get32(p) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

}  // namespace slowtick

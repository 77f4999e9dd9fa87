// Where the fields of a DOS executable's header stand and the names that the
// packer probe gives: the probe reads them here, the unpackers in unpack/
// read and write the same, so that each offset and name is written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace slowtick {

/// The EXE header's fixed part, as offsets from the start of the file.
namespace exe_header {

/// The DOS executable's own signature.
inline constexpr std::string_view Mark = "MZ";
inline constexpr std::size_t LastPageBytesAt = 0x02;
inline constexpr std::size_t PagesAt = 0x04;
inline constexpr std::size_t RelocationCountAt = 0x06;
inline constexpr std::size_t HeaderParagraphsAt = 0x08;
inline constexpr std::size_t MinAllocAt = 0x0A;
inline constexpr std::size_t MaxAllocAt = 0x0C;
inline constexpr std::size_t SsAt = 0x0E;
inline constexpr std::size_t SpAt = 0x10;
inline constexpr std::size_t ChecksumAt = 0x12;
inline constexpr std::size_t IpAt = 0x14;
inline constexpr std::size_t CsAt = 0x16;
inline constexpr std::size_t RelocationOffsetAt = 0x18;
/// The size of the fixed part; the free bytes that packers mark follow it.
inline constexpr std::size_t Size = 0x1C;

/// Where the entry point CS:IP lies from the start of the load image. The
/// segment wraps at 1 MiB as on the 8086, so a CS of FFF0h with an IP of
/// 100h is the image's first byte, as PKLITE writes it.
inline constexpr std::uint32_t EntryOffset(std::uint16_t cs, std::uint16_t ip) {
  return (std::uint32_t{cs} * 16 + ip) & 0xFFFFF;
}

}  // namespace exe_header

/// The names the probe gives the packers.
inline constexpr std::string_view LzexePacker = "LZEXE";
inline constexpr std::string_view PklitePacker = "PKLITE";
inline constexpr std::string_view DietPacker = "DIET";
inline constexpr std::string_view ExepackPacker = "EXEPACK";
/// UPX unpacks its own programs.
inline constexpr std::string_view UpxPacker = "UPX";

}  // namespace slowtick

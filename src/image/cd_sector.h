// Raw CD sectors of 2,352 bytes as ECMA-130 lays them out: which of them
// hold 2,048 bytes of data (MODE1, MODE2 form 1), where those bytes lie,
// and the EDC and P and Q parity that a drive corrects them by, which a
// repair of the data must encode anew or a reader would put the old bytes
// back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace slowtick {

inline constexpr std::size_t CdSectorSize = 2352;
inline constexpr std::size_t CdDataSize = 2048;

/// What a raw sector holds, as its sync pattern, mode byte and subheader
/// tell it.
enum class CdSectorKind : std::uint8_t {
  /// No sync pattern, mode 0, MODE2 form 2, a mode byte of no known mode,
  /// or a MODE2 subheader whose two copies differ: no data of the stream,
  /// and nothing of it is ever encoded.
  Other,
  /// MODE1: data from byte 16, its EDC over bytes 0 to 2063.
  Mode1,
  /// MODE2 form 1 (CD-ROM XA): an 8-byte subheader, data from byte 24, its
  /// EDC over bytes 16 to 2071, the parity taken with the header as zeros
  /// so that it survives a copy to another address.
  Mode2Form1,
};

using CdSector = std::span<std::uint8_t, CdSectorSize>;
using ConstCdSector = std::span<const std::uint8_t, CdSectorSize>;

[[nodiscard]] CdSectorKind SectorKind(ConstCdSector sector);

/// Where the 2,048 data bytes begin in a sector of a data kind.
[[nodiscard]] std::size_t CdDataStart(CdSectorKind kind);

// The data stream of a raw image gives each of its sectors one block of
// 2,048 bytes, in sector order, so that a block's number is its sector's,
// as the logical block addresses of the file system on it count them; a
// sector of no data kind has a block of the stream but no bytes for it.

/// The image offset of byte `data` of the stream, which lies in the sector
/// `data / CdDataSize`, a sector of the data kind `kind`.
[[nodiscard]] std::uint64_t CdImageOffset(std::uint64_t data, CdSectorKind kind);

/// The stream's byte at image offset `image`, which lies in a sector of
/// the data kind `kind`; false where it is none of the sector's data bytes
/// (its sync, header, subheader, EDC or parity).
[[nodiscard]] bool CdDataOffset(std::uint64_t image, CdSectorKind kind, std::uint64_t& data);

/// Whether the EDC of a sector of a data kind matches its bytes.
[[nodiscard]] bool CdEdcMatches(ConstCdSector sector, CdSectorKind kind);

/// Encodes the EDC and then the P and Q parity of a sector of a data kind
/// anew from its bytes, in place; every other byte stays as it is.
void EncodeCdSector(CdSector sector, CdSectorKind kind);

}  // namespace slowtick

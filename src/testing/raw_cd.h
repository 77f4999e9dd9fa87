// Raw CD images for the tests, of 2,352-byte sectors made from the blocks
// of an ISO, and a check of each sector as a drive would do it: written
// from ECMA-130 apart from the encoder in src/image, by other means (the
// EDC by long division, the parity by the generator polynomial's division),
// so that the two agreeing says more than either alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "testing/test_files.h"

namespace slowtick::testing {

enum class RawMode : std::uint8_t { Mode1, Mode2Form1 };

/// One sector of `mode` at logical block `block` that holds the 2,048
/// bytes `data`.
Bytes RawSector(std::span<const std::uint8_t> data, std::uint32_t block, RawMode mode);

/// The blocks of `iso` (the last one padded with zeros) as raw sectors.
Bytes RawCd(const Bytes& iso, RawMode mode);

/// What is wrong with `sector` as a sector of `mode`, by its EDC's CRC
/// residue and the P and Q syndromes; empty where nothing is.
std::string SectorFaults(std::span<const std::uint8_t> sector, RawMode mode);

}  // namespace slowtick::testing

/*
 * Checks the sector code against sectors built by the testing helpers, whose output serves as the
 * reference. The parameterized tests run once for MODE1 and once for MODE2 form 1: they wipe or
 * damage a sector, let EncodeCdSector restore its codes, and compare the result with the reference
 * byte for byte. SectorFaults is a second judge beside CdEdcMatches, and a test of its own shows
 * that it notices damage. The plain tests at the end take the kind of a sector and the offset
 * arithmetic from tables of cases.
 */
#include "image/cd_sector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "testing/raw_cd.h"
#include "testing/same_bytes.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::RawMode;

// One data kind under its two names, the helper's in `raw` and the encoder's in `kind`. Both must
// mean the same layout, or the reference and the code under test would disagree.
struct ModeCase {
  // cppcheck-suppress unusedStructMember
  const char* name;
  RawMode raw;
  CdSectorKind kind;
  std::size_t edc_at;  // where what the encoder writes begins
};

class CdSectorModes : public ::testing::TestWithParam<ModeCase> {};

constexpr std::size_t Sectors = 5;

CdSector SectorOf(Bytes& image, std::size_t n) {
  return CdSector(image.data() + n * CdSectorSize, CdSectorSize);
}

TEST_P(CdSectorModes, EncodesEverySectorAsTheWriterDoes) {
  const ModeCase& mode = GetParam();
  // The data is 100 bytes short of five blocks, so the last sector is only partly filled and its
  // padding is encoded too.
  const Bytes image = testing::RawCd(testing::Filler(Sectors * CdDataSize - 100), mode.raw);
  for (std::size_t n = 0; n < Sectors; ++n) {
    Bytes sector(image.begin() + static_cast<std::ptrdiff_t>(n * CdSectorSize),
                 image.begin() + static_cast<std::ptrdiff_t>((n + 1) * CdSectorSize));
    ASSERT_EQ(testing::SectorFaults(sector, mode.raw), "") << n;
    const ConstCdSector view(sector.data(), CdSectorSize);
    EXPECT_EQ(SectorKind(view), mode.kind) << n;
    EXPECT_TRUE(CdEdcMatches(view, mode.kind)) << n;
    Bytes encoded = sector;
    // Everything from the EDC on is wiped, so a match below cannot come from old bytes. In MODE1
    // the encoder writes bytes 2064 to 2067 and then from 2076 on; the eight between stay zero, as
    // the reference has them, and enter the parity as such.
    std::fill(encoded.begin() + static_cast<std::ptrdiff_t>(mode.edc_at), encoded.end(),
              std::uint8_t{0});
    EncodeCdSector(CdSector(encoded.data(), CdSectorSize), mode.kind);
    EXPECT_TRUE(testing::SameBytes(encoded, sector)) << n;
  }
}

TEST_P(CdSectorModes, RepairAcrossTwoSectorsEncodedAnewPassesTheCheck) {
  const ModeCase& mode = GetParam();
  Bytes data = testing::Filler(Sectors * CdDataSize);
  const Bytes original = testing::RawCd(data, mode.raw);
  Bytes image = original;
  // A repaired fragment whose bytes begin in sector 1 and end in sector 2,
  // written at the image offsets that the data's map gives.
  const std::uint64_t at = 2 * CdDataSize - 10;
  // Data offset 4086 is byte 2038 of sector 1's block, so ten bytes of the fragment fall in sector
  // 1 and the rest in sector 2.
  const Bytes repaired = testing::RepairedFragment();
  for (std::size_t i = 0; i < repaired.size(); ++i) {
    // Each byte is mapped on its own because the image offset jumps between sectors. In MODE1 byte
    // 9, at data offset 4095, goes to 4415, while byte 10, at 4096, goes to 4720, past the EDC and
    // parity of sector 1 and the sync and header of sector 2.
    const std::uint64_t offset = CdImageOffset(at + i, mode.kind);
    image[static_cast<std::size_t>(offset)] = repaired[i];
    std::uint64_t back = 0;
    ASSERT_TRUE(CdDataOffset(offset, mode.kind, back));
    EXPECT_EQ(back, at + i);
  }
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}}) {
    const std::span<const std::uint8_t> sector(image.data() + n * CdSectorSize, CdSectorSize);
    // Both judges must object before the encoding, or their approval after it would prove nothing.
    EXPECT_NE(testing::SectorFaults(sector, mode.raw), "") << n;
    EXPECT_FALSE(CdEdcMatches(ConstCdSector(sector.data(), CdSectorSize), mode.kind)) << n;
    EncodeCdSector(SectorOf(image, n), mode.kind);
    EXPECT_EQ(testing::SectorFaults(sector, mode.raw), "") << n;
  }
  // The same repair is made in the plain data and a whole image built from that, so the image
  // patched in place must equal one written afresh.
  testing::Put(data, at, repaired);
  const Bytes expected = testing::RawCd(data, mode.raw);
  EXPECT_TRUE(testing::SameBytes(image, expected));
  // Only the two sectors changed.
  const auto first = std::mismatch(image.begin(), image.end(), original.begin()).first;
  // A reverse iterator that is r steps from rbegin() stands on index size - 1 - r, which is what
  // rend() - last - 1 gives below: the index of the last byte that differs.
  const auto last = std::mismatch(image.rbegin(), image.rend(), original.rbegin()).first;
  EXPECT_EQ((first - image.begin()) / static_cast<std::ptrdiff_t>(CdSectorSize), 1);
  EXPECT_EQ((image.rend() - last - 1) / static_cast<std::ptrdiff_t>(CdSectorSize), 2);
}

// The checker must see a byte changed anywhere that the codes cover.
TEST_P(CdSectorModes, CheckerFindsAChangedByte) {
  const ModeCase& mode = GetParam();
  const Bytes sector = testing::RawSector(testing::Filler(CdDataSize), 7, mode.raw);
  // One place for each part: 56 and 1000 in the data, then the first EDC byte, 2100 in the P
  // parity (bytes 2076 to 2247), 2300 in the Q parity, and 2351, the sector's last byte.
  for (const std::size_t at : {std::size_t{16 + 40}, std::size_t{1000}, mode.edc_at,
                               std::size_t{2100}, std::size_t{2300}, std::size_t{2351}}) {
    Bytes changed = sector;
    // Flipping a bit changes the byte whatever its value was, which storing a constant would not
    // ensure.
    changed[at] ^= 0x10;
    EXPECT_NE(testing::SectorFaults(changed, mode.raw), "") << at;
  }
}

// MODE2 leaves the header out of both codes, so that a sector copied to
// another address keeps them; MODE1 covers it.
TEST_P(CdSectorModes, HeaderCoveredByModeOneOnly) {
  const ModeCase& mode = GetParam();
  const Bytes data = testing::Filler(CdDataSize);
  const Bytes at_7 = testing::RawSector(data, 7, mode.raw);
  Bytes moved = testing::RawSector(data, 1000, mode.raw);
  const bool same = std::equal(at_7.begin() + 16, at_7.end(), moved.begin() + 16);
  EXPECT_EQ(same, mode.kind == CdSectorKind::Mode2Form1);
  // With the header of address 7 put in, the encoder must arrive at the sector of address 7. In
  // MODE2 this also shows that the header, set to zeros while the parity is computed, is put back.
  std::copy_n(at_7.begin() + 12, 4, moved.begin() + 12);
  EncodeCdSector(CdSector(moved.data(), CdSectorSize), mode.kind);
  EXPECT_TRUE(testing::SameBytes(moved, at_7));
}

// The EDC follows the data directly: 16 + 2048 = 2064 in MODE1, and 24 + 2048 = 2072 in MODE2 form
// 1.
INSTANTIATE_TEST_SUITE_P(
    Modes, CdSectorModes,
    ::testing::Values(ModeCase{"Mode1", RawMode::Mode1, CdSectorKind::Mode1, 2064},
                      ModeCase{"Mode2Form1", RawMode::Mode2Form1, CdSectorKind::Mode2Form1, 2072}),
    [](const auto& param) { return std::string(param.param.name); });

struct KindCase {
  const char* name;
  // Alters a well-formed sector in place, so each case differs from a valid one only in what it
  // names.
  std::function<void(Bytes&)> change;
  RawMode raw;
  CdSectorKind kind;
};

TEST(CdSector, KindFromSyncModeAndSubheader) {
  const auto none = [](Bytes&) {};
  // The subheader is bytes 16 to 19 and again 20 to 23. The submode cases set 18 and 22 together,
  // since a change to one alone would give Other for differing copies and never reach the form
  // bit.
  const KindCase cases[] = {
      {"Mode1", none, RawMode::Mode1, CdSectorKind::Mode1},
      {"Mode2Form1", none, RawMode::Mode2Form1, CdSectorKind::Mode2Form1},
      {"SyncBroken", [](Bytes& s) { s[5] = 0xFE; }, RawMode::Mode1, CdSectorKind::Other},
      {"SyncEndBroken", [](Bytes& s) { s[11] = 0xFF; }, RawMode::Mode1, CdSectorKind::Other},
      {"Mode0", [](Bytes& s) { s[15] = 0; }, RawMode::Mode1, CdSectorKind::Other},
      {"Mode3", [](Bytes& s) { s[15] = 3; }, RawMode::Mode1, CdSectorKind::Other},
      {"Form2", [](Bytes& s) { s[18] = s[22] = 0x20; }, RawMode::Mode2Form1, CdSectorKind::Other},
      {"SubheaderCopiesDiffer", [](Bytes& s) { s[17] = 1; }, RawMode::Mode2Form1,
       CdSectorKind::Other},
      {"SubmodeWithoutDataBit", [](Bytes& s) { s[18] = s[22] = 0; }, RawMode::Mode2Form1,
       CdSectorKind::Mode2Form1},
  };
  for (const KindCase& c : cases) {
    Bytes sector = testing::RawSector(testing::Filler(CdDataSize), 3, c.raw);
    // The EDC and parity are not encoded anew after the change: SectorKind reads only the sync,
    // the mode byte and the subheader.
    c.change(sector);
    EXPECT_EQ(SectorKind(ConstCdSector(sector.data(), CdSectorSize)), c.kind) << c.name;
  }
}

struct OffsetCase {
  CdSectorKind kind;
  std::uint64_t data;
  std::uint64_t image;
};

TEST(CdSector, DataOffsetsMapToImageOffsetsAndBack) {
  constexpr auto One = CdSectorKind::Mode1;
  constexpr auto Two = CdSectorKind::Mode2Form1;
  // For instance 5000 = 2 * 2048 + 904, so it lies 904 bytes into the data of sector 2. The pairs
  // 2047 and 2048 stand on either side of a sector's border.
  const OffsetCase cases[] = {
      {One, 0, 16},
      {One, 2047, 2063},
      {One, 2048, 2352 + 16},
      {One, 5000, 2 * 2352 + 16 + 904},
      {Two, 0, 24},
      {Two, 2047, 2071},
      {Two, 2048, 2352 + 24},
      // Past 4 GiB of data, as a DVD's image reaches.
      {Two, 3'000'000ull * 2048 + 7, 3'000'000ull * 2352 + 24 + 7},
  };
  for (const OffsetCase& c : cases) {
    EXPECT_EQ(CdImageOffset(c.data, c.kind), c.image) << c.data;
    std::uint64_t data = 0;
    EXPECT_TRUE(CdDataOffset(c.image, c.kind, data)) << c.image;
    EXPECT_EQ(data, c.data) << c.image;
  }
  // Image offsets just before the first data byte and just after the last, and at the sector's
  // ends. The `data` member is not used here.
  const OffsetCase outside[] = {
      {One, 0, 0},  {One, 0, 15}, {One, 0, 2064}, {One, 0, 2351},
      {Two, 0, 16}, {Two, 0, 23}, {Two, 0, 2072}, {Two, 0, 2352 + 2351},
  };
  for (const OffsetCase& c : outside) {
    std::uint64_t data = 0;
    EXPECT_FALSE(CdDataOffset(c.image, c.kind, data)) << c.image;
  }
}

}  // namespace
}  // namespace slowtick

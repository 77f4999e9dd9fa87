#include "image/cd_image_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/cd_sector.h"
#include "image/extent_file.h"
#include "testing/counted_writes.h"
#include "testing/raw_cd.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;

constexpr std::size_t Blocks = 4;
// A sector whose sync is broken, which holds no data.
constexpr std::size_t Broken = 3;

Bytes Image(const Bytes& blocks, testing::RawMode mode) {
  Bytes image = testing::RawCd(blocks, mode);
  image[Broken * CdSectorSize + 5] = 0;
  return image;
}

TEST(CdImageFile, WritesEachSectorWholeWithItsCodesAndNothingElse) {
  const struct {
    const char* what;
    bool through_extents;  // the file of blocks 0 and 1, or the image itself
    std::uint64_t block;   // the block, or the file's offset, of the first byte
    // Where the write begins in the sector, from its data's start, for a
    // write to the image.
    std::int64_t within;
    std::size_t size;
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  } cases[] = {
      {"in one sector's data", false, 1, 100, 7, {{CdSectorSize, CdSectorSize}}},
      {"across two sectors, through a file's extents",
       true,
       0,
       2045,
       7,
       {{0, CdSectorSize}, {CdSectorSize, CdSectorSize}}},
      {"past the data, into the EDC", false, 1, 2045, 7, {}},
      {"before the data, into the header", false, 1, -2, 4, {}},
      {"in a sector of no data kind", false, Broken, 10, 7, {}},
  };
  for (const testing::RawMode mode : {testing::RawMode::Mode1, testing::RawMode::Mode2Form1}) {
    const CdSectorKind kind =
        mode == testing::RawMode::Mode1 ? CdSectorKind::Mode1 : CdSectorKind::Mode2Form1;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const Bytes blocks = testing::Filler(Blocks * CdDataSize);
      testing::CountedWrites file(Image(blocks, mode));
      CdImageFile image;
      image.Begin(file);
      image.UseSectors();
      const Bytes bytes(c.size, 0xEE);
      Bytes expected_blocks = blocks;
      FileError error;
      if (c.through_extents) {
        const std::vector<ImageExtent> extents = {{CdImageOffset(0, kind), CdDataSize},
                                                  {CdImageOffset(CdDataSize, kind), CdDataSize}};
        ExtentFile inside(image, extents);
        error = inside.WriteAt(static_cast<std::uint64_t>(c.within), bytes);
        std::fill_n(expected_blocks.begin() + static_cast<std::ptrdiff_t>(c.within), c.size, 0xEE);
      } else {
        const std::uint64_t at =
            c.block * CdSectorSize +
            static_cast<std::uint64_t>(static_cast<std::int64_t>(CdDataStart(kind)) + c.within);
        bool data = false;
        ASSERT_FALSE(image.HoldsData(at, c.size, data));
        EXPECT_EQ(data, !c.writes.empty());
        error = image.WriteAt(at, bytes);
        if (!c.writes.empty()) {
          std::fill_n(expected_blocks.begin() +
                          static_cast<std::ptrdiff_t>(c.block * CdDataSize + c.within),
                      c.size, 0xEE);
        }
      }
      EXPECT_EQ(error == CdImageFile::NotData, c.writes.empty());
      EXPECT_EQ(file.writes, c.writes);
      // The writer's image of the blocks as the write leaves them.
      EXPECT_EQ(file.file.bytes(), Image(expected_blocks, mode));
      for (std::size_t s = 0; s < Blocks; ++s) {
        if (s == Broken) continue;
        const std::span<const std::uint8_t> sector(file.file.bytes().data() + s * CdSectorSize,
                                                   CdSectorSize);
        EXPECT_EQ(testing::SectorFaults(sector, mode), "") << s;
      }
    }
  }
}

TEST(CdImageFile, PassesWritesThroughInAFileOfNoSectors) {
  testing::CountedWrites file(testing::Filler(3 * CdSectorSize));
  CdImageFile image;
  image.Begin(file);
  const Bytes bytes(7, 0xEE);
  ASSERT_FALSE(image.WriteAt(CdSectorSize - 3, bytes));
  const std::vector<std::pair<std::uint64_t, std::size_t>> writes = {{CdSectorSize - 3, 7}};
  EXPECT_EQ(file.writes, writes);
}

}  // namespace
}  // namespace slowtick

#include "engine/image_mark.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace slowtick {
namespace {

using Sector = std::array<std::uint8_t, ImageMarkSize>;

void Word(Sector& sector, std::size_t at, unsigned value) {
  sector[at] = static_cast<std::uint8_t>(value);
  sector[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A floppy's boot sector as mkfs.fat writes one.
Sector BootSector() {
  Sector sector{};
  sector[0] = 0xEB;
  sector[1] = 0x3C;
  sector[2] = 0x90;
  Word(sector, 11, 512);
  sector[13] = 1;
  Word(sector, 14, 1);
  sector[16] = 2;
  Word(sector, 17, 224);
  Word(sector, 19, 2880);
  sector[21] = 0xF0;
  Word(sector, 22, 9);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// An MBR with one FAT16 partition from sector 2048.
Sector Mbr() {
  Sector sector{};
  sector[446 + 4] = 0x06;
  Word(sector, 446 + 8, 2048);
  Word(sector, 446 + 12, 40960);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

Sector With(Sector sector, std::size_t at, std::string_view bytes) {
  for (std::size_t k = 0; k < bytes.size(); ++k)
    sector[at + k] = static_cast<std::uint8_t>(bytes[k]);
  return sector;
}

TEST(ImageMark, TellsImagesFromOtherFiles) {
  const Sector boot = BootSector();
  const Sector mbr = Mbr();
  Sector odd_sector_size = boot;
  Word(odd_sector_size, 11, 600);
  Sector no_fat = boot;
  Word(no_fat, 22, 0);
  Sector bad_status = mbr;
  bad_status[446 + 16] = 0x12;
  Sector empty_table = mbr;
  empty_table[446 + 4] = 0;
  // A .COM program that begins with a short jump, as many do.
  const Sector program = With(Sector{}, 0,
                              "\xEB\x10"
                              "Copyright");
  const struct {
    const char* what;
    Sector head;
    std::string_view foreign;
    bool boot_sector;
    bool table;
    bool image;
  } cases[] = {
      {"a floppy's boot sector", boot, "", true, false, true},
      {"a boot sector with an odd sector size", odd_sector_size, "", false, false, false},
      {"a boot sector without FATs", no_fat, "", false, false, false},
      {"an MBR", mbr, "", false, true, true},
      {"an MBR with a bad status", bad_status, "", false, false, false},
      {"an MBR with no partition", empty_table, "", false, false, false},
      {"a qcow2 image", With(Sector{}, 0, "QFI\xfb"), "qcow2", false, false, true},
      {"a VDI image", With(Sector{}, 0x40, "\x7f\x10\xda\xbe"), "VDI", false, false, true},
      {"a sparse VMDK", With(Sector{}, 0, "KDMV"), "VMDK", false, false, true},
      {"a VMDK descriptor", With(Sector{}, 0, "# Disk DescriptorFile"), "VMDK", false, false, true},
      {"a CHD image", With(Sector{}, 0, "MComprHD"), "CHD", false, false, true},
      {"a dynamic VHD", With(Sector{}, 0, "conectix"), "", false, false, true},
      {"a raw CD image", With(Sector{}, 1, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"), "", false,
       false, true},
      {"a program", program, "", false, false, false},
      {"an MZ program", With(Sector{}, 0, "MZ"), "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What a run that reads no image refuses: the file systems and disks
    // whose bytes it could damage, not the formats that it searches as
    // plain bytes.
    EXPECT_EQ(ShowsDiskImage(0, c.head), c.image && c.foreign.empty());
    EXPECT_EQ(IsFatBootSector(c.head), c.boot_sector);
    EXPECT_EQ(IsPartitionTable(c.head), c.table);
    EXPECT_EQ(ForeignImageFormat(c.head), c.foreign);
    EXPECT_EQ(MayBeDiskImage(c.head), c.image);
  }
  // A file shorter than a sector holds no boot sector or table.
  EXPECT_FALSE(MayBeDiskImage(std::span(boot).first(511)));
  const Sector qcow2 = With(Sector{}, 0, "QFI\xfb");
  EXPECT_TRUE(MayBeDiskImage(std::span(qcow2).first(4)));
}

// CD images: a raw one by the sync of its first sector, a plain one by its
// first volume descriptor, in whichever block of the pass holds it.
TEST(ImageMark, ShowsCdImagesInTheBlockThatHoldsTheirMark) {
  std::vector<std::uint8_t> raw(ImageMarkSize);
  raw[0] = 0x00;
  for (std::size_t k = 1; k < 11; ++k) raw[k] = 0xFF;
  std::vector<std::uint8_t> iso(40000);
  const std::string_view mark =
      "\x01"
      "CD001";
  std::copy(mark.begin(), mark.end(), iso.begin() + 32768);
  const std::span<const std::uint8_t> whole(iso);
  const struct {
    const char* what;
    FileOffset offset;
    std::span<const std::uint8_t> block;
    bool image;
  } cases[] = {
      {"a raw CD's first sector", 0, raw, true},
      {"the same bytes later in a file", 4096, raw, false},
      {"a plain ISO in one block", 0, whole, true},
      {"the block that holds its descriptor", 24576, whole.subspan(24576), true},
      {"the block before it", 0, whole.first(24576), false},
      {"a block after it", 32772, whole.subspan(32772), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ShowsDiskImage(c.offset, c.block), c.image);
  }
}

}  // namespace
}  // namespace slowtick

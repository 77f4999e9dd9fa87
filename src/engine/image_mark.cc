#include "engine/image_mark.h"

namespace slowtick {
namespace {

// Plain loops: the engine calls no C library, and DOS links this.
bool Holds(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view mark) {
  if (at > bytes.size() || mark.size() > bytes.size() - at) return false;
  for (std::size_t k = 0; k < mark.size(); ++k) {
    if (bytes[at + k] != static_cast<std::uint8_t>(mark[k])) return false;
  }
  return true;
}

unsigned Word(const std::uint8_t* bytes, unsigned at) {
  return bytes[at] | static_cast<unsigned>(bytes[at + 1] << 8);
}

bool PowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

struct ForeignMark {
  std::string_view format;
  std::string_view mark;
  std::size_t at;
};
// Each compresses its data or places its blocks out of order, so their
// bytes are no disk's.
constexpr ForeignMark ForeignMarks[] = {
    {"qcow2", "QFI\xfb", 0}, {"VDI", "\x7f\x10\xda\xbe", 0x40},
    {"VMDK", "KDMV", 0},     {"VMDK", "# Disk DescriptorFile", 0},
    {"CHD", "MComprHD", 0},
};

// A VHD's footer, which a dynamic VHD copies to its start.
constexpr std::string_view VhdCookie = "conectix";

// The sector's checks over its ImageMarkSize bytes at `sector`: plain
// indices, which 16-bit code reads in fewer bytes than a span's.
bool FatBootSector(const std::uint8_t* sector) {
  // A jump to the boot code opens every FAT boot sector.
  if (sector[0] != 0xEB && sector[0] != 0xE9) return false;
  const unsigned bytes_per_sector = Word(sector, 11);
  const unsigned per_cluster = sector[13];
  const unsigned fats = sector[16];
  const unsigned media = sector[21];
  const bool fat_sectors = Word(sector, 22) != 0 || Word(sector, 36) != 0 || Word(sector, 38) != 0;
  return PowerOfTwo(bytes_per_sector) && bytes_per_sector >= 512 && bytes_per_sector <= 4096 &&
         PowerOfTwo(per_cluster) && per_cluster <= 128 && Word(sector, 14) != 0 && fats != 0 &&
         fats <= 4 && fat_sectors && (media == 0xF0 || media >= 0xF8);
}

bool PartitionTable(const std::uint8_t* sector) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  bool used = false;
  for (unsigned entry = 446; entry < 510; entry += 16) {
    if (sector[entry] != 0x00 && sector[entry] != 0x80) return false;
    const bool sectors = Word(sector, entry + 12) != 0 || Word(sector, entry + 14) != 0;
    if (sector[entry + 4] != 0 && sectors) used = true;
  }
  return used;
}

}  // namespace

bool IsFatBootSector(std::span<const std::uint8_t> sector) {
  return sector.size() >= ImageMarkSize && FatBootSector(sector.data());
}

bool IsPartitionTable(std::span<const std::uint8_t> sector) {
  return sector.size() >= ImageMarkSize && PartitionTable(sector.data());
}

std::string_view ForeignImageFormat(std::span<const std::uint8_t> head) {
  for (const ForeignMark& mark : ForeignMarks) {
    if (Holds(head, mark.at, mark.mark)) return mark.format;
  }
  return {};
}

bool ShowsDiskImage(FileOffset offset, std::span<const std::uint8_t> block) {
  if (offset == 0 && block.size() >= ImageMarkSize &&
      (Holds(block, 0, CdSync) || Holds(block, 0, VhdCookie) || FatBootSector(block.data()) ||
       PartitionTable(block.data()))) {
    return true;
  }
  return offset <= IsoMarkAt && Holds(block, static_cast<std::size_t>(IsoMarkAt - offset), IsoMark);
}

bool MayBeDiskImage(std::span<const std::uint8_t> head) {
  return !ForeignImageFormat(head).empty() || Holds(head, 0, VhdCookie) || Holds(head, 0, CdSync) ||
         IsFatBootSector(head) || IsPartitionTable(head);
}

}  // namespace slowtick

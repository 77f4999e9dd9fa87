// Fuzzing of the ISO 9660 reader over a plain ISO, and with RAW_CD over the
// data sectors of a raw CD image, whose data sectors are each encoded anew
// too. The sanitizers catch a read or write out of bounds; the checks
// below, a volume that breaks the reader's limits or names a file in a
// way a report could not show, and an encoded sector that does not check
// as a drive checks it, that moved a byte outside its codes, or that a
// second encoding changes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "archive/buffer_file.h"
#include "image/cd_sector.h"
#include "image/iso9660.h"
#include "testing/raw_cd.h"

namespace {

using namespace slowtick;

[[noreturn]] void Broken(const char* what) {
  (void)std::fprintf(stderr, "image reader broken: %s\n", what);
  std::abort();
}

// Whether `path` is UTF-8 of names that are none empty, with no NUL.
bool Shown(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' ||
      path.find("//") != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i < path.size();) {
    const auto lead = static_cast<unsigned char>(path[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > path.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(path[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void CheckVolume(const IsoVolume& volume, IsoFound found) {
  if (found != IsoFound::Iso) {
    if (!volume.files.empty()) Broken("files of a volume that is not read");
    return;
  }
  if (volume.files.size() > IsoMaxEntries) Broken("more files than the limit");
  std::size_t extents = 0;
  std::size_t path_bytes = 0;
  for (const IsoFile& file : volume.files) {
    if (!Shown(file.path)) Broken("a path that cannot be shown");
    path_bytes += file.path.size();
    extents += file.extents.size();
    for (const IsoExtent& extent : file.extents) {
      const std::uint64_t blocks = (std::uint64_t{extent.size} + IsoBlockSize - 1) / IsoBlockSize;
      if (extent.size == 0 || extent.block + blocks > volume.blocks) {
        Broken("an extent outside the volume");
      }
    }
  }
  if (extents > IsoMaxExtents || path_bytes > IsoMaxPathBytes) Broken("past the limits");
}

// The checker is slow: only the first sectors of each kind take it.
constexpr int CheckedSectors = 2;

void CheckSectors(std::span<const std::uint8_t> image) {
  int checked = 0;
  for (std::size_t at = 0; at + CdSectorSize <= image.size(); at += CdSectorSize) {
    const ConstCdSector sector(image.data() + at, CdSectorSize);
    const CdSectorKind kind = SectorKind(sector);
    if (kind == CdSectorKind::Other) continue;
    std::vector<std::uint8_t> encoded(sector.begin(), sector.end());
    const CdSector view(encoded.data(), CdSectorSize);
    EncodeCdSector(view, kind);
    if (SectorKind(view) != kind || !CdEdcMatches(view, kind)) Broken("an EDC that does not match");
    // Only the EDC and the parity change; MODE1 keeps the zeros between.
    const std::size_t edc = kind == CdSectorKind::Mode1 ? 2064 : 2072;
    bool kept = std::equal(sector.begin(), sector.begin() + static_cast<std::ptrdiff_t>(edc),
                           encoded.begin());
    if (kind == CdSectorKind::Mode1) {
      kept =
          kept && std::equal(sector.begin() + 2068, sector.begin() + 2076, encoded.begin() + 2068);
    }
    if (!kept) Broken("a byte outside the codes changed");
    std::vector<std::uint8_t> again = encoded;
    EncodeCdSector(CdSector(again.data(), CdSectorSize), kind);
    if (again != encoded) Broken("a second encoding changed the sector");
    if (checked < CheckedSectors) {
      ++checked;
      const auto raw =
          kind == CdSectorKind::Mode1 ? testing::RawMode::Mode1 : testing::RawMode::Mode2Form1;
      if (!testing::SectorFaults(encoded, raw).empty()) Broken("a sector that does not check");
    }
    const std::uint64_t first = at / CdSectorSize * CdDataSize;
    for (const std::uint64_t data : {first, first + CdDataSize - 1}) {
      std::uint64_t back = 0;
      if (!CdDataOffset(CdImageOffset(data, kind), kind, back) || back != data) {
        Broken("a data offset that does not map back");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BufferFile file(std::vector<std::uint8_t>(data, data + size));
  IsoFileBlocks blocks(file, RAW_CD != 0);
  IsoVolume volume;
  IsoFound found = IsoFound::NotIso;
  if (ReadIsoVolume(blocks, volume, found)) Broken("a read of memory failed");
  CheckVolume(volume, found);
  if (RAW_CD != 0) CheckSectors(std::span(data, size));
  return 0;
}

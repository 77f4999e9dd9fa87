// Fuzzing of the disk image reader and of the search of the files it
// lists: every input is read as an image, and where it lists files, each is
// searched through its extents with every find repaired, in a raw CD image
// through its sectors. The sanitizers catch a read or write out of bounds;
// the checks below, a file that lies outside the image, two files that
// share a byte (the reader must call such an image damaged), a repair that
// writes outside the files' bytes (but for a raw CD sector's EDC and
// parity), or a raw CD sector written whose EDC does not match.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/buffer_file.h"
#include "engine/window_scan.h"
#include "image/cd_image_file.h"
#include "image/cd_sector.h"
#include "image/extent_file.h"
#include "image/image_layout.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  (void)std::fprintf(stderr, "image reader broken: %s\n", what);
  std::abort();
}

class RepairAll final : public slowtick::ScanListener {
 public:
  slowtick::FindVerdict FragmentFound(slowtick::FileOffset) override { return {true, {}}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace slowtick;
  BufferFile file(std::vector<std::uint8_t>(data, data + size));
  ImageContents contents;
  if (ReadImage(file, size, contents)) Broken("a read of memory failed");
  if (contents.found != ImageFound::Files) return 0;
  // Which bytes of the image a file holds.
  std::vector<bool> owned(size, false);
  for (const ImageFileEntry& entry : contents.files) {
    if (entry.path.empty()) Broken("a file without a name");
    for (const ImageExtent& extent : entry.extents) {
      if (extent.offset == ImageExtent::Zeros) continue;
      if (extent.offset > size || extent.length > size - extent.offset) {
        Broken("a file outside the image");
      }
      for (std::uint64_t k = extent.offset; k < extent.offset + extent.length; ++k) {
        if (owned[static_cast<std::size_t>(k)]) Broken("two files share a byte");
        owned[static_cast<std::size_t>(k)] = true;
      }
    }
  }
  CdImageFile image;
  image.Begin(file);
  if (contents.raw_cd) image.UseSectors();
  for (const ImageFileEntry& entry : contents.files) {
    ExtentFile inside(image, entry.extents);
    RepairAll listener;
    const ScanResult result = ScanTargetFile(inside, listener);
    if (result.failure != ScanFailure::None) Broken("the search of a file failed");
  }
  for (std::size_t k = 0; k < size; ++k) {
    if (owned[k] || file.bytes()[k] == data[k]) continue;
    if (!contents.raw_cd || size - k < CdSectorSize - k % CdSectorSize) {
      Broken("a repair wrote outside the files");
    }
    // Only the EDC and the parity after the data of a sector written.
    const ConstCdSector sector(file.bytes().data() + (k - k % CdSectorSize), CdSectorSize);
    const CdSectorKind kind = SectorKind(sector);
    if (kind == CdSectorKind::Other || k % CdSectorSize < CdDataStart(kind) + CdDataSize) {
      Broken("a repair wrote outside the files");
    }
    if (!CdEdcMatches(sector, kind)) Broken("a sector written without its EDC");
  }
  return 0;
}

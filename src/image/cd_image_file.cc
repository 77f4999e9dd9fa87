#include "image/cd_image_file.h"

#include <algorithm>

namespace slowtick {

FileError CdImageFile::Load(std::uint64_t offset, std::size_t length, CdSectorKind& kind) {
  kind = CdSectorKind::Other;
  const std::uint64_t within = offset % CdSectorSize;
  std::size_t count = 0;
  if (const FileError error = file_->ReadAt(offset - within, sector_, count)) return error;
  if (count != sector_.size()) return {};
  const CdSectorKind found = SectorKind(sector_);
  if (found == CdSectorKind::Other) return {};
  const std::size_t start = CdDataStart(found);
  if (within >= start && length <= CdDataSize && within - start <= CdDataSize - length) {
    kind = found;
  }
  return {};
}

FileError CdImageFile::HoldsData(std::uint64_t offset, std::size_t length, bool& data) {
  CdSectorKind kind = CdSectorKind::Other;
  const FileError error = Load(offset, length, kind);
  data = kind != CdSectorKind::Other;
  return error;
}

FileError CdImageFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!sectors_) return file_->WriteAt(offset, bytes);
  CdSectorKind kind = CdSectorKind::Other;
  if (const FileError error = Load(offset, bytes.size(), kind)) return error;
  if (kind == CdSectorKind::Other) return NotData;
  const std::uint64_t start = offset - offset % CdSectorSize;
  std::copy(bytes.begin(), bytes.end(),
            sector_.begin() + static_cast<std::ptrdiff_t>(offset - start));
  EncodeCdSector(sector_, kind);
  return file_->WriteAt(start, sector_);
}

}  // namespace slowtick

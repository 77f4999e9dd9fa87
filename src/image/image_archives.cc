#include "image/image_archives.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/zip_archives.h"
#include "archive/zip_search.h"
#include "engine/file_size.h"
#include "engine/fragment_signature.h"
#include "engine/image_mark.h"
#include "image/extent_file.h"

namespace slowtick {

ScanFile& ImageArchives::Begin(ScanFile& file) {
  file_ = &zip_.Begin(file);
  head_.clear();
  image_ = false;
  contents_ = {};
  placed_.clear();
  return *file_;
}

void ImageArchives::Take(FileOffset offset, std::span<const std::uint8_t> block) {
  zip_.Take(offset, block);
  if (offset != head_.size() || head_.size() >= ImageMarkSize) return;
  const std::size_t take = std::min(block.size(), ImageMarkSize - head_.size());
  head_.insert(head_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
}

ArchiveOpened ImageArchives::Open(FileError& error, ZipUnreadable& why) {
  error = {};
  why = ZipUnreadable::None;
  if (MayBeDiskImage(head_)) {
    FileOffset size = 0;
    error = FindFileSize(*file_, 0, size);
    if (!error) error = ReadImage(*file_, size, contents_);
    if (error) return ArchiveOpened::NotArchive;
    if (contents_.found != ImageFound::NotImage) {
      image_ = true;
      for (const ImageFileEntry& entry : contents_.files) {
        for (const ImageExtent& extent : entry.extents) {
          if (extent.offset != ImageExtent::Zeros) {
            placed_.push_back({extent.offset, extent.offset + extent.length});
          }
        }
      }
      std::sort(placed_.begin(), placed_.end(),
                [](const Placed& a, const Placed& b) { return a.begin < b.begin; });
      return ArchiveOpened::Members;
    }
  }
  return zip_.Open(error, why);
}

FindPlace ImageArchives::Tells(FileOffset offset, FileError& error) {
  if (!image_) return zip_.Tells(offset, error);
  error = {};
  if (contents_.found == ImageFound::AsBytes) return FindPlace::Plain;
  const FileOffset end = offset + FragmentLen;
  // The first extent that begins at or after the find's end is past it;
  // only the one before may hold it or touch it.
  auto next = std::lower_bound(placed_.begin(), placed_.end(), end,
                               [](const Placed& a, FileOffset at) { return a.begin < at; });
  if (next == placed_.begin()) return FindPlace::OutsideFiles;
  --next;
  return next->end > offset ? FindPlace::Member : FindPlace::OutsideFiles;
}

namespace {

constexpr std::array<std::uint8_t, 4> LocalHeader = {'P', 'K', 3, 4};

// Whether the file starts as a ZIP does, so that its directory is worth a
// look: a ZIP inside a self-extractor is told of as a file's archive.
FileError StartsAsZip(ScanFile& file, bool& zip) {
  std::array<std::uint8_t, LocalHeader.size()> head{};
  std::size_t count = 0;
  if (const FileError error = file.ReadAt(0, head, count)) return error;
  zip = count == head.size() && head == LocalHeader;
  return {};
}

}  // namespace

FileError ImageArchives::Search(MemberFinds& finds) {
  if (!image_) return zip_.Search(finds);
  if (contents_.found == ImageFound::AsBytes) {
    finds.ImageAsBytes(contents_.why, contents_.format);
    return {};
  }
  for (const ImageFileEntry& entry : contents_.files) {
    ExtentFile file(*file_, entry.extents);
    bool zip = false;
    if (const FileError error = StartsAsZip(file, zip)) return error;
    if (zip) {
      FileOffset size = 0;
      (void)file.KnownSize(size);
      ZipPlan plan;
      ZipFound found = ZipFound::NotZip;
      if (const FileError error = ReadZipDirectory(file, size, plan.directory, found)) return error;
      if (found == ZipFound::Zip) {
        ZipFindsVisitor visitor(finds, entry.path, entry.short_path);
        if (const FileError error = SearchZip(file, plan, visitor, scratch_)) return error;
        continue;
      }
    }
    ScanListener& listener = finds.SearchingFile(entry.path, entry.short_path, file, file);
    const ScanResult result = ScanTargetFile(file, listener);
    if (result.failure != ScanFailure::None) return result.error;
  }
  return {};
}

}  // namespace slowtick

/*
 * Decides whether a scanned file is a disk image, and if so searches the files inside it;
 * otherwise every question goes on to the ZIP code. Begin stacks the readers and clears the state,
 * Take collects identifying bytes while the blocks pass by, and Open uses them to decide whether
 * reading the image's structure is worth it. Open also sets image_ and the sorted placed_, on
 * which Tells and Search rely, so it has to come before them.
 */
#include "image/image_archives.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "archive/zip_archives.h"
#include "archive/zip_search.h"
#include "engine/file_size.h"
#include "engine/fragment_signature.h"
#include "engine/image_mark.h"
#include "image/extent_file.h"

namespace slowtick {

// The ZIP layer reads through the CD layer, which reads the file. The caller must scan the
// returned file, as the offsets given to Take and Tells are its own.
ScanFile& ImageArchives::Begin(ScanFile& file) {
  cd_.Begin(file);
  file_ = &zip_.Begin(cd_);
  held_ = 0;
  iso_mark_seen_ = 0;
  image_ = false;
  contents_ = {};
  placed_.clear();
  return *file_;
}

void ImageArchives::Take(FileOffset offset, std::span<const std::uint8_t> block) {
  zip_.Take(offset, block);
  // The blocks come in order, so each of the mark's bytes comes once.
  const FileOffset mark = IsoMarkAt + iso_mark_seen_;
  if (iso_mark_seen_ < iso_mark_.size() && offset <= mark && mark - offset < block.size()) {
    // The mark may be split between blocks: if one ends after its first two bytes, iso_mark_seen_
    // is 2 and the next block supplies the rest from IsoMarkAt + 2.
    const auto from = static_cast<std::size_t>(mark - offset);
    const std::size_t take = std::min(block.size() - from, iso_mark_.size() - iso_mark_seen_);
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(from), take,
                iso_mark_.begin() + static_cast<std::ptrdiff_t>(iso_mark_seen_));
    iso_mark_seen_ += take;
  }
  // The head grows only by a block that begins right where it ends, so its first held_ bytes are
  // the file's, without a gap.
  if (offset != held_ || held_ >= ImageMarkSize) return;
  const std::size_t take = std::min(block.size(), ImageMarkSize - held_);
  std::copy_n(block.begin(), take, head_.begin() + static_cast<std::ptrdiff_t>(held_));
  held_ += take;
}

ArchiveOpened ImageArchives::Open(FileError& error, ZipUnreadable& why) {
  error = {};
  why = ZipUnreadable::None;
  const bool iso = iso_mark_seen_ == iso_mark_.size() &&
                   std::equal(iso_mark_.begin(), iso_mark_.end(), IsoMark.begin());
  // These marks only justify a closer look. ReadImage has the last word, and where it finds no
  // image the file is still tried as a ZIP below.
  if (iso || MayBeDiskImage(std::span(head_).first(held_))) {
    FileOffset size = 0;
    error = FindFileSize(*file_, 0, size);
    if (!error) error = ReadImage(*file_, size, contents_);
    if (error) return ArchiveOpened::NotArchive;
    if (contents_.found != ImageFound::NotImage) {
      image_ = true;
      // Done only once ReadImage has reported a raw CD.
      if (contents_.raw_cd) cd_.UseSectors();
      for (const ImageFileEntry& entry : contents_.files) {
        for (const ImageExtent& extent : entry.extents) {
          // Unstored zeros have no place in the image, so no find can lie in them.
          if (extent.offset != ImageExtent::Zeros) {
            placed_.push_back({extent.offset, extent.offset + extent.length});
          }
        }
      }
      // Tells searches this list by halves, which needs it in order of begin.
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
  const FileOffset end = offset + FragmentLen;
  // The first extent that begins at or after the find's end is past it;
  // only the one before may hold it or touch it.
  auto next = std::lower_bound(placed_.begin(), placed_.end(), end,
                               [](const Placed& a, FileOffset at) { return a.begin < at; });
  // With an extent from 600 to 700, a find at 690 overlaps it, as 700 > 690; one at 700 does not
  // touch it. A partial overlap is enough for Member.
  if (next != placed_.begin() && std::prev(next)->end > offset) return FindPlace::Member;
  if (cd_.Sectors()) {
    bool data = false;
    // If the check fails, the answer is Member as well, with `error` set for the caller to look at
    // first.
    error = cd_.HoldsData(offset, FragmentLen, data);
    if (error || !data) return FindPlace::Member;
  }
  return contents_.found == ImageFound::AsBytes ? FindPlace::Plain : FindPlace::OutsideFiles;
}

namespace {

constexpr std::array<std::uint8_t, 4> LocalHeader = {'P', 'K', 3, 4};

// Whether the file starts as a ZIP does, so that its directory is worth a
// look: a ZIP inside a self-extractor is told of as a file's archive.
FileError StartsAsZip(ScanFile& file, bool& zip) {
  std::array<std::uint8_t, LocalHeader.size()> head{};
  std::size_t count = 0;
  // ExtentFile's ReadAt leaves the position of Read alone, so this look does not use up the file's
  // start. A file shorter than four bytes is no ZIP.
  if (const FileError error = file.ReadAt(0, head, count)) return error;
  zip = count == head.size() && head == LocalHeader;
  return {};
}

}  // namespace

FileError ImageArchives::Search(MemberFinds& finds) {
  if (!image_) return zip_.Search(finds);
  // Such an image has no files to go through; it is only reported, with the reason and the format.
  if (contents_.found == ImageFound::AsBytes) {
    finds.ImageAsBytes(contents_.why, contents_.format);
    return {};
  }
  for (const ImageFileEntry& entry : contents_.files) {
    // A new object for each entry, so its position starts at 0. The extents stay owned by
    // contents_, which must not change during the search.
    ExtentFile file(*file_, entry.extents);
    bool zip = false;
    if (const FileError error = StartsAsZip(file, zip)) return error;
    if (zip) {
      FileOffset size = 0;
      (void)file.KnownSize(size);
      ZipPlan plan;
      ZipFound found = ZipFound::NotZip;
      if (const FileError error = ReadZipDirectory(file, size, plan.directory, found)) return error;
      // A file that merely starts like a ZIP falls through to the plain scan; a real one is
      // searched by its members and not scanned again as a whole.
      if (found == ZipFound::Zip) {
        ZipFindsVisitor visitor(finds, entry.path, entry.short_path);
        if (const FileError error = SearchZip(file, plan, visitor, scratch_)) return error;
        continue;
      }
    }
    ScanListener& listener = finds.SearchingFile(entry.path, entry.short_path, file, file);
    const ScanResult result = ScanTargetFile(file, listener);
    // The first failure ends the search, and the entries after it are not looked at.
    if (result.failure != ScanFailure::None) return result.error;
  }
  return {};
}

}  // namespace slowtick

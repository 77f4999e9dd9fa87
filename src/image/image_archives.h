// The dialogue's archives port for disk images, in front of the ZIP one: a
// file whose first sector (or ISO 9660 volume descriptor) shows a disk
// image is read as one (image_layout.h) and each of its files searched as
// the file it holds, through its extents; any other file goes to the ZIP
// port as before. An image is never written anew: its files' repairs are
// written in place, at the image offsets they map to, in a raw CD image
// through its sectors (cd_image_file.h), and the finds in an archive
// inside one are only told, since an archive written anew would move the
// image's clusters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/scratch_files.h"
#include "engine/archives.h"
#include "engine/image_mark.h"
#include "image/cd_image_file.h"
#include "image/image_layout.h"

namespace slowtick {

class ImageArchives final : public Archives {
 public:
  /// `zip` takes every file that is no disk image; `scratch` holds the
  /// archives inside the images' files that do not fit in memory.
  ImageArchives(Archives& zip, ScratchFiles& scratch) : zip_(zip), scratch_(scratch) {}

  ScanFile& Begin(ScanFile& file) override;
  /// Keeps the file's first bytes and those where a plain ISO has its mark,
  /// which tell whether it may be an image.
  void Take(FileOffset offset, std::span<const std::uint8_t> block) override;
  ArchiveOpened Open(FileError& error, ZipUnreadable& why) override;
  /// In an image: the member search's where the find lies in a file's
  /// bytes (or touches them: such a find is no copy of the file's), the
  /// plain pass's outside any file otherwise. In a raw CD image, a find
  /// that does not lie in the data bytes of one data sector is no copy
  /// either, and is left to a search that tells nothing of it.
  FindPlace Tells(FileOffset offset, FileError& error) override;
  FileError Search(MemberFinds& finds) override;
  bool Changes() override { return !image_ && zip_.Changes(); }
  ReplaceReport Rewrite(std::string_view name) override { return zip_.Rewrite(name); }
  FileError WriteHeld() override { return zip_.WriteHeld(); }
  std::string_view Reason(FileError error) override { return zip_.Reason(error); }

 private:
  // An extent of a file, in the image's order.
  struct Placed {
    std::uint64_t begin;
    std::uint64_t end;
  };

  Archives& zip_;
  ScratchFiles& scratch_;
  // The file as the pass and the files' searches write it: through the
  // ZIP port's, and through a raw CD's sectors.
  CdImageFile cd_;
  ScanFile* file_ = nullptr;
  // The file's first bytes, as far as `held_`: no allocation for each file
  // of a sweep.
  std::array<std::uint8_t, ImageMarkSize> head_;
  std::size_t held_ = 0;
  std::array<std::uint8_t, IsoMark.size()> iso_mark_{};
  std::size_t iso_mark_seen_ = 0;
  bool image_ = false;
  ImageContents contents_;
  std::vector<Placed> placed_;
};

}  // namespace slowtick

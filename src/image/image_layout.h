// What a disk image holds, read from the public on-disk formats: the disk
// (raw, or a fixed or dynamic VHD), its partitions (an MBR with primary and
// extended ones, or a volume at the start, as floppies and "superfloppy"
// disks have it), each FAT12/16/32 volume's files with their names, or the
// files of a CD's ISO 9660 volume, in a plain ISO or in the data sectors of
// a raw CD image; and for each file where its bytes lie in the image. A reader of another file
// system gives the same list of files, so that the search of a file inside
// an image knows nothing of the file system it came from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_error.h"
#include "engine/report.h"
#include "engine/scan_file.h"

namespace slowtick {

/// A run of a file's bytes in the image file, or of zeros where the image
/// stores none (an unallocated block of a dynamic VHD).
struct ImageExtent {
  static constexpr std::uint64_t Zeros = ~std::uint64_t{0};
  std::uint64_t offset = 0;  // in the image file, or Zeros
  std::uint64_t length = 0;
};

/// A file inside an image: a name and where its bytes lie, in file order.
struct ImageFileEntry {
  /// The path from the volume's root, names joined by '/', as UTF-8: the
  /// long names where the file system keeps them.
  std::string path;
  /// The same path in 8.3 names; empty where the file system has none.
  std::string short_path;
  std::vector<ImageExtent> extents;
};

/// What a file turned out to be.
enum class ImageFound : std::uint8_t {
  NotImage,  // no disk image that slowtick reads or knows
  Files,     // the files are listed
  AsBytes,   // an image that is searched as plain bytes, as `why` says
};

struct ImageContents {
  ImageFound found = ImageFound::NotImage;
  ImageUnread why = ImageUnread::Foreign;
  /// The foreign format's name, for ImageUnread::Foreign.
  std::string_view format;
  std::vector<ImageFileEntry> files;
  /// The image is a raw CD's sectors of 2,352 bytes (cd_sector.h), listed
  /// or not: a write into it must encode its sector anew.
  bool raw_cd = false;
};

/// The most files listed of one image; past them it is searched as plain
/// bytes.
inline constexpr std::size_t MostImageFiles = std::size_t{1} << 18;

/// Reads what the image `file` of `size` bytes holds; asked of a file
/// whose first bytes show one (engine/image_mark.h's MayBeDiskImage, or
/// IsoMark at IsoMarkAt). Allocates for the files it lists, a bit for each
/// cluster of each volume and an extent for each sector of a raw CD's
/// files, which the bytes in the file bound; an error is a failed read.
[[nodiscard]] FileError ReadImage(ScanFile& file, std::uint64_t size, ImageContents& contents);

}  // namespace slowtick

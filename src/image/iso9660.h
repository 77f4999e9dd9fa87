// The files of an ISO 9660 volume as its directories record them: the
// primary volume descriptor's tree, or the Joliet supplementary
// descriptor's where there is one, for its UCS-2 names. Read from the
// volume's logical blocks through the caller's IsoBlocks, so that a plain
// ISO and the data sectors of a raw CD image (cd_sector.h) read the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/file_error.h"
#include "engine/scan_file.h"
#include "image/cd_sector.h"

namespace slowtick {

inline constexpr std::size_t IsoBlockSize = 2048;

/// The volume's logical blocks, block 0 first.
class IsoBlocks {
 public:
  /// Reads block `number` into `block`; `there` false where the volume has
  /// no such block (past its end, or a sector that holds no data).
  virtual FileError ReadBlock(std::uint32_t number, std::span<std::uint8_t, IsoBlockSize> block,
                              bool& there) = 0;

 protected:
  ~IsoBlocks() = default;
};

/// The blocks of a file: a plain ISO's, or where `raw`, the data sectors
/// of a raw CD image of 2,352-byte sectors, which the image's first sector
/// begins, one block a sector.
class IsoFileBlocks final : public IsoBlocks {
 public:
  IsoFileBlocks(ScanFile& file, bool raw) : file_(file), raw_(raw) {}

  FileError ReadBlock(std::uint32_t number, std::span<std::uint8_t, IsoBlockSize> block,
                      bool& there) override;

 private:
  ScanFile& file_;
  bool raw_;
  std::array<std::uint8_t, CdSectorSize> sector_{};
};

/// One run of a file's bytes: `size` bytes from the start of block `block`.
struct IsoExtent {
  std::uint32_t block = 0;
  std::uint32_t size = 0;

  friend bool operator==(const IsoExtent&, const IsoExtent&) = default;
};

/// One file of the volume.
struct IsoFile {
  /// Its folders' names and its own, joined by '/', in UTF-8, with no
  /// version suffix (";1") and no dot that ends a name without an
  /// extension. A primary descriptor's byte outside ASCII and a Joliet
  /// name's unpaired surrogate or '/' read as U+FFFD.
  std::string path;
  /// Its bytes in file order: several for a file of several extents, or
  /// an interleaved one; none for an empty file.
  std::vector<IsoExtent> extents;
};

enum class IsoFound : std::uint8_t {
  /// Block 16 starts no volume descriptor.
  NotIso,
  Iso,
  /// A volume descriptor set whose tree cannot be read whole: no primary
  /// descriptor, a block size not of 2,048 bytes, a record that leaves its
  /// block or has no name, a folder or file beyond the volume's blocks (as
  /// its primary descriptor counts them) or not there to read, a folder
  /// listed twice or inside itself, or more than the limits below.
  Damaged,
};

// The limits of what a volume may hold, so that memory and reads are
// bounded whatever its records claim, far above what a CD or DVD of old
// programs holds: the folders and files together, their extents, the bytes
// of all their paths, the names in a path and the blocks of all folders.
inline constexpr std::size_t IsoMaxEntries = std::size_t{1} << 18;
inline constexpr std::size_t IsoMaxExtents = std::size_t{1} << 19;
inline constexpr std::size_t IsoMaxPathBytes = std::size_t{1} << 24;
inline constexpr std::size_t IsoMaxDepth = 64;
inline constexpr std::uint32_t IsoMaxDirectoryBlocks = 1u << 15;

struct IsoVolume {
  /// In the order of the walk: a folder's files, then its folders' files.
  std::vector<IsoFile> files;
  /// The names are the Joliet descriptor's.
  bool joliet = false;
  /// The volume's size in blocks, as its primary descriptor gives it.
  std::uint32_t blocks = 0;
};

/// Reads the volume's files from `blocks`; `found` says what the blocks
/// are, and `volume` holds the files only where they are an Iso. An error
/// is a failed read.
[[nodiscard]] FileError ReadIsoVolume(IsoBlocks& blocks, IsoVolume& volume, IsoFound& found);

}  // namespace slowtick

// A ZIP archive's layout as its end records and central directory tell it:
// the one reading of them, for the archive check of every build and for the
// member search of the hosted ones, so that the two never disagree on what
// is an archive and where its members lie. Free of the platform and of any
// allocation, so that DOS builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/little_endian.h"
#include "engine/scan_file.h"

namespace slowtick {

/// ZIP's records, as APPNOTE lays them out.
inline constexpr std::uint32_t LocalHeaderSig = 0x04034B50;
inline constexpr std::uint32_t DirectoryEntrySig = 0x02014B50;
inline constexpr std::uint32_t DescriptorSig = 0x08074B50;
inline constexpr std::uint32_t EndSig = 0x06054B50;
inline constexpr std::uint32_t Zip64EndSig = 0x06064B50;
inline constexpr std::uint32_t Zip64LocatorSig = 0x07064B50;
inline constexpr std::size_t LocalHeaderSize = 30;
inline constexpr std::size_t DirectoryEntrySize = 46;
inline constexpr std::size_t EndSize = 22;
inline constexpr std::size_t Zip64EndSize = 56;
inline constexpr std::size_t Zip64LocatorSize = 20;
inline constexpr std::uint16_t Zip64ExtraId = 0x0001;
inline constexpr std::uint16_t FlagDescriptor = 1u << 3;

/// The bytes at a file's end where its end record may begin: the record
/// and the longest comment it may have.
inline constexpr FileOffset EndSearch = EndSize + 0xFFFF;

/// What may follow an archive's end record and comment: a file copied in
/// whole blocks is padded to the block's end with 1Ah (CP/M's and DOS's end
/// of text) or 00h bytes, and nothing else may be there.
inline constexpr FileOffset MostPadding = 1023;

/// The bytes at a file's end where the end record of an archive that ends
/// it may begin.
inline constexpr FileOffset EndReach = EndSearch + MostPadding;

/// The bytes of a file of a known size at file offsets, read a chunk at a
/// time into the caller's buffer: never read past the file's end, whatever
/// offset a record claims.
class ArchiveReader {
 public:
  ArchiveReader(ScanFile& file, FileOffset size, std::span<std::uint8_t> chunk)
      : file_(file), size_(size), chunk_(chunk) {}

  /// The `count` bytes (at most the chunk's size) at `offset`, or nullptr
  /// where the file ends first or a read failed. With `backward` a miss
  /// reads the chunk that ends with them, for a search towards the file's
  /// start. Valid until the next call.
  const std::uint8_t* At(FileOffset offset, std::size_t count, bool backward = false);

  /// How many bytes before those at `offset`, which At gave last, the
  /// chunk holds: their pointer may be walked back that far.
  [[nodiscard]] std::size_t Behind(FileOffset offset) const {
    return static_cast<std::size_t>(offset - start_);
  }
  [[nodiscard]] std::size_t ChunkSize() const { return chunk_.size(); }
  [[nodiscard]] FileOffset Size() const { return size_; }

  /// The first read that failed.
  FileError error;

 private:
  [[nodiscard]] bool Holds(FileOffset offset, std::size_t count) const {
    return offset >= start_ && offset - start_ <= length_ && count <= length_ - (offset - start_);
  }

  ScanFile& file_;
  FileOffset size_;
  std::span<std::uint8_t> chunk_;
  FileOffset start_ = 0;
  std::size_t length_ = 0;
};

/// What a look at a file's end found.
enum class ZipFound : std::uint8_t {
  NotZip,  // no end record ends the file
  Zip,
  /// An end record whose directory cannot be read as it says: the archive
  /// cannot be opened, so its members cannot be told apart.
  Unreadable,
};

/// Why an archive's directory cannot be read.
enum class ZipUnreadable : std::uint8_t {
  None,
  Split,      // the archive is one part of several, on other disks
  Misplaced,  // the directory is not where the end record puts it
  BadEntry,   // an entry of it is damaged or cut short
  NoMember,   // its first member's header is not where it says
};

/// One entry of the central directory.
struct ZipEntryHead {
  FileOffset record = 0;  // its file offset
  FileOffset next = 0;    // where the next entry begins
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  /// The compressed and the uncompressed size.
  FileOffset packed = 0;
  FileOffset size = 0;
  /// Its local header's file offset, the stub's size added.
  FileOffset local = 0;
  FileOffset name_at = 0;
  std::uint16_t name_size = 0;
};

/// An archive's place in its file.
struct ZipLayout {
  FileOffset end = 0;          // the end record's file offset
  FileOffset archive_end = 0;  // the end of its comment, where padding may follow
  /// The ZIP64 end record and its locator, where the archive has them.
  bool zip64 = false;
  FileOffset zip64_end = 0;
  FileOffset zip64_locator = 0;
  FileOffset directory = 0;      // the central directory's file offset
  FileOffset directory_end = 0;  // where it ends
  FileOffset entries = 0;        // how many entries it holds
  /// What the file adds to every offset the archive records: the size of a
  /// stub that was put before an archive made on its own.
  FileOffset shift = 0;
  /// The first local header: the bytes before it are a stub or other
  /// prefix. The directory's offset for an archive of no member.
  FileOffset start = 0;
  ZipUnreadable unreadable = ZipUnreadable::None;
};

/// Told of each entry of a directory as it is read, in the directory's
/// order; may read through the same reader.
class ZipEntryVisitor {
 public:
  /// False stops the reading, and the directory counts as unreadable.
  virtual bool Entry(const ZipEntryHead& entry) = 0;

 protected:
  ~ZipEntryVisitor() = default;
};

/// Reads the entry at `at`, which must end by `end`, its local header's
/// offset moved by `shift`; false where there is none or it is damaged
/// (or a read failed: `r.error`).
[[nodiscard]] bool ReadZipEntry(ArchiveReader& r, FileOffset at, FileOffset end, FileOffset shift,
                                ZipEntryHead& entry);

/// Looks for the archive whose end record ends the file read by `r`, or is
/// followed only by padding, and reads its directory through, telling each
/// entry to `visitor` if there is one. `found` says what the file is; the
/// error is a failed read.
[[nodiscard]] FileError ReadZipLayout(ArchiveReader& r, ZipLayout& layout, ZipFound& found,
                                      ZipEntryVisitor* visitor = nullptr);

}  // namespace slowtick

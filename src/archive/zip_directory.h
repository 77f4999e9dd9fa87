// A ZIP archive's directory as its end record and central directory tell
// it: where each member's header and data are, what they hold and how they
// are compressed. Read from any file through ReadAt; ZIP64 and archives
// behind a self-extractor's stub included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_error.h"
#include "engine/scan_file.h"
#include "engine/zip_layout.h"

namespace slowtick {

/// The compression methods that slowtick searches and repairs.
inline constexpr std::uint16_t Stored = 0;
inline constexpr std::uint16_t Deflated = 8;

/// General purpose flags of a member.
inline constexpr std::uint16_t FlagEncrypted = 1u << 0;
inline constexpr std::uint16_t FlagStrongEncryption = 1u << 6;

/// One member as the central directory records it.
struct ZipEntry {
  /// The name's bytes as stored: UTF-8 or an old code page, never changed.
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  /// The compressed and the uncompressed size.
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  /// The file offset of the member's local header.
  std::uint64_t local = 0;
  /// The file offset of this entry's record in the central directory, and
  /// its size with name, extra field and comment.
  std::uint64_t record = 0;
  std::uint32_t record_size = 0;

  [[nodiscard]] bool IsFolder() const { return !name.empty() && name.back() == '/'; }
};

/// A ZIP archive's layout.
struct ZipDirectory {
  std::vector<ZipEntry> entries;  // in the central directory's order
  /// What the file adds to every offset the archive records: the size of a
  /// stub that was put before an archive made on its own.
  std::uint64_t shift = 0;
  /// The first local header: the bytes before it are a stub or other
  /// prefix, kept as they are.
  std::uint64_t start = 0;
  std::uint64_t directory = 0;       // the central directory's file offset
  std::uint64_t directory_size = 0;  // its size
  /// The ZIP64 end record and its locator, where the archive has them.
  bool zip64 = false;
  std::uint64_t zip64_end = 0;
  std::uint64_t zip64_locator = 0;
  std::uint64_t end = 0;   // the end record's file offset
  std::uint64_t size = 0;  // the file's size
  /// Why the directory cannot be read, where it cannot.
  ZipUnreadable unreadable = ZipUnreadable::None;
};

/// Reads the directory of the `size` bytes of `file`, if they are a ZIP, as
/// ReadZipLayout finds it. `found` says what they are; an error is a failed
/// read. Allocates only for the entries it reads, each of which takes its
/// bytes of the file.
[[nodiscard]] FileError ReadZipDirectory(ScanFile& file, std::uint64_t size,
                                         ZipDirectory& directory, ZipFound& found);

/// Where a member's data lies, from its local header.
struct MemberPlace {
  std::uint64_t data = 0;  // the file offset of its compressed data
  /// Its local header's fields for the sizes are ZIP64's extra field.
  bool zip64 = false;
  /// The local header agrees with the directory and the data lies before
  /// the next member's header: false for a directory that lies.
  bool agrees = false;
};

/// Reads the local header of `entry`, which must end before `limit` with
/// the member's data.
[[nodiscard]] FileError PlaceMember(ScanFile& file, const ZipEntry& entry, std::uint64_t limit,
                                    MemberPlace& place);

/// Where each member's bytes end: the next local header in file order, or
/// the central directory after the last. Indexed as `directory.entries`.
std::vector<std::uint64_t> MemberLimits(const ZipDirectory& directory);

/// Little-endian fields of ZIP's records, written.
void Put16(std::uint8_t* p, std::uint16_t value);
void Put32(std::uint8_t* p, std::uint32_t value);
void Put64(std::uint8_t* p, std::uint64_t value);

/// Whether a file may be a ZIP, judged from the blocks of one pass over it
/// in file order, so that a file whose end cannot hold an end record is
/// spared ReadZipDirectory's read of it: only a file of a known size can
/// be ruled out, by its last EndReach bytes, or by a size too short for
/// the record.
class ZipEndWatch {
 public:
  /// Starts over on a file of `size` bytes, or of a size not known
  /// (`known` false).
  void Begin(bool known, std::uint64_t size);
  /// The pass's next block, which starts at file offset `offset`.
  void Take(std::uint64_t offset, std::span<const std::uint8_t> block);
  /// False where the file cannot be a ZIP: its size is known, and it is
  /// too short for an end record, or the blocks taken held all of its last
  /// EndReach bytes and no end record's signature begins there where an
  /// end record fits.
  [[nodiscard]] bool MayBeZip() const;

 private:
  bool known_ = false;
  bool seen_ = false;  // a signature where an end record may begin
  std::uint64_t size_ = 0;
  // Where the last EndReach bytes begin, and where the blocks taken end.
  std::uint64_t first_ = 0;
  std::uint64_t taken_ = 0;
  // The last bytes taken at or after first_, up to three, which may begin
  // a signature that the next block ends.
  std::uint8_t carry_[3] = {};
  std::size_t carried_ = 0;
};

/// Reads exactly `buffer.size()` bytes at `offset`; false where the file
/// ends first (with no error).
[[nodiscard]] FileError ReadExactly(ScanFile& file, std::uint64_t offset,
                                    std::span<std::uint8_t> buffer, bool& whole);

}  // namespace slowtick

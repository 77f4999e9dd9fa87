// Whether a find lies inside an archive whose members carry a checksum: a
// repair there would break the archive, so such a find is only reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/scan_file.h"
#include "engine/zip_layout.h"

namespace slowtick {

/// Where a find stands with respect to the archive around it.
struct ArchivePlace {
  /// The find touches an archive's bytes, so writing it would break the
  /// archive: a member, its headers, the archive's directory, or anything
  /// after the start of an archive whose members cannot be told apart.
  bool inside = false;
  /// The ZIP member whose header or data the find touches, where the
  /// archive's directory tells; empty otherwise. Valid until the next Place.
  std::string_view member;
  /// A read that failed while looking.
  FileError error;
};

/// The archive, if any, around the finds of one file. Recognised: ZIP by the
/// end-of-central-directory record that ends the file or its last block's
/// padding, as ReadZipLayout reads it (ZIP64 too, and self-extracting
/// programs, whose archive follows a stub), or by a local header at the
/// start where that record is missing; ARJ (its header's
/// CRC-32 confirmed), LHA, RAR, CAB and 7z by their signatures at offset 0
/// or, in an MZ program, at the end of its load image, where self-extractors
/// put the archive. Nothing is read before the first find: Place looks then,
/// through one small static buffer (one for each thread in a hosted build),
/// and remembers what it found for the file's later finds. Not reentrant.
class ArchiveCheck {
 public:
  explicit ArchiveCheck(ScanFile& file) : file_(file) {}

  /// Where the find of FragmentLen bytes at file offset `offset` stands.
  [[nodiscard]] ArchivePlace Place(FileOffset offset);

 private:
  // The first look, at the first find that reaches past `known_end`.
  [[nodiscard]] FileError Look(FileOffset known_end);
  [[nodiscard]] FileError LookForSignature(ArchiveReader& r, bool zip_known);
  [[nodiscard]] FileError NameMember(FileOffset offset, std::string_view& member);

  // The flags together and the offsets that start at 0 in a row, which the
  // DOS program clears in fewer instructions.
  ScanFile& file_;
  // Every find that reaches past this offset is inside an archive; the end of
  // the offsets where there is none.
  FileOffset from_ = ~FileOffset{0};
  bool looked_ = false;
  // A ZIP whose directory tells where each member is (below: its first local
  // header, the end of its end record, its directory's place and entry
  // count, and the size of the stub before it).
  bool zip_ = false;
  FileOffset size_ = 0;
  FileOffset zip_start_ = 0;
  FileOffset zip_end_ = 0;
  FileOffset directory_ = 0;
  FileOffset directory_end_ = 0;
  FileOffset entries_ = 0;
  FileOffset shift_ = 0;
};

}  // namespace slowtick

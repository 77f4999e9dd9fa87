// What the dialogue needs of a front end that searches the members of
// archives and repairs them by writing the archive anew: a port that
// src/archive implements, declared here so that the engine needs nothing
// above it. DOS offers none and refuses finds inside archives instead.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/replace_report.h"
#include "engine/report.h"
#include "engine/scan_file.h"
#include "engine/window_scan.h"
#include "engine/zip_layout.h"

namespace slowtick {

/// The offsets of a file inside a disk image in the image's own.
class OffsetMap {
 public:
  /// The image offset of the file's byte at `offset`.
  [[nodiscard]] virtual FileOffset Outer(FileOffset offset) = 0;

 protected:
  ~OffsetMap() = default;
};

/// Who tells a find of the plain pass, as Archives::Tells says.
enum class FindPlace : std::uint8_t {
  Plain,         // the plain pass, as in any file
  Member,        // the member search, which reads it where it lies
  OutsideFiles,  // the plain pass, as a find in a disk image outside any of its files
};

/// The dialogue's side of a search of members: it decides each find and
/// tells of it.
class MemberFinds {
 public:
  /// The member `path` (the names of the archives it lies in and its own,
  /// joined by '/', valid until the member's search ends) is searched
  /// through `member` with the listener this returns, which stays valid
  /// until the next call. Its finds are repaired only where `written`.
  virtual ScanListener& Searching(std::string_view path, ScanFile& member, bool written) = 0;
  /// The members of the archive `path` (empty for the file itself) share
  /// their bytes: each is searched once, and none is written anew, since a
  /// repair of one would break the others.
  virtual void SharedBytes(std::string_view path) = 0;
  /// The member `path`, compressed by `method`, is left as `why` says.
  /// `searched` when its search had begun: its finds, told already, are
  /// not repaired.
  virtual void Left(std::string_view path, MemberLeft why, std::uint16_t method, bool searched) = 0;
  /// The file `path` of a disk image (`short_path` in its 8.3 form) is
  /// searched through `file`, whose bytes `map` places in the image, with
  /// the listener this returns: its finds are repaired in place, but where
  /// the file is an archive of its own.
  virtual ScanListener& SearchingFile(std::string_view path, std::string_view short_path,
                                      ScanFile& file, OffsetMap& map) = 0;
  /// The member `member` of the archive that is the file `path` of a disk
  /// image (`short_path` in 8.3 names) is searched through `file`: its
  /// finds are told and never written, since an archive written anew would
  /// move the image's clusters.
  virtual ScanListener& SearchingInFile(std::string_view path, std::string_view short_path,
                                        std::string_view member, ScanFile& file) = 0;
  /// The disk image is searched as plain bytes, as `why` says (`format`
  /// names a foreign one).
  virtual void ImageAsBytes(ImageUnread why, std::string_view format) = 0;

 protected:
  ~MemberFinds() = default;
};

/// What Archives::Open found the file to be.
enum class ArchiveOpened : std::uint8_t {
  NotArchive,  // no archive whose members are searched here
  Members,     // an archive, or a disk image, whose members Search searches
  Unreadable,  // an archive whose directory cannot be read
};

class Archives {
 public:
  /// Starts on the open `file`, before its plain pass, whose blocks Take
  /// sees: most files show in them that they cannot be an archive, and
  /// Open need not read them again. The pass reads and writes the file
  /// that this returns: `file`, but once Open finds members, the pass's
  /// repairs of the bytes before the archive are held, so that a rewrite
  /// puts them into the new file with the members' and a kill leaves the
  /// original or the whole repair; WriteHeld writes them in place where
  /// the archive is not written anew.
  [[nodiscard]] virtual ScanFile& Begin(ScanFile& file) = 0;

  /// Each block of the plain pass, as ScanListener::BlockRead has it.
  virtual void Take(FileOffset offset, std::span<const std::uint8_t> block) = 0;

  /// Whether the file that Begin was given is an archive whose members
  /// are searched here; asked at the pass's first find, or after a pass
  /// without one. Reads nothing where the blocks taken rule an archive
  /// out, and looks at the end of the file otherwise. `why` says why an
  /// archive's directory cannot be read; `error` is a failed read.
  virtual ArchiveOpened Open(FileError& error, ZipUnreadable& why) = 0;

  /// Who tells the find of FragmentLen bytes at file offset `offset`: the
  /// member search where they lie in the data of a member that Search
  /// reads, and the plain pass leaves only those to it. Asked after Open
  /// found members; `error` is a failed read.
  virtual FindPlace Tells(FileOffset offset, FileError& error) = 0;

  /// Searches every member of the archive that Open found, through `finds`,
  /// and tells there of a disk image searched as plain bytes; an error is
  /// a failed read of the file.
  virtual FileError Search(MemberFinds& finds) = 0;

  /// Whether the search's repairs change a member.
  virtual bool Changes() = 0;

  /// Writes the archive anew with the search's repairs and the plain
  /// pass's held ones in place of the file `name`, which the run still
  /// holds; a failure leaves the file as it was, held repairs too.
  virtual ReplaceReport Rewrite(std::string_view name) = 0;

  /// Writes the plain pass's held repairs in place, as a file that is no
  /// archive has them, where the archive is not written anew; a write
  /// that fails puts back the bytes it replaced. An error is the file's.
  [[nodiscard]] virtual FileError WriteHeld() = 0;

  /// `error`, which Open, Search or Rewrite gave, in plain English words,
  /// valid until the next call.
  virtual std::string_view Reason(FileError error) = 0;

 protected:
  ~Archives() = default;
};

}  // namespace slowtick

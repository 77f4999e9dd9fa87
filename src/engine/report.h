// What a run tells its user, as a stream of events: the dialogue decides
// what happened and in which order, and a printer of each front end turns
// the events into its words (text_report.h for the console, a JSON Lines
// printer for scripts, the page's own). Free of the platform, so that DOS
// builds it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/delay_mend.h"
#include "engine/file_offset.h"
#include "engine/command_line.h"
#include "engine/switch_table.h"
#include "engine/unpack_damage.h"
#include "engine/zip_layout.h"

namespace slowtick {

/// What a run does with the copies it finds.
struct SweepModes {
  bool dry_run = false;  // open to check, write nothing, say what would change
  bool undo = false;     // put the original bytes back into repaired copies
#ifndef SLOWTICK_DOS_ONLY
  bool mend_delays = false;  // mend Delay and its loop routine too (delay_mend.h)
#endif
};

/// What one file came to. A file counts once, in the first of these that
/// applies; a file that failed after it changed counts as changed too.
enum class SweepOutcome : std::uint8_t {
  Failed,           // an error, or a find or member left unrepaired
  Changed,          // repaired, or undone (or would be, in a dry run)
  AlreadyRepaired,  // repaired before
  Packed,           // looks packed, so its code cannot be seen
  NothingFound,
};

/// What a sweep counts.
struct SweepCounts {
  FileCount files = 0;
  FileCount changed = 0;
  FileCount changes = 0;
  FileCount already_repaired = 0;
  FileCount packed = 0;
  FileCount failed = 0;
  /// Of the failed, those of a dry run that only found something a repair
  /// would leave as it is: a check ends well with them.
  FileCount left = 0;
#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
  /// Of the changes, those of copies in a disk image outside any of its
  /// files: in slack, free clusters, directories or system areas.
  FileCount outside = 0;
#endif
  /// Ended before its last file, by Ctrl-C.
  bool stopped = false;
};

/// The step of a run that failed.
enum class FailedStep : std::uint8_t {
  Opening,
  Reading,
  Writing,
  Closing,
  Unpacking,
  Replacing,
  MakingBackup,       // `detail` is the backup's name
  CreatingTemporary,  // `detail` is the folder
  WritingTemporary,   // `detail` is the folder
  ReadingFolder,      // `name` is the folder
};

/// Why a step failed, where the reason is the dialogue's own and not the
/// system's.
enum class FailedWhy : std::uint8_t {
  System,           // `reason` is the system's words
  NotRegular,       // a device or other file that cannot be replaced
  MoreThanOneName,  // hard links
  OutOfMemory,
  NameChanged,  // the name no longer leads to the file that was read
  Damaged,      // `packer` and `damage` say what is wrong with the packed data
  /// An archive written anew: a device or other file that cannot be
  /// replaced, a file with hard links, a new archive that read back wrong.
  ArchiveNotRegular,
  ArchiveMoreThanOneName,
  ArchiveWrong,
};

/// Why a disk image is searched as plain bytes, not file by file.
enum class ImageUnread : std::uint8_t {
  Foreign,       // the mark of an image format that slowtick does not read, `detail`
  CrossLinked,   // two files, or a file and itself, claim one cluster
  ChainOutside,  // a file's cluster chain leaves the volume or ends early
  TooManyFiles,  // more files than slowtick lists of one image
  IsoUnread,     // a CD image whose ISO 9660 directories cannot be read whole
};

/// Why a member of an archive is left unsearched or unrepaired.
enum class MemberLeft : std::uint8_t {
  Method,  // compressed by a method that slowtick does not inflate
  Encrypted,
  BadHeader,    // its local header disagrees with the archive's directory
  Truncated,    // its compressed data ends early
  BadData,      // its compressed data is damaged
  BadSize,      // it inflates to another size than the directory says
  BadCrc,       // its bytes do not have the CRC-32 that the directory says
  OutOfMemory,  // inflating it got no memory
  TooDeep,      // an archive nested deeper than slowtick opens
  TooLarge,     // an archive past the bytes that slowtick inflates of a file's archives
};

enum class EventKind : std::uint8_t {
  Banner,   // a run begins
  /// Parameters that make no run, as `refusal` says, naming `name` and
  /// `detail`; `platform` is whose forms to name.
  Usage,
  Help,     // `platform` is whose switches to list
  Version,  // --version alone
  /// A file's search begins: `name`, searched as `modes` say. Every file's
  /// events end with FileEnd.
  FileBegin,
  /// The file is open and its pass begins ("Searching NAME").
  Searching,
  /// A copy of the fragment at `offset`, as `change` says.
  Fragment,
  /// A repaired copy at `offset`, as `change` says.
  Repaired,
  /// No unrepaired copy in the whole file, though repaired ones may be
  /// there, and none that an undo puts back.
  NothingFound,
  /// The program looks packed with `packer`; `can_unpack` when this front
  /// end can unpack it.
  Packed,
  /// --unpack unpacked `name` (the file `detail` where the name is a link)
  /// packed with `packer` from `sizes[0]` bytes into `sizes[1]`.
  Unpacked,
  /// The packed original is kept as `detail`.
  BackupKept,
  /// An unpacked program without a repair: `name` stays packed.
  NothingWritten,
  /// `step` failed for `name`, as `why` and `reason` say.
  Failed,
  /// The file to repair was a folder's name, which only a sweep takes;
  /// `platform` is whose form of the switch to name.
  FolderNamed,
  /// A link to the folder `name`, which a sweep does not follow.
  LinkNotFollowed,
  /// The archive `name`'s `member`, compressed by `method`, is
  /// left as `left` says.
  MemberLeft,
  /// The file `name` ends as a ZIP does, but its directory cannot be read,
  /// as `unreadable` says: its members are not searched.
  DirectoryUnreadable,
  /// The members of the archive `name` (or of its `member`, an archive
  /// inside) share their bytes: each is searched once and none is written.
  MembersShareBytes,
  /// The file's events end; `outcome`, `changes` and `bytes` say what it
  /// came to, `completed` whether its run reached its end, `modes` how it
  /// was searched.
  FileEnd,
  /// A run ends, of one file or a sweep: `counts` and `modes`.
  Summary,
  /// The disk image `name` is searched as plain bytes, as `image` says.
  ImageAsBytes,
  /// The file `detail` of the disk image `name`, `member` in its 8.3 form,
  /// is searched next.
  ImageFile,
  /// The file `detail` of the disk image `name` looks packed with `packer`.
  ImageFilePacked,
};

/// What became of a copy found. A copy in a member of an archive that is
/// written anew names the member in `member`; a copy in a file of a disk
/// image names the file in `detail` (and the member of an archive in it in
/// `member`) and its offset in the image in `image_offset`, and one outside
/// any of the image's files is `outside`.
enum class CopyChange : std::uint8_t {
  Changed,      // repaired, or undone
  WouldChange,  // a dry run
  LeftAsItIs,   // the other mode's form: a find in an undo, a repaired copy in a repair
  InArchive,    // left: it lies in the archive `name` (in its `member`, when known)
  InDiskImage,  // left: `name` is a disk image, which this front end does not write
};

/// What became of a copy's delays, where a run looked at them: with
/// --fix-delay, or at a copy whose fragment is mended.
enum class DelayChange : std::uint8_t {
  None,          // not looked at: the seed's lines
  Mended,        // `change` Changed or WouldChange: mended now; LeftAsItIs: mended before
  PartlyMended,  // some places mended, not all, and the run does not mend: left as it is
  NotMended,     // Delay and its loop routine are not found, as `delays_left` says
};

/// The strings an event can carry, as bits of EventTexts.
enum EventText : std::uint8_t {
  TextName = 1u << 0,
  TextMember = 1u << 1,
  TextDetail = 1u << 2,
  TextPacker = 1u << 3,
  TextReason = 1u << 4,
};

/// Which strings an event of `kind` carries; the others are empty. The
/// dialogue sets a string for the one event that carries it and empties it
/// after, and a recorder keeps only these, so that no printer sees a string
/// that an earlier event left behind, whose memory may be gone.
constexpr unsigned EventTexts(EventKind kind) {
  switch (kind) {
    case EventKind::Banner:
    case EventKind::Help:
    case EventKind::FolderNamed:
    case EventKind::Version:
    case EventKind::Summary:
      return 0;
    case EventKind::FileBegin:
    case EventKind::Searching:
    case EventKind::NothingFound:
    case EventKind::NothingWritten:
    case EventKind::LinkNotFollowed:
    case EventKind::DirectoryUnreadable:
    case EventKind::FileEnd:
      return TextName;
    case EventKind::ImageAsBytes:
      return TextName | TextDetail;
    case EventKind::Fragment:
    case EventKind::Repaired:
    case EventKind::ImageFile:
      return TextName | TextMember | TextDetail;
    case EventKind::ImageFilePacked:
      return TextName | TextDetail | TextPacker;
    case EventKind::MemberLeft:
    case EventKind::MembersShareBytes:
      return TextName | TextMember;
    case EventKind::Packed:
      return TextName | TextPacker;
    case EventKind::Unpacked:
      return TextName | TextDetail | TextPacker;
    case EventKind::BackupKept:
    case EventKind::Usage:
      return TextName | TextDetail;
    case EventKind::Failed:
      return TextName | TextDetail | TextPacker | TextReason;
  }
  return 0;
}

/// One event. Only the fields that its kind names mean anything: the
/// others may hold what an earlier event left there, but for the strings,
/// which EventTexts rules.
struct Event {
  EventKind kind = EventKind::Banner;
  CopyChange change = CopyChange::Changed;
  FailedStep step = FailedStep::Reading;
  FailedWhy why = FailedWhy::System;
  UnpackDamage damage = UnpackDamage::None;
  MemberLeft left = MemberLeft::Method;
  ZipUnreadable unreadable = ZipUnreadable::None;
  SweepOutcome outcome = SweepOutcome::NothingFound;
  Platform platform = Platform::Posix;
  Refusal refusal = Refusal::None;
  SweepModes modes{};
#ifndef SLOWTICK_DOS_ONLY
  DelayChange delays = DelayChange::None;
  DelaysLeft delays_left = DelaysLeft::None;
#endif
  bool can_unpack = false;
  bool completed = false;
  /// A member's compression method, as its archive numbers it.
  std::uint16_t method = 0;
  FileOffset offset = 0;
  FileCount changes = 0;
  FileOffset bytes = 0;
  FileOffset sizes[2] = {0, 0};
  std::string_view name{};
  /// The member of an archive that a copy lies in, or empty.
  std::string_view member{};
  std::string_view detail{};
  std::string_view packer{};
  std::string_view reason{};
  const SweepCounts* counts = nullptr;
#ifndef SLOWTICK_DOS_ONLY
  // The DOS program reads no disk image, and a larger Event would cost it
  // at every access to what lies beyond it in its frames.
  FileOffset image_offset = 0;
  ImageUnread image = ImageUnread::Foreign;
  bool outside = false;
#endif
};

/// Where the events of a run go: a printer, or a recorder that hands them
/// on later.
class Report {
 public:
  /// One event; its strings are valid only during the call.
  virtual void Tell(const Event& event) = 0;

  /// True once output is known to be lost, as when the console was a file
  /// on a full disk: the run then cannot end with ExitDone.
  virtual bool OutputLost() = 0;

 protected:
  ~Report() = default;
};

}  // namespace slowtick

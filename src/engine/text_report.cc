#include "engine/text_report.h"

#include <cstddef>
#include <cstdint>

#include "engine/decimal.h"
#include "engine/file_offset.h"
#include "engine/help_text.h"
#include "engine/line_pieces.h"
#include "engine/packer_probe.h"
#include "engine/report_texts.h"
#include "engine/same_text.h"
#include "engine/switch_table.h"
#include "engine/text_line.h"

namespace slowtick {

using namespace console;

namespace {

// What to do with a program that looks packed: unpack it here where this
// front end can, with UPX itself, or with whatever unpacks that packer's programs.
void PackedHint(LineSink& out, const Event& event) {
  if (BuildServes(HostedAndPage) && event.can_unpack) {
    Say<piece::Packed, piece::PackerName, piece::PackedRun, piece::UnpackSwitch, piece::Space,
        piece::Name, piece::PackedRunWhy>(out, event);
  } else if (SameText(event.packer, UpxPacker)) {
    Say<piece::Packed, piece::PackerName, piece::PackedUpx, piece::Name, piece::PackedUpxThen>(
        out, event);
  } else {
    Say<piece::Packed, piece::PackerName, piece::PackedWhatToDo>(out, event);
#ifdef SLOWTICK_DOS_ONLY
    if (SameText(event.packer, LzexePacker) || SameText(event.packer, ExepackPacker)) {
      Say<piece::OthersUnpack>(out, event);
    }
#endif
  }
}

std::string_view DamageText(UnpackDamage damage) {
  switch (damage) {
    case UnpackDamage::NoPackerHeader:
      return NoPackerHeader;
    case UnpackDamage::EndsEarly:
      return EndsEarly;
    case UnpackDamage::BeforeStart:
      return BeforeStart;
    case UnpackDamage::TooLarge:
      return TooLarge;
    case UnpackDamage::RelocationOutside:
      return RelocationOutside;
    case UnpackDamage::OverLimit:
      return OverLimit;
    case UnpackDamage::UnknownCommand:
    case UnpackDamage::None:  // never reported: the program was unpacked
      break;
  }
  return UnknownCommand;
}

void FailedLine(LineSink& out, const Event& event) {
  switch (event.step) {
    case FailedStep::Opening:
      // The seed's line, which scripts match, then the reason alone.
      Say<piece::OpenFailed, piece::Name, piece::OpenFailedWhy>(out, event);
      Say<piece::Reason>(out, event);
      return;
    case FailedStep::ReadingFolder:
      Say<piece::FailedWhile, piece::Reading, piece::TheFolder, piece::Name, piece::ReasonFollows,
          piece::Reason>(out, event);
      return;
    default:
      break;
  }
  std::uint8_t pieces[] = {piece::FailedWhile, piece::Closing,       piece::TheFile,
                           piece::Name,        piece::ReasonFollows, piece::Reason};
  if (event.step == FailedStep::Reading) pieces[1] = piece::Reading;
  if (event.step == FailedStep::Writing) pieces[1] = piece::Writing;
  SayPieces(out, event, pieces, std::size(pieces));
}

// The dialogue's own reasons for an unpacking that failed, or the system's.
std::string_view UnpackWhy(const Event& event) {
  switch (event.why) {
    case FailedWhy::NotRegular:
      return NotRegular;
    case FailedWhy::MoreThanOneName:
      return MoreThanOneName;
    case FailedWhy::OutOfMemory:
      return OutOfMemory;
    case FailedWhy::NameChanged:
      return Changed;
    case FailedWhy::Damaged:
      return DamageText(event.damage);
    case FailedWhy::ArchiveNotRegular:
      return ArchiveNotRegular;
    case FailedWhy::ArchiveMoreThanOneName:
      return ArchiveMoreThanOneName;
    case FailedWhy::ArchiveWrong:
      return ArchiveWrong;
    case FailedWhy::System:
      break;
  }
  return event.reason;
}

void UnpackFailedLine(LineSink& out, const Event& event) {
  switch (event.step) {
    case FailedStep::CreatingTemporary:
    case FailedStep::WritingTemporary:
      Line(out, FailedWhile,
           event.step == FailedStep::CreatingTemporary ? CreatingTemporary : WritingTemporary,
           Name{event.detail}, ReasonFollows, event.reason);
      return;
    case FailedStep::MakingBackup:
      Line(out, FailedWhile, MakingBackup, Name{event.detail}, BackupOf, TheFile, Name{event.name},
           ReasonFollows, event.reason);
      return;
    default:
      break;
  }
  const bool damaged = event.why == FailedWhy::Damaged;
  Line(out, FailedWhile, event.step == FailedStep::Unpacking ? UnpackingStep : Replacing, TheFile,
       Name{event.name}, damaged ? UnpackedPacker : std::string_view{},
       damaged ? event.packer : std::string_view{}, ReasonFollows, UnpackWhy(event));
}

// A copy found: one function for both forms, so that the DOS program stays
// small.
void CopyLine(LineSink& out, const Event& event) {
  // The line of a find, and what a repaired copy puts in its pieces.
  std::uint8_t pieces[] = {piece::Found,       piece::Offset, piece::None,     piece::Member,
                           piece::NotRepaired, piece::Name,   piece::IsArchive};
  std::size_t count = 3;
  const bool repaired = event.kind == EventKind::Repaired;
  switch (event.change) {
    case CopyChange::Changed:
      if (repaired) pieces[0] = piece::Undone;
      break;
    case CopyChange::WouldChange:
      if (repaired)
        pieces[0] = piece::WouldBeUndone;
      else
        pieces[2] = piece::WouldBeRepaired;
      break;
    case CopyChange::LeftAsItIs:
      if (repaired)
        pieces[0] = piece::FoundRepaired;
      else
        pieces[2] = piece::LeftAsItIs;
      break;
    case CopyChange::InArchive:
    case CopyChange::InDiskImage:
      if (!event.member.empty()) pieces[2] = piece::InMember;
      if (event.change == CopyChange::InDiskImage) pieces[6] = piece::IsDiskImage;
      if (repaired) {
        pieces[0] = piece::FoundRepaired;
        pieces[4] = piece::NotUndone;
        pieces[6] =
            event.change == CopyChange::InDiskImage ? piece::IsDiskImageUndo : piece::IsArchiveUndo;
      }
      count = std::size(pieces);
      break;
  }
  SayPieces(out, event, pieces, count);
}

// A copy in the member `member` of an archive that is written anew, or in
// a file of a disk image.
void MemberCopyLine(LineSink& out, const Event& event, std::string_view member) {
  DecimalBuffer number;
  const std::string_view at = FormatDecimal(event.offset, number);
  const bool repaired = event.kind == EventKind::Repaired;
  std::string_view head = repaired ? FoundRepairedIn : FoundIn;
  std::string_view tail;
  if (event.change == CopyChange::Changed && repaired) head = UndoneIn;
  if (event.change == CopyChange::WouldChange) {
    if (repaired)
      head = WouldBeUndoneIn;
    else
      tail = WouldBeRepaired;
  }
  if (event.change == CopyChange::LeftAsItIs && !repaired) tail = LeftAsItIs;
  Line(out, head, Name{member}, AtOffset, at, tail);
}

#ifndef SLOWTICK_DOS_ONLY
std::string_view DelaysLeftText(DelaysLeft left) {
  switch (left) {
    case DelaysLeft::NoDelay:
      return NoDelay;
    case DelaysLeft::OtherCalls:
      return OtherCalls;
    case DelaysLeft::DelayBytes:
      return NotDelay;
    case DelaysLeft::OtherWord:
      return OtherWord;
    case DelaysLeft::LoopRoutine:
    case DelaysLeft::None:
      break;
  }
  return NoLoopRoutine;
}

// A copy whose delays were looked at, in the member or disk image's file
// `member` or in none: its own line, or the seed's line with what became
// of its delays after it, or on a line of its own.
void DelayLines(LineSink& out, const Event& event, std::string_view member) {
  DecimalBuffer number;
  const std::string_view at = FormatDecimal(event.offset, number);
  const bool in_member = !member.empty();
  const auto head = [&](std::string_view plain, std::string_view in) {
    if (in_member) {
      Put(out, in);
      Put(out, Name{member});
      Put(out, AtOffset);
    } else {
      Put(out, plain);
    }
    Put(out, at);
  };
  const bool repaired = event.kind == EventKind::Repaired;
  switch (event.delays) {
    case DelayChange::Mended:
      if (event.change == CopyChange::LeftAsItIs) {
        head(AlreadyMended, AlreadyMendedIn);
      } else {
        if (repaired)
          head(FoundRepaired, FoundRepairedIn);
        else
          head(Found, FoundIn);
        Put(out, event.change == CopyChange::Changed ? DelaysMended : DelaysWouldBeMended);
      }
      out.EndLine();
      return;
    case DelayChange::PartlyMended:
      head(PartlyMended, PartlyMendedIn);
      Line(out, PartlyMendedWhat);
      return;
    case DelayChange::NotMended:
      head(NotMended, NotMendedIn);
      Line(out, ReasonFollows, DelaysLeftText(event.delays_left));
      return;
    case DelayChange::None:
      break;
  }
}
#endif

void MemberLeftLine(LineSink& out, const Event& event) {
  DecimalBuffer number;
  std::string_view why = OutOfMemory;
  std::string_view method;
  std::string_view method_end;
  switch (event.left) {
    case MemberLeft::Method:
      why = ByMethod;
      method = FormatDecimal(event.method, number);
      method_end = ByMethodEnd;
      break;
    case MemberLeft::Encrypted:
      why = Encrypted;
      break;
    case MemberLeft::BadHeader:
      why = BadHeader;
      break;
    case MemberLeft::Truncated:
      why = DataEndsEarly;
      break;
    case MemberLeft::BadData:
      why = BadData;
      break;
    case MemberLeft::BadSize:
      why = BadSize;
      break;
    case MemberLeft::BadCrc:
      why = BadCrc;
      break;
    case MemberLeft::TooDeep:
      why = TooDeep;
      break;
    case MemberLeft::TooLarge:
      why = TooLargeToOpen;
      break;
    case MemberLeft::OutOfMemory:
      break;
  }
  Line(out, MemberLeftAsItIs, Name{event.member}, MemberLeftWhy, why, method, method_end);
}

void DirectoryLine(LineSink& out, const Event& event) {
  std::string_view why = NoMember;
  switch (event.unreadable) {
    case ZipUnreadable::Split:
      why = SplitArchive;
      break;
    case ZipUnreadable::Misplaced:
      why = Misplaced;
      break;
    case ZipUnreadable::BadEntry:
      why = BadEntry;
      break;
    case ZipUnreadable::None:
    case ZipUnreadable::NoMember:
      break;
  }
  Line(out, DirectoryOf, Name{event.name}, CannotBeRead, why);
}

void UnpackedLine(LineSink& out, const Event& event) {
  DecimalBuffer packed_size;
  DecimalBuffer unpacked_size;
  const std::string_view packed_bytes = FormatDecimal(event.sizes[0], packed_size);
  const std::string_view unpacked_bytes = FormatDecimal(event.sizes[1], unpacked_size);
  const bool link = !event.detail.empty();
  Line(out, Unpacked, Name{event.name}, link ? UnpackedLinkTo : std::string_view{},
       Name{event.detail}, link ? UnpackedLinkEnd : std::string_view{}, UnpackedPacker,
       event.packer, UnpackedSizes, packed_bytes, UnpackedPackedBytes, unpacked_bytes,
       UnpackedBytes);
}

#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
// The last part of a path: the name of the file it leads to.
std::string_view LastName(std::string_view path) {
  std::size_t at = path.size();
  while (at > 0 && path[at - 1] != '/') --at;
  return {path.data() + at, path.size() - at};
}

// A copy in a disk image: in one of its files, in a member of an archive in
// one, or outside any.
void ImageCopyLine(LineSink& out, const Event& event) {
  DecimalBuffer number;
  const std::string_view at = FormatDecimal(event.offset, number);
  const bool repaired = event.kind == EventKind::Repaired;
  std::string_view tail;
  if (event.change == CopyChange::WouldChange && !repaired) tail = WouldBeRepaired;
  if (event.change == CopyChange::LeftAsItIs && !repaired) tail = LeftAsItIs;
  if (event.outside) {
    std::string_view head = repaired ? FoundRepaired : Found;
    if (event.change == CopyChange::Changed && repaired) head = Undone;
    if (event.change == CopyChange::WouldChange && repaired) head = WouldBeUndone;
    Line(out, head, at, OfImage, Name{event.name}, OutsideAnyFile, tail);
    return;
  }
  if (event.change != CopyChange::InArchive) {
    MemberCopyLine(out, event, event.detail);
    return;
  }
  const bool member = !event.member.empty();
  Line(out, repaired ? FoundRepairedIn : FoundIn, Name{event.detail},
       member ? MemberFollows : std::string_view{}, Name{event.member}, AtOffset, at,
       repaired ? NotUndone : NotRepaired, ExtractFrom, Name{LastName(event.detail)}, FromImage,
       Name{event.name}, repaired ? UndoPutBack : RepairPutBack);
}

void ImageAsBytesLine(LineSink& out, const Event& event) {
  switch (event.image) {
    case ImageUnread::Foreign:
      Line(out, Name{event.name}, ImageForeign, event.detail, ImageForeignWhy);
      return;
    case ImageUnread::TooManyFiles:
      Line(out, Name{event.name}, TooManyFiles, SearchedAsBytesAll);
      return;
    case ImageUnread::CrossLinked:
    case ImageUnread::ChainOutside:
    case ImageUnread::IsoUnread:
      break;
  }
  const std::string_view why = event.image == ImageUnread::CrossLinked ? CrossLinked
                               : event.image == ImageUnread::IsoUnread ? IsoUnread
                                                                       : ChainOutside;
  Line(out, FileSystemOf, Name{event.name}, ImageDamaged, why, SearchedAsBytes);
}
#endif

void SummaryLines(LineSink& out, const Event& event) {
  const SweepCounts& counts = *event.counts;
  const SweepModes modes = event.modes;
  std::uint8_t pieces[] = {piece::Files,           piece::FilesSearched,  piece::ChangedFiles,
                           piece::SummaryRepaired, piece::Changes,        piece::Fragments,
                           piece::AlreadyRepaired, piece::SummaryAlready, piece::PackedFiles,
                           piece::SummaryPacked,   piece::FailedFiles,    piece::SummaryFailed};
  if (counts.files == 1) pieces[1] = piece::FileSearched;
  if (modes.dry_run) pieces[3] = piece::SummaryWouldBeRepaired;
  if (modes.undo) pieces[3] = modes.dry_run ? piece::SummaryWouldBeUndone : piece::SummaryUndone;
  if (counts.changes == 1) pieces[5] = piece::Fragment;
  // Two lines, each within 79 columns for counts of up to seven digits, so
  // that no console wraps them.
  SayPieces(out, event, pieces, 6);
  SayPieces(out, event, pieces + 6, std::size(pieces) - 6);
#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
  if (counts.outside > 0) {
    DecimalBuffer number;
    Line(out, OutsideFiles, FormatDecimal(counts.outside, number),
         counts.outside == 1 ? OutsideFragment : OutsideFragments);
  }
#endif
  if (counts.stopped) {
    Say<piece::SweepStopped>(out, event);
  } else {
    Say<piece::Done>(out, event);
  }
  EmptyLine(out);
}
// The usage, after the line that says what is wrong with the parameters
// where there are any, and then the way to the help.
void UsageLines(LineSink& out, const Event& event) {
#ifndef SLOWTICK_DOS_ONLY
  // A line of the pieces of each Refusal, in its order, after the
  // program's name.
  static constexpr std::uint8_t Why[][6] = {
      {piece::None, piece::None, piece::None, piece::None, piece::None, piece::None},
      {piece::None, piece::None, piece::None, piece::None, piece::None, piece::None},
      {piece::Program, piece::ReasonFollows, piece::UnknownSwitch, piece::Name, piece::None,
       piece::None},
      {piece::Program, piece::ReasonFollows, piece::Name, piece::BadCount, piece::None,
       piece::None},
      {piece::Program, piece::ReasonFollows, piece::Name, piece::TakesNoValue, piece::None,
       piece::None},
      {piece::Program, piece::ReasonFollows, piece::Name, piece::And, piece::Detail,
       piece::NotTogether},
      {piece::Program, piece::ReasonFollows, piece::Name, piece::StandsAlone, piece::None,
       piece::None},
      {piece::Program, piece::ReasonFollows, piece::Name, piece::SweepOnly, piece::SweepForm,
       piece::None},
      {piece::Program, piece::ReasonFollows, piece::SeveralNames, piece::SweepForm, piece::None,
       piece::None},
      {piece::Program, piece::ReasonFollows, piece::NoName, piece::None, piece::None, piece::None},
  };
  static_assert(std::size(Why) == static_cast<std::size_t>(Refusal::NoName) + 1);
  const bool why = event.refusal != Refusal::Nothing;
  if (why) SayPieces(out, event, Why[static_cast<std::size_t>(event.refusal)], std::size(Why[0]));
#endif
  Say<piece::Usage>(out, event);
  EmptyLine(out);
  Say<piece::UsageWhere>(out, event);
  EmptyLine(out);
#ifndef SLOWTICK_DOS_ONLY
  if (!why) return;
  Say<piece::Program, piece::Space, piece::HelpForm, piece::ListsSwitches>(out, event);
  EmptyLine(out);
#endif
}

}  // namespace

void TextReport::BeginBlock(const Event& event) {
  if (held_) Say<piece::Searching, piece::Name>(out_, event);
  held_ = false;
  block_ = true;
}

void TextReport::Tell(const Event& event) {
  switch (event.kind) {
    case EventKind::Banner:
      Say<piece::Title>(out_, event);
      Say<piece::Notice>(out_, event);
      EmptyLine(out_);
      return;
    case EventKind::Usage:
      UsageLines(out_, event);
      return;
    case EventKind::FolderNamed:
#ifndef SLOWTICK_DOS_ONLY
      Say<piece::FolderNamed, piece::SweepForm>(out_, event);
#endif
      return;
    case EventKind::Help:
      HelpLines(out_, event.platform);
      return;
    case EventKind::Version:
      Line(out_, Version);
      return;
    case EventKind::FileBegin:
      held_ = false;
      block_ = false;
      return;
    case EventKind::Searching:
      held_ = true;
      if (layout_ != TextLayout::Sweep) BeginBlock(event);
      return;
    case EventKind::Fragment:
    case EventKind::Repaired:
      BeginBlock(event);
      CopyLine(out_, event);
      return;
    case EventKind::NothingFound:
      // A sweep's summary says it once.
      if (layout_ == TextLayout::OneFile) Say<piece::NothingFound>(out_, event);
      return;
    case EventKind::Packed:
      BeginBlock(event);
      PackedHint(out_, event);
      return;
    case EventKind::Unpacked:
    case EventKind::BackupKept:
    case EventKind::NothingWritten:
    case EventKind::MemberLeft:
    case EventKind::DirectoryUnreadable:
    case EventKind::MembersShareBytes:
    case EventKind::ImageAsBytes:
    case EventKind::ImageFile:
    case EventKind::ImageFilePacked:
      // Only the unpacking and the archives tell them: HostedTextReport.
      return;
    case EventKind::Failed:
      BeginBlock(event);
      FailedLine(out_, event);
      // A folder's error is a block of its own.
      if (event.step == FailedStep::ReadingFolder) EmptyLine(out_);
      return;
    case EventKind::LinkNotFollowed:
      if (layout_ != TextLayout::SweepAll) return;
      Say<piece::LinkNotFollowed, piece::Name>(out_, event);
      EmptyLine(out_);
      return;
    case EventKind::FileEnd:
      if (layout_ == TextLayout::OneFile && event.completed) Say<piece::Done>(out_, event);
      if (block_) EmptyLine(out_);
      held_ = false;
      block_ = false;
      return;
    case EventKind::Summary:
      // A run over one file has said it all.
      if (layout_ != TextLayout::OneFile) SummaryLines(out_, event);
      return;
  }
}

void HostedTextReport::Tell(const Event& event) {
  switch (event.kind) {
    case EventKind::Fragment:
    case EventKind::Repaired:
#ifndef SLOWTICK_DOS_ONLY
    {
      const bool in_image = event.outside || !event.detail.empty();
      const std::string_view in = in_image ? event.detail : event.member;
      if ((event.delays == DelayChange::Mended && event.change != CopyChange::InArchive) ||
          event.delays == DelayChange::PartlyMended) {
        BeginBlock(event);
        DelayLines(out_, event, in);
        return;
      }
      if (in_image) {
        BeginBlock(event);
        ImageCopyLine(out_, event);
      } else if (event.member.empty() || event.change == CopyChange::InArchive) {
        TextReport::Tell(event);
      } else {
        BeginBlock(event);
        MemberCopyLine(out_, event, event.member);
      }
      if (event.delays == DelayChange::NotMended) DelayLines(out_, event, in);
      return;
    }
    case EventKind::ImageAsBytes:
      BeginBlock(event);
      ImageAsBytesLine(out_, event);
      return;
    case EventKind::ImageFile:
      return;
    case EventKind::ImageFilePacked:
      BeginBlock(event);
      Line(out_, Name{event.detail}, InImage, Name{event.name}, FileLooksPacked, event.packer,
           FileUnpackWhatToDo);
      return;
#else
      if (event.member.empty() || event.change == CopyChange::InArchive) break;
      BeginBlock(event);
      MemberCopyLine(out_, event, event.member);
      return;
#endif
    case EventKind::MemberLeft:
      BeginBlock(event);
      MemberLeftLine(out_, event);
      return;
    case EventKind::DirectoryUnreadable:
      BeginBlock(event);
      DirectoryLine(out_, event);
      return;
    case EventKind::MembersShareBytes:
      BeginBlock(event);
      Line(out_, MembersOf, Name{event.member.empty() ? event.name : event.member}, ShareBytes);
      return;
    case EventKind::Unpacked:
      BeginBlock(event);
      UnpackedLine(out_, event);
      return;
    case EventKind::BackupKept:
      Line(out_, KeptAs, Name{event.detail});
      return;
    case EventKind::NothingWritten:
      Line(out_, NothingWritten, Name{event.name}, StaysPacked);
      return;
    case EventKind::Failed:
      if (event.step < FailedStep::Unpacking || event.step == FailedStep::ReadingFolder) break;
      BeginBlock(event);
      UnpackFailedLine(out_, event);
      return;
    default:
      break;
  }
  TextReport::Tell(event);
}

}  // namespace slowtick

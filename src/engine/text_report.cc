/*
 * Turns the events of a run into console lines. Tell picks the wording by the event's kind and
 * hands a list of piece numbers to Say or SayPieces, which fill in the event's fields. Where the
 * wording varies, the list is an array that starts as one case and has single slots replaced. Two
 * flags link the events of a file, which therefore have to arrive in order: Searching sets held_,
 * BeginBlock prints the held line and sets block_, and FileEnd ends a begun block with an empty
 * line. HostedTextReport handles its own kinds first and passes the rest to TextReport.
 */
#include "engine/text_report.h"

#include <cstddef>
#include <cstdint>

#include "engine/help_text.h"
#include "engine/line_pieces.h"
#include "engine/packer_probe.h"
#include "engine/report_texts.h"
#include "engine/same_text.h"

namespace slowtick {

using namespace console;

namespace {

// What to do with a program that looks packed: unpack it here where this
// front end can, with UPX itself, or with whatever unpacks that packer's programs.
void PackedHint(LineSink& out, const Event& event) {
#ifndef SLOWTICK_DOS_ONLY  // which unpacks nothing
  // This comes before the look at the packer's name, so a UPX program that can be unpacked here
  // gets the advice to use the switch and not the advice to run UPX.
  if (event.can_unpack) {
    Say<piece::Packed, piece::PackerName, piece::PackedRun, piece::UnpackSwitch, piece::Space,
        piece::Name, piece::PackedRunWhy>(out, event);
    return;
  }
#endif
  // UPX gets a line that shows the file's name as part of the advice; any other packer gets a
  // general one without the name.
  if (SameText(event.packer, UpxPacker)) {
    Say<piece::Packed, piece::PackerName, piece::PackedUpx, piece::Name, piece::PackedUpxThen>(
        out, event);
  } else {
    Say<piece::Packed, piece::PackerName, piece::PackedWhatToDo>(out, event);
#ifdef SLOWTICK_DOS_ONLY
    // A second line for these two packers, printed after the general advice and not in its place.
    if (SameText(event.packer, LzexePacker) || SameText(event.packer, ExepackPacker)) {
      Say<piece::OthersUnpack>(out, event);
    }
#endif
  }
}

// Words a failure of the steps that both printers share. Opening takes two lines, a folder has a
// line of its own, and the other steps share one array. HostedTextReport sends its later steps to
// UnpackFailedLine, so they don't reach the wording for closing that is the default here.
void FailedLine(LineSink& out, const Event& event) {
  switch (event.step) {
    case FailedStep::Opening:
      // The seed's line, which scripts match, then the reason alone.
      Say<piece::OpenFailed, piece::Name, piece::OpenFailedWhy>(out, event);
      // A second Say and not one more piece of the first, so that the reason stands on its own
      // line: the error line, then "no such file".
      Say<piece::Reason>(out, event);
      return;
    case FailedStep::ReadingFolder:
      Say<piece::FailedWhile, piece::Reading, piece::TheFolder, piece::Name, piece::ReasonFollows,
          piece::Reason>(out, event);
      return;
    default:
      break;
  }
  // Filled in for a failed close. Slot 1 is the verb, and the two tests below replace it for a
  // read or a write; a step that neither test names is told as a failed close.
  std::uint8_t pieces[] = {piece::FailedWhile, piece::Closing,       piece::TheFile,
                           piece::Name,        piece::ReasonFollows, piece::Reason};
  if (event.step == FailedStep::Reading) pieces[1] = piece::Reading;
  if (event.step == FailedStep::Writing) pieces[1] = piece::Writing;
  SayPieces(out, event, pieces, std::size(pieces));
}

// A copy found: one function for both forms, so that the DOS program stays
// small.
void CopyLine(LineSink& out, const Event& event) {
  // The line of a find, and what a repaired copy puts in its pieces.
  std::uint8_t pieces[] = {piece::Found,       piece::Offset, piece::None,     piece::Member,
                           piece::NotRepaired, piece::Name,   piece::IsArchive};
  // Three pieces unless the copy lies in an archive or a disk image, so slots 3 to 6 hold texts
  // that are not printed until count is raised. A plain find at 9000 uses Found, Offset and None:
  // "Code fragment found at offset 9000".
  std::size_t count = 3;
  const bool repaired = event.kind == EventKind::Repaired;
  // Slot 0 says what the copy is or what was undone, slot 2 what becomes of a find. A find that
  // was changed keeps the plain line, because the repair is what a run does unless the line says
  // otherwise.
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
    // For a repaired copy the opening words already say that nothing was done, so only a find
    // needs the ending in slot 2.
    case CopyChange::LeftAsItIs:
      if (repaired)
        pieces[0] = piece::FoundRepaired;
      else
        pieces[2] = piece::LeftAsItIs;
      break;
    case CopyChange::InArchive:
    case CopyChange::InDiskImage:
      // Slot 2 leads in the member's name in slot 3. For a copy with no member it stays None, so
      // that no "in the member" is left without a name after it.
      if (!event.member.empty()) pieces[2] = piece::InMember;
      if (event.change == CopyChange::InDiskImage) pieces[6] = piece::IsDiskImage;
      if (repaired) {
        pieces[0] = piece::FoundRepaired;
        pieces[4] = piece::NotUndone;
        // Replaces what slot 6 got above, since the advice for a repaired copy is to undo and not
        // to repair. It looks at the change again because both kinds of container come through
        // here.
        pieces[6] =
            event.change == CopyChange::InDiskImage ? piece::IsDiskImageUndo : piece::IsArchiveUndo;
      }
      // Now the slots for the member, the refusal and the advice count too.
      count = std::size(pieces);
      break;
  }
  SayPieces(out, event, pieces, count);
}

// Prints the totals of a sweep: two lines of counts, a line for copies outside the files of a disk
// image where there are any, the closing word and an empty line. The event's counts pointer is
// followed without a test, so a Summary event must carry one that is still alive.
void SummaryLines(LineSink& out, const Event& event) {
  const SweepCounts& counts = *event.counts;
  const SweepModes modes = event.modes;
  // The first six pieces make the first line and the last six the second. With 2 files of which 1
  // failed they give "2 files searched: 0 repaired (0 fragments)" and "0 already repaired, 0
  // packed, 1 failed". A piece added to the first half moves the split, which the two calls below
  // hold as the number 6.
  std::uint8_t pieces[] = {piece::Files,           piece::FilesSearched,  piece::ChangedFiles,
                           piece::SummaryRepaired, piece::Changes,        piece::Fragments,
                           piece::AlreadyRepaired, piece::SummaryAlready, piece::PackedFiles,
                           piece::SummaryPacked,   piece::FailedFiles,    piece::SummaryFailed};
  // Only a count of exactly one takes the singular; zero reads "0 files", like the larger counts.
  if (counts.files == 1) pieces[1] = piece::FileSearched;
  if (modes.dry_run) pieces[3] = piece::SummaryWouldBeRepaired;
  // Comes after the dry run's line and overrides it, because an undo has its own word in both
  // modes: a dry run of an undo says "would be undone", not "would be repaired".
  if (modes.undo) pieces[3] = modes.dry_run ? piece::SummaryWouldBeUndone : piece::SummaryUndone;
  if (counts.changes == 1) pieces[5] = piece::Fragment;
  // Two lines, each within 79 columns for counts of up to seven digits, so
  // that no console wraps them.
  SayPieces(out, event, pieces, 6);
  // The second line starts at slot 6, and its length is what is left of the array, here also 6.
  SayPieces(out, event, pieces + 6, std::size(pieces) - 6);
#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
  // A count of zero prints nothing, so a sweep that met no such copy keeps its usual shape.
  if (counts.outside == 1) {
    Say<piece::OutsideFiles, piece::OutsideCopies, piece::OutsideFragment>(out, event);
  } else if (counts.outside > 1) {
    Say<piece::OutsideFiles, piece::OutsideCopies, piece::OutsideFragments>(out, event);
  }
#endif
  // A sweep that was stopped says so in place of "Done.", so that the last line doesn't claim a
  // full run.
  if (counts.stopped) {
    Say<piece::SweepStopped>(out, event);
  } else {
    Say<piece::Done>(out, event);
  }
  out.EndLine();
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
  // The table is indexed by the value of the Refusal, so it needs a row for every value up to
  // NoName. A value added before NoName without a row fails to build here. The check sees the
  // number of rows and not their order, so a new row must go to the same place as its value.
  static_assert(std::size(Why) == static_cast<std::size_t>(Refusal::NoName) + 1);
  // Used again at the end of the function, where it decides on the pointer to the help.
  const bool why = event.refusal != Refusal::Nothing;
  // Every row has six slots, the short ones padded with None, so one length fits them all.
  if (why) SayPieces(out, event, Why[static_cast<std::size_t>(event.refusal)], std::size(Why[0]));
#endif
  Say<piece::Usage>(out, event);
  out.EndLine();
  Say<piece::UsageWhere>(out, event);
  out.EndLine();
#ifndef SLOWTICK_DOS_ONLY
  // Without a refusal the lines above are the whole answer; the line that names the help switch
  // follows only after a complaint about the parameters.
  if (!why) return;
  Say<piece::Program, piece::Space, piece::HelpForm, piece::ListsSwitches>(out, event);
  out.EndLine();
#endif
}

}  // namespace

// Opens the current file's block. The held line is printed at most once, since held_ is cleared
// here, and it takes the name from the event at hand and not from the Searching event, so each
// event of a file must carry that file's name. block_ is set even when nothing was held, as with a
// file that could not be opened, so that FileEnd still adds its empty line.
void TextReport::BeginBlock(const Event& event) {
  if (held_) Say<piece::Searching, piece::Name>(out_, event);
  held_ = false;
  block_ = true;
}

// Prints what both the command line and DOS tell. The kinds that can speak about a file call
// BeginBlock before their own line; otherwise a sweep would print a find without saying which file
// it is in.
void TextReport::Tell(const Event& event) {
  switch (event.kind) {
    case EventKind::Banner:
      Say<piece::Title>(out_, event);
      Say<piece::Notice>(out_, event);
      out_.EndLine();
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
      Say<piece::Version>(out_, event);
      return;
    // Clears both flags, so that neither a held line nor an open block passes from one file to the
    // next.
    case EventKind::FileBegin:
      held_ = false;
      block_ = false;
      return;
    case EventKind::Searching:
      // Must be set before BeginBlock, which prints the name only while held_ is true. In a plain
      // sweep the flag stays set until a find, a packer or an error releases the line; the other
      // layouts print it at once.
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
      // Only the unpacking, the archives and the disk images tell them:
      // HostedTextReport.
      return;
    case EventKind::Failed:
      // If the file had got as far as Searching, its held line comes out first. If the opening
      // failed, nothing is held and the error line opens the block.
      BeginBlock(event);
      FailedLine(out_, event);
      // A folder's error is a block of its own.
      if (event.step == FailedStep::ReadingFolder) out_.EndLine();
      return;
    case EventKind::LinkNotFollowed:
      // Only a sweep over every file mentions the link. The line ends with its own empty line and
      // leaves held_ and block_ alone, since it belongs to no file's block.
      if (layout_ != TextLayout::SweepAll) return;
      Say<piece::LinkNotFollowed, piece::Name>(out_, event);
      out_.EndLine();
      return;
    case EventKind::FileEnd:
      // A file that failed has completed false and gets no "Done.", though its block is still
      // closed below.
      if (layout_ == TextLayout::OneFile && event.completed) Say<piece::Done>(out_, event);
      // No block means no line was printed for the file, so a sweep shows no stray empty lines for
      // files with nothing to say.
      if (block_) out_.EndLine();
      held_ = false;
      block_ = false;
      return;
    case EventKind::Summary:
      // A run over one file has said it all.
      if (layout_ != TextLayout::OneFile) SummaryLines(out_, event);
      return;
  }
}

#ifndef SLOWTICK_DOS_ONLY  // which unpacks nothing, writes no archive anew and reads no disk image
namespace {

// Picks the text for what was wrong with the packed data. The switch has no default label, so a
// compiler that warns about enum values left out can point here when UnpackDamage grows; the last
// return serves the two values that break out.
std::uint8_t DamageText(UnpackDamage damage) {
  switch (damage) {
    case UnpackDamage::NoPackerHeader:
      return piece::NoPackerHeader;
    case UnpackDamage::EndsEarly:
      return piece::EndsEarly;
    case UnpackDamage::BeforeStart:
      return piece::BeforeStart;
    case UnpackDamage::TooLarge:
      return piece::TooLarge;
    case UnpackDamage::RelocationOutside:
      return piece::RelocationOutside;
    case UnpackDamage::OverLimit:
      return piece::OverLimit;
    case UnpackDamage::UnknownCommand:
    case UnpackDamage::None:  // never reported: the program was unpacked
      break;
  }
  return piece::UnknownCommand;
}

// The dialogue's own reasons for an unpacking that failed, or the system's.
std::uint8_t UnpackWhy(const Event& event) {
  // Gives back a piece number for the last slot of UnpackFailedLine. Damaged asks DamageText for
  // the detail, so event.damage must be set with it. System ends in piece::Reason, which prints
  // the text in event.reason, such as "Permission denied".
  switch (event.why) {
    case FailedWhy::NotRegular:
      return piece::NotRegular;
    case FailedWhy::MoreThanOneName:
      return piece::MoreThanOneName;
    case FailedWhy::OutOfMemory:
      return piece::OutOfMemory;
    case FailedWhy::NameChanged:
      return piece::Changed;
    case FailedWhy::Damaged:
      return DamageText(event.damage);
    case FailedWhy::ArchiveNotRegular:
      return piece::ArchiveNotRegular;
    case FailedWhy::ArchiveMoreThanOneName:
      return piece::ArchiveMoreThanOneName;
    case FailedWhy::ArchiveWrong:
      return piece::ArchiveWrong;
    case FailedWhy::System:
      break;
  }
  return piece::Reason;
}

// Words the failures from unpacking on. What event.detail holds depends on the step: the folder
// for a temporary file, the backup's name for a backup. The steps after the switch name just the
// file itself and take their reason from UnpackWhy.
void UnpackFailedLine(LineSink& out, const Event& event) {
  switch (event.step) {
    case FailedStep::CreatingTemporary:
    case FailedStep::WritingTemporary: {
      std::uint8_t pieces[] = {piece::FailedWhile, piece::CreatingTemporary, piece::Detail,
                               piece::ReasonFollows, piece::Reason};
      if (event.step == FailedStep::WritingTemporary) pieces[1] = piece::WritingTemporary;
      SayPieces(out, event, pieces, std::size(pieces));
      return;
    }
    case FailedStep::MakingBackup:
      Say<piece::FailedWhile, piece::MakingBackup, piece::Detail, piece::BackupOf, piece::TheFile,
          piece::Name, piece::ReasonFollows, piece::Reason>(out, event);
      return;
    default:
      break;
  }
  // Filled in for a failed replacement. Slots 4 and 5 stay empty unless the packed data was
  // damaged; then they name the packer before the reason: "Error while unpacking the file A.EXE,
  // packed with LZEXE: ..."
  std::uint8_t pieces[] = {piece::FailedWhile,   piece::Replacing, piece::TheFile,
                           piece::Name,          piece::None,      piece::None,
                           piece::ReasonFollows, UnpackWhy(event)};
  if (event.step == FailedStep::Unpacking) pieces[1] = piece::UnpackingStep;
  if (event.why == FailedWhy::Damaged) {
    pieces[4] = piece::UnpackedPacker;
    pieces[5] = piece::PackerName;
  }
  SayPieces(out, event, pieces, std::size(pieces));
}

// A copy in a member of an archive that is written anew, or in a file of a
// disk image: the piece `member` names it.
void MemberCopyLine(LineSink& out, const Event& event, std::uint8_t member) {
  // The default opening for a repaired copy says that it was already repaired, which also covers
  // LeftAsItIs. The tests below replace it when the repair was undone or would be. A find keeps
  // its opening and gets an ending in slot 4 instead: "Code fragment found in IN.EXE at offset
  // 4660, left as it is".
  const bool repaired = event.kind == EventKind::Repaired;
  std::uint8_t pieces[] = {repaired ? piece::FoundRepairedIn : piece::FoundIn, member,
                           piece::AtOffset, piece::Offset, piece::None};
  if (event.change == CopyChange::Changed && repaired) pieces[0] = piece::UndoneIn;
  if (event.change == CopyChange::WouldChange) {
    if (repaired)
      pieces[0] = piece::WouldBeUndoneIn;
    else
      pieces[4] = piece::WouldBeRepaired;
  }
  if (event.change == CopyChange::LeftAsItIs && !repaired) pieces[4] = piece::LeftAsItIs;
  SayPieces(out, event, pieces, std::size(pieces));
}

// The reason that ends a "not mended" line. LoopRoutine and None share the last return.
std::uint8_t DelaysLeftText(DelaysLeft left) {
  switch (left) {
    case DelaysLeft::NoDelay:
      return piece::NoDelay;
    case DelaysLeft::OtherCalls:
      return piece::OtherCalls;
    case DelaysLeft::DelayBytes:
      return piece::NotDelay;
    case DelaysLeft::OtherWord:
      return piece::OtherWord;
    case DelaysLeft::LoopRoutine:
    case DelaysLeft::None:
      break;
  }
  return piece::NoLoopRoutine;
}

// A copy whose delays were looked at, in the member or disk image's file
// that the piece `member` names, or in none where it is piece::None: its
// own line, or what became of its delays after the seed's line.
void DelayLine(LineSink& out, const Event& event, std::uint8_t member) {
  // Six is the most a case below can fill: four from head with a member, then the colon and the
  // reason of NotMended. A longer case needs a larger array, since count is not checked against
  // it.
  std::uint8_t pieces[6];
  std::size_t count = 0;
  // Puts the opening and the offset into pieces and moves count on. With a member it adds four
  // pieces, for "in IN.EXE at offset 4660"; without one it adds two, for "at offset 4660". Each
  // opening therefore exists in a plain form and in one that ends in "in".
  const auto head = [&](std::uint8_t plain, std::uint8_t in) {
    if (member != piece::None) {
      pieces[count++] = in;
      pieces[count++] = member;
      pieces[count++] = piece::AtOffset;
    } else {
      pieces[count++] = plain;
    }
    pieces[count++] = piece::Offset;
  };
  const bool repaired = event.kind == EventKind::Repaired;
  switch (event.delays) {
    case DelayChange::Mended:
      // Mended by an earlier run: the opening says it all, so no ending follows.
      if (event.change == CopyChange::LeftAsItIs) {
        head(piece::AlreadyMended, piece::AlreadyMendedIn);
        break;
      }
      // The mend is told as an ending to the copy's own line, which is why Tell prints no other
      // line for it: "Code fragment found at offset 4660, delays would be mended".
      if (repaired)
        head(piece::FoundRepaired, piece::FoundRepairedIn);
      else
        head(piece::Found, piece::FoundIn);
      pieces[count++] =
          event.change == CopyChange::Changed ? piece::DelaysMended : piece::DelaysWouldBeMended;
      break;
    // The same words for a find and a repaired copy, whatever the change: the ending says that the
    // copy is left as it is and which switches finish or undo the mend.
    case DelayChange::PartlyMended:
      head(piece::PartlyMended, piece::PartlyMendedIn);
      pieces[count++] = piece::PartlyMendedWhat;
      break;
    // Printed after the copy's own line, so it repeats the member and the offset to show which
    // copy is meant.
    case DelayChange::NotMended:
      head(piece::NotMended, piece::NotMendedIn);
      pieces[count++] = piece::ReasonFollows;
      pieces[count++] = DelaysLeftText(event.delays_left);
      break;
    case DelayChange::None:
      // Returns before SayPieces, as there are no pieces to say.
      return;
  }
  SayPieces(out, event, pieces, count);
}

void MemberLeftLine(LineSink& out, const Event& event) {
  // Filled in for a lack of memory, so that case has nothing to replace. Slots 4 and 5 serve
  // Method alone, which wraps the method's number in words: "compressed by method 14, which
  // slowtick does not inflate".
  std::uint8_t pieces[] = {piece::MemberLeftAsItIs, piece::Member, piece::MemberLeftWhy,
                           piece::OutOfMemory,      piece::None,   piece::None};
  switch (event.left) {
    case MemberLeft::Method:
      pieces[3] = piece::ByMethod;
      pieces[4] = piece::Method;
      pieces[5] = piece::ByMethodEnd;
      break;
    case MemberLeft::Encrypted:
      pieces[3] = piece::Encrypted;
      break;
    case MemberLeft::BadHeader:
      pieces[3] = piece::BadHeader;
      break;
    case MemberLeft::Truncated:
      pieces[3] = piece::DataEndsEarly;
      break;
    case MemberLeft::BadData:
      pieces[3] = piece::BadData;
      break;
    case MemberLeft::BadSize:
      pieces[3] = piece::BadSize;
      break;
    case MemberLeft::BadCrc:
      pieces[3] = piece::BadCrc;
      break;
    case MemberLeft::TooDeep:
      pieces[3] = piece::TooDeep;
      break;
    case MemberLeft::TooLarge:
      pieces[3] = piece::TooLargeToOpen;
      break;
    case MemberLeft::OutOfMemory:
      break;
  }
  SayPieces(out, event, pieces, std::size(pieces));
}

void DirectoryLine(LineSink& out, const Event& event) {
  // Slot 3 is the reason and starts as the one for NoMember; the other reasons replace it.
  std::uint8_t pieces[] = {piece::DirectoryOf, piece::Name, piece::CannotBeRead, piece::NoMember};
  switch (event.unreadable) {
    case ZipUnreadable::Split:
      pieces[3] = piece::SplitArchive;
      break;
    case ZipUnreadable::Misplaced:
      pieces[3] = piece::Misplaced;
      break;
    case ZipUnreadable::BadEntry:
      pieces[3] = piece::BadEntry;
      break;
    case ZipUnreadable::None:
    case ZipUnreadable::NoMember:
      break;
  }
  SayPieces(out, event, pieces, std::size(pieces));
}

void UnpackedLine(LineSink& out, const Event& event) {
  // Slots 2 to 4 are for a program reached through a link and stay empty otherwise. With a link
  // the line starts "Unpacked N (the file D), packed with LZEXE"; without one the packer follows
  // the name directly.
  std::uint8_t pieces[] = {piece::Unpacked,     piece::Name,
                           piece::None,         piece::None,
                           piece::None,         piece::UnpackedPacker,
                           piece::PackerName,   piece::UnpackedSizes,
                           piece::PackedSize,   piece::UnpackedPackedBytes,
                           piece::UnpackedSize, piece::UnpackedBytes};
  // A link's line names the file it leads to.
  if (!event.detail.empty()) {
    pieces[2] = piece::UnpackedLinkTo;
    pieces[3] = piece::Detail;
    pieces[4] = piece::UnpackedLinkEnd;
  }
  SayPieces(out, event, pieces, std::size(pieces));
}

// A copy in a disk image: in one of its files, in a member of an archive in
// one, or outside any.
void ImageCopyLine(LineSink& out, const Event& event) {
  const bool repaired = event.kind == EventKind::Repaired;
  // Tested first, since such a copy has no file to name: the line gives its offset in the image
  // and the image's name.
  if (event.outside) {
    std::uint8_t pieces[] = {repaired ? piece::FoundRepaired : piece::Found,
                             piece::Offset,
                             piece::OfImage,
                             piece::Name,
                             piece::OutsideAnyFile,
                             piece::None};
    if (event.change == CopyChange::Changed && repaired) pieces[0] = piece::Undone;
    if (event.change == CopyChange::WouldChange && repaired) pieces[0] = piece::WouldBeUndone;
    if (event.change == CopyChange::WouldChange && !repaired) pieces[5] = piece::WouldBeRepaired;
    if (event.change == CopyChange::LeftAsItIs && !repaired) pieces[5] = piece::LeftAsItIs;
    SayPieces(out, event, pieces, std::size(pieces));
    return;
  }
  // A copy directly in one of the image's files reads like one in an archive's member, with
  // event.detail as the name.
  if (event.change != CopyChange::InArchive) {
    MemberCopyLine(out, event, piece::Detail);
    return;
  }
  // Filled in for a repaired copy, with slots 0, 6 and 11 replaced for a find. Detail shows the
  // whole path in the image, DetailFile its last part: "found in GAMES/RUN.ZIP ... extract RUN.ZIP
  // from A.ZIP".
  std::uint8_t pieces[] = {piece::FoundRepairedIn, piece::Detail,      piece::MemberFollows,
                           piece::Member,          piece::AtOffset,    piece::Offset,
                           piece::NotUndone,       piece::ExtractFrom, piece::DetailFile,
                           piece::FromImage,       piece::Name,        piece::UndoPutBack};
  // The separator before the member goes when there is no member, so that no colon is left hanging
  // after the path.
  if (event.member.empty()) pieces[2] = piece::None;
  if (!repaired) {
    pieces[0] = piece::FoundIn;
    pieces[6] = piece::NotRepaired;
    pieces[11] = piece::RepairPutBack;
  }
  SayPieces(out, event, pieces, std::size(pieces));
}

void ImageAsBytesLine(LineSink& out, const Event& event) {
  switch (event.image) {
    case ImageUnread::Foreign:
      // `detail` is the format's name, a constant of the engine.
      Say<piece::Name, piece::ImageForeign, piece::Detail, piece::ImageForeignWhy>(out, event);
      return;
    case ImageUnread::TooManyFiles:
      Say<piece::Name, piece::TooManyFiles, piece::SearchedAsBytesAll>(out, event);
      return;
    case ImageUnread::CrossLinked:
    case ImageUnread::ChainOutside:
    case ImageUnread::IsoUnread:
      break;
  }
  // The three kinds of damage share this line and differ in slot 3, which starts as ChainOutside.
  // The two cases that returned above are not damage and have their own wording.
  std::uint8_t pieces[] = {piece::FileSystemOf, piece::Name, piece::ImageDamaged,
                           piece::ChainOutside, piece::SearchedAsBytes};
  if (event.image == ImageUnread::CrossLinked) pieces[3] = piece::CrossLinked;
  if (event.image == ImageUnread::IsoUnread) pieces[3] = piece::IsoUnread;
  SayPieces(out, event, pieces, std::size(pieces));
}

}  // namespace

// The name without piece:: is the text itself, the same one that DelayLine prints through its
// piece number.
std::string_view PartlyMendedAdvice() { return PartlyMendedWhat; }

// Handles the kinds that TextReport ignores and the finds and failures that need another wording.
// A case that breaks goes on to TextReport::Tell at the end; a case that returns is done. Each
// event must take just one of the two ways, or its line would come out twice.
void HostedTextReport::Tell(const Event& event) {
  switch (event.kind) {
    case EventKind::Fragment:
    case EventKind::Repaired: {
      // A file name in detail or the outside flag marks a copy in a disk image. This is looked at
      // before the member, because an archive inside an image sets both detail and member.
      const bool in_image = event.outside || !event.detail.empty();
      // The piece that names the member or the image's file the copy lies in.
      std::uint8_t in = piece::None;
      if (!event.detail.empty()) {
        in = piece::Detail;
      } else if (!in_image && !event.member.empty()) {
        in = piece::Member;
      }
      // In these cases DelayLine's line stands in place of the copy's own. A mend in an archive
      // that isn't written anew is kept out, so that copy gets the usual line with the advice to
      // extract it.
      if ((event.delays == DelayChange::Mended && event.change != CopyChange::InArchive) ||
          event.delays == DelayChange::PartlyMended) {
        BeginBlock(event);
        DelayLine(out_, event, in);
        return;
      }
      if (in_image) {
        BeginBlock(event);
        ImageCopyLine(out_, event);
      } else if (event.member.empty() || event.change == CopyChange::InArchive) {
        // TextReport::Tell begins the block itself. It takes copies without a member and those in
        // an archive that is not written anew.
        TextReport::Tell(event);
      } else {
        BeginBlock(event);
        MemberCopyLine(out_, event, piece::Member);
      }
      // A second line, after whichever one told of the copy above.
      if (event.delays == DelayChange::NotMended) DelayLine(out_, event, in);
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
      Say<piece::Detail, piece::InImage, piece::Name, piece::FileLooksPacked, piece::PackerName,
          piece::FileUnpackWhatToDo>(out_, event);
      return;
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
      // The archive inside, where it is one.
      if (event.member.empty()) {
        Say<piece::MembersOf, piece::Name, piece::ShareBytes>(out_, event);
      } else {
        Say<piece::MembersOf, piece::Member, piece::ShareBytes>(out_, event);
      }
      return;
    case EventKind::Unpacked:
      BeginBlock(event);
      UnpackedLine(out_, event);
      return;
    // Neither this kind nor the next begins a block, so the empty line at the file's end depends
    // on an earlier event, such as Unpacked or Failed, having begun one.
    case EventKind::BackupKept:
      Say<piece::KeptAs, piece::Detail>(out_, event);
      return;
    case EventKind::NothingWritten:
      Say<piece::NothingWritten, piece::Name, piece::StaysPacked>(out_, event);
      return;
    case EventKind::Failed:
      // Compares by the order of the enum: steps declared before Unpacking go to TextReport, the
      // rest to UnpackFailedLine. ReadingFolder is named apart because its wording and its empty
      // line are in TextReport. A new step's place in the enum decides which function words it.
      if (event.step < FailedStep::Unpacking || event.step == FailedStep::ReadingFolder) break;
      BeginBlock(event);
      UnpackFailedLine(out_, event);
      return;
    default:
      break;
  }
  TextReport::Tell(event);
}
#endif

}  // namespace slowtick

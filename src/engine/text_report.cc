#include "engine/text_report.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/decimal.h"
#include "engine/file_offset.h"
#include "engine/packer_probe.h"
#include "engine/same_text.h"
#include "engine/shown_name.h"
#include "engine/switch_table.h"

#ifndef SLOWTICK_VERSION
#error "the build defines SLOWTICK_VERSION"
#endif

namespace slowtick {
namespace {

// Every text of the console's report. Constants, so that their lengths are known
// when the program is built and a build without a C library needs none.
constexpr std::string_view Title = "Fixup program for the \"Runtime Error 200 On Fast CPU Bug\"";
constexpr std::string_view Version = "slowtick " SLOWTICK_VERSION;
constexpr std::string_view Notice =
    "slowtick " SLOWTICK_VERSION ", free software under the MIT License";
constexpr std::string_view Usage = "  Usage:  slowtick.exe filename.ext";
constexpr std::string_view UsageWhere =
    "  Where filename.ext is the program, overlay, or unit to fix.";
#ifdef SLOWTICK_DOS_ONLY
constexpr std::string_view OthersUnpack =
    "The Linux and Windows versions and the page unpack it themselves";
#else  // DOS refuses a command line without saying why
// What is wrong with a command line that makes no run, after the program's
// name and ReasonFollows, and the line after the usage that leads on.
constexpr std::string_view UnknownSwitch = "unknown switch ";
constexpr std::string_view BadCount = " takes a number from 1 to 1024";
static_assert(MostThreads == 1024);
constexpr std::string_view TakesNoValue = " takes no value";
constexpr std::string_view And = " and ";
constexpr std::string_view NotTogether = " do not go together";
constexpr std::string_view StandsAlone = " takes no file and no other switch";
constexpr std::string_view SweepOnly = " works in a sweep only; add ";
constexpr std::string_view SeveralNames = "more than one file name; to repair several files, use ";
constexpr std::string_view NoName = "no file name given";
constexpr std::string_view ListsSwitches = " lists every switch";
constexpr std::string_view FolderNamed = "To repair every file in a folder, use ";
#endif
constexpr std::string_view OpenFailed = "Error while opening the file ";
constexpr std::string_view OpenFailedWhy =
    " either this file is read-only, opened by another task, or does not exist.";
constexpr std::string_view Searching = "Searching ";
constexpr std::string_view Found = "Code fragment found at offset ";
constexpr std::string_view InMember = " in the member ";
constexpr std::string_view NotRepaired = ", not repaired: ";
constexpr std::string_view IsArchive =
    " is an archive; extract the program, repair it, and put it back";
constexpr std::string_view WouldBeRepaired = ", would be repaired";
constexpr std::string_view LeftAsItIs = ", left as it is";
constexpr std::string_view FoundRepaired = "Already repaired at offset ";
constexpr std::string_view NotUndone = ", not undone: ";
constexpr std::string_view IsDiskImage =
    " is a disk image; repair it with slowtick on Linux or Windows, or in the page";
constexpr std::string_view IsDiskImageUndo =
    " is a disk image; undo its repairs with slowtick on Linux or Windows, or in the page";
constexpr std::string_view IsArchiveUndo =
    " is an archive; extract the program, undo its repair, and put it back";
constexpr std::string_view Undone = "Repair undone at offset ";
constexpr std::string_view WouldBeUndone = "Repair would be undone at offset ";
constexpr std::string_view NothingFound = "No code fragments found in this file";
constexpr std::string_view Packed = "This program looks packed with ";
constexpr std::string_view PackedWhatToDo = "; unpack it first, then repair it";
constexpr std::string_view PackedRun = "; run slowtick ";
constexpr std::string_view PackedRunWhy = " to unpack and repair it";
constexpr std::string_view PackedUpx = "; unpack it with upx -d ";
// Debian and DOS do not package UPX; its project publishes it for each platform.
constexpr std::string_view PackedUpxThen =
    " (upx comes from the UPX project's releases), then repair the unpacked file";
constexpr std::string_view Unpacked = "Unpacked ";
constexpr std::string_view UnpackedLinkTo = " (the file ";
constexpr std::string_view UnpackedLinkEnd = ")";
constexpr std::string_view UnpackedPacker = ", packed with ";
constexpr std::string_view UnpackedSizes = ": ";
constexpr std::string_view UnpackedPackedBytes = " bytes packed, ";
constexpr std::string_view UnpackedBytes = " bytes unpacked";
constexpr std::string_view KeptAs = "The packed original is kept as ";
constexpr std::string_view NothingWritten = "Nothing written: ";
constexpr std::string_view StaysPacked = " stays packed";
constexpr std::string_view Done = "Done.";
constexpr std::string_view FailedWhile = "Error while ";
constexpr std::string_view Reading = "reading";
constexpr std::string_view Writing = "writing";
constexpr std::string_view Closing = "closing";
constexpr std::string_view UnpackingStep = "unpacking";
constexpr std::string_view Replacing = "replacing";
constexpr std::string_view MakingBackup = "making the backup ";
constexpr std::string_view CreatingTemporary = "creating a temporary file in the folder ";
constexpr std::string_view WritingTemporary = "writing a temporary file in the folder ";
constexpr std::string_view NotRegular =
    "not a regular file; only a regular file can be replaced by its unpacked program";
constexpr std::string_view MoreThanOneName =
    "the file has more than one name (hard links), and replacing it under one would leave it "
    "packed under the others; copy it to a file of its own and unpack the copy";
constexpr std::string_view OutOfMemory = "not enough memory";
constexpr std::string_view Changed =
    "the name no longer leads to the file that was read, so nothing was replaced";
constexpr std::string_view ArchiveNotRegular =
    "not a regular file; only a regular file can be written anew with its repaired members";
constexpr std::string_view ArchiveMoreThanOneName =
    "the file has more than one name (hard links), and writing it anew under one would leave it "
    "unrepaired under the others; copy it to a file of its own and repair the copy";
constexpr std::string_view ArchiveWrong =
    "the new archive did not read back as it was written, so nothing was replaced";
// A copy in a member of an archive that is written anew, and a member left.
constexpr std::string_view FoundIn = "Code fragment found in ";
constexpr std::string_view FoundRepairedIn = "Already repaired in ";
constexpr std::string_view UndoneIn = "Repair undone in ";
constexpr std::string_view WouldBeUndoneIn = "Repair would be undone in ";
constexpr std::string_view AtOffset = " at offset ";
constexpr std::string_view MemberLeftAsItIs = "Member ";
constexpr std::string_view MemberLeftWhy = " left as it is: ";
constexpr std::string_view ByMethod = "compressed by method ";
constexpr std::string_view ByMethodEnd = ", which slowtick does not inflate";
constexpr std::string_view Encrypted = "it is encrypted";
constexpr std::string_view BadHeader = "its local header does not match the archive's directory";
constexpr std::string_view DataEndsEarly = "its compressed data ends early";
constexpr std::string_view BadData = "its compressed data is damaged";
constexpr std::string_view BadSize =
    "it inflates to another size than the archive's directory says";
constexpr std::string_view BadCrc = "its CRC-32 is not the one the archive's directory says";
// An archive whose members cannot be told apart.
constexpr std::string_view DirectoryOf = "Member directory of ";
constexpr std::string_view CannotBeRead = " cannot be read: ";
constexpr std::string_view SplitArchive =
    "the archive is one part of several, and its other parts are not here";
constexpr std::string_view Misplaced = "it is not where the archive's end record puts it";
constexpr std::string_view BadEntry = "an entry of it is damaged or cut short";
constexpr std::string_view NoMember = "its first member is not where it says";
// An archive whose members share their bytes.
constexpr std::string_view MembersOf = "Members of ";
constexpr std::string_view ShareBytes =
    " share their bytes, so none is written anew: a repair of one would break another";
constexpr std::string_view TooDeep = "it is an archive nested deeper than slowtick opens";
constexpr std::string_view TooLargeToOpen =
    "it is an archive, and with it the archives in this file would inflate to more than slowtick "
    "opens";
#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
// A disk image, whose files are searched one by one.
constexpr std::string_view OfImage = " of ";
constexpr std::string_view OutsideAnyFile = ", outside any file";
constexpr std::string_view MemberFollows = ": ";
constexpr std::string_view ExtractFrom = "extract ";
constexpr std::string_view FromImage = " from ";
constexpr std::string_view RepairPutBack = ", repair it, and put it back";
constexpr std::string_view UndoPutBack = ", undo its repair, and put it back";
constexpr std::string_view InImage = " in ";
constexpr std::string_view FileLooksPacked = " looks packed with ";
constexpr std::string_view FileUnpackWhatToDo =
    "; extract it, unpack it, repair the unpacked file, and put it back";
constexpr std::string_view ImageForeign = " is a disk image of the format ";
constexpr std::string_view ImageForeignWhy =
    ", which slowtick does not read; searched as plain bytes, which misses what the format "
    "compresses or places out of order (convert it with qemu-img convert -O raw)";
constexpr std::string_view FileSystemOf = "The file system of ";
constexpr std::string_view ImageDamaged = " is damaged (";
constexpr std::string_view CrossLinked = "two files claim one cluster";
constexpr std::string_view ChainOutside = "a cluster chain leaves the volume";
constexpr std::string_view TooManyFiles = " holds more files than slowtick lists of one image";
constexpr std::string_view SearchedAsBytesAll = "; searched as plain bytes";
constexpr std::string_view SearchedAsBytes = "); searched as plain bytes";
constexpr std::string_view OutsideFiles = "Outside any file of a disk image: ";
constexpr std::string_view OutsideFragment = " fragment";
constexpr std::string_view OutsideFragments = " fragments";
#endif
#ifndef SLOWTICK_DOS_ONLY
// The lines of a copy whose delays were looked at (--fix-delay); the DOS
// program mends none.
constexpr std::string_view DelaysMended = ", delays mended";
constexpr std::string_view DelaysWouldBeMended = ", delays would be mended";
constexpr std::string_view AlreadyMended = "Delays already mended at offset ";
constexpr std::string_view AlreadyMendedIn = "Delays already mended in ";
constexpr std::string_view PartlyMended = "Delays mended in part at offset ";
constexpr std::string_view PartlyMendedIn = "Delays mended in part in ";
constexpr std::string_view PartlyMendedWhat =
    ", left as it is: run slowtick --fix-delay to finish, or --undo";
constexpr std::string_view NotMended = "Delays not mended at offset ";
constexpr std::string_view NotMendedIn = "Delays not mended in ";
constexpr std::string_view NoLoopRoutine = "the fragment's call does not reach the loop routine";
constexpr std::string_view NoDelay = "nothing else calls the loop routine";
constexpr std::string_view OtherCalls = "more than one other call reaches the loop routine";
constexpr std::string_view NotDelay = "the other call to the loop routine is not Delay's";
constexpr std::string_view OtherWord = "Delay reads another word than the fragment stores";
#endif
constexpr std::string_view BackupOf = " of";
constexpr std::string_view TheFile = " the file ";
constexpr std::string_view ReasonFollows = ": ";
constexpr std::string_view Space = " ";
// A sweep's own lines.
constexpr std::string_view TheFolder = " the folder ";
constexpr std::string_view LinkNotFollowed = "Link to a folder, not followed: ";
constexpr std::string_view FileSearched = " file searched: ";
constexpr std::string_view FilesSearched = " files searched: ";
constexpr std::string_view SummaryRepaired = " repaired (";
constexpr std::string_view SummaryWouldBeRepaired = " would be repaired (";
constexpr std::string_view SummaryUndone = " undone (";
constexpr std::string_view SummaryWouldBeUndone = " would be undone (";
constexpr std::string_view Fragment = " fragment)";
constexpr std::string_view Fragments = " fragments)";
constexpr std::string_view SummaryAlready = " already repaired, ";
constexpr std::string_view SummaryPacked = " packed, ";
constexpr std::string_view SummaryFailed = " failed";
constexpr std::string_view SweepStopped =
    "Stopped by Ctrl-C; the files after these were not searched.";

// What is wrong with packed data that cannot be unpacked.
constexpr std::string_view NoPackerHeader = "the packer's header or stub is missing or cut off";
constexpr std::string_view EndsEarly = "the packed data ends early";
constexpr std::string_view BeforeStart = "a back-reference points before the start of the program";
constexpr std::string_view TooLarge = "the unpacked program is larger than its header allows";
constexpr std::string_view RelocationOutside = "a relocation lies outside the unpacked program";
constexpr std::string_view OverLimit = "the unpacked program is larger than 1 MiB";
constexpr std::string_view UnknownCommand = "the packed data holds an unknown command";

// The help, around the rows of the switch table.
constexpr std::string_view WhatItDoes =
    "Repairs old DOS programs that stop with run-time error 200 on a fast CPU.";
constexpr std::string_view UsageFirst = "Usage:  ";
constexpr std::string_view UsageNext = "        ";
constexpr std::string_view FileArgument = "FILE";
// DOS's help names the file as its usage line does.
constexpr std::string_view DosFileArgument = "filename.ext";
constexpr std::string_view RepairInPlace = "repair FILE in place";
constexpr std::string_view AlsoOpen = " (also ";
constexpr std::string_view AlsoNext = ", ";
constexpr std::string_view AlsoClose = ")";
constexpr std::string_view ExitCodes =
    "Exit codes: 0 done, 1 a file could not be repaired, 2 usage.";
constexpr std::string_view ManualPosix = "The manual: man slowtick";
constexpr std::string_view ManualWindows = "The manual: README.md beside slowtick.exe";
constexpr std::string_view ManualDos = "The manual: SLOWTICK.TXT";
constexpr std::string_view ProgramName = "slowtick";
constexpr std::string_view DosProgramName = "SLOWTICK";

// The name of a file, a folder or a member: any byte may be in it, so it is
// shown as ShowName says.
struct Name {
  std::string_view bytes;
};

void Put(LineSink& out, std::string_view text) { out.Put(text); }

void Put(LineSink& out, Name name) {
  ShowName(name.bytes, BuildNames, [&out](std::string_view piece) { out.Put(piece); });
}

template <typename... Pieces>
void Line(LineSink& out, const Pieces&... pieces) {
  (Put(out, pieces), ...);
  out.EndLine();
}

void EmptyLine(LineSink& out) { out.EndLine(); }

// The pieces of the lines that every build prints: a text above, or a field
// of the event. Such a line is a constant list of pieces, a byte each, so
// that the DOS program holds it as data rather than as the code that would
// build each of its string views, some twenty bytes a piece in 16-bit code.
#define SLOWTICK_PIECE_TEXTS(X)                                                                 \
  X(Title)                                                                                      \
  X(Notice)                                                                                     \
  X(Usage)                                                                                      \
  X(UsageWhere)                                                                                 \
  X(OpenFailed)                                                                                 \
  X(OpenFailedWhy) X(Searching) X(Found) X(InMember) X(NotRepaired) X(IsArchive)                \
      X(WouldBeRepaired) X(LeftAsItIs) X(FoundRepaired) X(NotUndone) X(IsArchiveUndo) X(Undone) \
      X(IsDiskImage) X(IsDiskImageUndo)                                                         \
          X(WouldBeUndone) X(NothingFound) X(Packed) X(PackedWhatToDo) X(PackedRun)             \
              X(PackedRunWhy) X(PackedUpx) X(PackedUpxThen) X(Done) X(FailedWhile) X(Reading)   \
                  X(Writing) X(Closing) X(TheFile) X(ReasonFollows) X(Space) X(TheFolder)       \
                      X(LinkNotFollowed) X(FileSearched) X(FilesSearched) X(SummaryRepaired)    \
                          X(SummaryWouldBeRepaired) X(SummaryUndone) X(SummaryWouldBeUndone)    \
                              X(Fragment) X(Fragments) X(SummaryAlready) X(SummaryPacked)       \
                                  X(SummaryFailed) X(SweepStopped)

// The texts of one kind of build: DOS's, which has no unpacker, and the
// others', with the reasons of a refused command line, which the DOS
// program leaves out.
#ifdef SLOWTICK_DOS_ONLY
#define SLOWTICK_OWN_TEXTS(X) X(OthersUnpack)
#else
#define SLOWTICK_OWN_TEXTS(X)                                                                \
  X(UnknownSwitch)                                                                              \
  X(BadCount)                                                                                   \
  X(TakesNoValue)                                                                               \
  X(And)                                                                                        \
  X(NotTogether)                                                                                \
  X(StandsAlone)                                                                                \
  X(SweepOnly)                                                                                  \
  X(SeveralNames)                                                                               \
  X(NoName)                                                                                     \
  X(ListsSwitches)                                                                              \
  X(FolderNamed)
#endif

namespace piece {
enum : std::uint8_t {
#define SLOWTICK_PIECE(text) text,
  SLOWTICK_PIECE_TEXTS(SLOWTICK_PIECE) SLOWTICK_OWN_TEXTS(SLOWTICK_PIECE)
#undef SLOWTICK_PIECE
  // The event's fields, and nothing.
  Name,
  Member,
  Detail,
  Program,
  SweepForm,
  HelpForm,
  Reason,
  PackerName,
  UnpackSwitch,
  Offset,
  Files,
  ChangedFiles,
  Changes,
  AlreadyRepaired,
  PackedFiles,
  FailedFiles,
  None,
};
}  // namespace piece

constexpr const std::string_view* PieceTexts[] = {
#define SLOWTICK_PIECE(text) &(text),
    SLOWTICK_PIECE_TEXTS(SLOWTICK_PIECE) SLOWTICK_OWN_TEXTS(SLOWTICK_PIECE)
#undef SLOWTICK_PIECE
};

#ifndef SLOWTICK_DOS_ONLY
// The forms of the switches that the lines name, as the users of each
// platform type them; constants, so that the program holds none of the
// switch table's other texts.
constexpr std::string_view SweepPosix = Row(SwitchId::Recursive).short_form;
constexpr std::string_view SweepSlash = Row(SwitchId::Recursive).slash_form;
constexpr std::string_view HelpPosix = Row(SwitchId::Help).long_form;
constexpr std::string_view HelpSlash = Row(SwitchId::Help).slash_form;
#endif
constexpr std::string_view UnpackForm = Row(SwitchId::Unpack).long_form;

// The number that a piece of the summary or a find's line names.
FileOffset Number(const Event& event, std::uint8_t field) {
  switch (field) {
    case piece::Offset:
      return event.offset;
    case piece::Files:
      return event.counts->files;
    case piece::ChangedFiles:
      return event.counts->changed;
    case piece::Changes:
      return event.counts->changes;
    case piece::AlreadyRepaired:
      return event.counts->already_repaired;
    case piece::PackedFiles:
      return event.counts->packed;
    default:
      break;
  }
  return event.counts->failed;
}

// One line of the `count` pieces at `pieces`, with the event's fields
// filled in.
void SayPieces(LineSink& out, const Event& event, const std::uint8_t* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t part = pieces[i];
    if (part < piece::Name) {
      out.Put(*PieceTexts[part]);
      continue;
    }
    DecimalBuffer number;
    switch (part) {
      case piece::Name:
        Put(out, Name{event.name});
        break;
      case piece::Member:
        Put(out, Name{event.member});
        break;
#ifndef SLOWTICK_DOS_ONLY  // which refuses a command line without saying why
      case piece::Detail:
        Put(out, Name{event.detail});
        break;
      case piece::Program:
        out.Put(event.platform == Platform::Dos ? DosProgramName : ProgramName);
        break;
      case piece::SweepForm:
        out.Put(event.platform == Platform::Posix ? SweepPosix : SweepSlash);
        break;
      case piece::HelpForm:
        out.Put(event.platform == Platform::Posix ? HelpPosix : HelpSlash);
        break;
#endif
      case piece::Reason:
        out.Put(event.reason);
        break;
      case piece::PackerName:
        out.Put(event.packer);
        break;
      case piece::UnpackSwitch:
        out.Put(UnpackForm);
        break;
      case piece::None:
        break;
      default:
        out.Put(FormatDecimal(Number(event, part), number));
        break;
    }
  }
  out.EndLine();
}

// One line of `Pieces`, a constant list that the program holds as data.
template <std::uint8_t... Pieces>
void Say(LineSink& out, const Event& event) {
  static constexpr std::uint8_t pieces[] = {Pieces...};
  SayPieces(out, event, pieces, sizeof...(Pieces));
}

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
        pieces[6] = event.change == CopyChange::InDiskImage ? piece::IsDiskImageUndo
                                                             : piece::IsArchiveUndo;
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
      break;
  }
  Line(out, FileSystemOf, Name{event.name}, ImageDamaged,
       event.image == ImageUnread::CrossLinked ? CrossLinked : ChainOutside, SearchedAsBytes);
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

// The form of a switch in the help's rows: its name and argument, the
// file named as `file`.
constexpr std::size_t FormWidth(const Switch& entry, std::string_view file) {
  const std::string_view argument = entry.argument == FileArgument ? file : entry.argument;
  return entry.long_form.size() + (argument.empty() ? 0 : 1 + argument.size());
}

// Writes a help's text, or only counts it where there is nowhere to write.
class HelpWriter {
 public:
  constexpr explicit HelpWriter(char* out) : out_(out) {}

  constexpr void Put(std::string_view text) {
    for (const char c : text) Put(c);
  }
  /// `text` with each FILE in it as `file`.
  constexpr void Put(std::string_view text, std::string_view file) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i + FileArgument.size() <= text.size() &&
          SameText({text.data() + i, FileArgument.size()}, FileArgument)) {
        Put(file);
        i += FileArgument.size() - 1;
      } else {
        Put(text[i]);
      }
    }
  }
  constexpr void Put(char c) {
    if (out_ != nullptr) out_[size_] = c;
    ++size_;
  }
  constexpr void Blanks(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Put(' ');
  }
  constexpr std::size_t size() const { return size_; }

 private:
  char* out_;
  std::size_t size_ = 0;
};

// What the help of `platform` says, each line ended by '\n': what the tool
// does, every form of the command line with the switches that `platform`
// has, the exit codes and the manual. Returns its length.
constexpr std::size_t ComposeHelp(Platform platform, char* out) {
  HelpWriter help(out);
  const bool dos = platform == Platform::Dos;
  const std::string_view name = dos ? DosProgramName : ProgramName;
  const std::string_view file = dos ? DosFileArgument : FileArgument;
  std::size_t width = file.size();
  for (const Switch& entry : SwitchTable) {
    if (HasSwitch(entry, platform) && FormWidth(entry, file) > width) {
      width = FormWidth(entry, file);
    }
  }
  help.Put(WhatItDoes);
  help.Put("\n\n");
  help.Put(UsageFirst);
  help.Put(name);
  help.Put(Space);
  help.Put(file);
  help.Blanks(width - file.size() + 2);
  help.Put(RepairInPlace, file);
  help.Put('\n');
  for (const Switch& entry : SwitchTable) {
    if (!HasSwitch(entry, platform)) continue;
    help.Put(UsageNext);
    help.Put(name);
    help.Put(Space);
    help.Put(entry.long_form);
    if (!entry.argument.empty()) {
      help.Put(Space);
      help.Put(entry.argument, file);
    }
    help.Blanks(width - FormWidth(entry, file) + 2);
    help.Put(entry.help, file);
    // The other forms of the switch on this platform, in brackets.
    const bool slash = platform != Platform::Posix && !entry.slash_form.empty();
    const bool short_form = !entry.short_form.empty();
    if (slash || short_form) {
      help.Put(AlsoOpen);
      if (short_form) help.Put(entry.short_form);
      if (slash && short_form) help.Put(AlsoNext);
      if (slash) help.Put(entry.slash_form);
      help.Put(AlsoClose);
    }
    help.Put('\n');
  }
  help.Put('\n');
  help.Put(ExitCodes);
  help.Put('\n');
  help.Put(dos ? ManualDos : platform == Platform::Windows ? ManualWindows : ManualPosix);
  help.Put("\n\n");
  return help.size();
}

// The help of each platform, composed when the program is built, so that
// the program holds it as text instead of the code that would compose it.
template <Platform P>
constexpr auto Help = [] {
  std::array<char, ComposeHelp(P, nullptr)> text{};
  ComposeHelp(P, text.data());
  return text;
}();

template <Platform P>
constexpr std::string_view HelpText() {
  return {Help<P>.data(), Help<P>.size()};
}

void HelpLines(LineSink& out, Platform platform) {
  std::string_view text = !BuildServes(Hosted) || platform == Platform::Dos
                              ? HelpText<Platform::Dos>()
                          : platform == Platform::Windows ? HelpText<Platform::Windows>()
                                                          : HelpText<Platform::Posix>();
  // Each line without its '\n'. Not substr, whose range check would throw,
  // and the DOS program has no exceptions.
  while (!text.empty()) {
    std::size_t end = 0;
    while (text[end] != '\n') ++end;
    out.Put({text.data(), end});
    out.EndLine();
    text = {text.data() + end + 1, text.size() - end - 1};
  }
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

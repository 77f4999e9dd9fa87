#include "engine/dialogue.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/archive_check.h"
#include "engine/decimal.h"
#include "engine/packer_probe.h"
#include "engine/same_text.h"
#include "engine/switch_table.h"
#include "engine/window_scan.h"

#ifndef SLOWTICK_VERSION
#error "the build defines SLOWTICK_VERSION"
#endif

namespace slowtick {
namespace {

// Every text of the dialogue. Constants, so that their lengths are known
// when the program is built and a build without a C library needs none.
constexpr std::string_view Title = "Fixup program for the \"Runtime Error 200 On Fast CPU Bug\"";
constexpr std::string_view Version = "slowtick " SLOWTICK_VERSION;
constexpr std::string_view Notice =
    "slowtick " SLOWTICK_VERSION ", free software under the MIT License";
constexpr std::string_view Usage = "  Usage:  slowtick.exe filename.ext";
constexpr std::string_view UsageWhere =
    "  Where filename.ext is the program, overlay, or unit to fix.";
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
constexpr std::string_view IsArchiveUndo =
    " is an archive; extract the program, undo its repair, and put it back";
constexpr std::string_view Undone = "Repair undone at offset ";
constexpr std::string_view WouldBeUndone = "Repair would be undone at offset ";
constexpr std::string_view NothingFound = "No code fragments found in this file";
constexpr std::string_view Packed = "This program looks packed with ";
constexpr std::string_view PackedWhatToDo = "; unpack it, then repair the unpacked file";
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
constexpr std::string_view Fragment = " fragment), ";
constexpr std::string_view Fragments = " fragments), ";
constexpr std::string_view SummaryAlready = " already repaired, ";
constexpr std::string_view SummaryPacked = " packed, ";
constexpr std::string_view SummaryFailed = " failed";
constexpr std::string_view SweepStopped =
    "Stopped by Ctrl-C; the files after these were not searched.";
constexpr std::string_view SwitchesEnd = "--";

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
constexpr std::string_view RepairInPlace = "repair FILE in place";
constexpr std::string_view AlsoOpen = " (also ";
constexpr std::string_view AlsoNext = ", ";
constexpr std::string_view AlsoClose = ")";
constexpr std::string_view ExitCodes =
    "Exit codes: 0 done, 1 a file could not be repaired, 2 usage.";
constexpr std::string_view ManualPosix = "The manual: man slowtick";
constexpr std::string_view ManualWindows = "The manual: README.md beside slowtick.exe";
constexpr std::string_view ManualDos = "The manual: DOC\\SLOWTICK\\SLOWTICK.TXT";
constexpr std::string_view ProgramName = "slowtick";
constexpr std::string_view DosProgramName = "SLOWTICK";
// Enough to align the forms of the command line.
constexpr std::string_view Blanks = "                                ";

void Line(LineSink& out, std::initializer_list<std::string_view> pieces) {
  out.Line(std::span(pieces.begin(), pieces.size()));
}

void EmptyLine(LineSink& out) { out.Line({}); }

using RunMode = SweepModes;

// Reports each find and each repaired copy, and keeps them from being
// written where they lie inside an archive, whose checksums a change would
// break.
class ReportFinds final : public ScanListener {
 public:
  ReportFinds(LineSink& out, std::string_view name, ScanFile& file, RunMode mode)
      : out_(out), name_(name), archive_(file), mode_(mode) {}

  FindVerdict FragmentFound(std::uint64_t offset) override { return Copy(offset, false); }
  FindVerdict AlreadyRepaired(std::uint64_t offset) override { return Copy(offset, true); }
  void BlockRead(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    probe.Take(offset, bytes);
  }

  PackerProbe probe;
  /// A find or a repaired copy was left as it is because it lies in an archive.
  bool kept_in_archive = false;
  /// The copies repaired or undone, or that would be.
  std::uint64_t changes = 0;

 private:
  // One function for both forms, so that the DOS program stays small: a
  // repair changes finds, an undo repaired copies, and each leaves the other
  // form as it is.
  FindVerdict Copy(std::uint64_t offset, bool repaired) {
    DecimalBuffer number;
    const std::string_view at = FormatDecimal(offset, number);
    const std::string_view what = repaired ? FoundRepaired : Found;
    if (repaired != mode_.undo) {
      Line(out_, {what, at, repaired ? std::string_view{} : LeftAsItIs});
      return {false, {}};
    }
    const ArchivePlace place = archive_.Place(offset);
    if (place.error) return {false, place.error};
    if (place.inside) {
      Line(out_, {what, at, place.member.empty() ? std::string_view{} : InMember, place.member,
                  repaired ? NotUndone : NotRepaired, name_, repaired ? IsArchiveUndo : IsArchive});
      kept_in_archive = true;
      return {false, {}};
    }
    ++changes;
    if (repaired) {
      Line(out_, {mode_.dry_run ? WouldBeUndone : Undone, at});
    } else {
      Line(out_, {Found, at, mode_.dry_run ? WouldBeRepaired : std::string_view{}});
    }
    return {!mode_.dry_run, {}};
  }

  LineSink& out_;
  std::string_view name_;
  ArchiveCheck archive_;
  RunMode mode_;
};

int ReportFileError(LineSink& out, std::string_view doing, std::string_view name,
                    std::string_view reason) {
  Line(out, {FailedWhile, doing, TheFile, name, ReasonFollows, reason});
  EmptyLine(out);
  return ExitFileError;
}

// The operation that stopped a pass, as the error line names it.
std::string_view Doing(ScanFailure failure) {
  return failure == ScanFailure::Read ? Reading : Writing;
}

// The seed's line, which scripts match, then the reason alone.
int ReportOpenError(LineSink& out, std::string_view name, std::string_view reason) {
  Line(out, {OpenFailed, name, OpenFailedWhy});
  Line(out, {reason});
  EmptyLine(out);
  return ExitFileError;
}

// The name of the unpacking switch, as the hint gives it.
std::string_view UnpackForm() {
  for (const Switch& entry : SwitchTable) {
    if (entry.id == SwitchId::Unpack) return entry.long_form;
  }
  return {};
}

// What to do with a program that looks packed: unpack it here where this
// front end can, with UPX itself, or with whatever unpacks that packer's programs.
void PackedHint(LineSink& out, std::string_view name, std::string_view packer,
                Unpacking* unpacking) {
  if (unpacking != nullptr && unpacking->CanUnpack(packer)) {
    Line(out, {Packed, packer, PackedRun, UnpackForm(), Space, name, PackedRunWhy});
  } else if (SameText(packer, UpxPacker)) {
    Line(out, {Packed, packer, PackedUpx, name, PackedUpxThen});
  } else {
    Line(out, {Packed, packer, PackedWhatToDo});
  }
}

// The search of one file: its exit code and what the sweep counts it as.
struct Searched {
  int code;
  SweepFileResult result;
};

constexpr Searched Failed = {ExitFileError, {SweepOutcome::Failed, 0}};

// A file's lines; in a sweep without "No code fragments found in this file"
// and "Done.", which its summary says once.
Searched Search(std::string_view name, RepairFile& file, LineSink& out, Unpacking* unpacking,
                RunMode mode, bool sweep) {
  if (const FileError error = file.Open(name, mode.dry_run ? OpenFor::Check : OpenFor::Repair)) {
    ReportOpenError(out, name, file.Reason(error));
    return Failed;
  }
  Line(out, {Searching, name});

  ReportFinds report(out, name, file, mode);
  const ScanResult result = ScanTargetFile(file, report);
  // Closed after a failed pass too, so that the repairs written before the
  // failure are flushed; the pass's own error is the one to report.
  const FileError close_error = file.Close();
  if (result.failure != ScanFailure::None) {
    ReportFileError(out, Doing(result.failure), name, file.Reason(result.error));
    return Failed;
  }
  if (close_error) {
    ReportFileError(out, Closing, name, file.Reason(close_error));
    return Failed;
  }
  if (!result.AnyFound && !sweep) Line(out, {NothingFound});
  // A packed program shows neither form; only its unpacked code can be repaired.
  const std::string_view packer = report.probe.Packer();
  const bool packed = !result.AnyFound && !result.AnyAlreadyRepaired && !packer.empty();
  if (packed) PackedHint(out, name, packer, unpacking);
  if (!sweep) Line(out, {Done});
  EmptyLine(out);
  // A check fails only where it cannot read.
  if (report.kept_in_archive && !mode.dry_run) {
    return {ExitNotRepaired, {SweepOutcome::Failed, report.changes}};
  }
  const SweepOutcome outcome = report.changes > 0 ? SweepOutcome::Changed
                               : result.AnyAlreadyRepaired && !mode.undo
                                   ? SweepOutcome::AlreadyRepaired
                               : packed ? SweepOutcome::Packed
                                        : SweepOutcome::NothingFound;
  return {ExitDone, {outcome, report.changes}};
}

int Repair(std::string_view name, RepairFile& file, LineSink& out, Unpacking* unpacking,
           RunMode mode) {
  return Search(name, file, out, unpacking, mode, false).code;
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

// The second form: the packed program is unpacked in memory and searched
// there, and it takes the file's place only once it holds a repair.
int UnpackAndRepair(std::string_view name, RepairFile& file, LineSink& out, Unpacking& unpacking) {
  const UnpackReport unpacked = unpacking.Unpack(name);
  switch (unpacked.outcome) {
    case UnpackReport::OpenFailed:
      return ReportOpenError(out, name, unpacking.Reason(unpacked.error));
    case UnpackReport::ReadFailed:
      return ReportFileError(out, Reading, name, unpacking.Reason(unpacked.error));
    case UnpackReport::NotRegular:
      return ReportFileError(out, UnpackingStep, name, NotRegular);
    case UnpackReport::MoreThanOneName:
      return ReportFileError(out, UnpackingStep, name, MoreThanOneName);
    case UnpackReport::OutOfMemory:
      return ReportFileError(out, UnpackingStep, name, OutOfMemory);
    case UnpackReport::NotPacked:
      return Repair(name, file, out, &unpacking, {});
    case UnpackReport::Damaged:
      Line(out, {FailedWhile, UnpackingStep, TheFile, name, UnpackedPacker, unpacked.packer,
                 ReasonFollows, DamageText(unpacked.damage)});
      EmptyLine(out);
      return ExitFileError;
    case UnpackReport::Unpacked:
      break;
  }
  DecimalBuffer packed_size;
  DecimalBuffer unpacked_size;
  const std::string_view packed_bytes = FormatDecimal(unpacked.packed_size, packed_size);
  const std::string_view unpacked_bytes = FormatDecimal(unpacked.unpacked_size, unpacked_size);
  if (unpacked.file.empty()) {
    Line(out, {Unpacked, name, UnpackedPacker, unpacked.packer, UnpackedSizes, packed_bytes,
               UnpackedPackedBytes, unpacked_bytes, UnpackedBytes});
  } else {
    Line(out, {Unpacked, name, UnpackedLinkTo, unpacked.file, UnpackedLinkEnd, UnpackedPacker,
               unpacked.packer, UnpackedSizes, packed_bytes, UnpackedPackedBytes, unpacked_bytes,
               UnpackedBytes});
  }
  Line(out, {Searching, name});
  ScanFile& program = unpacking.Unpacked();
  ReportFinds report(out, name, program, {});
  const ScanResult result = ScanTargetFile(program, report);
  if (result.failure != ScanFailure::None) {
    unpacking.Release();
    return ReportFileError(out, Doing(result.failure), name, unpacking.Reason(result.error));
  }
  if (!result.AnyFound) Line(out, {NothingFound});
  // An unpacked program whose finds are all in an archive (an overlay)
  // would change nothing but its packing.
  if (!result.AnyRepaired) {
    unpacking.Release();
    Line(out, {NothingWritten, name, StaysPacked});
  } else {
    const ReplaceReport replaced = unpacking.Replace(name);
    switch (replaced.failed) {
      case ReplaceReport::CreatingTemporary:
        Line(out, {FailedWhile, CreatingTemporary, replaced.folder, ReasonFollows,
                   unpacking.Reason(replaced.error)});
        EmptyLine(out);
        return ExitFileError;
      case ReplaceReport::WritingTemporary:
        Line(out, {FailedWhile, WritingTemporary, replaced.folder, ReasonFollows,
                   unpacking.Reason(replaced.error)});
        EmptyLine(out);
        return ExitFileError;
      case ReplaceReport::Changed:
        return ReportFileError(out, Replacing, name, Changed);
      case ReplaceReport::KeepingBackup:
        Line(out, {FailedWhile, MakingBackup, replaced.backup, BackupOf, TheFile, name,
                   ReasonFollows, unpacking.Reason(replaced.error)});
        EmptyLine(out);
        return ExitFileError;
      case ReplaceReport::Replacing:
        return ReportFileError(out, Replacing, name, unpacking.Reason(replaced.error));
      case ReplaceReport::None:
        break;
    }
    Line(out, {KeptAs, replaced.backup});
  }
  Line(out, {Done});
  EmptyLine(out);
  return result.AnyKept ? ExitNotRepaired : ExitDone;
}

// `count` blanks. Not substr, whose range check would throw, and the DOS
// program has no exceptions.
std::string_view Pad(std::size_t count) {
  return {Blanks.data(), count < Blanks.size() ? count : Blanks.size()};
}

// The form of a switch in the help's rows: its name and argument.
std::size_t FormWidth(const Switch& entry) {
  return entry.long_form.size() + (entry.argument.empty() ? 0 : 1 + entry.argument.size());
}

// What the help says: what the tool does, every form of the command line
// with the switches that `platform` has, the exit codes and the manual.
void HelpLines(LineSink& out, Platform platform) {
  const std::string_view name = platform == Platform::Dos ? DosProgramName : ProgramName;
  std::size_t width = FileArgument.size();
  for (const Switch& entry : SwitchTable) {
    if (HasSwitch(entry, platform) && FormWidth(entry) > width) width = FormWidth(entry);
  }
  Line(out, {WhatItDoes});
  EmptyLine(out);
  const std::size_t file_pad = width - FileArgument.size() + 2;
  Line(out, {UsageFirst, name, Space, FileArgument, Pad(file_pad), RepairInPlace});
  for (const Switch& entry : SwitchTable) {
    if (!HasSwitch(entry, platform)) continue;
    const std::string_view argument_gap = entry.argument.empty() ? std::string_view{} : Space;
    const std::string_view pad = Pad(width - FormWidth(entry) + 2);
    // The other forms of the switch on this platform, in brackets.
    const bool slash = platform != Platform::Posix && !entry.slash_form.empty();
    const bool short_form = !entry.short_form.empty();
    const std::string_view also = slash || short_form ? AlsoOpen : std::string_view{};
    const std::string_view first = short_form ? entry.short_form : std::string_view{};
    const std::string_view between = slash && short_form ? AlsoNext : std::string_view{};
    const std::string_view second = slash ? entry.slash_form : std::string_view{};
    const std::string_view close = slash || short_form ? AlsoClose : std::string_view{};
    Line(out, {UsageNext, name, Space, entry.long_form, argument_gap, entry.argument, pad,
               entry.help, also, first, between, second, close});
  }
  EmptyLine(out);
  Line(out, {ExitCodes});
  Line(out, {platform == Platform::Dos       ? ManualDos
             : platform == Platform::Windows ? ManualWindows
                                             : ManualPosix});
  EmptyLine(out);
}

void UsageLines(LineSink& out) {
  Line(out, {Usage});
  EmptyLine(out);
  Line(out, {UsageWhere});
  EmptyLine(out);
}

void Banner(LineSink& out) {
  Line(out, {Title});
  Line(out, {Notice});
  EmptyLine(out);
}

// A report that was lost makes the run a failure, whatever it did.
int Finish(LineSink& out, int code) {
  return out.Failed() && code == ExitDone ? ExitFileError : code;
}

constexpr unsigned Bit(SwitchId id) { return 1u << static_cast<unsigned>(id); }

// The parameters sorted, with the first path.
struct FirstPath {
  CommandLine line;
  std::string_view path;
};

FirstPath SortParams(std::span<const std::string_view> params, Platform platform) {
  FirstPath first;
  first.line = SortParams(params, platform, std::span(&first.path, 1));
  return first;
}

int Run(std::span<const std::string_view> params, Platform platform, RepairFile& file,
        LineSink& out, Unpacking* unpacking) {
  const auto [line, path] = SortParams(params, platform);
  // --help and --version stand alone.
  const bool alone = params.size() == 1 && line.paths == 0;
  if (alone && line.switches == Bit(SwitchId::Version)) {
    Line(out, {Version});
    return ExitDone;
  }
  Banner(out);
  if (alone && line.switches == Bit(SwitchId::Help)) {
    HelpLines(out, platform);
    return ExitDone;
  }
  const RunMode mode{(line.switches & Bit(SwitchId::DryRun)) != 0,
                     (line.switches & Bit(SwitchId::Undo)) != 0};
  // Every switch but the modes asks for something else than a repair.
  if (line.paths != 1 || (line.switches & ~(Bit(SwitchId::DryRun) | Bit(SwitchId::Undo))) != 0) {
    UsageLines(out);
    return ExitUsage;
  }
  return Repair(path, file, out, unpacking, mode);
}

}  // namespace

CommandLine SortParams(std::span<const std::string_view> params, Platform platform,
                       std::span<std::string_view> paths) {
  CommandLine line;
  bool switches_end = platform == Platform::Page;
  for (const std::string_view param : params) {
    if (!switches_end && SameText(param, SwitchesEnd)) {
      switches_end = true;
      continue;
    }
    if (const Switch* entry = switches_end ? nullptr : FindSwitch(param, platform)) {
      line.switches |= Bit(entry->id);
    } else {
      if (line.paths < paths.size()) paths[line.paths] = param;
      ++line.paths;
    }
  }
  return line;
}

SweepFileResult SweepFile(std::string_view name, RepairFile& file, LineSink& out, SweepModes modes,
                          Unpacking* unpacking) {
  return Search(name, file, out, unpacking, modes, true).result;
}

void SweepFolderError(LineSink& out, std::string_view name, std::string_view reason) {
  Line(out, {FailedWhile, Reading, TheFolder, name, ReasonFollows, reason});
  EmptyLine(out);
}

void SweepLinkNotFollowed(LineSink& out, std::string_view name) {
  Line(out, {LinkNotFollowed, name});
  EmptyLine(out);
}

void SweepSummary(LineSink& out, const SweepCounts& counts, SweepModes modes) {
  DecimalBuffer files;
  DecimalBuffer changed;
  DecimalBuffer changes;
  DecimalBuffer already;
  DecimalBuffer packed;
  DecimalBuffer failed;
  const std::string_view done = modes.undo
                                    ? (modes.dry_run ? SummaryWouldBeUndone : SummaryUndone)
                                    : (modes.dry_run ? SummaryWouldBeRepaired : SummaryRepaired);
  Line(out,
       {FormatDecimal(counts.files, files), counts.files == 1 ? FileSearched : FilesSearched,
        FormatDecimal(counts.changed, changed), done, FormatDecimal(counts.changes, changes),
        counts.changes == 1 ? Fragment : Fragments, FormatDecimal(counts.already_repaired, already),
        SummaryAlready, FormatDecimal(counts.packed, packed), SummaryPacked,
        FormatDecimal(counts.failed, failed), SummaryFailed});
  Line(out, {counts.stopped ? SweepStopped : Done});
  EmptyLine(out);
}

void PrintBanner(LineSink& out) { Banner(out); }

void PrintUsage(LineSink& out) { UsageLines(out); }

int SweepExitCode(const SweepCounts& counts, LineSink& out) {
  return Finish(out, counts.failed > 0 || counts.stopped ? ExitFileError : ExitDone);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out) {
  return Finish(out, Run(params, platform, file, out, nullptr));
}

// Apart from the first form, so that a build that never unpacks links none
// of this.
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out, Unpacking& unpacking) {
  // The page asks for the unpacking itself, with a name that its user
  // picked; the unpacking is a repair of its own, without the modes.
  const Switch* const first =
      platform == Platform::Page && params.size() == 2 ? FindSwitch(params[0], platform) : nullptr;
  const auto [line, path] = SortParams(params, platform);
  if (first != nullptr && first->id == SwitchId::Unpack) {
    Banner(out);
    return Finish(out, UnpackAndRepair(params[1], file, out, unpacking));
  }
  if (line.paths == 1 && line.switches == Bit(SwitchId::Unpack)) {
    Banner(out);
    return Finish(out, UnpackAndRepair(path, file, out, unpacking));
  }
  return Finish(out, Run(params, platform, file, out, &unpacking));
}

}  // namespace slowtick

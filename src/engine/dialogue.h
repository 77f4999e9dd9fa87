// The whole of slowtick's dialogue with its user: which lines a run prints,
// in which order, and its exit code. Every front end (the command line, DOS,
// the page) runs this and adds only its platform's file, console and line
// ends. Free of the platform and of the C++ runtime, so that DOS builds it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/archives.h"
#include "engine/command_line.h"
#include "engine/file_error.h"
#include "engine/file_offset.h"
#include "engine/line_sink.h"
#include "engine/repair_file.h"
#include "engine/report.h"
#include "engine/scan_file.h"
#include "engine/switch_table.h"
#include "engine/unpacking.h"

namespace slowtick {

/// Exit codes of a run.
enum ExitCode : int {
  ExitDone = 0,         // the pass reached the end of the file
  ExitFileError = 1,    // the file could not be opened, read, written or closed,
                        // or the report could not be written
  ExitNotRepaired = 1,  // a find was left unrepaired: it lies inside an archive
  ExitUsage = 2,        // a command line that makes no run (Refusal)
};

struct SweepFileResult {
  SweepOutcome outcome = SweepOutcome::NothingFound;
  /// The copies repaired or undone, or that would be.
  FileCount changes = 0;
  /// The bytes searched.
  FileOffset bytes = 0;
  /// A dry run's file that failed only for what a repair would leave as it
  /// is, which does not fail the check.
  bool only_left = false;
#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
  /// The changes of copies in a disk image outside any of its files.
  FileCount outside = 0;
#endif
};

/// Searches one file of a sweep through `file` as `modes` says and tells
/// its events, FileBegin to FileEnd, to `out`. `unpacking`, or null, names
/// the packers this front end can unpack in the hint for a packed program.
SweepFileResult SweepFile(std::string_view name, RepairFile& file, Report& out, SweepModes modes,
                          Unpacking* unpacking);

/// The same where the members of archives are searched through `archives`,
/// and an archive with a repair in a member is written anew.
SweepFileResult SweepFile(std::string_view name, RepairFile& file, Report& out, SweepModes modes,
                          Unpacking* unpacking, Archives& archives);

/// Adds the file that came to `result` to `counts`.
void Count(SweepCounts& counts, const SweepFileResult& result);

/// A folder of a sweep that could not be read, with the system's `reason`.
void SweepFolderError(Report& out, std::string_view name, std::string_view reason);

/// A link to a folder, which a sweep does not follow.
void SweepLinkNotFollowed(Report& out, std::string_view name);

/// The end of a sweep, with its counts.
void SweepSummary(Report& out, const SweepCounts& counts, SweepModes modes);

/// The banner that begins every run.
void PrintBanner(Report& out);

/// The usage lines for a command line that makes no run, after the line
/// that says why: `refusal`, naming the parameters of `line`.
void PrintUsage(Report& out, const CommandLine& line, Refusal refusal, Platform platform);

/// The exit code of a sweep with `counts`, once its report is written.
[[nodiscard]] int SweepExitCode(const SweepCounts& counts, Report& out);

/// Runs one repair for the parameters that follow the program name: tells
/// the banner, then the usage for anything but one path, or the
/// repair of the file it names through `file` (a dry run or an undo with
/// their switches); or, for a switch of `platform` alone, the help or the
/// version. A file named like a switch is reached as ./--help or after
/// "--"; on the page every name is a file. Returns the exit code.
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& out);

/// The same where programs can be unpacked: "--unpack" and a name unpack
/// the file it names through `unpacking` and repair the unpacked program
/// in its place, and the hint for a packed program says so.
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& out, Unpacking& unpacking);

/// The same where the members of archives are searched through `archives`.
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& out, Unpacking& unpacking, Archives& archives);

/// The same two, printed as the console's lines (TextReport).
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out);
#ifndef SLOWTICK_DOS_ONLY  // which unpacks nothing
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out, Unpacking& unpacking);
#endif

}  // namespace slowtick

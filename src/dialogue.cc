/*
 * Turns one set of parameters into the text of a run and an exit code, with the file and the
 * output behind interfaces that the caller supplies. RunDialogue hands over to Run, which answers
 * a version or help switch, rejects a wrong number of parameters, or passes the single name to
 * Repair. Repair opens the file, scans it with a listener that prints finds as they are reported,
 * closes it and then sums up. Text goes out one whole line at a time, as a list of pieces that the
 * sink joins.
 */
#include "dialogue.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "decimal.h"
#include "packer_hint.h"
#include "window_scan.h"

#ifndef SLOWTICK_VERSION
#error "the build defines SLOWTICK_VERSION"
#endif

namespace slowtick {
namespace {

// Every text of the dialogue. Constants, so that their lengths are known
// when the program is built and a build without a C library needs none.
constexpr std::string_view Title = "Fixup program for the \"Runtime Error 200 On Fast CPU Bug\"";
// Adjacent literals are joined at compile time, so SLOWTICK_VERSION must expand to a string
// literal, not a bare number.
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
constexpr std::string_view FoundRepaired = "Already repaired at offset ";
constexpr std::string_view NothingFound = "No code fragments found in this file";
constexpr std::string_view Packed = "This program looks packed with ";
constexpr std::string_view PackedWhatToDo = "; unpack it, then repair the unpacked file";
constexpr std::string_view Done = "Done.";
// The pieces from here to ReasonFollows carry their own spaces and make one sentence, such as
// "Error while closing the file A.EXE: " followed by the reason.
constexpr std::string_view FailedWhile = "Error while ";
constexpr std::string_view Reading = "reading";
constexpr std::string_view Writing = "writing";
constexpr std::string_view Closing = "closing";
constexpr std::string_view TheFile = " the file ";
constexpr std::string_view ReasonFollows = ": ";

// The switches, as constants for the same reason.
constexpr std::string_view HelpLong = "--help";
constexpr std::string_view HelpShort = "-h";
constexpr std::string_view HelpSlash = "/?";
constexpr std::string_view VersionLong = "--version";

void Line(LineSink& out, std::initializer_list<std::string_view> pieces) {
  // The span points into the braced list of the call, which lives only until that call's statement
  // ends, so a sink must not keep the span.
  out.Line(std::span(pieces.begin(), pieces.size()));
}

void EmptyLine(LineSink& out) { out.Line({}); }

// Finds are printed during the pass, so their lines stand between "Searching" and the closing
// lines. The blocks read feed the packer probe in the same pass, without a second read of the
// file.
class ReportFinds final : public ScanListener {
 public:
  explicit ReportFinds(LineSink& out) : out_(out) {}

  void FragmentFound(std::uint64_t offset) override {
    DecimalBuffer number;
    Line(out_, {Found, FormatDecimal(offset, number)});
  }
  void AlreadyRepaired(std::uint64_t offset) override {
    DecimalBuffer number;
    Line(out_, {FoundRepaired, FormatDecimal(offset, number)});
  }
  void BlockRead(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    probe.Take(offset, bytes);
  }

  // Public because Repair asks it for a packer once the scan has passed it the blocks.
  PackerProbe probe;

 private:
  LineSink& out_;
};

// Repair calls this only after Close, so Reason must be able to explain an error on a closed file.
// The exit code is returned here so that a caller can report and leave in one statement.
int ReportFileError(LineSink& out, std::string_view doing, std::string_view name, RepairFile& file,
                    FileError error) {
  Line(out, {FailedWhile, doing, TheFile, name, ReasonFollows, file.Reason(error)});
  EmptyLine(out);
  return ExitFileError;
}

int Repair(std::string_view name, RepairFile& file, LineSink& out) {
  // Open returns an error, so a true result means failure.
  if (file.Open(name)) {
    Line(out, {OpenFailed, name, OpenFailedWhy});
    EmptyLine(out);
    return ExitFileError;
  }
  Line(out, {Searching, name});

  ReportFinds report(out);
  const ScanResult result = ScanTargetFile(file, report);
  // Closed after a failed pass too, so that the repairs written before the
  // failure are flushed; the pass's own error is the one to report.
  const FileError close_error = file.Close();
  // Tested before close_error, so when both the pass and the close fail, only the pass's error is
  // printed.
  if (result.failure != ScanFailure::None) {
    return ReportFileError(out, result.failure == ScanFailure::Read ? Reading : Writing, name, file,
                           result.error);
  }
  if (close_error) return ReportFileError(out, Closing, name, file, close_error);
  // Finding nothing is no failure: the run still ends with "Done." and ExitDone.
  if (!result.AnyFound) Line(out, {NothingFound});
  // A packed program shows neither form; only its unpacked code can be repaired.
  if (const std::string_view packer = report.probe.Packer();
      !result.AnyFound && !result.AnyAlreadyRepaired && !packer.empty()) {
    Line(out, {Packed, packer, PackedWhatToDo});
  }
  Line(out, {Done});
  EmptyLine(out);
  return ExitDone;
}

// A plain loop: comparing string_views calls memcmp, which a build without
// a C library lacks.
bool Same(std::string_view a, std::string_view b) {
  // Equal sizes keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool IsHelp(std::string_view param, Switches switches) {
  // Without switches even "--help" is a file name and goes on to Repair.
  if (switches == Switches::None) return false;
  return Same(param, HelpLong) || Same(param, HelpShort) ||
         (switches == Switches::DashesAndSlash && Same(param, HelpSlash));
}

bool IsVersion(std::string_view param, Switches switches) {
  return switches != Switches::None && Same(param, VersionLong);
}

void UsageLines(LineSink& out) {
  Line(out, {Usage});
  EmptyLine(out);
  Line(out, {UsageWhere});
  EmptyLine(out);
}

int Run(std::span<const std::string_view> params, Switches switches, RepairFile& file,
        LineSink& out) {
  // Tested before the title is printed, so the version is the sole line of output.
  if (params.size() == 1 && IsVersion(params[0], switches)) {
    Line(out, {Version});
    return ExitDone;
  }
  Line(out, {Title});
  Line(out, {Notice});
  EmptyLine(out);
  if (params.size() == 1 && IsHelp(params[0], switches)) {
    UsageLines(out);
    return ExitDone;
  }
  // Help asked for alone has already returned ExitDone; the same text here answers none or several
  // parameters, so "--help A.EXE" ends with ExitUsage.
  if (params.size() != 1) {
    UsageLines(out);
    return ExitUsage;
  }
  return Repair(params[0], file, out);
}

}  // namespace

int RunDialogue(std::span<const std::string_view> params, Switches switches, RepairFile& file,
                LineSink& out) {
  const int code = Run(params, switches, file, out);
  // A lost report turns only success into ExitFileError; ExitUsage, for one, stays as it is.
  return out.Failed() && code == ExitDone ? ExitFileError : code;
}

}  // namespace slowtick

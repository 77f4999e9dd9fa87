/*
 * Turns the parameters of a run into events told through a Teller, and into an exit code. For one
 * file, the RunDialogue overloads sort and check the parameters, then go through Run to SearchFile
 * and Summary or, when unpacking is asked for, to UnpackAndRepair. A sweep's caller drives its own
 * loop: SweepFile and Count for a file, then SweepSummary, and SweepExitCode last. Both ways share
 * the same search, and both take their exit code through Finish, so that a lost report is noticed
 * after the work is done.
 */
#include "engine/dialogue.h"

#include "engine/file_search.h"
#include "engine/member_search.h"
#include "engine/same_text.h"
#include "engine/switch_table.h"
#include "engine/teller.h"
#include "engine/text_report.h"
#include "engine/unpack_flow.h"

namespace slowtick {

using namespace dialogue;

namespace {

// A report that was lost makes the run a failure, whatever it did.
int Finish(Teller& out, int code) { return out.Lost() && code == ExitDone ? ExitFileError : code; }

// The usage, after the line that says what is wrong with the parameters.
void Refuse(Teller& out, const CommandLine& line, Refusal refusal) {
  // The event is filled before Tell sends it; a build without TellsWhy tells the usage with no
  // reason.
  if constexpr (TellsWhy) {
    out.event.refusal = refusal;
    out.event.name = line.said;
    out.event.detail = line.other;
  }
  out.Tell(EventKind::Usage);
}

// The parameters sorted and checked as a run over one file: its path, and
// what is wrong with them.
struct OneFileLine {
  // Holds views, not copies, so the caller's parameters must outlive it.
  CommandLine line;
  std::string_view path;
  Refusal refusal = Refusal::None;
};

OneFileLine SortOneFile(std::span<const std::string_view> params, Platform platform,
                        bool can_unpack) {
  OneFileLine sorted;
  // The span has room for one path, which SortParams writes straight into the result.
  sorted.line = SortParams(params, platform, std::span(&sorted.path, 1));
  sorted.refusal = CheckRun(sorted.line, false);
  // A front end that cannot unpack has no such switch.
  if constexpr (TellsWhy) {
    // Only a line with no other fault gets this refusal, so an earlier reason is kept: "--unpack"
    // alone is refused for its missing file name, "--unpack GAME.EXE" as an unknown switch.
    if (sorted.refusal == Refusal::None && !can_unpack && sorted.line.Has(SwitchId::Unpack)) {
      sorted.refusal = Refusal::UnknownSwitch;
      sorted.line.said = sorted.line.forms[static_cast<unsigned>(SwitchId::Unpack)];
    }
  }
  return sorted;
}

// The order of the checks decides what is printed: the version comes before the banner, and a
// refusal comes before the help and before any search, so a refused line never opens the file. The
// returned code has not yet been through Finish; the callers do that. Without archives, `members`
// stays null and its type falls back to NoMembers.
template <typename Members = NoMembers>
int Run(const OneFileLine& sorted, Platform platform, RepairFile& file, Teller& out,
        Unpacking* unpacking, Members* members = nullptr) {
  const CommandLine& line = sorted.line;
  const Refusal refusal = sorted.refusal;
  // --version stands alone, without the banner.
  if (refusal == Refusal::None && line.Has(SwitchId::Version)) {
    out.Tell(EventKind::Version);
    return ExitDone;
  }
  out.event.platform = platform;
  out.Tell(EventKind::Banner);
  if (refusal != Refusal::None) {
    Refuse(out, line, refusal);
    return ExitUsage;
  }
  if (line.Has(SwitchId::Help)) {
    out.Tell(EventKind::Help);
    return ExitDone;
  }
  out.one_file = true;
  RunMode mode{line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo)};
#ifndef SLOWTICK_DOS_ONLY
  mode.mend_delays = line.Has(SwitchId::FixDelay);
#endif
  return Summary(out, SearchFile(sorted.path, file, out, unpacking, mode, members));
}

}  // namespace

// The counts overlap on purpose. A failed file that still had changes counts as failed and as
// changed, and one that only left copies alone counts as failed and as left, so the outcomes can
// add up to more than `files`.
void Count(SweepCounts& counts, const SweepFileResult& result) {
  ++counts.files;
  counts.changes += result.changes;
#ifndef SLOWTICK_DOS_ONLY
  counts.outside += result.outside;
#endif
  switch (result.outcome) {
    case SweepOutcome::Failed:
      ++counts.failed;
      if (result.only_left) ++counts.left;
      if (result.changes > 0) ++counts.changed;
      break;
    case SweepOutcome::Changed:
      ++counts.changed;
      break;
    case SweepOutcome::AlreadyRepaired:
      ++counts.already_repaired;
      break;
    case SweepOutcome::Packed:
      ++counts.packed;
      break;
    case SweepOutcome::NothingFound:
      break;
  }
}

SweepFileResult SweepFile(std::string_view name, RepairFile& file, Report& out, SweepModes modes,
                          Unpacking* unpacking) {
  Teller teller(out);
  return SearchFile(name, file, teller, unpacking, modes).result;
}

// The MemberSearch lives for this one file only; nothing it holds carries over to the next file of
// the sweep.
SweepFileResult SweepFile(std::string_view name, RepairFile& file, Report& out, SweepModes modes,
                          Unpacking* unpacking, Archives& archives) {
  Teller teller(out);
  MemberSearch members(archives);
  return SearchFile(name, file, teller, unpacking, modes, &members).result;
}

void SweepFolderError(Report& out, std::string_view name, std::string_view reason) {
  Teller(out).Failed(FailedStep::ReadingFolder, name, reason);
}

void SweepLinkNotFollowed(Report& out, std::string_view name) {
  Teller(out).Tell(EventKind::LinkNotFollowed, name);
}

void SweepSummary(Report& out, const SweepCounts& counts, SweepModes modes) {
  Teller teller(out);
  teller.event.modes = modes;
  // The event points at the caller's counts, which need to last only until Tell returns.
  teller.event.counts = &counts;
  teller.Tell(EventKind::Summary);
}

void PrintBanner(Report& out) { Teller(out).Tell(EventKind::Banner); }

void PrintUsage(Report& out, const CommandLine& line, Refusal refusal, Platform platform) {
  Teller teller(out);
  teller.event.platform = platform;
  Refuse(teller, line, refusal);
}

int SweepExitCode(const SweepCounts& counts, Report& out) {
  Teller teller(out);
  // `left` is a subset of `failed`, so the difference is the files that truly failed: 3 failed and
  // 3 left ends as done, 3 failed and 2 left as a file error. A stopped sweep is an error whatever
  // its counts.
  return Finish(teller, counts.failed > counts.left || counts.stopped ? ExitFileError : ExitDone);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& report) {
  Teller out(report);
  // Run is an argument, so it has told all its lines before Finish asks whether any were lost.
  return Finish(out, Run(SortOneFile(params, platform, false), platform, file, out, nullptr));
}

namespace {

// Apart from the first form, so that a build that never unpacks links none
// of this.
int RunUnpacking(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                 Report& report, Unpacking& unpacking, ArchiveMembers* members) {
  Teller out(report);
  // The page asks for the unpacking itself, with a name that its user
  // picked; the unpacking is a repair of its own, without the modes.
  const OneFileLine sorted = SortOneFile(params, platform, true);
  constexpr std::string_view UnpackForm = Row(SwitchId::Unpack).long_form;
  // On the page every parameter is a file name, so SortOneFile cannot find the switch and the raw
  // parameters are compared instead. Exactly two are needed: "--unpack" alone remains the name of
  // a file to search.
  const bool page_unpacks =
      platform == Platform::Page && params.size() == 2 && SameText(params[0], UnpackForm);
  // Elsewhere a refused line falls through to Run, which tells the usage; past this test,
  // `sorted.path` is known to name a file.
  if (page_unpacks || (platform != Platform::Page && sorted.refusal == Refusal::None &&
                       sorted.line.Has(SwitchId::Unpack))) {
    // This path bypasses Run, so it has to tell the banner itself.
    out.Tell(EventKind::Banner);
    return Finish(out,
                  UnpackAndRepair(page_unpacks ? params[1] : sorted.path, file, out, unpacking));
  }
  return Finish(out, Run(sorted, platform, file, out, &unpacking, members));
}

}  // namespace

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& report, Unpacking& unpacking) {
  return RunUnpacking(params, platform, file, report, unpacking, nullptr);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                Report& report, Unpacking& unpacking, Archives& archives) {
  MemberSearch members(archives);
  return RunUnpacking(params, platform, file, report, unpacking, &members);
}

int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out) {
  TextReport report(out);
  // The argument is a report and no longer a LineSink, so this picks the Report overload and does
  // not call itself.
  return RunDialogue(params, platform, file, report);
}

#ifndef SLOWTICK_DOS_ONLY
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out, Unpacking& unpacking) {
  HostedTextReport report(out);
  return RunDialogue(params, platform, file, report, unpacking);
}
#endif

}  // namespace slowtick

#include "engine/file_search.h"

#include "engine/command_line.h"
#include "engine/file_error.h"

namespace slowtick::dialogue {

namespace {

// The file that the plain pass reads and writes through.
template <typename Members>
ScanFile& PlainFile(RepairFile& file, Members* members) {
  if constexpr (Members::Searches) {
    if (members != nullptr) return members->Begin(file);
  }
  return file;
}

}  // namespace

FailedStep Doing(ScanFailure failure) {
  return failure == ScanFailure::Read ? FailedStep::Reading : FailedStep::Writing;
}

void TellEnd(Teller& out, std::string_view name, SweepFileResult result, bool completed) {
  out.event.outcome = result.outcome;
  out.event.completed = completed;
  out.event.changes = result.changes;
  out.event.bytes = result.bytes;
  out.Tell(EventKind::FileEnd, name);
}

int Summary(Teller& out, const Searched& searched) {
  SweepCounts counts;
  Count(counts, searched.result);
  out.event.counts = &counts;
  out.Tell(EventKind::Summary);
  out.event.counts = nullptr;
  return searched.code;
}

template <typename Members>
Searched Search(std::string_view name, RepairFile& file, Teller& out, Unpacking* unpacking,
                RunMode mode, Members* members) {
  if (const FileError error = file.Open(name, mode.dry_run ? OpenFor::Check : OpenFor::Repair)) {
    out.Failed(FailedStep::Opening, name, file.Reason(error));
    if (TellsWhy && error == IsFolder && out.one_file) out.Tell(EventKind::FolderNamed);
    return Failed;
  }
  out.Tell(EventKind::Searching, name);

  ScanFile& plain = PlainFile(file, members);
  ReportFinds<Members> report(out, name, plain, mode, {}, members);
  ScanResult result = ScanTargetFile(plain, report);
#ifndef SLOWTICK_DOS_ONLY
  if (report.write_failed) result.failure = ScanFailure::Write;
#endif
  MembersSearched inside;
  if constexpr (Members::Searches) {
    if (members != nullptr) {
      if (result.failure != ScanFailure::None) {
        // The repairs before the failure stand, as in a file that is no
        // archive; the pass's error is the one to tell.
        if (report.SearchesMembers()) (void)members->WriteHeld();
      } else if (const FileError error = report.Decide()) {
        // A failed look at the end fails as a failed read of the pass would.
        result.failure = ScanFailure::Read;
        result.error = error;
      } else if (report.SearchesMembers()) {
        // The file stays held until its archive is written anew.
        inside = members->Run(name, file, out, mode);
      }
    }
  }
  // Closed after a failed pass too, so that the repairs written before the
  // failure are flushed; the pass's own error is the one to report.
  const FileError close_error = file.Close();
  Searched failed = Failed;
  failed.result.bytes = report.bytes;
  if (result.failure != ScanFailure::None) {
    out.Failed(Doing(result.failure), name, file.Reason(result.error));
    return failed;
  }
  if (inside.failed) return failed;
  if (close_error) {
    out.Failed(FailedStep::Closing, name, file.Reason(close_error));
    return failed;
  }
  const bool found = result.AnyFound || inside.found;
  const FileCount changes = report.changes + inside.changes;
  // What an undo changes puts the fragment back: the file is not without it.
  if (!found && changes == 0) out.Tell(EventKind::NothingFound, name);
  // A packed program shows neither form; only its unpacked code can be repaired.
  const std::string_view packer = report.probe.Packer();
  const bool packed = !found && !result.AnyAlreadyRepaired && !packer.empty();
  if (packed) {
    out.event.can_unpack = unpacking != nullptr && unpacking->CanUnpack(packer);
    out.event.packer = packer;
    out.Tell(EventKind::Packed, name);
  }
  bool left = report.kept_in_archive || inside.kept;
#ifndef SLOWTICK_DOS_ONLY
  left = left || report.partly_mended || inside.partly_mended;
#endif
  // A check fails only where it cannot read: what a repair would leave
  // makes its file's outcome and nothing more.
  SweepFileResult counted{SweepOutcome::Failed, changes, report.bytes, mode.dry_run};
#ifndef SLOWTICK_DOS_ONLY
  if constexpr (Members::Searches) counted.outside = report.image.outside;
#endif
  if (left) {
    return {mode.dry_run ? ExitDone : ExitNotRepaired, counted, true};
  }
  const SweepOutcome outcome = changes > 0 ? SweepOutcome::Changed
                               : (result.AnyAlreadyRepaired || inside.already) && !mode.undo
                                   ? SweepOutcome::AlreadyRepaired
                               : packed ? SweepOutcome::Packed
                                        : SweepOutcome::NothingFound;
  counted.outcome = outcome;
  counted.only_left = false;
  return {ExitDone, counted, true};
}

template <typename Members>
Searched SearchFile(std::string_view name, RepairFile& file, Teller& out, Unpacking* unpacking,
                    RunMode mode, Members* members) {
  out.event.modes = mode;
  out.Tell(EventKind::FileBegin, name);
  const Searched searched = Search(name, file, out, unpacking, mode, members);
  TellEnd(out, name, searched.result, searched.completed);
  return searched;
}

// The plain run's, and those of a front end that reads archives: a sweep's
// over the member search itself.
template Searched Search<NoMembers>(std::string_view name, RepairFile& file, Teller& out,
                                    Unpacking* unpacking, RunMode mode, NoMembers* members);
template Searched SearchFile<NoMembers>(std::string_view name, RepairFile& file, Teller& out,
                                        Unpacking* unpacking, RunMode mode, NoMembers* members);
template Searched SearchFile<ArchiveMembers>(std::string_view name, RepairFile& file, Teller& out,
                                             Unpacking* unpacking, RunMode mode,
                                             ArchiveMembers* members);
template Searched SearchFile<MemberSearch>(std::string_view name, RepairFile& file, Teller& out,
                                           Unpacking* unpacking, RunMode mode,
                                           MemberSearch* members);

}  // namespace slowtick::dialogue

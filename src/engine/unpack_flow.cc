#include "engine/unpack_flow.h"

#include "engine/file_search.h"

namespace slowtick::dialogue {

namespace {

// The packed program is unpacked in memory and searched
// there, and it takes the file's place only once it holds a repair.
Searched Unpack(std::string_view name, RepairFile& file, Teller& out, Unpacking& unpacking) {
  const UnpackReport unpacked = unpacking.Unpack(name);
  switch (unpacked.outcome) {
    case UnpackReport::OpenFailed:
      out.Failed(FailedStep::Opening, name, unpacking.Reason(unpacked.error));
      return Failed;
    case UnpackReport::ReadFailed:
      out.Failed(FailedStep::Reading, name, unpacking.Reason(unpacked.error));
      return Failed;
    case UnpackReport::NotRegular:
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::NotRegular);
      return Failed;
    case UnpackReport::MoreThanOneName:
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::MoreThanOneName);
      return Failed;
    case UnpackReport::OutOfMemory:
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::OutOfMemory);
      return Failed;
    case UnpackReport::NotPacked:
      return Search<NoMembers>(name, file, out, &unpacking, {}, nullptr);
    case UnpackReport::Damaged:
      out.event.damage = unpacked.damage;
      out.event.packer = unpacked.packer;
      out.Failed(FailedStep::Unpacking, name, {}, FailedWhy::Damaged);
      return Failed;
    case UnpackReport::Unpacked:
      break;
  }
  out.event.sizes[0] = unpacked.packed_size;
  out.event.sizes[1] = unpacked.unpacked_size;
  out.event.detail = unpacked.file;
  out.event.packer = unpacked.packer;
  out.Tell(EventKind::Unpacked, name);
  out.Tell(EventKind::Searching, name);
  ScanFile& program = unpacking.Unpacked();
  ReportFinds<> report(out, name, program, {});
  const ScanResult result = ScanTargetFile(program, report);
  if (result.failure != ScanFailure::None) {
    unpacking.Release();
    out.Failed(Doing(result.failure), name, unpacking.Reason(result.error));
    return Failed;
  }
  if (!result.AnyFound) out.Tell(EventKind::NothingFound, name);
  // An unpacked program whose finds are all in an archive (an overlay)
  // would change nothing but its packing.
  if (!result.AnyRepaired) {
    unpacking.Release();
    out.Tell(EventKind::NothingWritten, name);
  } else {
    const ReplaceReport replaced = unpacking.Replace(name);
    if (replaced.failed != ReplaceReport::None) {
      TellReplaceFailed(out, name, replaced, unpacking.Reason(replaced.error));
      return Failed;
    }
    out.event.detail = replaced.backup;
    out.Tell(EventKind::BackupKept, name);
    return {result.AnyKept ? ExitNotRepaired : ExitDone,
            {result.AnyKept ? SweepOutcome::Failed : SweepOutcome::Changed, report.changes,
             report.bytes},
            true};
  }
  return {result.AnyKept ? ExitNotRepaired : ExitDone,
          {result.AnyKept ? SweepOutcome::Failed : SweepOutcome::NothingFound, 0, report.bytes},
          true};
}

}  // namespace

int UnpackAndRepair(std::string_view name, RepairFile& file, Teller& out, Unpacking& unpacking) {
  out.event.modes = {};
  out.Tell(EventKind::FileBegin, name);
  const Searched searched = Unpack(name, file, out, unpacking);
  TellEnd(out, name, searched.result, searched.completed);
  return Summary(out, searched);
}

}  // namespace slowtick::dialogue

/*
 * Turns the outcome of a replacement into at most one Failed event, sent through the run's shared
 * Teller. The system's reason goes along only where a system step failed; the other cases leave it
 * empty and give a FailedWhy instead.
 */
#include "engine/teller.h"

namespace slowtick::dialogue {

void TellReplaceFailed(Teller& out, std::string_view name, const ReplaceReport& replaced,
                       std::string_view reason) {
  switch (replaced.failed) {
    case ReplaceReport::None:
      // Nothing failed, so no event is sent.
      break;
    case ReplaceReport::NotRegular:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::ArchiveNotRegular);
      break;
    case ReplaceReport::MoreThanOneName:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::ArchiveMoreThanOneName);
      break;
    case ReplaceReport::Reading:
      out.Failed(FailedStep::Reading, name, reason);
      break;
    case ReplaceReport::CreatingTemporary:
    case ReplaceReport::WritingTemporary:
      // Set before Failed, which fills in the step, why, reason and name but not the detail; Tell
      // clears it once the event is out, so it can't leak into the next.
      out.event.detail = replaced.folder;
      out.Failed(replaced.failed == ReplaceReport::CreatingTemporary ? FailedStep::CreatingTemporary
                                                                     : FailedStep::WritingTemporary,
                 name, reason);
      break;
    case ReplaceReport::Checking:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::ArchiveWrong);
      break;
    case ReplaceReport::KeepingBackup:
      out.event.detail = replaced.backup;
      out.Failed(FailedStep::MakingBackup, name, reason);
      break;
    case ReplaceReport::Changed:
      out.Failed(FailedStep::Replacing, name, {}, FailedWhy::NameChanged);
      break;
    case ReplaceReport::Replacing:
      out.Failed(FailedStep::Replacing, name, reason);
      break;
  }
}

}  // namespace slowtick::dialogue

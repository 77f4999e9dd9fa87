/*
 * Turns a run's events into report lines for the page and one closing status sentence. Tell hands
 * an event to the console's printer, whose output runs through KeptLines, or puts the page's own
 * wording in its place. On the way it notes facts about the current file, such as the packer's
 * name or an error line. The file's end event then makes Sum choose the sentence from these notes
 * and the outcome, with SumCheck and SumUndo for the other modes. The notes are cleared at a
 * file's begin event, so that event has to come before the file's others.
 */
#include "page_report.h"

#include <initializer_list>
#include <utility>

namespace {

using slowtick::Event;
using slowtick::EventKind;
using slowtick::SweepOutcome;

// The page's own texts. The page cannot run a command or keep a file beside
// the user's, so where the console names a switch or a backup it made, the
// page names its button or asks the user to keep the original.
constexpr std::string_view PackedChoose = "This program looks packed with ";
constexpr std::string_view PackedChooseWhat =
    "; choose Unpack and repair to unpack it and repair the unpacked program";
constexpr std::string_view KeepOriginal =
    "Keep the packed original that you chose, for example as ";
// The pieces carry their own spaces and punctuation, since Join adds none; this one opens with a
// space because it follows a finished sentence.
constexpr std::string_view Download =
    " Download the repaired copy below, and keep the original file.";
constexpr std::string_view Repaired = "Repaired ";
constexpr std::string_view In = " in ";
constexpr std::string_view UnpackedAndRepaired = " and repaired ";
constexpr std::string_view Unpacked = "Unpacked ";
constexpr std::string_view OthersInArchive =
    "; the others lie inside an archive and stay as they are (see the report).";
constexpr std::string_view NoneRepaired = "Nothing repaired in ";
constexpr std::string_view InArchive = ": what was found lies inside an archive (see the report).";
constexpr std::string_view Already = " is repaired already: there is nothing left to repair.";
constexpr std::string_view LooksPacked = " looks packed with ";
constexpr std::string_view HidesCode = ", which hides its code: ";
constexpr std::string_view ChooseUnpack = "choose Unpack and repair.";
constexpr std::string_view UnpackFirst =
    "unpack it first (see the report), then choose the unpacked file.";
constexpr std::string_view NoFragment = "No code fragment in ";
constexpr std::string_view NeedsNoRepair = ": it needs no repair.";
constexpr std::string_view NothingInUnpacked = "Nothing to repair in the unpacked ";
constexpr std::string_view NothingToDownload = ": nothing to download.";
constexpr std::string_view WouldBeRepaired = " would be repaired in ";
constexpr std::string_view NotChanged = "; the file is not changed.";
constexpr std::string_view OthersWouldStay =
    "; the others lie inside an archive and would stay as they are (see the report).";
constexpr std::string_view NoneWouldBe = "Nothing would be repaired in ";
constexpr std::string_view RepairNow = " Choose Repair it now to repair it.";
constexpr std::string_view Restored = "Restored the original bytes of ";
constexpr std::string_view DownloadRestored =
    " Download the restored copy below, and put it in the place of the file you chose.";
constexpr std::string_view NoneUndone = "Nothing undone in ";
constexpr std::string_view NothingToUndo = ": it holds no repaired code fragment to undo.";
// Takes the place of PartlyMendedAdvice at the end of a line, so it continues the sentence with a
// comma.
constexpr std::string_view PartlyMendedChoose =
    ", left as it is: choose Repair and keep delays right to finish, or Undo earlier repairs";
constexpr std::string_view Fragment = " code fragment";
constexpr std::string_view Fragments = " code fragments";

std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

// A count of 1 gives "1 code fragment"; any other, 0 included, takes the plural.
std::string CountOf(std::uint64_t count) {
  return Join({std::to_string(count), count == 1 ? Fragment : Fragments});
}

}  // namespace

// While holding, a piece reaches neither out_ nor first and second, so a dropped line leaves no
// trace there and its replacement can become the event's first line.
void PageReport::KeptLines::Put(std::string_view piece) {
  if (holding_) {
    next_ += piece;
    return;
  }
  // Appended, because one line may arrive in several pieces; from the third line on, text is
  // passed along but not kept.
  if (kept == 0) first += piece;
  if (kept == 1) second += piece;
  out_.Put(piece);
}

// While holding, output lags one line behind: for lines A, B and C, the end of A sends nothing,
// the end of B sends A, the end of C sends B, and C waits for DropHeld.
void PageReport::KeptLines::EndLine() {
  if (holding_) {
    if (any_held_) {
      out_.Put(held_);
      out_.EndLine();
    }
    held_ = std::move(next_);
    next_.clear();
    any_held_ = true;
    return;
  }
  // Counted at the line's end, so that Put sees the number of finished lines: 0 fills first, 1
  // fills second.
  ++kept;
  out_.EndLine();
}

void PageReport::KeptLines::Hold() { holding_ = true; }

// Returns an empty string when no line has ended since Hold, and leaves held_ empty for the next
// hold.
std::string PageReport::KeptLines::DropHeld() {
  holding_ = any_held_ = false;
  return std::exchange(held_, {});
}

void PageReport::Line(std::span<const std::string_view> pieces) {
  for (const std::string_view piece : pieces) lines_.Put(piece);
  lines_.EndLine();
}

void PageReport::LineInstead(const Event& event, std::span<const std::string_view> pieces) {
  // The hold has to end before Line runs, or the replacement would itself be held back.
  lines_.Hold();
  text_.Tell(event);
  (void)lines_.DropHeld();
  Line(pieces);
}

void PageReport::Tell(const Event& event) {
  // Cleared for each event, so that Failed and Summary below read only lines of their own.
  lines_.first.clear();
  lines_.second.clear();
  lines_.kept = 0;
  switch (event.kind) {
    case EventKind::Banner:
      // The page says who it is itself.
      return;
    case EventKind::Repaired:
      already_repaired_ = true;
      [[fallthrough]];
    case EventKind::Fragment:
      if (event.delays == slowtick::DelayChange::PartlyMended) {
        // The console names the switches that finish or undo the mend.
        lines_.Hold();
        text_.Tell(event);
        // Taken back rather than replaced through LineInstead, because the page keeps the start of
        // this line and changes only its advice; a line without that advice is printed again as it
        // was.
        std::string line = lines_.DropHeld();
        if (line.ends_with(slowtick::PartlyMendedAdvice())) {
          line.resize(line.size() - slowtick::PartlyMendedAdvice().size());
          line += PartlyMendedChoose;
        }
        const std::string_view pieces[] = {line};
        Line(pieces);
        return;
      }
      break;
    case EventKind::NothingFound:
      // After "Already repaired at offset N" it would read as a contradiction.
      if (already_repaired_) return;
      break;
    case EventKind::Packed:
      // Noted for Sum, which names the packer only at the file's end.
      packer_ = event.packer;
      unpack_offered_ = event.can_unpack;
      if (event.can_unpack) {
        const std::string_view line[] = {PackedChoose, event.packer, PackedChooseWhat};
        LineInstead(event, line);
        return;
      }
      break;
    case EventKind::Unpacked:
      unpacked_ = true;
      break;
    case EventKind::BackupKept: {
      const std::string_view line[] = {KeepOriginal, event.detail};
      Line(line);
      return;
    }
    case EventKind::NothingWritten:
      nothing_written_ = true;
      break;
    case EventKind::FileBegin:
      // A sweep's next file starts afresh.
      error_line_.clear();
      packer_.clear();
      // status_ and error_ are not reset here: they keep the previous file's result until Sum or a
      // summary sets them.
      unpacked_ = already_repaired_ = nothing_written_ = unpack_offered_ = repair_offered_ = false;
      break;
    case EventKind::Failed:
      text_.Tell(event);
      // Read after text_ has printed, since that call fills first; once set, it overrides the
      // file's outcome in Sum.
      error_line_ = lines_.first;
      return;
    case EventKind::FileEnd:
      text_.Tell(event);
      Sum(event);
      return;
    case EventKind::Summary:
      text_.Tell(event);
      // A sweep's summary, its two lines in one sentence; a run over one
      // file prints none.
      if (lines_.kept > 1) {
        status_ = lines_.first + ", " + lines_.second;
        error_ = false;
      }
      return;
    default:
      break;
  }
  text_.Tell(event);
}

// The order of the tests matters: an error wins over any outcome, then a check, then an undo.
// SumCheck and SumUndo may call back with their mode switched off, so the recursion ends.
void PageReport::Sum(const Event& end) {
  const std::string_view name = end.name;
  if (!error_line_.empty()) {
    error_ = true;
    status_ = error_line_;
    return;
  }
  if (end.modes.dry_run) {
    SumCheck(end);
    return;
  }
  if (end.modes.undo) {
    SumUndo(end);
    return;
  }
  switch (end.outcome) {
    case SweepOutcome::Changed:
      // For two changes in A.EXE this begins "Repaired 2 code fragments in A.EXE."; after
      // unpacking, "Unpacked A.EXE and repaired 2 code fragments."
      status_ = unpacked_ ? Join({Unpacked, name, UnpackedAndRepaired, CountOf(end.changes), "."})
                          : Join({Repaired, CountOf(end.changes), In, name, "."});
      status_ += Download;
      return;
    case SweepOutcome::Failed:
      // Failed without an error: what was found lies inside an archive.
      status_ = end.changes > 0
                    ? Join({Repaired, CountOf(end.changes), In, name, OthersInArchive, Download})
                    : Join({NoneRepaired, name, InArchive});
      return;
    case SweepOutcome::AlreadyRepaired:
      status_ = Join({name, Already});
      return;
    case SweepOutcome::Packed:
      // Relies on the Packed event of the same file for both the packer's name and the choice of
      // advice.
      status_ = Join(
          {name, LooksPacked, packer_, HidesCode, unpack_offered_ ? ChooseUnpack : UnpackFirst});
      return;
    case SweepOutcome::NothingFound:
      status_ = nothing_written_ ? Join({NothingInUnpacked, name, NothingToDownload})
                                 : Join({NoFragment, name, NeedsNoRepair});
      return;
  }
}

void PageReport::SumCheck(const Event& end) {
  const std::string_view name = end.name;
  // Failed counts too when something could be changed: part of an archive may be repairable while
  // the rest has to stay.
  repair_offered_ = end.changes > 0 &&
                    (end.outcome == SweepOutcome::Changed || end.outcome == SweepOutcome::Failed);
  if (!repair_offered_) {
    if (end.outcome == SweepOutcome::Failed) {
      status_ = Join({NoneWouldBe, name, InArchive});
      return;
    }
    // Already repaired, packed or clean: a check says what a repair says.
    Event repair = end;
    // Without this, Sum would come straight back here.
    repair.modes.dry_run = false;
    Sum(repair);
    return;
  }
  // Three changes in A.EXE give "3 code fragments would be repaired in A.EXE; the file is not
  // changed. Choose Repair it now to repair it."
  status_ = Join({CountOf(end.changes), WouldBeRepaired, name,
                  end.outcome == SweepOutcome::Failed ? OthersWouldStay : NotChanged, RepairNow});
}

void PageReport::SumUndo(const Event& end) {
  const std::string_view name = end.name;
  switch (end.outcome) {
    case SweepOutcome::Changed:
      status_ = Join({Restored, CountOf(end.changes), In, name, ".", DownloadRestored});
      return;
    case SweepOutcome::Failed:
      status_ =
          end.changes > 0
              ? Join({Restored, CountOf(end.changes), In, name, OthersInArchive, DownloadRestored})
              : Join({NoneUndone, name, InArchive});
      return;
    case SweepOutcome::Packed: {
      Event repair = end;
      // A packed file gets the same sentence as in a repair; with undo cleared, Sum reaches its
      // own Packed case.
      repair.modes.undo = false;
      Sum(repair);
      return;
    }
    case SweepOutcome::AlreadyRepaired:
    case SweepOutcome::NothingFound:
      status_ = Join({NoneUndone, name, NothingToUndo});
      return;
  }
}

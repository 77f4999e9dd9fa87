// How the dialogue tells its events to a Report.
#pragma once

#include <string_view>

#include "engine/replace_report.h"
#include "engine/report.h"

namespace slowtick::dialogue {

// Tells a run's events through one Event that lives as long as the run:
// each event sets only the fields its kind names. One Event built per
// event would cost the DOS program more than the rest of its dialogue.
class Teller {
 public:
  // Out of line: the Event's fields set in place at each Teller made would
  // take the DOS program some 150 bytes every time.
  [[gnu::noinline]] explicit Teller(Report& out) : out_(out) {}

  /// The fields of the next event.
  Event event;
  /// A run over one file, where a folder's name calls for a sweep.
  bool one_file = false;

  void Tell(EventKind kind) {
    event.kind = kind;
    out_.Tell(event);
    // A string is set for the one event that carries it: the memory it
    // views, such as a member's path, may be gone by the next.
    event.name = event.member = event.detail = event.packer = event.reason = {};
  }
  // Out of line, as the others that most places call, for the room of the
  // DOS program: 16-bit code takes more bytes to set the fields in place
  // than to pass them.
  [[gnu::noinline]] void Tell(EventKind kind, std::string_view name) {
    event.name = name;
    Tell(kind);
  }
  /// The step `step` failed for `name` with the system's `reason`, or with
  /// the dialogue's own `why`.
  [[gnu::noinline]] void Failed(FailedStep step, std::string_view name, std::string_view reason,
                                FailedWhy why = FailedWhy::System) {
    event.step = step;
    event.why = why;
    event.reason = reason;
    Tell(EventKind::Failed, name);
  }
  bool Lost() { return out_.OutputLost(); }

 private:
  Report& out_;
};

// The failed step of a replacement, for --unpack and an archive's rewrite
// alike, told as the report names it.
void TellReplaceFailed(Teller& out, std::string_view name, const ReplaceReport& replaced,
                       std::string_view reason);

}  // namespace slowtick::dialogue

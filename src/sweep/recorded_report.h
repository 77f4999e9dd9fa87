// A file's events held until their turn: a sweep on several threads
// searches files out of order and tells their events in walk order.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "engine/report.h"

namespace slowtick {

/// Keeps the events told to it, with copies of their strings, and tells
/// them again later.
class RecordedReport final : public Report {
 public:
  void Tell(const Event& event) override;
  bool Failed() override { return false; }

  /// Tells every event kept, in the order they came, to `out`.
  void Replay(Report& out) const;

 private:
  std::string_view Keep(std::string_view text);

  std::vector<Event> events_;
  // A deque, so that the copies do not move while more are added.
  std::deque<std::string> strings_;
};

}  // namespace slowtick

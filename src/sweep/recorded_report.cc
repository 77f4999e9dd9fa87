#include "sweep/recorded_report.h"

namespace slowtick {

std::string_view RecordedReport::Keep(std::string_view text) {
  if (text.empty()) return {};
  return strings_.emplace_back(text);
}

void RecordedReport::Tell(const Event& event) {
  Event& kept = events_.emplace_back(event);
  kept.name = Keep(event.name);
  kept.member = Keep(event.member);
  kept.detail = Keep(event.detail);
  kept.packer = Keep(event.packer);
  kept.reason = Keep(event.reason);
  // A sweep's summary is told by the thread that counts, never recorded.
  kept.counts = nullptr;
}

void RecordedReport::Replay(Report& out) const {
  for (const Event& event : events_) out.Tell(event);
}

}  // namespace slowtick

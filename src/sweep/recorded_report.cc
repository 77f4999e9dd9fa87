#include "sweep/recorded_report.h"

namespace slowtick {
namespace {

// What a report that is cleared keeps room for: the events of a file with a
// few finds.
constexpr std::size_t RoomKept = 64;

}  // namespace

RecordedReport::Text RecordedReport::Keep(std::string_view text) {
  if (text.empty()) return {};
  if (View(last_) == text) return last_;
  last_ = {text_.size(), text.size()};
  text_.append(text);
  return last_;
}

void RecordedReport::Tell(const Event& event) {
  Kept& kept = events_.emplace_back();
  kept.event = event;
  // Only the strings its kind carries: any other may view memory that is
  // gone already.
  const unsigned texts = EventTexts(event.kind);
  const auto keep = [&](EventText text, std::string_view view) {
    return (texts & text) != 0 ? Keep(view) : Text{};
  };
  kept.texts = {keep(TextName, event.name), keep(TextMember, event.member),
                keep(TextDetail, event.detail), keep(TextPacker, event.packer),
                keep(TextReason, event.reason)};
  // A sweep's summary is told by the thread that counts, never recorded.
  kept.event.counts = nullptr;
}

void RecordedReport::Replay(Report& out) const {
  for (const Kept& kept : events_) {
    Event event = kept.event;
    event.name = View(kept.texts[0]);
    event.member = View(kept.texts[1]);
    event.detail = View(kept.texts[2]);
    event.packer = View(kept.texts[3]);
    event.reason = View(kept.texts[4]);
    out.Tell(event);
  }
}

void RecordedReport::Clear() {
  events_.clear();
  text_.clear();
  last_ = {};
  if (events_.capacity() > RoomKept) std::vector<Kept>().swap(events_);
  if (text_.capacity() > RoomKept * 64) std::string().swap(text_);
}

}  // namespace slowtick

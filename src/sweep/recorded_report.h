// A file's events held until their turn: a sweep on several threads
// searches files out of order and tells their events in walk order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report.h"

namespace slowtick {

/// Keeps the events told to it, with copies of their strings, and tells
/// them again later.
class RecordedReport final : public Report {
 public:
  void Tell(const Event& event) override;
  bool OutputLost() override { return false; }

  /// Tells every event kept, in the order they came, to `out`.
  void Replay(Report& out) const;

  /// Forgets the events kept, and keeps the room they took for the next
  /// file's, unless that is more than a file of a few finds needs: a sweep
  /// reuses one report for file after file.
  void Clear();

 private:
  // Where a kept string lies in text_.
  struct Text {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  // An event, and its strings: its name, member, detail, packer and reason.
  struct Kept {
    Event event;
    std::array<Text, 5> texts;
  };

  Text Keep(std::string_view text);
  std::string_view View(Text text) const {
    return std::string_view(text_).substr(text.at, text.size);
  }

  std::vector<Kept> events_;
  // Every string kept, one after another; most events of a file repeat its
  // name, which is kept once.
  std::string text_;
  Text last_;
};

}  // namespace slowtick

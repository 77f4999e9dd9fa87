// A line sink for tests and the fuzzer: keeps each line of a run whole, and
// can say that the console lost one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_sink.h"

namespace slowtick::testing {

class RecordLines final : public LineSink {
 public:
  void Line(std::span<const std::string_view> pieces) override {
    std::string line;
    for (const std::string_view piece : pieces) line += piece;
    lines.push_back(line);
  }
  bool Failed() override { return lost; }

  std::vector<std::string> lines;
  /// Makes Failed() say that a line was lost.
  bool lost = false;
};

}  // namespace slowtick::testing

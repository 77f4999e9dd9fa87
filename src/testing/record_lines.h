// A line sink for tests and the fuzzer: keeps each line of a run whole, and
// can say that the console lost one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/line_sink.h"

namespace slowtick::testing {

class RecordLines final : public LineSink {
 public:
  void Put(std::string_view piece) override { line_ += piece; }
  void EndLine() override {
    lines.push_back(line_);
    line_.clear();
  }
  bool OutputLost() override { return lost; }

  std::vector<std::string> lines;
  /// Makes OutputLost() say that a line was lost.
  bool lost = false;

 private:
  // The line being written.
  std::string line_;
};

}  // namespace slowtick::testing

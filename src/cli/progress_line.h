// The progress line of a long sweep: on a terminal's standard error only,
// rewritten in place and cleared at the end, so that it never reaches a
// report that goes to a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "sweep/sweep.h"

namespace slowtick {

/// Shows files and bytes done and the current name once a sweep has run
/// for a second, at most ten times a second.
class ProgressLine final : public SweepProgress {
 public:
  using Clock = std::chrono::steady_clock;

  /// `terminal` is the stream the line goes to, which must be a terminal;
  /// `now` tells the time (the tests' clock, or the steady clock).
  explicit ProgressLine(std::FILE* terminal, Clock::time_point (*now)() = Clock::now);

  void Searching(std::uint64_t files, std::uint64_t bytes, std::string_view name) override;
  void Finished() override;

 private:
  std::FILE* terminal_;
  Clock::time_point (*now_)();
  Clock::time_point start_;
  Clock::time_point shown_;
  // The width of the line shown, to be blanked out.
  std::size_t width_ = 0;
};

}  // namespace slowtick

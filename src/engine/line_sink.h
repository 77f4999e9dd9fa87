// Where the lines of a run go: the console of each front end.
#pragma once

#include <span>
#include <string_view>

namespace slowtick {

/// What ends each line on a console: CR LF on every platform, as DOS users'
/// tools expect.
inline constexpr std::string_view LineEnd = "\r\n";

/// Where the lines of a run go.
class LineSink {
 public:
  /// One line, given as its pieces in order, without its end; an empty line
  /// has no pieces.
  virtual void Line(std::span<const std::string_view> pieces) = 0;

  /// True once a line is known to be lost, as when the console was a file on
  /// a full disk: the run then cannot end with ExitDone.
  virtual bool Failed() = 0;

 protected:
  ~LineSink() = default;
};

}  // namespace slowtick

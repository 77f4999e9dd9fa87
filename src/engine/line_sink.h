// Where the lines of a run go: the console of each front end.
#pragma once

#include <string_view>

namespace slowtick {

/// What ends each line on a console: CR LF on every platform, as DOS users'
/// tools expect.
inline constexpr std::string_view LineEnd = "\r\n";

/// Where the lines of a run go.
class LineSink {
 public:
  /// The next piece of the line being written, valid only during the call.
  /// A line comes piece by piece, so that a name shown escaped
  /// (shown_name.h) needs no buffer, whatever its length.
  virtual void Put(std::string_view piece) = 0;

  /// Ends the line being written; an empty line has no pieces.
  virtual void EndLine() = 0;

  /// True once a line is known to be lost, as when the console was a file on
  /// a full disk: the run then cannot end with ExitDone.
  virtual bool OutputLost() = 0;

 protected:
  ~LineSink() = default;
};

}  // namespace slowtick

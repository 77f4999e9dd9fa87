// A sweep: every file under the paths of its command line, searched through
// the dialogue's one-file entry, with one banner and one summary.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/dialogue.h"
#include "engine/report.h"
#include "engine/unpacking.h"

namespace slowtick {

/// Told how far a sweep has come, as a progress line shows it.
class SweepProgress {
 public:
  /// The file `name` is next, after `files` files of `bytes` bytes.
  virtual void Searching(std::uint64_t files, std::uint64_t bytes, std::string_view name) = 0;
  /// The sweep is over, before its summary.
  virtual void Finished() = 0;

 protected:
  ~SweepProgress() = default;
};

/// Searches every file that `paths` name or hold (see TreeWalk) as `modes`
/// says, on `threads` threads at once, tells the banner, each file's
/// events and the summary to `out`, and returns the exit code. Whatever the
/// number of threads, `out` is told the same events in the same order, and
/// from one thread at a time. `unpacking`, or null, names the packers this
/// front end can unpack; it is asked from several threads. `progress`, or
/// null, is told how far the sweep has come, from one thread at a time.
int RunSweep(std::span<const std::string_view> paths, SweepModes modes, unsigned threads,
             Report& out, Unpacking* unpacking, SweepProgress* progress = nullptr);

}  // namespace slowtick

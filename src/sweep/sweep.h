// A sweep: every file under the paths of its command line, searched through
// the dialogue's one-file entry, with one banner and one summary.
#pragma once

#include <span>
#include <string_view>

#include "engine/dialogue.h"
#include "engine/line_sink.h"
#include "engine/unpacking.h"

namespace slowtick {

/// Searches every file that `paths` name or hold (see TreeWalk) as `modes`
/// says, on `threads` threads at once, prints the banner, the block of each
/// file that has something to say (of every file when `verbose`) and the
/// summary into `out`, and returns the exit code. The report is the same
/// for every number of threads. `unpacking`, or null, names the packers
/// this front end can unpack; it is asked from several threads.
int RunSweep(std::span<const std::string_view> paths, SweepModes modes, bool verbose,
             unsigned threads, LineSink& out, Unpacking* unpacking);

}  // namespace slowtick

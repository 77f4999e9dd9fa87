// A sweep: every file under the paths of its command line, searched through
// the dialogue's one-file entry, with one banner and one summary.
#pragma once

#include <span>
#include <string_view>

#include "engine/dialogue.h"
#include "engine/report.h"
#include "engine/unpacking.h"

namespace slowtick {

/// Searches every file that `paths` name or hold (see TreeWalk) as `modes`
/// says, tells the banner, each file's events and the summary to `out`, and
/// returns the exit code. `unpacking`, or null, names the packers this
/// front end can unpack.
int RunSweep(std::span<const std::string_view> paths, SweepModes modes, Report& out,
             Unpacking* unpacking);

}  // namespace slowtick

// The hosted command line's run: the dialogue over the file on disk, with
// its lines written to a C stream.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "engine/dialogue.h"

namespace slowtick {

/// Runs one repair, or with -r a sweep, for the parameters that follow the
/// program name, writes the dialogue to `out` and returns the exit code.
/// `terminal`, or null, is a terminal for a long sweep's progress line.
int RunSlowtick(std::span<const std::string> params, std::FILE* out, std::FILE* terminal = nullptr);

}  // namespace slowtick

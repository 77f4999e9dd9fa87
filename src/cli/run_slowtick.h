// The hosted command line's run: the dialogue over the file on disk, with
// its lines written to a C stream.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "engine/dialogue.h"

namespace slowtick {

/// Runs one repair, or with -r a sweep, for the parameters that follow the
/// program name, writes the dialogue to `out` and returns the exit code.
/// `terminal`, or null, is a terminal for a long sweep's progress line.
/// With `own_window` (a console window of its own, as for files dropped
/// onto the program in Explorer) several paths or a folder make a sweep
/// without -r. On Windows, whose shells leave `*` and `?` to the program,
/// a path's last part that holds them stands for the files it matches in
/// its folder; in a sweep, for those of every folder (see TreeWalk).
/// A sweep adds to `unpackable`, where given, each packed program that
/// --unpack can unpack, under the name that its hint gives it.
int RunSlowtick(std::span<const std::string> params, std::FILE* out, std::FILE* terminal = nullptr,
                bool own_window = false, std::vector<std::string>* unpackable = nullptr);

/// Unpacks and repairs each of `names` as slowtick --unpack does, one after
/// the other, with the report of each written to `out` after the banner
/// that the run before printed; returns the worst of their exit codes.
int UnpackEach(std::span<const std::string> names, std::FILE* out);

}  // namespace slowtick

// The command line: the dialogue with the user and the exit code.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace slowtick {

/// Exit codes of the program.
enum ExitCode : int {
  ExitDone = 0,       // the pass reached the end of the file
  ExitFileError = 1,  // the file could not be opened, read, written or closed,
                      // or the report could not be written
  ExitUsage = 2,      // not exactly one parameter
};

/// Runs one repair for the parameters that follow the program name, writes
/// the dialogue to `out` and returns the exit code.
int RunSlowtick(std::span<const std::string> params, std::FILE* out);

}  // namespace slowtick

// The whole of slowtick's dialogue with its user: which lines a run prints,
// in which order, and its exit code. Every front end (the command line, DOS,
// the page) runs this and adds only its platform's file, console and line
// ends. Free of the platform and of the C++ runtime, so that DOS builds it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/file_error.h"
#include "engine/line_sink.h"
#include "engine/repair_file.h"
#include "engine/scan_file.h"
#include "engine/switch_table.h"
#include "engine/unpacking.h"

namespace slowtick {

/// Exit codes of a run.
enum ExitCode : int {
  ExitDone = 0,         // the pass reached the end of the file
  ExitFileError = 1,    // the file could not be opened, read, written or closed,
                        // or the report could not be written
  ExitNotRepaired = 1,  // a find was left unrepaired: it lies inside an archive
  ExitUsage = 2,        // not exactly one parameter, or --unpack without a name
};

/// Runs one repair for the parameters that follow the program name: prints
/// the banner, then the usage lines for anything but one parameter, or the
/// repair of the file it names through `file`; or, for a switch of
/// `platform`, the help or the version. A file named like a switch is
/// reached as ./--help; on the page every name is a file. Returns the exit
/// code.
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out);

/// The same where programs can be unpacked: "--unpack" and a name unpack
/// the file it names through `unpacking` and repair the unpacked program
/// in its place, and the hint for a packed program says so.
int RunDialogue(std::span<const std::string_view> params, Platform platform, RepairFile& file,
                LineSink& out, Unpacking& unpacking);

}  // namespace slowtick

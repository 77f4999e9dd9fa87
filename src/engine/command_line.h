// The command line's rules: which parameters are switches on each platform,
// the values they take, which of them go together, and what is wrong with a
// command line that makes no run. All of it follows the rows of
// switches.def, so that the help, the manuals and the refusals agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/switch_table.h"

namespace slowtick {

/// What is wrong with a command line, told in one line before the usage.
enum class Refusal : std::uint8_t {
  None,
  Nothing,        // no parameters: the usage alone
  UnknownSwitch,  // `said` looks like a switch and is none
  BadCount,       // the switch `said` takes a number from 1 to MostThreads
  TakesNoValue,   // the switch `said` was given a value with "="
  NotTogether,    // the switches `said` and `other` do not go together
  StandsAlone,    // the switch `said` takes no file and no other switch
  SweepOnly,      // the switch `said` means something in a sweep only
  SeveralNames,   // more than one file without a sweep
  NoName,         // switches without a file
};

/// Whether this build tells why it refuses a command line: the DOS
/// program, which has no room for the words, gives the usage alone.
inline constexpr bool TellsWhy = BuildServes(Hosted);

/// The parameters sorted: a switch counts anywhere before "--", and every
/// other parameter is a path; on the page every parameter is a path.
struct CommandLine {
  unsigned switches = 0;  // the SwitchBit of each switch given
  std::size_t paths = 0;  // how many paths there are
  unsigned threads = 0;   // the number that -j gave, or 0
  /// The first fault found while sorting, and the parameters it names
  /// where the build TellsWhy.
  Refusal refusal = Refusal::None;
  std::string_view said{};
  std::string_view other{};
  /// Each switch as the user wrote it, for a refusal to name it so.
  std::string_view forms[TellsWhy ? SwitchCount : 1] = {};

  [[nodiscard]] bool Has(SwitchId id) const { return (switches & SwitchBit(id)) != 0; }
};

/// Sorts `params` as `platform` takes them, and puts the first
/// `paths.size()` paths into `paths`, each a view of its parameter.
///
/// Everywhere but the page, "--" ends the switches, "-" alone is a path,
/// "--name" and "--name=value" are long forms, and "-abc" is a run of short
/// forms, the last of which may take the rest as its value ("-j4"); a switch
/// that takes a value takes the parameter after it otherwise, whatever that
/// is. Windows and DOS also take the slash forms, case aside, one after
/// another without a blank ("/S/N"); on Windows a parameter that begins
/// with "/" is a path ("/GAMES/GAME.EXE") unless each of its slashes is
/// followed by one character only, while DOS, whose paths take "\", takes
/// every parameter that begins with "/" as slash forms. A parameter that
/// the rules take for a switch but that names none is refused.
[[nodiscard]] CommandLine SortParams(std::span<const std::string_view> params, Platform platform,
                                     std::span<std::string_view> paths);

/// What is wrong with `line` as a run: a sweep (`sweep`) or a run over one
/// file; Refusal::None for a line that makes a run. Sets the parameters
/// that the refusal names.
[[nodiscard]] Refusal CheckRun(CommandLine& line, bool sweep);

}  // namespace slowtick

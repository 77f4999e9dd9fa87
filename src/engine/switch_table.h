// The switches that each platform's command line takes, from the one table
// in switches.def that the help and the manuals are made from too.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace slowtick {

/// The front ends, each with the switches and the words its users expect.
enum class Platform {
  Page,     // every name is a file that the user picked; it asks for unpacking itself
  Posix,    // --help, -h and --version, as on Linux and macOS
  Windows,  // and /?, as in a Windows console
  Dos,      // the same as Windows, with DOS's names
};

/// Which platforms have a switch, as a set of bits.
enum PlatformSet : unsigned {
  Hosted =
      1u << static_cast<unsigned>(Platform::Posix) | 1u << static_cast<unsigned>(Platform::Windows),
  AllPlatforms = Hosted | 1u << static_cast<unsigned>(Platform::Dos),
  // The page offers it as a button of its own.
  HostedAndPage = Hosted | 1u << static_cast<unsigned>(Platform::Page),
};

enum class SwitchId {
#define SLOWTICK_SWITCH(id, long_form, short_form, slash_form, argument, platforms, help, manual) \
  id,
#include "engine/switches.def"
#undef SLOWTICK_SWITCH
};

struct Switch {
  SwitchId id;
  unsigned platforms;
  std::string_view long_form;
  std::string_view short_form;  // empty where there is none
  std::string_view slash_form;  // the form of DOS and Windows, or empty
  std::string_view argument;    // what follows the switch, or empty
  std::string_view help;        // a line of the help, lower case, no full stop
};

/// The platforms that this build serves. The DOS program serves DOS alone,
/// so that it holds neither the other platforms' switches nor their words.
#ifdef SLOWTICK_DOS_ONLY
inline constexpr unsigned BuildPlatforms = 1u << static_cast<unsigned>(Platform::Dos);
#else
inline constexpr unsigned BuildPlatforms = ~0u;
#endif

/// Whether this build serves a platform of `platforms`.
constexpr bool BuildServes(unsigned platforms) { return (BuildPlatforms & platforms) != 0; }

namespace switch_rows {

inline constexpr Switch All[] = {
#define SLOWTICK_SWITCH(id, long_form, short_form, slash_form, argument, platforms, help, manual) \
  {SwitchId::id, platforms, long_form, short_form, slash_form, argument, help},
#include "engine/switches.def"
#undef SLOWTICK_SWITCH
};

constexpr std::size_t Served() {
  std::size_t count = 0;
  for (const Switch& entry : All) count += BuildServes(entry.platforms) ? 1 : 0;
  return count;
}

}  // namespace switch_rows

/// The rows of switches.def that this build serves, in their order.
inline constexpr auto SwitchTable = [] {
  std::array<Switch, switch_rows::Served()> rows{};
  std::size_t next = 0;
  for (const Switch& entry : switch_rows::All) {
    if (BuildServes(entry.platforms)) rows[next++] = entry;
  }
  return rows;
}();

/// How many switches there are, in this build's table or not: one value for
/// each SwitchId.
inline constexpr std::size_t SwitchCount = sizeof(switch_rows::All) / sizeof(switch_rows::All[0]);

/// The argument of a switch that takes the parameter right after it as its
/// value; the other arguments (FILE, PATH...) are paths, which stand among
/// the other parameters.
inline constexpr std::string_view CountArgument = "N";

/// Whether `platform` has the switch at all.
[[nodiscard]] constexpr bool HasSwitch(const Switch& entry, Platform platform) {
  return (entry.platforms & (1u << static_cast<unsigned>(platform))) != 0;
}

/// The switch of `platform` that `param` names, in any of its forms there,
/// or null.
[[nodiscard]] const Switch* FindSwitch(std::string_view param, Platform platform);

}  // namespace slowtick

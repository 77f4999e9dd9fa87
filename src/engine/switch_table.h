// The switches that each platform's command line takes, from the one table
// in switches.def that the help and the manuals are made from too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

enum class SwitchId : std::uint8_t {
#define SLOWTICK_SWITCH(id, long_form, short_form, slash_form, argument, value, run, with, \
                        platforms, help, manual)                                   \
  id,
#include "engine/switches.def"
#undef SLOWTICK_SWITCH
};

/// What a switch takes after it.
enum class SwitchValue : std::uint8_t {
  NoValue,
  Count,  // a whole number from 1 to MostThreads
};

/// The runs that a switch belongs to.
enum class SwitchRun : std::uint8_t {
  Alone,      // no file and no other switch: the help, the version
  AnyRun,     // a run over one file or a sweep
  SweepOnly,  // means something in a sweep only
};

/// The most threads that -j takes: more would only cost memory.
inline constexpr unsigned MostThreads = 1024;

constexpr unsigned SwitchBit(SwitchId id) { return 1u << static_cast<unsigned>(id); }

namespace switch_rows {

inline constexpr std::string_view Ids[] = {
#define SLOWTICK_SWITCH(id, long_form, short_form, slash_form, argument, value, run, with, \
                        platforms, help, manual)                                   \
  #id,
#include "engine/switches.def"
#undef SLOWTICK_SWITCH
};

}  // namespace switch_rows

/// The bits of the switches whose ids `with` lists, blank-separated. A name
/// that is no id stops the build, as it leaves the array's bounds.
consteval std::uint16_t GoesWith(std::string_view with) {
  std::uint16_t bits = 0;
  while (!with.empty()) {
    const std::size_t end = with.find(' ');
    const std::string_view id = with.substr(0, end);
    std::size_t k = 0;
    while (switch_rows::Ids[k] != id) ++k;
    bits = static_cast<std::uint16_t>(bits | 1u << k);
    with = end == std::string_view::npos ? std::string_view{} : with.substr(end + 1);
  }
  return bits;
}

// Its small fields first, in as few bytes as they need: the DOS program
// holds the table.
struct Switch {
  SwitchId id;
  std::uint8_t platforms;
  SwitchValue value;
  SwitchRun run;
  std::uint16_t goes_with;  // the SwitchBit of each switch that may stand beside it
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
#define SLOWTICK_SWITCH(id, long_form, short_form, slash_form, argument, value, run, with, \
                        platforms, help, manual)                                   \
  {SwitchId::id, platforms, SwitchValue::value, SwitchRun::run, GoesWith(with), long_form,     \
   short_form, slash_form, argument, help},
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
static_assert(SwitchCount <= 16, "a switch's goes_with holds a bit for each");

// Each pair of switches that go together is listed both ways, so that the
// order of the parameters never decides whether a command line is taken.
static_assert([] {
  for (const Switch& a : switch_rows::All) {
    for (const Switch& b : switch_rows::All) {
      if (((a.goes_with & SwitchBit(b.id)) != 0) != ((b.goes_with & SwitchBit(a.id)) != 0)) {
        return false;
      }
    }
  }
  return true;
}());

/// The row of the switch `id`, whether this build serves it or not.
[[nodiscard]] constexpr const Switch& Row(SwitchId id) {
  return switch_rows::All[static_cast<unsigned>(id)];
}

/// Whether `platform` has the switch at all.
[[nodiscard]] constexpr bool HasSwitch(const Switch& entry, Platform platform) {
  return (entry.platforms & (1u << static_cast<unsigned>(platform))) != 0;
}

}  // namespace slowtick

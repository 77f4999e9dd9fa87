#include "engine/command_line.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace slowtick {
namespace {

constexpr unsigned Bit(SwitchId id) { return SwitchBit(id); }

constexpr unsigned Sweep = Bit(SwitchId::Recursive);
constexpr unsigned DryRun = Bit(SwitchId::DryRun);
constexpr unsigned FixDelay = Bit(SwitchId::FixDelay);

// Which parameters each platform takes for switches, and the values they
// take.
TEST(CommandLine, SortsEachPlatformsForms) {
  const struct {
    std::vector<std::string_view> params;
    Platform platform;
    unsigned switches;
    unsigned threads;
    std::vector<std::string_view> paths;
  } cases[] = {
      // The GNU forms.
      {{"-r", "-j", "4", "A"}, Platform::Posix, Sweep | Bit(SwitchId::Threads), 4, {"A"}},
      {{"-rj4", "A"}, Platform::Posix, Sweep | Bit(SwitchId::Threads), 4, {"A"}},
      {{"-rj", "12", "A"}, Platform::Posix, Sweep | Bit(SwitchId::Threads), 12, {"A"}},
      {{"--threads=8", "-rn", "A"},
       Platform::Posix,
       Sweep | DryRun | Bit(SwitchId::Threads),
       8,
       {"A"}},
      {{"A", "--threads", "12", "-r", "B"},
       Platform::Windows,
       Sweep | Bit(SwitchId::Threads),
       12,
       {"A", "B"}},
      // The value is the next parameter even where it looks like a switch
      // or ends them.
      {{"-r", "-j", "--", "A"}, Platform::Posix, Sweep | Bit(SwitchId::Threads), 0, {"A"}},
      // Names that are files: "-" alone, after "--", and whatever does not
      // begin with the platform's switch characters.
      {{"-", "./-x", "C:\\-x", "\\GAMES\\GAME.EXE"},
       Platform::Windows,
       0,
       0,
       {"-", "./-x", "C:\\-x", "\\GAMES\\GAME.EXE"}},
      {{"-r", "--", "-j", "4", "--"}, Platform::Posix, Sweep, 0, {"-j", "4", "--"}},
      {{"/GAMES/GAME.EXE"}, Platform::Windows, 0, 0, {"/GAMES/GAME.EXE"}},
      {{"/S", "/N"}, Platform::Posix, 0, 0, {"/S", "/N"}},
      // The slash forms, in either case and one after another.
      {{"/s/N", "\\GAMES"}, Platform::Windows, Sweep | DryRun, 0, {"\\GAMES"}},
      {{"/S/N", "C:\\GAMES"}, Platform::Dos, Sweep | DryRun, 0, {"C:\\GAMES"}},
      {{"/u", "-n", "GAME.EXE"}, Platform::Dos, Bit(SwitchId::Undo) | DryRun, 0, {"GAME.EXE"}},
      {{"/f/S", "C:\\GAMES"}, Platform::Windows, FixDelay | Sweep, 0, {"C:\\GAMES"}},
      {{"--fix-delay", "-n", "--undo", "A"},
       Platform::Posix,
       FixDelay | DryRun | Bit(SwitchId::Undo),
       0,
       {"A"}},
      // On the page every parameter is a file.
      {{"-j", "4", "--undo"}, Platform::Page, 0, 0, {"-j", "4", "--undo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    std::vector<std::string_view> paths(c.params.size());
    const CommandLine line = SortParams(c.params, c.platform, paths);
    EXPECT_EQ(line.switches, c.switches);
    EXPECT_EQ(line.threads, c.threads);
    paths.resize(line.paths);
    EXPECT_EQ(paths, c.paths);
  }
}

// Every command line that makes no run gets the one reason that the first
// fault in it gives, naming the parameters as the user wrote them.
TEST(CommandLine, RefusesWithTheReasonAndTheParametersAtFault) {
  const struct {
    std::vector<std::string_view> params;
    Platform platform;
    bool sweep;
    Refusal refusal;
    std::string_view said;
    std::string_view other;
  } cases[] = {
      {{}, Platform::Posix, false, Refusal::Nothing, "", ""},
      {{"--"}, Platform::Posix, false, Refusal::Nothing, "", ""},
      {{"GAME.EXE"}, Platform::Posix, false, Refusal::None, "", ""},
      {{"--help"}, Platform::Posix, false, Refusal::None, "", ""},
      {{"/?"}, Platform::Dos, false, Refusal::None, "", ""},
      {{"-rn", "-j4", "-v", "--json", "GAMES"}, Platform::Posix, true, Refusal::None, "", ""},
      {{"--json", "--unpack", "GAME.EXE"}, Platform::Posix, false, Refusal::None, "", ""},
      {{"-rn", "--undo", "--fix-delay", "-v", "-j4", "--json", "GAMES"},
       Platform::Posix,
       true,
       Refusal::None,
       "",
       ""},
      {{"/F", "/U", "GAME.EXE"}, Platform::Windows, false, Refusal::None, "", ""},
      // Unknown switches, on every platform that has switches.
      {{"-r", "--dryrun", "GAMES"}, Platform::Posix, true, Refusal::UnknownSwitch, "--dryrun", ""},
      {{"-x", "GAME.EXE"}, Platform::Posix, false, Refusal::UnknownSwitch, "-x", ""},
      {{"-rx", "GAMES"}, Platform::Posix, true, Refusal::UnknownSwitch, "-rx", ""},
      {{"--bogus"}, Platform::Windows, false, Refusal::UnknownSwitch, "--bogus", ""},
      {{"/S", "/D", "C:\\GAMES"}, Platform::Windows, true, Refusal::UnknownSwitch, "/D", ""},
      {{"/S/D", "C:\\GAMES"}, Platform::Dos, true, Refusal::UnknownSwitch, "/D", ""},
      {{"/S", "/DRY", "C:\\GAMES"}, Platform::Dos, true, Refusal::UnknownSwitch, "/DRY", ""},
      // The DOS program mends no delays.
      {{"/F", "GAME.EXE"}, Platform::Dos, false, Refusal::UnknownSwitch, "/F", ""},
      {{"/S", "/N"}, Platform::Posix, false, Refusal::SeveralNames, "", ""},
      // Values.
      {{"-r", "-j", "0", "A"}, Platform::Posix, true, Refusal::BadCount, "-j", ""},
      {{"-r", "-j", "2000", "A"}, Platform::Posix, true, Refusal::BadCount, "-j", ""},
      {{"-r", "--threads=x", "A"}, Platform::Posix, true, Refusal::BadCount, "--threads", ""},
      {{"-r", "A", "-j"}, Platform::Posix, true, Refusal::BadCount, "-j", ""},
      {{"-rj", "99999999999", "A"}, Platform::Posix, true, Refusal::BadCount, "-j", ""},
      {{"--dry-run=yes", "A"}, Platform::Posix, false, Refusal::TakesNoValue, "--dry-run", ""},
      // Switches and runs that do not go together.
      {{"--unpack", "-n", "x"}, Platform::Posix, false, Refusal::NotTogether, "--unpack", "-n"},
      // Named in the table's order, whatever the parameters' order.
      {{"-n", "--unpack", "x"}, Platform::Posix, false, Refusal::NotTogether, "--unpack", "-n"},
      {{"-r", "--unpack", "x"}, Platform::Posix, true, Refusal::NotTogether, "--unpack", "-r"},
      {{"--fix-delay", "--unpack", "x"},
       Platform::Posix,
       false,
       Refusal::NotTogether,
       "--unpack",
       "--fix-delay"},
      {{"--fix-delay", "--version"}, Platform::Posix, false, Refusal::StandsAlone, "--version", ""},
      {{"--help", "x"}, Platform::Posix, false, Refusal::StandsAlone, "--help", ""},
      {{"--version", "-n"}, Platform::Posix, false, Refusal::StandsAlone, "--version", ""},
      {{"-j4", "--unpack", "GAME.EXE"},
       Platform::Posix,
       false,
       Refusal::NotTogether,
       "--unpack",
       "-j"},
      {{"--verbose", "GAME.EXE"}, Platform::Posix, false, Refusal::SweepOnly, "--verbose", ""},
      // The number of names.
      {{"A", "B"}, Platform::Posix, false, Refusal::SeveralNames, "", ""},
      {{"-n"}, Platform::Posix, false, Refusal::NoName, "", ""},
      {{"-r"}, Platform::Posix, true, Refusal::NoName, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.params));
    std::vector<std::string_view> paths(c.params.size());
    CommandLine line = SortParams(c.params, c.platform, paths);
    EXPECT_EQ(CheckRun(line, c.sweep), c.refusal);
    EXPECT_EQ(line.said, c.said);
    EXPECT_EQ(line.other, c.other);
  }
}

// The order of the parameters never decides whether a command line is
// taken: each row's "goes with" holds both ways.
TEST(CommandLine, EachPairIsTakenInEitherOrder) {
  for (const Switch& a : SwitchTable) {
    for (const Switch& b : SwitchTable) {
      if (a.id == b.id || !HasSwitch(a, Platform::Posix) || !HasSwitch(b, Platform::Posix)) {
        continue;
      }
      SCOPED_TRACE(std::string(a.long_form) + " " + std::string(b.long_form));
      const std::vector<std::string_view> forward = {a.long_form, b.long_form, "X"};
      const std::vector<std::string_view> backward = {b.long_form, a.long_form, "X"};
      std::vector<std::string_view> paths(3);
      CommandLine one = SortParams(forward, Platform::Posix, paths);
      CommandLine other = SortParams(backward, Platform::Posix, paths);
      EXPECT_EQ(CheckRun(one, true) == Refusal::NotTogether,
                CheckRun(other, true) == Refusal::NotTogether);
    }
  }
}

}  // namespace
}  // namespace slowtick

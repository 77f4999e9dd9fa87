// The mend of delays killed at each of its system calls: the file is left
// in a state between two writes, each a mix that the next run recognises,
// and the next run with --fix-delay finishes it or --undo puts it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/test_files.h"
#include "tool_process.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::DelayLayout;

constexpr std::size_t At = 5000;
constexpr const char* Strace = "/usr/bin/strace";

Bytes Shipped() {
  Bytes bytes = testing::Filler(12000);
  for (auto& b : bytes) {
    if (b == 0xE8) b = 0x90;
  }
  testing::Put(bytes, At, testing::DelayRoutines(DelayLayout::A));
  return bytes;
}

// `from` with the places of the copy at At from `to` up to `places`:
// 1 the fragment, 2 Delay too, 3 the loop routine too.
Bytes Partly(const Bytes& from, const Bytes& to, int places) {
  Bytes bytes = from;
  const std::size_t starts[] = {At, At + testing::DelayAt(DelayLayout::A),
                                At + testing::LoopAt(DelayLayout::A)};
  const std::size_t lengths[] = {33, 30, 14};
  for (int k = 0; k < places; ++k) {
    std::copy_n(to.begin() + static_cast<std::ptrdiff_t>(starts[k]), lengths[k],
                bytes.begin() + static_cast<std::ptrdiff_t>(starts[k]));
  }
  return bytes;
}

struct Series {
  const char* title;
  std::vector<std::string> params;  // before the file's name
  Bytes before;
  // The states between the writes, in their order, the first and the last
  // included.
  std::vector<Bytes> states;
  // The offsets and lengths of the writes, in their order.
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
};

std::vector<Series> AllSeries() {
  const Bytes shipped = Shipped();
  const Bytes repaired = testing::Repaired(shipped, {At});
  const Bytes mended = testing::Mended(shipped, At, DelayLayout::A);
  const std::uint64_t delay = At + testing::DelayAt(DelayLayout::A) + 20;
  const std::uint64_t loop = At + testing::LoopAt(DelayLayout::A) + 1;
  // The mend goes fragment, Delay, loop routine; the undo the other way.
  return {
      {"mend",
       {"--fix-delay"},
       shipped,
       {shipped, Partly(shipped, mended, 1), Partly(shipped, mended, 2), mended},
       {{At + 14, 16}, {delay, 2}, {loop, 1}}},
      {"mend a repaired copy",
       {"--fix-delay"},
       repaired,
       {repaired, Partly(repaired, mended, 1), Partly(repaired, mended, 2), mended},
       {{At + 14, 16}, {delay, 2}, {loop, 1}}},
      {"undo",
       {"--undo"},
       mended,
       {mended, Partly(shipped, mended, 2), Partly(shipped, mended, 1), shipped},
       {{loop, 1}, {delay, 2}, {At + 14, 16}}},
  };
}

// The file's writes in a traced run's log: offset and length of each.
std::vector<std::pair<std::uint64_t, std::size_t>> Writes(const std::string& log) {
  std::vector<std::pair<std::uint64_t, std::size_t>> writes;
  std::ifstream lines(log);
  const std::regex pwrite(R"(pwrite64\(\d+, .*, (\d+), (\d+)\) +=)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, pwrite)) {
      writes.emplace_back(std::stoull(match[2]), std::stoul(match[1]));
    }
  }
  return writes;
}

TEST(DelayKills, EachWriteLeavesAStateTheNextRunFinishesOrUndoes) {
  if (::access(Strace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  testing::TempDir dir;
  const std::string name = (dir / "GAME.EXE").string();
  const std::string log = (dir / "trace.log").string();
  const Bytes shipped = Shipped();
  const Bytes mended = testing::Mended(shipped, At, DelayLayout::A);
  for (const Series& series : AllSeries()) {
    SCOPED_TRACE(series.title);
    std::vector<std::string> params = series.params;
    params.push_back(name);
    testing::WriteFile(name, series.before);
    testing::ToolOptions traced;
    traced.wrapper = {Strace, "-f", "-qq", "-o", log};
    ASSERT_EQ(testing::RunTool(params, traced).exit_code, 0);
    EXPECT_EQ(testing::ReadFile(name), series.states.back());
    EXPECT_EQ(Writes(log), series.writes);
    const std::vector<std::string> kills = testing::KillPoints(log, "GAME.EXE");
    ASSERT_FALSE(kills.empty());
    std::vector<bool> seen(series.states.size(), false);
    for (const std::string& kill : kills) {
      SCOPED_TRACE("killed at " + kill);
      testing::WriteFile(name, series.before);
      testing::ToolOptions killed;
      killed.wrapper = {Strace, "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + kill};
      (void)testing::RunTool(params, killed);
      const Bytes left = testing::ReadFile(name);
      const auto state = std::find(series.states.begin(), series.states.end(), left);
      ASSERT_NE(state, series.states.end()) << "a state that is none between two writes";
      seen[static_cast<std::size_t>(state - series.states.begin())] = true;
      // Whatever was left, the next run finishes the mend or the undo.
      const Bytes whole = series.params[0] == "--undo" ? shipped : mended;
      ASSERT_EQ(testing::RunTool(params).exit_code, 0);
      EXPECT_EQ(testing::ReadFile(name), whole);
    }
    // A kill fell between every two writes.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true),
              static_cast<std::ptrdiff_t>(series.states.size()));
  }
}

}  // namespace
}  // namespace slowtick

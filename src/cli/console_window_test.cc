/*
 * Checks KeepsWindowOpen against a table of ways to start the program, where only a console held
 * by one process, with both input and output on it, keeps the window open.
 */
#include "cli/console_window.h"

#include <gtest/gtest.h>

namespace slowtick {
namespace {

TEST(ConsoleWindow, WaitsOnlyInAWindowOfItsOwnThatShowsTheReport) {
  const struct {
    const char* title;
    ConsoleFacts facts;
    bool keeps_open;
  } cases[] = {
      {"started from Explorer or by a dropped file", {1, true, true}, true},
      {"run from a console", {2, true, true}, false},
      {"run from a batch file in a console", {3, true, true}, false},
      {"output redirected in a window of its own", {1, false, true}, false},
      {"input from a pipe", {1, true, false}, false},
      {"no console at all", {0, false, false}, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure's message, as all rows share one expectation.
    SCOPED_TRACE(c.title);
    EXPECT_EQ(KeepsWindowOpen(c.facts), c.keeps_open);
  }
}

}  // namespace
}  // namespace slowtick

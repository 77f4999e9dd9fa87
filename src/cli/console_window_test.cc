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

// The window's words for the packed programs that its report named, and
// the key that unpacks them.
TEST(ConsoleWindow, OffersToUnpackByAKey) {
  EXPECT_EQ(UnpackOffer(1),
            "Press U to unpack and repair the packed program named above with its packed "
            "original kept beside it, or any other key to close this window.");
  EXPECT_EQ(UnpackOffer(3),
            "Press U to unpack and repair the 3 packed programs named above, each with its packed "
            "original kept beside it, or any other key to close this window.");
  const struct {
    int key;
    bool accepts;
  } keys[] = {{'u', true}, {'U', true}, {'n', false}, {'\r', false}, {' ', false}, {0, false}};
  for (const auto& k : keys) EXPECT_EQ(AcceptsUnpackOffer(k.key), k.accepts) << k.key;
}

}  // namespace
}  // namespace slowtick

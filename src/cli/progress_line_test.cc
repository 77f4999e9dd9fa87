/*
 * Runs the progress line against a scratch file in place of a terminal and compares the bytes,
 * carriage returns and blanks included. Time moves only when a test changes the shared clock, so
 * nothing here sleeps. Each test sets that clock before it constructs the line, whose constructor
 * reads it as the start.
 */
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace slowtick {
namespace {

using Clock = ProgressLine::Clock;

// The tests' clock, moved by hand.
Clock::time_point now;
// A plain function, since the constructor takes a function pointer, which could not carry a
// capture.
Clock::time_point Now() { return now; }

// Reading up to the end of the file leaves the stream there, so later writes append and a test can
// go on after a look.
std::string Written(std::FILE* stream) {
  (void)std::fflush(stream);
  std::rewind(stream);
  std::string text;
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(ProgressLine, ShowsAfterASecondInPlaceAndClearsAtTheEnd) {
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  now = Clock::time_point{};
  ProgressLine progress(terminal, Now);
  // A sweep shorter than a second shows nothing.
  progress.Searching(0, 0, "a/first.exe");
  now += std::chrono::milliseconds(900);
  progress.Searching(1, 2048, "a/second.exe");
  EXPECT_EQ(Written(terminal), "");
  now += std::chrono::milliseconds(200);
  progress.Searching(2, 50 * 1024 * 1024, "a/longer-name.exe");
  // Within a tenth of a second of the last one: not shown again.
  now += std::chrono::milliseconds(50);
  progress.Searching(3, 60 * 1024 * 1024, "skipped.exe");
  // Now 150 ms after the line last shown; the skipped call did not restart the wait.
  now += std::chrono::milliseconds(100);
  progress.Searching(4, 70 * 1024 * 1024, "b/x.exe");
  progress.Finished();
  const std::string first = "2 files, 50 MiB searched: a/longer-name.exe";
  const std::string second = "4 files, 70 MiB searched: b/x.exe";
  // 43 characters give way to 33, so 10 blanks cover the rest; clearing then needs only 33.
  const std::string blanks(first.size() - second.size(), ' ');
  EXPECT_EQ(Written(terminal),
            "\r" + first + "\r" + second + blanks + "\r" + std::string(second.size(), ' ') + "\r");
  (void)std::fclose(terminal);
}

TEST(ProgressLine, CutsALongNameAtItsStartToFitTheLine) {
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  now = Clock::time_point{};
  ProgressLine progress(terminal, Now);
  now += std::chrono::seconds(2);
  const std::string name = std::string(100, 'd') + "/GAME.EXE";
  progress.Searching(1, 0, name);
  const std::string shown = Written(terminal);
  // The 24 characters before the name and the three dots leave 52 of the 79 for its end; the
  // carriage return is the one more.
  EXPECT_EQ(shown.size(), 1 + 79u);
  EXPECT_EQ(shown.substr(0, 28), "\r1 file, 0 KiB searched: ...");
  EXPECT_EQ(shown.substr(shown.size() - 9), "/GAME.EXE");
  (void)std::fclose(terminal);
}

TEST(ProgressLine, AShortSweepLeavesNothingToClear) {
  std::FILE* terminal = std::tmpfile();
  ASSERT_NE(terminal, nullptr);
  now = Clock::time_point{};
  ProgressLine progress(terminal, Now);
  progress.Searching(0, 0, "only.exe");
  progress.Finished();
  EXPECT_EQ(Written(terminal), "");
  (void)std::fclose(terminal);
}

}  // namespace
}  // namespace slowtick

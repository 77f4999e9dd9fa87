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

// A name is shown as the report shows it, and a name longer than the line
// is cut at its start, before a character or an escape.
TEST(ProgressLine, ShowsTheNameEscapedAndCutsItAtItsStartToFitTheLine) {
  const std::string folder(100, 'd');
  const std::string end(51, 'e');
  const struct {
    const char* what;
    std::string name;
    std::string shown;  // after "1 file, 0 KiB searched: "
  } cases[] = {
      {"controls", "a\x1b[2Jb\n\x7f.exe", "a<1B>[2Jb<0A><7F>.exe"},
      {"a long name", folder + "/GAME.EXE", "..." + std::string(43, 'd') + "/GAME.EXE"},
      {"a cut in an escape", folder + "\x1b" + end, "..." + end},
      {"a cut in a letter", folder + "\xc3\x89" + end, "..." + end},
      {"a letter that fits", folder + "\xc3\x89" + end.substr(1), "...\xc3\x89" + end.substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    now = Clock::time_point{};
    ProgressLine progress(terminal, Now);
    now += std::chrono::seconds(2);
    progress.Searching(1, 0, c.name);
    EXPECT_EQ(Written(terminal), "\r1 file, 0 KiB searched: " + c.shown);
    (void)std::fclose(terminal);
  }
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

#include "sweep/recorded_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dialogue.h"
#include "engine/text_report.h"
#include "platform/target_file.h"
#include "testing/record_lines.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::RecordLines;

// A file's events, replayed after the names they came with are gone, print
// what they print when told at once; one report cleared between files, as a
// sweep reuses it, keeps nothing of the files before.
TEST(RecordedReport, ReplaysWhatItWasToldWithItsOwnCopies) {
  const testing::TempDir dir;
  // A filler with fragments at offsets 7 and 500.
  testing::Bytes found = testing::Filler(1000);
  testing::Put(found, 7, testing::Fragment());
  testing::Put(found, 500, testing::Fragment());
  struct Case {
    const char* file;
    testing::Bytes bytes;
    SweepModes modes;
  };
  const std::vector<Case> cases = {
      {"found.bin", found, {}},
      {"check.bin", found, {true, false}},
      {"undo.bin", testing::Repaired(found, {7}), {false, true}},
      {"none.bin", testing::Filler(100), {}},
      {"missing.bin", {}, {}},
  };
  RecordedReport recorded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string name = (dir / c.file).string();
    const bool exists = !c.bytes.empty();
    if (exists) testing::WriteFile(name, c.bytes);
    RecordLines direct;
    {
      TextReport report(direct, TextLayout::SweepAll);
      TargetFile file;
      (void)SweepFile(name, file, report, c.modes, nullptr);
    }
    if (exists) testing::WriteFile(name, c.bytes);
    recorded.Clear();
    {
      TargetFile file;
      (void)SweepFile(name, file, recorded, c.modes, nullptr);
    }
    name.assign(name.size(), '#');
    RecordLines replayed;
    TextReport report(replayed, TextLayout::SweepAll);
    recorded.Replay(report);
    EXPECT_EQ(replayed.lines, direct.lines);
    EXPECT_FALSE(direct.lines.empty());
  }
}

// A report keeps only the strings an event's kind carries: whatever else a
// caller leaves in the event may view memory that is gone by the replay.
TEST(RecordedReport, KeepsOnlyTheStringsOfTheEventsKind) {
  struct Replayed final : Report {
    void Tell(const Event& event) override { events.push_back(event); }
    bool OutputLost() override { return false; }
    std::vector<Event> events;
  };
  RecordedReport recorded;
  {
    const std::string member = "GAMES/DOOMLIKE/GAME.EXE";
    Event event;
    event.kind = EventKind::FileEnd;
    event.name = "GAMES.ZIP";
    event.member = member;
    event.detail = member;
    event.packer = member;
    event.reason = member;
    recorded.Tell(event);
    event.kind = EventKind::MemberLeft;
    recorded.Tell(event);
  }
  Replayed replayed;
  recorded.Replay(replayed);
  ASSERT_EQ(replayed.events.size(), 2u);
  const Event& end = replayed.events[0];
  EXPECT_EQ(end.name, "GAMES.ZIP");
  EXPECT_TRUE(end.member.empty() && end.detail.empty() && end.packer.empty() && end.reason.empty());
  const Event& left = replayed.events[1];
  EXPECT_EQ(left.member, "GAMES/DOOMLIKE/GAME.EXE");
  EXPECT_TRUE(left.detail.empty() && left.packer.empty() && left.reason.empty());
}

}  // namespace
}  // namespace slowtick

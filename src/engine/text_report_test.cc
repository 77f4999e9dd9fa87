#include "engine/text_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/record_lines.h"

namespace slowtick {
namespace {

using testing::RecordLines;

Event Of(EventKind kind, std::string_view name = "A.EXE") {
  Event event;
  event.kind = kind;
  event.name = name;
  return event;
}

Event End(SweepOutcome outcome) {
  Event event = Of(EventKind::FileEnd);
  event.outcome = outcome;
  event.completed = outcome != SweepOutcome::Failed;
  return event;
}

Event Find(std::uint64_t offset) {
  Event event = Of(EventKind::Fragment);
  event.offset = offset;
  return event;
}

Event OpenFailed() {
  Event event = Of(EventKind::Failed);
  event.step = FailedStep::Opening;
  event.reason = "no such file";
  return event;
}

std::vector<std::string> Print(TextLayout layout, const std::vector<Event>& events) {
  RecordLines out;
  TextReport report(out, layout);
  for (const Event& event : events) report.Tell(event);
  return out.lines;
}

// The same events laid out for one file, for a sweep, and for a sweep
// with -v: what a sweep holds back, and what it says once in its summary.
TEST(TextReport, EachLayoutPrintsTheBlocksItShould) {
  const std::vector<Event> nothing = {Of(EventKind::FileBegin), Of(EventKind::Searching),
                                      Of(EventKind::NothingFound), End(SweepOutcome::NothingFound)};
  const std::vector<Event> found = {Of(EventKind::FileBegin), Of(EventKind::Searching), Find(9000),
                                    End(SweepOutcome::Changed)};
  const std::vector<Event> missing = {Of(EventKind::FileBegin), OpenFailed(),
                                      End(SweepOutcome::Failed)};
  const std::string open_line =
      "Error while opening the file A.EXE either this file is read-only, opened by another "
      "task, or does not exist.";
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> one_file, sweep, sweep_all;
  } cases[] = {
      {"nothing found",
       nothing,
       {"Searching A.EXE", "No code fragments found in this file", "Done.", ""},
       {},
       {"Searching A.EXE", ""}},
      {"a find",
       found,
       {"Searching A.EXE", "Code fragment found at offset 9000", "Done.", ""},
       {"Searching A.EXE", "Code fragment found at offset 9000", ""},
       {"Searching A.EXE", "Code fragment found at offset 9000", ""}},
      {"no open",
       missing,
       {open_line, "no such file", ""},
       {open_line, "no such file", ""},
       {open_line, "no such file", ""}},
      {"a link to a folder",
       {Of(EventKind::LinkNotFollowed, "LINK")},
       {},
       {},
       {"Link to a folder, not followed: LINK", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Print(TextLayout::OneFile, c.events), c.one_file);
    EXPECT_EQ(Print(TextLayout::Sweep, c.events), c.sweep);
    EXPECT_EQ(Print(TextLayout::SweepAll, c.events), c.sweep_all);
  }
}

// A file held back must not leave its Searching line for the next one.
TEST(TextReport, ASweepForgetsAFileWithNothingToSay) {
  std::vector<Event> events = {Of(EventKind::FileBegin, "CLEAN.EXE"),
                               Of(EventKind::Searching, "CLEAN.EXE"),
                               Of(EventKind::NothingFound, "CLEAN.EXE")};
  Event clean_end = End(SweepOutcome::NothingFound);
  clean_end.name = "CLEAN.EXE";
  events.push_back(clean_end);
  events.push_back(Of(EventKind::FileBegin));
  events.push_back(OpenFailed());
  events.push_back(End(SweepOutcome::Failed));
  SweepCounts counts;
  counts.files = 2;
  counts.failed = 1;
  Event summary = Of(EventKind::Summary);
  summary.counts = &counts;
  events.push_back(summary);
  const std::vector<std::string> lines = Print(TextLayout::Sweep, events);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].rfind("Error while opening the file A.EXE", 0), 0u);
  EXPECT_EQ(lines[3], "2 files searched: 0 repaired (0 fragments)");
  EXPECT_EQ(lines[4], "0 already repaired, 0 packed, 1 failed");
  EXPECT_EQ(lines[5], "Done.");
  // One file alone has no summary line.
  EXPECT_EQ(Print(TextLayout::OneFile, {summary}), std::vector<std::string>{});
}

// Every name in every line, of a file, a folder, a member, a backup or a
// link's file, is shown escaped, so that none can end a line.
TEST(TextReport, ShowsEveryNameEscaped) {
  const auto with = [](EventKind kind, auto change) {
    Event event = Of(kind, "N\n");
    event.member = "M\x1b";
    event.detail = "D\r";
    event.reason = "why";
    event.offset = 9;
    event.packer = "LZEXE";
    change(event);
    return event;
  };
  const auto failed = [&](FailedStep step) {
    return with(EventKind::Failed, [step](Event& event) { event.step = step; });
  };
  const struct {
    const char* what;
    Event event;
    std::string line;
  } cases[] = {
      {"searching", with(EventKind::Searching, [](Event&) {}), "Searching N<0A>"},
      {"a find in an archive's member",
       with(EventKind::Fragment, [](Event& event) { event.change = CopyChange::InArchive; }),
       "Code fragment found at offset 9 in the member M<1B>, not repaired: N<0A> is an archive; "
       "extract the program, repair it, and put it back"},
      {"a find in a member written anew", with(EventKind::Fragment, [](Event&) {}),
       "Code fragment found in M<1B> at offset 9"},
      {"a member left",
       with(EventKind::MemberLeft, [](Event& event) { event.left = MemberLeft::Encrypted; }),
       "Member M<1B> left as it is: it is encrypted"},
      {"unpacked through a link", with(EventKind::Unpacked, [](Event&) {}),
       "Unpacked N<0A> (the file D<0D>), packed with LZEXE: 0 bytes packed, 0 bytes unpacked"},
      {"the backup kept", with(EventKind::BackupKept, [](Event&) {}),
       "The packed original is kept as D<0D>"},
      {"nothing written", with(EventKind::NothingWritten, [](Event&) {}),
       "Nothing written: N<0A> stays packed"},
      {"a failed read", failed(FailedStep::Reading), "Error while reading the file N<0A>: why"},
      {"a failed unpacking", failed(FailedStep::Unpacking),
       "Error while unpacking the file N<0A>: why"},
      {"a failed backup", failed(FailedStep::MakingBackup),
       "Error while making the backup D<0D> of the file N<0A>: why"},
      {"a failed temporary file", failed(FailedStep::CreatingTemporary),
       "Error while creating a temporary file in the folder D<0D>: why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordLines out;
    HostedTextReport report(out);
    report.Tell(c.event);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines[0], c.line);
  }
}

}  // namespace
}  // namespace slowtick

namespace slowtick {
namespace {

// A line without a name is never wider than an 80-column console leaves
// room for, so that none wraps: the summary of every mode, with counts of
// seven digits, and each refusal of the command line.
TEST(TextReport, LinesWithoutANameFit79Columns) {
  std::vector<std::vector<Event>> runs;
  SweepCounts counts;
  counts.files = counts.changed = counts.changes = counts.already_repaired = counts.packed =
      counts.failed = 9'999'999;
  for (const SweepModes modes : {SweepModes{false, false}, SweepModes{true, false},
                                 SweepModes{false, true}, SweepModes{true, true}}) {
    Event summary = Of(EventKind::Summary, "");
    summary.counts = &counts;
    summary.modes = modes;
    runs.push_back({summary});
  }
  for (int refusal = static_cast<int>(Refusal::Nothing);
       refusal <= static_cast<int>(Refusal::NoName); ++refusal) {
    for (const Platform platform : {Platform::Posix, Platform::Windows, Platform::Dos}) {
      Event usage = Of(EventKind::Usage, "--threads");
      usage.detail = "--recursive";
      usage.refusal = static_cast<Refusal>(refusal);
      usage.platform = platform;
      runs.push_back({usage});
    }
  }
  Event packed = Of(EventKind::Packed, "");
  packed.packer = "EXEPACK";
  runs.push_back({packed});
  for (const auto& events : runs) {
    for (const std::string& line : Print(TextLayout::Sweep, events)) {
      EXPECT_LE(line.size(), 79u) << line;
    }
  }
}

}  // namespace
}  // namespace slowtick

/*
 * Checks the printed lines against exact texts. Small builders make events with fixed fields, a
 * report writes them into a RecordLines, and the recorded lines are compared with tables of
 * expected ones. The first tests send whole runs through one report, because what is held back
 * depends on the order of events; the hosted ones send single events to a new report each. The
 * last ones look at the summary and at the width of lines. SweepCounts are passed by pointer, so
 * each test keeps them alive until the events are printed.
 */
#include "engine/text_report.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/record_lines.h"

namespace slowtick {
namespace {

using testing::RecordLines;

// Sets the kind and the name and leaves the other fields at their defaults, which give a find its
// plain line with no ending.
Event Of(EventKind kind, std::string_view name = "A.EXE") {
  Event event;
  event.kind = kind;
  event.name = name;
  return event;
}

// Ties completed to the outcome, as the printer asks for completed and not for the outcome: a
// failed file gets no "Done.".
Event End(SweepOutcome outcome) {
  Event event = Of(EventKind::FileEnd);
  event.outcome = outcome;
  event.completed = outcome != SweepOutcome::Failed;
  return event;
}

// A find in the file itself, with neither member nor detail, so that the line holds just the
// offset.
Event Find(std::uint64_t offset) {
  Event event = Of(EventKind::Fragment);
  event.offset = offset;
  return event;
}

// A file that could not be opened. Tests send it without a Searching event before it, so no
// "Searching" line is due.
Event OpenFailed() {
  Event event = Of(EventKind::Failed);
  event.step = FailedStep::Opening;
  event.reason = "no such file";
  return event;
}

// One report takes the whole list, so that what it holds back carries over from event to event,
// and each call makes a new one, so that nothing carries over between layouts. It makes a
// TextReport; tests of the hosted lines build their own.
std::vector<std::string> Print(TextLayout layout, const std::vector<Event>& events) {
  RecordLines out;
  TextReport report(out, layout);
  for (const Event& event : events) report.Tell(event);
  return out.lines;
}

// The same events laid out for one file, for a sweep, and for a sweep
// with -v: what a sweep holds back, and what it says once in its summary.
TEST(TextReport, EachLayoutPrintsTheBlocksItShould) {
  // In a sweep this run must print nothing at all: the name is held at Searching, no event
  // releases it, and FileEnd finds no block to close.
  const std::vector<Event> nothing = {Of(EventKind::FileBegin), Of(EventKind::Searching),
                                      Of(EventKind::NothingFound), End(SweepOutcome::NothingFound)};
  // The find releases the held name, so a sweep prints it too. Only a run over one file adds
  // "Done.".
  const std::vector<Event> found = {Of(EventKind::FileBegin), Of(EventKind::Searching), Find(9000),
                                    End(SweepOutcome::Changed)};
  // Without a Searching event nothing is held, but the error still begins a block, so the lines
  // end with an empty one.
  const std::vector<Event> missing = {Of(EventKind::FileBegin), OpenFailed(),
                                      End(SweepOutcome::Failed)};
  // One text for the three layouts, since an error is told in each of them.
  const std::string open_line =
      "Error while opening the file A.EXE either this file is read-only, opened by another "
      "task, or does not exist.";
  // The expected lists are whole outputs, with "" for the empty line that ends a block. An empty
  // list says that the layout prints nothing.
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
    // Names the case in a failure's message, as the cases share the same three checks.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Print(TextLayout::OneFile, c.events), c.one_file);
    EXPECT_EQ(Print(TextLayout::Sweep, c.events), c.sweep);
    EXPECT_EQ(Print(TextLayout::SweepAll, c.events), c.sweep_all);
  }
}

// A file held back must not leave its Searching line for the next one.
TEST(TextReport, ASweepForgetsAFileWithNothingToSay) {
  // The first file gets a Searching event and nothing to say, the second fails to open. If the
  // first one's held flag outlived its end, the error's BeginBlock would print a "Searching A.EXE"
  // that no event asked for.
  std::vector<Event> events = {Of(EventKind::FileBegin, "CLEAN.EXE"),
                               Of(EventKind::Searching, "CLEAN.EXE"),
                               Of(EventKind::NothingFound, "CLEAN.EXE")};
  // End makes an event for A.EXE, so the name is set again to match the file that ends here.
  Event clean_end = End(SweepOutcome::NothingFound);
  clean_end.name = "CLEAN.EXE";
  events.push_back(clean_end);
  events.push_back(Of(EventKind::FileBegin));
  events.push_back(OpenFailed());
  events.push_back(End(SweepOutcome::Failed));
  // Stands outside the list of events and is shared with the last check, which prints the same
  // summary again.
  SweepCounts counts;
  counts.files = 2;
  counts.failed = 1;
  Event summary = Of(EventKind::Summary);
  summary.counts = &counts;
  events.push_back(summary);
  const std::vector<std::string> lines = Print(TextLayout::Sweep, events);
  // Two lines for the error, its empty line, two lines of counts, "Done." and a last empty line
  // make 7; a leftover "Searching" line would make 8. It is an ASSERT because the checks below
  // index into the lines.
  ASSERT_EQ(lines.size(), 7u);
  // rfind with a start of 0 can match only at the beginning, so this tests how the line starts and
  // leaves the rest of the long text to the test above.
  EXPECT_EQ(lines[0].rfind("Error while opening the file A.EXE", 0), 0u);
  // Two files take the plural and so do zero fragments. The failed file shows in the next line of
  // counts.
  EXPECT_EQ(lines[3], "2 files searched: 0 repaired (0 fragments)");
  EXPECT_EQ(lines[4], "0 already repaired, 0 packed, 1 failed");
  EXPECT_EQ(lines[5], "Done.");
  // One file alone has no summary line.
  EXPECT_EQ(Print(TextLayout::OneFile, {summary}), std::vector<std::string>{});
}

// Every name in every line, of a file, a folder, a member, a backup or a
// link's file, is shown escaped, so that none can end a line.
TEST(TextReport, ShowsEveryNameEscaped) {
  // Gives each name a control byte of its own, so that the expected line shows both that it was
  // escaped and which field was printed: N<0A> is the file, M<1B> the member, D<0D> the detail.
  // change runs last and can clear a field that would send the event another way.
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
  // For failures the step alone picks the wording; why keeps its default, so the reason printed is
  // the text "why".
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
       with(EventKind::Fragment,
            [](Event& event) {
              // InArchive asks for the line with the advice to extract the program.
              event.change = CopyChange::InArchive;
              // A detail would mark the copy as one in a disk image and lead to another line, so
              // it is cleared to reach the line for an archive's member.
              event.detail = {};
            }),
       "Code fragment found at offset 9 in the member M<1B>, not repaired: N<0A> is an archive; "
       "extract the program, repair it, and put it back"},
      {"a find in a member written anew",
       with(EventKind::Fragment, [](Event& event) { event.detail = {}; }),
       "Code fragment found in M<1B> at offset 9"},
      {"a find in a disk image's file",
       with(EventKind::Fragment, [](Event& event) { event.member = {}; }),
       "Code fragment found in D<0D> at offset 9"},
      {"a find in an archive in a disk image's file",
       with(EventKind::Fragment, [](Event& event) { event.change = CopyChange::InArchive; }),
       "Code fragment found in D<0D>: M<1B> at offset 9, not repaired: extract D<0D> from N<0A>, "
       "repair it, and put it back"},
      {"a find outside any file of a disk image",
       with(EventKind::Fragment,
            [](Event& event) {
              // Marks a copy that lies in no file of the image.
              event.outside = true;
              // Neither name applies to such a copy, so both are cleared, and the line has only
              // N<0A> to show.
              event.detail = event.member = {};
            }),
       "Code fragment found at offset 9 of N<0A>, outside any file"},
      {"a packed file of a disk image", with(EventKind::ImageFilePacked, [](Event&) {}),
       "D<0D> in N<0A> looks packed with LZEXE; extract it, unpack it, repair the unpacked file, "
       "and put it back"},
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
    // The default layout is OneFile, so the Searching case prints its name at once. The other
    // cases hold no name back, and their own line comes first.
    HostedTextReport report(out);
    report.Tell(c.event);
    // Stops before lines[0] is read when nothing was printed.
    ASSERT_FALSE(out.lines.empty());
    // Only the first line is compared, as that is where the names of these cases stand.
    EXPECT_EQ(out.lines[0], c.line);
  }
}

// The lines of what only the unpacking, the archives, the disk images and
// the mend of Delay tell, a case of each kind of line and of each field it
// names: the member or the image's file, the offset, the compression
// method, the sizes, a file's own name from its path, the reason chosen.
TEST(TextReport, PrintsEachHostedLine) {
  // The shared starting values: an archive's name, an offset, a packer, and a reason that must
  // show only where the system's own reason is due. A case that needs another name sets it in
  // change.
  const auto with = [](EventKind kind, auto change) {
    Event event = Of(kind, "A.ZIP");
    event.offset = 4660;
    event.packer = "LZEXE";
    event.reason = "Permission denied";
    change(event);
    return event;
  };
  // Sets every field a failure may use, whether or not its line shows it. "dir" is the temporary
  // file's folder and should appear for no other step, and damage counts only when why is Damaged.
  const auto failed = [&](FailedStep step, FailedWhy why, UnpackDamage damage) {
    return with(EventKind::Failed, [=](Event& event) {
      event.name = "A.EXE";
      event.detail = "dir";
      event.step = step;
      event.why = why;
      event.damage = damage;
    });
  };
  // file goes into detail, so an empty file with a member means a copy in an archive and a file
  // means a disk image. delays_left is set in each case but must show only where the delays were
  // not mended.
  const auto copy = [&](EventKind kind, CopyChange change, std::string_view member,
                        std::string_view file, DelayChange delays) {
    return with(kind, [=](Event& event) {
      event.change = change;
      event.member = member;
      event.detail = file;
      event.delays = delays;
      event.delays_left = DelaysLeft::OtherWord;
    });
  };
  // The method's number is set for each reason, and only the Method case may print it: "compressed
  // by method 14".
  const auto left = [&](MemberLeft why) {
    return with(EventKind::MemberLeft, [=](Event& event) {
      event.member = "IN.EXE";
      event.left = why;
      event.method = 14;
    });
  };
  const auto unreadable = [&](ZipUnreadable why) {
    return with(EventKind::DirectoryUnreadable, [=](Event& event) { event.unreadable = why; });
  };
  // The format's name is set in each case, though only an image of another format shows it. The
  // damaged one and the one with too many files must leave it out.
  const auto image = [&](ImageUnread why) {
    return with(EventKind::ImageAsBytes, [=](Event& event) {
      event.name = "A.IMG";
      event.detail = "VMDK";
      event.image = why;
    });
  };
  // Leaves member and detail empty and sets the flag, which is enough to be taken as a copy in a
  // disk image.
  const auto outside = [&](EventKind kind, CopyChange change) {
    return with(kind, [=](Event& event) {
      event.name = "A.IMG";
      event.change = change;
      event.outside = true;
    });
  };
  const struct {
    const char* what;
    Event event;
    std::vector<std::string> lines;
  } cases[] = {
      {"a temporary file not written",
       failed(FailedStep::WritingTemporary, FailedWhy::System, UnpackDamage::None),
       {"Error while writing a temporary file in the folder dir: Permission denied"}},
      {"a file with hard links",
       failed(FailedStep::Replacing, FailedWhy::MoreThanOneName, UnpackDamage::None),
       {"Error while replacing the file A.EXE: the file has more than one name (hard links), and "
        "replacing it under one would leave it packed under the others; copy it to a file of its "
        "own and unpack the copy"}},
      {"an archive that is no regular file",
       failed(FailedStep::Replacing, FailedWhy::ArchiveNotRegular, UnpackDamage::None),
       {"Error while replacing the file A.EXE: not a regular file; only a regular file can be "
        "written anew with its repaired members"}},
      {"a new archive that read back wrong",
       failed(FailedStep::Replacing, FailedWhy::ArchiveWrong, UnpackDamage::None),
       {"Error while replacing the file A.EXE: the new archive did not read back as it was "
        "written, so nothing was replaced"}},
      {"packed data without its header",
       failed(FailedStep::Unpacking, FailedWhy::Damaged, UnpackDamage::NoPackerHeader),
       {"Error while unpacking the file A.EXE, packed with LZEXE: the packer's header or stub is "
        "missing or cut off"}},
      {"a program that unpacks too large",
       failed(FailedStep::Unpacking, FailedWhy::Damaged, UnpackDamage::OverLimit),
       {"Error while unpacking the file A.EXE, packed with LZEXE: the unpacked program is larger "
        "than 1 MiB"}},
      {"an unpacking without a link",
       with(EventKind::Unpacked,
            [](Event& event) {
              // The size before unpacking comes first and the size after it second. The two
              // numbers differ, so that a mix-up of the slots would show in the line.
              event.sizes[0] = 3000;
              event.sizes[1] = 70000;
            }),
       {"Unpacked A.ZIP, packed with LZEXE: 3000 bytes packed, 70000 bytes unpacked"}},
      {"an undo in a member in a dry run",
       copy(EventKind::Repaired, CopyChange::WouldChange, "IN.EXE", "", DelayChange::None),
       {"Repair would be undone in IN.EXE at offset 4660"}},
      {"an undo in a member",
       copy(EventKind::Repaired, CopyChange::Changed, "IN.EXE", "", DelayChange::None),
       {"Repair undone in IN.EXE at offset 4660"}},
      {"a find in a member in an undo",
       copy(EventKind::Fragment, CopyChange::LeftAsItIs, "IN.EXE", "", DelayChange::None),
       {"Code fragment found in IN.EXE at offset 4660, left as it is"}},
      {"delays that a dry run would mend",
       copy(EventKind::Fragment, CopyChange::WouldChange, "", "", DelayChange::Mended),
       {"Code fragment found at offset 4660, delays would be mended"}},
      {"delays mended before in an image's file",
       copy(EventKind::Repaired, CopyChange::LeftAsItIs, "", "GAMES/RUN.EXE", DelayChange::Mended),
       {"Delays already mended in GAMES/RUN.EXE at offset 4660"}},
      {"delays mended in part in a member",
       copy(EventKind::Repaired, CopyChange::LeftAsItIs, "IN.EXE", "", DelayChange::PartlyMended),
       {"Delays mended in part in IN.EXE at offset 4660, left as it is: run slowtick --fix-delay "
        "to finish, or --undo"}},
      {"delays not mended in a member",
       copy(EventKind::Fragment, CopyChange::Changed, "IN.EXE", "", DelayChange::NotMended),
       {"Code fragment found in IN.EXE at offset 4660",
        "Delays not mended in IN.EXE at offset 4660: Delay reads another word than the fragment "
        "stores"}},
      {"delays not mended in an image's archive",
       copy(EventKind::Fragment, CopyChange::InArchive, "", "GAMES/RUN.ZIP",
            DelayChange::NotMended),
       {"Code fragment found in GAMES/RUN.ZIP at offset 4660, not repaired: extract RUN.ZIP from "
        "A.ZIP, repair it, and put it back",
        "Delays not mended in GAMES/RUN.ZIP at offset 4660: Delay reads another word than the "
        "fragment stores"}},
      {"an undo left in an image's archive",
       copy(EventKind::Repaired, CopyChange::InArchive, "IN.EXE", "RUN.ZIP", DelayChange::None),
       {"Already repaired in RUN.ZIP: IN.EXE at offset 4660, not undone: extract RUN.ZIP from "
        "A.ZIP, undo its repair, and put it back"}},
      {"an undo outside an image's files in a dry run",
       outside(EventKind::Repaired, CopyChange::WouldChange),
       {"Repair would be undone at offset 4660 of A.IMG, outside any file"}},
      {"a find outside an image's files in an undo",
       outside(EventKind::Fragment, CopyChange::LeftAsItIs),
       {"Code fragment found at offset 4660 of A.IMG, outside any file, left as it is"}},
      {"a member compressed by another method",
       left(MemberLeft::Method),
       {"Member IN.EXE left as it is: compressed by method 14, which slowtick does not inflate"}},
      {"a member that inflates to another size",
       left(MemberLeft::BadSize),
       {"Member IN.EXE left as it is: it inflates to another size than the archive's directory "
        "says"}},
      {"a member past what slowtick inflates",
       left(MemberLeft::TooLarge),
       {"Member IN.EXE left as it is: it is an archive, and with it the archives in this file "
        "would inflate to more than slowtick opens"}},
      {"a member without memory",
       left(MemberLeft::OutOfMemory),
       {"Member IN.EXE left as it is: not enough memory"}},
      {"a directory out of place",
       unreadable(ZipUnreadable::Misplaced),
       {"Member directory of A.ZIP cannot be read: it is not where the archive's end record puts "
        "it"}},
      {"a first member out of place",
       unreadable(ZipUnreadable::NoMember),
       {"Member directory of A.ZIP cannot be read: its first member is not where it says"}},
      {"an inner archive whose members share their bytes",
       with(EventKind::MembersShareBytes, [](Event& event) { event.member = "IN.ZIP"; }),
       {"Members of IN.ZIP share their bytes, so none is written anew: a repair of one would "
        "break another"}},
      {"an image of another format",
       image(ImageUnread::Foreign),
       {"A.IMG is a disk image of the format VMDK, which slowtick does not read; searched as "
        "plain bytes, which misses what the format compresses or places out of order (convert it "
        "with qemu-img convert -O raw)"}},
      {"an image of too many files",
       image(ImageUnread::TooManyFiles),
       {"A.IMG holds more files than slowtick lists of one image; searched as plain bytes"}},
      {"an image with a cross-linked cluster",
       image(ImageUnread::CrossLinked),
       {"The file system of A.IMG is damaged (two files claim one cluster); searched as plain "
        "bytes"}},
  };
  // Each case starts with a new report and new lines, so no open block or earlier line reaches the
  // next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordLines out;
    HostedTextReport report(out);
    report.Tell(c.event);
    // Compares everything that was printed and not just the first line, so a line too many also
    // fails. This matters for delays not mended, which take two lines, and for delays mended,
    // which must take one.
    EXPECT_EQ(out.lines, c.lines);
  }
}

// A sweep's summary names the copies outside any file of a disk image,
// counted as one or as several.
TEST(TextReport, SummaryNamesCopiesOutsideAnImagesFiles) {
  // One and three cover both wordings of the line, singular and plural. Zero, for which the line
  // is left out, shows in the earlier summary of seven lines.
  for (const auto& [outside, line] :
       {std::pair{FileCount{1}, "Outside any file of a disk image: 1 fragment"},
        std::pair{FileCount{3}, "Outside any file of a disk image: 3 fragments"}}) {
    // Lives for one turn of the loop, which is long enough because the summary is printed before
    // the turn ends. One file and three fragments also check that the two nouns take their
    // singular and plural apart from each other.
    const SweepCounts counts{.files = 1, .changed = 1, .changes = 3, .outside = outside};
    Event summary = Of(EventKind::Summary);
    summary.counts = &counts;
    RecordLines out;
    // Needs a sweep's layout, since the default one for a single file prints no summary.
    HostedTextReport report(out, TextLayout::Sweep);
    report.Tell(summary);
    // The line about the image comes after the counts and before "Done.". The event goes to
    // HostedTextReport, which has no case for Summary, so this also checks that it is passed on to
    // TextReport.
    EXPECT_EQ(out.lines, (std::vector<std::string>{"1 file searched: 1 repaired (3 fragments)",
                                                   "0 already repaired, 0 packed, 0 failed", line,
                                                   "Done.", ""}));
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
  // Each inner list becomes a run of its own with a new report, so the cases here don't affect
  // each other.
  std::vector<std::vector<Event>> runs;
  SweepCounts counts;
  // 9,999,999 is the largest number of seven digits, so with it the lines are as wide as the
  // promise in SummaryLines allows. The count outside an image's files is left at its default.
  counts.files = counts.changed = counts.changes = counts.already_repaired = counts.packed =
      counts.failed = 9'999'999;
  // The four ways to set the two flags, because each picks another word for the counted files and
  // the words differ in length.
  for (const SweepModes modes : {SweepModes{false, false}, SweepModes{true, false},
                                 SweepModes{false, true}, SweepModes{true, true}}) {
    Event summary = Of(EventKind::Summary, "");
    // The four summaries point to the same counts, which stay unchanged until the printing below.
    summary.counts = &counts;
    summary.modes = modes;
    runs.push_back({summary});
  }
  // Walks the refusals by number, which needs their values to run without a gap from Nothing to
  // NoName. UsageLines indexes its table by the same numbers, so this also reads every row that a
  // refusal can reach.
  for (int refusal = static_cast<int>(Refusal::Nothing);
       refusal <= static_cast<int>(Refusal::NoName); ++refusal) {
    for (const Platform platform : {Platform::Posix, Platform::Windows, Platform::Dos}) {
      // The name here is a switch, as the complaints about parameters show one. The width is
      // therefore checked for these two switches, and a longer one could make a wider line.
      Event usage = Of(EventKind::Usage, "--threads");
      // The second switch, for the refusal of two switches that do not go together, which names
      // both.
      usage.detail = "--recursive";
      usage.refusal = static_cast<Refusal>(refusal);
      usage.platform = platform;
      runs.push_back({usage});
    }
  }
  // Sent without a Searching event and with an empty name, so that the advice is measured without
  // the width of a file's name.
  Event packed = Of(EventKind::Packed, "");
  packed.packer = "EXEPACK";
  runs.push_back({packed});
  for (const auto& events : runs) {
    // A sweep's layout, because the one for a single file would drop the summaries and leave
    // nothing of them to measure.
    for (const std::string& line : Print(TextLayout::Sweep, events)) {
      // One column less than the 80 of the console. The line itself is added to the message, so a
      // failure shows which text is too wide.
      EXPECT_LE(line.size(), 79u) << line;
    }
  }
}

}  // namespace
}  // namespace slowtick

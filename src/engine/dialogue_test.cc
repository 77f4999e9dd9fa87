// The dialogue on its own, over a file in memory whose operations can be
// made to fail: every front end prints exactly these lines.
#include "engine/dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/fragment_signature.h"
#include "testing/record_lines.h"
#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::RecordLines;
using testing::WithBanner;

// Which operation a ScriptedFile refuses; one value at a time, so a case can pin the reported
// error to a single step. Read and ReadAt are separate because the search reads on from where it
// is, while the look for an archive reads at an offset.
enum class Fails { Nothing, Open, Read, ReadAt, Write, Close };

/// A file in memory that fails one kind of operation with its own reason.
class ScriptedFile final : public RepairFile {
 public:
  // Takes the bytes by value, so each case works on its own copy and its writes never reach the
  // test's original.
  ScriptedFile(Bytes bytes, Fails fails) : file_(std::move(bytes)), fails_(fails) {}

  FileError Open(std::string_view name, OpenFor mode) override {
    opened_name = name;
    opened_for = mode;
    return fails_ == Fails::Open ? Failure : file_.Open(name, mode);
  }
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    if (fails_ == Fails::Read) return Failure;
    return file_.Read(buffer.first(std::min(buffer.size(), read_limit)), count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return fails_ == Fails::Write ? Failure : file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return fails_ == Fails::ReadAt ? Failure : file_.ReadAt(offset, buffer, count);
  }
  FileError Close() override {
    ++closes;
    return fails_ == Fails::Close ? Failure : file_.Close();
  }
  std::string_view Reason(FileError error) override {
    return error == Failure ? "Sector not found" : "wrong error";
  }

  static constexpr FileError Failure{27};
  const Bytes& bytes() const { return file_.bytes(); }
  std::string opened_name;
  OpenFor opened_for = OpenFor::Repair;
  int closes = 0;
  /// The most bytes that one Read returns, as a pipe or a network drive
  /// may return fewer than asked for.
  std::size_t read_limit = SIZE_MAX;

 private:
  // Does the real work for operations that are not made to fail.
  MemoryFile file_;
  Fails fails_;
};

TEST(Dialogue, LinesAndExitCodeOfEachOutcome) {
  Bytes one_find = testing::Filler(3000);
  testing::Put(one_find, 1000, testing::Fragment());
  const struct {
    const char* title;
    std::vector<std::string_view> params;
    std::vector<std::string> lines;
    Fails fails;
    int exit_code;
  } cases[] = {
      {"no parameter", {}, WithBanner(testing::UsageLines), Fails::Nothing, ExitUsage},
      {"two parameters",
       {"A.EXE", "B.EXE"},
       testing::RefusedLines("more than one file name; to repair several files, use -r"),
       Fails::Nothing,
       ExitUsage},
      {"the unpack switch alone",
       {"--unpack"},
       testing::RefusedLines("no file name given"),
       Fails::Nothing,
       ExitUsage},
      {"repaired",
       {"GAME.EXE"},
       WithBanner({"Searching GAME.EXE", "Code fragment found at offset 1000", "Done.", ""}),
       Fails::Nothing,
       ExitDone},
      {"open fails",
       {"GAME.EXE"},
       WithBanner({testing::OpenErrorLine("GAME.EXE"), "Sector not found", ""}),
       Fails::Open,
       ExitFileError},
      {"read fails",
       {"GAME.EXE"},
       WithBanner(
           {"Searching GAME.EXE", "Error while reading the file GAME.EXE: Sector not found", ""}),
       Fails::Read,
       ExitFileError},
      // The look for an archive around the first find.
      {"read at an offset fails",
       {"GAME.EXE"},
       WithBanner(
           {"Searching GAME.EXE", "Error while reading the file GAME.EXE: Sector not found", ""}),
       Fails::ReadAt,
       ExitFileError},
      {"write fails",
       {"GAME.EXE"},
       WithBanner({"Searching GAME.EXE", "Code fragment found at offset 1000",
                   "Error while writing the file GAME.EXE: Sector not found", ""}),
       Fails::Write,
       ExitFileError},
      {"close fails",
       {"GAME.EXE"},
       WithBanner({"Searching GAME.EXE", "Code fragment found at offset 1000",
                   "Error while closing the file GAME.EXE: Sector not found", ""}),
       Fails::Close,
       ExitFileError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedFile file(one_find, c.fails);
    RecordLines out;
    EXPECT_EQ(RunDialogue(c.params, Platform::Posix, file, out), c.exit_code);
    EXPECT_EQ(out.lines, c.lines);
    // A file that was opened is closed once, whatever happened in between.
    const bool opened = c.exit_code != ExitUsage && c.fails != Fails::Open;
    EXPECT_EQ(file.closes, opened ? 1 : 0);
    if (opened) {
      EXPECT_EQ(file.opened_name, "GAME.EXE");
    }
  }
}

// A copy with some of its changed bytes in each form, as a run stopped
// between the two writes of a split copy leaves it: a repair finishes it,
// an undo puts it back, each as a copy of the form it changes.
TEST(Dialogue, AHalfRepairedCopyIsFinishedOrPutBack) {
  Bytes shipped = testing::Filler(3000);
  testing::Put(shipped, 1000, testing::Fragment());
  const Bytes repaired = testing::Repaired(shipped, {1000});
  Bytes half = shipped;
  half[1000 + ChangedFirst] = repaired[1000 + ChangedFirst];
  half[1000 + ChangedFirst + 1] = repaired[1000 + ChangedFirst + 1];
  const struct {
    const char* title;
    std::vector<std::string_view> params;
    std::string line;
    const Bytes& after;
  } cases[] = {
      {"a repair", {"GAME.EXE"}, "Code fragment found at offset 1000", repaired},
      {"a check",
       {"-n", "GAME.EXE"},
       "Code fragment found at offset 1000, would be repaired",
       half},
      {"an undo", {"--undo", "GAME.EXE"}, "Repair undone at offset 1000", shipped},
      {"a check of an undo",
       {"--undo", "-n", "GAME.EXE"},
       "Repair would be undone at offset 1000",
       half},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedFile file(half, Fails::Nothing);
    RecordLines out;
    EXPECT_EQ(RunDialogue(c.params, Platform::Posix, file, out), ExitDone);
    ASSERT_GE(out.lines.size(), 5u);
    EXPECT_EQ(out.lines[4], c.line);
    EXPECT_EQ(file.bytes(), c.after);
  }
}

// What the help shows must fit a DOS screen: 24 lines of at most 79
// columns, so that the 80th never wraps, and every switch of the platform.
TEST(Dialogue, HelpOfEachPlatformFitsAScreenAndNamesItsSwitches) {
  // The page is left out because it has no switches: there "--help" is the name of a file.
  for (const Platform platform : {Platform::Posix, Platform::Windows, Platform::Dos}) {
    SCOPED_TRACE(static_cast<int>(platform));
    // RunDialogue needs a file to be passed, but the help is told without searching it, so an
    // empty one will do.
    ScriptedFile unused(Bytes(), Fails::Nothing);
    RecordLines out;
    const std::string_view params[] = {"--help"};
    EXPECT_EQ(RunDialogue(params, platform, unused, out), ExitDone);
    EXPECT_EQ(out.lines, testing::HelpLines(platform));
    EXPECT_LE(out.lines.size(), 24u);
    // Prints the line itself on failure, since its length alone would not tell which one is too
    // wide.
    for (const std::string& line : out.lines) EXPECT_LE(line.size(), 79u) << line;
    for (const Switch& entry : SwitchTable) {
      // The long form is looked for with a space on both sides, so that it counts only as a whole
      // word and not as the start of a longer one. A help line must therefore have a space after
      // the switch, too.
      std::string form = " ";
      form.append(entry.long_form).append(" ");
      const bool named = std::any_of(out.lines.begin(), out.lines.end(), [&](const auto& line) {
        return line.find(form) != std::string::npos;
      });
      // Checks both directions: a switch of the platform must be named, and one that the platform
      // lacks must not be.
      EXPECT_EQ(named, HasSwitch(entry, platform)) << entry.long_form;
    }
  }
}

// A find inside an archive is reported, not written, and makes the exit code
// 1; one in a self-extractor's program before its archive is repaired.
TEST(Dialogue, FindsInsideAnArchiveAreKept) {
  // The seven bytes that begin a RAR archive of the older format; they are what makes the file
  // count as an archive here.
  const Bytes rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  Bytes archive = testing::Filler(3000);
  testing::Put(archive, 0, rar);
  testing::Put(archive, 1000, testing::Fragment());
  // A DOS program of 600 bytes with a find, and the archive at its end.
  Bytes self_extractor = archive;
  // The header gives the program's size as 88 bytes in the last page (600 % 512) and 2 pages of
  // 512, so (2 - 1) * 512 + 88 = 600. These six bytes also overwrite the start of the archive's
  // signature at 0, so the file now begins as a program.
  testing::Put(self_extractor, 0, {'M', 'Z', 600 % 512, 0, 2, 0});
  testing::Put(self_extractor, 100, testing::Fragment());
  // The signature goes exactly where the program ends. The find at 100 then lies before the
  // archive and the one copied along at 1000 lies inside it.
  testing::Put(self_extractor, 600, rar);
  const std::string kept =
      "Code fragment found at offset 1000, not repaired: GAME.EXE is an archive; extract the "
      "program, repair it, and put it back";
  const struct {
    const char* title;
    Bytes bytes;
    std::vector<std::string> lines;
    // Offsets of the finds that the run should write; empty where the file must stay as it was.
    std::vector<std::uint64_t> repaired;
  } cases[] = {
      {"archive", archive, WithBanner({"Searching GAME.EXE", kept, "Done.", ""}), {}},
      {"self-extractor",
       self_extractor,
       WithBanner({"Searching GAME.EXE", "Code fragment found at offset 100", kept, "Done.", ""}),
       {100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedFile file(c.bytes, Fails::Nothing);
    RecordLines out;
    const std::string_view params[] = {"GAME.EXE"};
    // One kept find is enough for this exit code: the self-extractor gets it although its find at
    // 100 was repaired.
    EXPECT_EQ(RunDialogue(params, Platform::Posix, file, out), ExitNotRepaired);
    EXPECT_EQ(out.lines, c.lines);
    // Compares the whole file, so a write at the kept find or anywhere else fails the test too.
    EXPECT_EQ(file.bytes(), testing::Repaired(c.bytes, c.repaired));
  }
}

// A switch is one only as the platform's users type it; anything else names
// a file, which the dialogue opens and searches.
TEST(Dialogue, SwitchesOfEachPlatform) {
  const std::vector<std::string> version = {"slowtick " SLOWTICK_VERSION};
  const auto file = [](std::string_view name) {
    return WithBanner(
        {"Searching " + std::string(name), "No code fragments found in this file", "Done.", ""});
  };
  const struct {
    std::string_view param;
    Platform platform;
    int exit_code;
    std::vector<std::string> lines;
  } cases[] = {
      {"--help", Platform::Posix, ExitDone, testing::HelpLines(Platform::Posix)},
      {"-h", Platform::Posix, ExitDone, testing::HelpLines(Platform::Posix)},
      {"--version", Platform::Posix, ExitDone, version},
      {"/?", Platform::Posix, ExitDone, file("/?")},
      {"/?", Platform::Windows, ExitDone, testing::HelpLines(Platform::Windows)},
      {"-h", Platform::Windows, ExitDone, testing::HelpLines(Platform::Windows)},
      {"--version", Platform::Windows, ExitDone, version},
      {"/?", Platform::Dos, ExitDone, testing::HelpLines(Platform::Dos)},
      {"--help", Platform::Page, ExitDone, file("--help")},
      {"--version", Platform::Page, ExitDone, file("--version")},
      {"./--help", Platform::Posix, ExitDone, file("./--help")},
      // What looks like a switch and is none is refused, before any file
      // is opened.
      {"-H", Platform::Windows, ExitUsage,
       testing::RefusedLines("unknown switch -H", Platform::Windows)},
      {"/D", Platform::Windows, ExitUsage,
       testing::RefusedLines("unknown switch /D", Platform::Windows)},
      {"/D", Platform::Dos, ExitUsage, testing::RefusedLines("unknown switch /D", Platform::Dos)},
      {"./--unpack", Platform::Posix, ExitDone, file("./--unpack")},
      {"--unpack", Platform::Page, ExitDone, file("--unpack")},
      // A switch that wants a file, without one.
      {"--unpack", Platform::Posix, ExitUsage, testing::RefusedLines("no file name given")},
      // DOS has no unpacking.
      {"--unpack", Platform::Dos, ExitUsage,
       testing::RefusedLines("unknown switch --unpack", Platform::Dos)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    ScriptedFile in_memory(testing::Filler(100), Fails::Nothing);
    RecordLines out;
    const std::string_view params[] = {c.param};
    EXPECT_EQ(RunDialogue(params, c.platform, in_memory, out), c.exit_code);
    EXPECT_EQ(out.lines, c.lines);
  }
}

// The modes, wherever their switches stand before "--", over a file with a
// find at 1000 and a repaired copy at 2000: the dry run writes nothing, and
// the undo changes the repaired copy alone.
TEST(Dialogue, ModesAndTheParametersThatChooseThem) {
  Bytes bytes = testing::Filler(3000);
  testing::Put(bytes, 1000, testing::Fragment());
  testing::Put(bytes, 2000, testing::RepairedFragment());
  Bytes undone = bytes;
  testing::Put(undone, 2000, testing::Fragment());
  const auto report = [](std::string_view name, std::string find, std::string copy) {
    return WithBanner(
        {"Searching " + std::string(name), std::move(find), std::move(copy), "Done.", ""});
  };
  const std::string found = "Code fragment found at offset 1000";
  const std::string already = "Already repaired at offset 2000";
  const struct {
    const char* title;
    std::vector<std::string_view> params;
    Platform platform;
    int exit_code;
    std::vector<std::string> lines;
    OpenFor opened_for;
    Bytes after;
  } cases[] = {
      {"repair",
       {"GAME.EXE"},
       Platform::Posix,
       ExitDone,
       report("GAME.EXE", found, already),
       OpenFor::Repair,
       testing::Repaired(bytes, {1000})},
      {"dry run",
       {"-n", "GAME.EXE"},
       Platform::Posix,
       ExitDone,
       report("GAME.EXE", found + ", would be repaired", already),
       OpenFor::Check,
       bytes},
      {"dry run, its switch after the path",
       {"GAME.EXE", "--dry-run"},
       Platform::Windows,
       ExitDone,
       report("GAME.EXE", found + ", would be repaired", already),
       OpenFor::Check,
       bytes},
      {"undo",
       {"--undo", "GAME.EXE"},
       Platform::Posix,
       ExitDone,
       report("GAME.EXE", found + ", left as it is", "Repair undone at offset 2000"),
       OpenFor::Repair,
       undone},
      {"dry run of the undo",
       {"--undo", "GAME.EXE", "-n"},
       Platform::Posix,
       ExitDone,
       report("GAME.EXE", found + ", left as it is", "Repair would be undone at offset 2000"),
       OpenFor::Check,
       bytes},
      {"a file named like a switch after --",
       {"--", "-n"},
       Platform::Posix,
       ExitDone,
       report("-n", found, already),
       OpenFor::Repair,
       testing::Repaired(bytes, {1000})},
      {"a switch before --, a file after it",
       {"-n", "--", "--undo"},
       Platform::Posix,
       ExitDone,
       report("--undo", found + ", would be repaired", already),
       OpenFor::Check,
       bytes},
      {"a switch without a file",
       {"-n"},
       Platform::Posix,
       ExitUsage,
       testing::RefusedLines("no file name given"),
       OpenFor::Repair,
       bytes},
      {"two files",
       {"-n", "A.EXE", "B.EXE"},
       Platform::Posix,
       ExitUsage,
       testing::RefusedLines("more than one file name; to repair several files, use -r"),
       OpenFor::Repair,
       bytes},
      {"the help with a file",
       {"--help", "GAME.EXE"},
       Platform::Posix,
       ExitUsage,
       testing::RefusedLines("--help takes no file and no other switch"),
       OpenFor::Repair,
       bytes},
      {"the unpacking, where there is none",
       {"--unpack", "GAME.EXE"},
       Platform::Posix,
       ExitUsage,
       testing::RefusedLines("unknown switch --unpack"),
       OpenFor::Repair,
       bytes},
      // DOS's slash form, in either case, after the name as DOS users type it.
      {"/n on DOS",
       {"GAME.EXE", "/n"},
       Platform::Dos,
       ExitDone,
       report("GAME.EXE", found + ", would be repaired", already),
       OpenFor::Check,
       bytes},
      {"/N is no switch on Linux",
       {"/N", "GAME.EXE"},
       Platform::Posix,
       ExitUsage,
       testing::RefusedLines("more than one file name; to repair several files, use -r"),
       OpenFor::Repair,
       bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedFile file(bytes, Fails::Nothing);
    RecordLines out;
    EXPECT_EQ(RunDialogue(c.params, c.platform, file, out), c.exit_code);
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(file.opened_for, c.opened_for);
    EXPECT_EQ(file.bytes(), c.after);
  }
}

// What an archive keeps fails a repair and an undo, and a dry run only
// reports it.
TEST(Dialogue, ModesInsideAnArchive) {
  const Bytes rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  Bytes archive = testing::Filler(3000);
  testing::Put(archive, 0, rar);
  testing::Put(archive, 1000, testing::Fragment());
  // The same archive with its copy already repaired, which gives the undo something to find and
  // leave alone.
  Bytes repaired = archive;
  testing::Put(repaired, 1000, testing::RepairedFragment());
  const std::string kept =
      "Code fragment found at offset 1000, not repaired: GAME.EXE is an archive; extract the "
      "program, repair it, and put it back";
  const std::string not_undone =
      "Already repaired at offset 1000, not undone: GAME.EXE is an archive; extract the program, "
      "undo its repair, and put it back";
  const struct {
    const char* title;
    std::vector<std::string_view> params;
    Bytes bytes;
    // Only the lines between "Searching" and "Done."; the loop adds the rest, which is the same
    // for every case.
    std::vector<std::string> lines;
    int exit_code;
  } cases[] = {
      {"dry run", {"-n", "GAME.EXE"}, archive, {kept}, ExitDone},
      // A file with only repaired copies has no code fragment to repair.
      {"undo",
       {"--undo", "GAME.EXE"},
       repaired,
       {not_undone, "No code fragments found in this file"},
       ExitNotRepaired},
      {"dry run of the undo",
       {"--undo", "-n", "GAME.EXE"},
       repaired,
       {not_undone, "No code fragments found in this file"},
       ExitDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedFile file(c.bytes, Fails::Nothing);
    RecordLines out;
    EXPECT_EQ(RunDialogue(c.params, Platform::Posix, file, out), c.exit_code);
    // A copy, because the cases are const and the common lines still have to go around it.
    std::vector<std::string> lines = c.lines;
    lines.insert(lines.begin(), "Searching GAME.EXE");
    lines.insert(lines.end(), {"Done.", ""});
    EXPECT_EQ(out.lines, WithBanner(lines));
    // Whatever the mode, nothing inside the archive may be written, so the input itself is the
    // expected result.
    EXPECT_EQ(file.bytes(), c.bytes);
  }
}

// The undo's lines over one file: the copies it puts back, or would, leave
// the file with the fragment, so no line says that it has none.
TEST(Dialogue, LinesOfAnUndo) {
  Bytes unrepaired = testing::Filler(3000);
  testing::Put(unrepaired, 100, testing::Fragment());
  Bytes repaired = unrepaired;
  testing::Put(repaired, 100, testing::RepairedFragment());
  Bytes both = repaired;
  testing::Put(both, 2000, testing::Fragment());
  Bytes both_undone = both;
  testing::Put(both_undone, 100, testing::Fragment());
  const Bytes nothing = testing::Filler(3000);
  const struct {
    const char* title;
    std::vector<std::string_view> params;
    Bytes bytes;
    std::vector<std::string> lines;
    Bytes after;
  } cases[] = {
      {"a repaired copy",
       {"--undo", "GAME.EXE"},
       repaired,
       {"Repair undone at offset 100"},
       unrepaired},
      {"a repaired copy, dry run",
       {"--undo", "-n", "GAME.EXE"},
       repaired,
       {"Repair would be undone at offset 100"},
       repaired},
      {"a repaired copy and a find",
       {"--undo", "GAME.EXE"},
       both,
       {"Repair undone at offset 100", "Code fragment found at offset 2000, left as it is"},
       both_undone},
      {"a find alone",
       {"--undo", "GAME.EXE"},
       unrepaired,
       {"Code fragment found at offset 100, left as it is"},
       unrepaired},
      {"no copy",
       {"--undo", "GAME.EXE"},
       nothing,
       {"No code fragments found in this file"},
       nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScriptedFile file(c.bytes, Fails::Nothing);
    RecordLines out;
    EXPECT_EQ(RunDialogue(c.params, Platform::Posix, file, out), ExitDone);
    std::vector<std::string> lines = c.lines;
    lines.insert(lines.begin(), "Searching GAME.EXE");
    lines.insert(lines.end(), {"Done.", ""});
    EXPECT_EQ(out.lines, WithBanner(lines));
    EXPECT_EQ(file.bytes(), c.after);
  }
}

// The report is told while the file is being repaired, so its loss does not stop or take back the
// repair; it shows only in the exit code.
TEST(Dialogue, ALostReportEndsWithAFileErrorAfterTheRepair) {
  Bytes bytes = testing::Filler(3000);
  testing::Put(bytes, 1000, testing::Fragment());
  ScriptedFile file(bytes, Fails::Nothing);
  RecordLines out;
  // Makes the recorder act as an output that could not be written.
  out.lost = true;
  const std::vector<std::string_view> params = {"GAME.EXE"};
  EXPECT_EQ(RunDialogue(params, Platform::Posix, file, out), ExitFileError);
  // Needed beside the exit code, which is 1 for a failed open or a kept find as well: the bytes
  // prove that the repair was carried out.
  EXPECT_EQ(file.bytes(), testing::Repaired(bytes, {1000}));
}

// A run that reads no disk image (DOS's) writes into none: every copy in
// one is reported and left, and the run fails, in a repair and an undo
// alike, however few bytes each read returns; a dry run only reports it.
TEST(Dialogue, APlainRunLeavesADiskImageAsItIs) {
  Bytes floppy = testing::Filler(3000);
  const Bytes boot = {0xEB, 0x3C, 0x90, 'M',  'S',  'D',  'O',  'S',  '5',  '.',  '0',  0x00,
                      0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00};
  testing::Put(floppy, 0, boot);
  Bytes disk = testing::Filler(3000);
  testing::Put(disk, 446, Bytes(64, 0));
  testing::Put(disk, 446, Bytes{0x80, 0, 0, 0, 0x06, 0, 0, 0, 0, 8, 0, 0, 0, 0x10});
  testing::Put(disk, 510, Bytes{0x55, 0xAA});
  Bytes raw_cd = testing::Filler(3000);
  testing::Put(raw_cd, 0,
               Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
  Bytes iso(40000, 0);
  testing::Put(iso, 32768, Bytes{0x01, 'C', 'D', '0', '0', '1'});
  const std::string left =
      " is a disk image; repair it with slowtick on Linux or Windows, or in the page";
  const struct {
    const char* title;
    Bytes image;
    std::uint64_t at;
  } cases[] = {
      {"a floppy", floppy, 1000},
      {"a disk with a partition table", disk, 1000},
      {"a raw CD", raw_cd, 1000},
      {"a plain CD, the find after its descriptor", iso, 36000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Bytes image = c.image;
    testing::Put(image, c.at, testing::Fragment());
    const std::string at = std::to_string(c.at);
    std::string kept = "Code fragment found at offset ";
    kept.append(at).append(", not repaired: DISK.IMG").append(left);
    // Reads of fewer bytes than a sector still show its mark.
    for (const auto& [dry_run, read_limit] :
         {std::pair{false, SIZE_MAX}, {true, SIZE_MAX}, {false, std::size_t{100}}}) {
      ScriptedFile file(image, Fails::Nothing);
      file.read_limit = read_limit;
      RecordLines out;
      std::vector<std::string_view> params = {"DISK.IMG"};
      if (dry_run) params.insert(params.begin(), "-n");
      EXPECT_EQ(RunDialogue(params, Platform::Dos, file, out),
                dry_run ? ExitDone : ExitNotRepaired);
      EXPECT_EQ(out.lines, WithBanner({"Searching DISK.IMG", kept, "Done.", ""}));
      EXPECT_EQ(file.bytes(), image);
    }
    // The undo leaves a repaired copy as it is too.
    Bytes repaired = c.image;
    testing::Put(repaired, c.at, testing::RepairedFragment());
    ScriptedFile file(repaired, Fails::Nothing);
    RecordLines out;
    const std::vector<std::string_view> params = {"/U", "DISK.IMG"};
    EXPECT_EQ(RunDialogue(params, Platform::Dos, file, out), ExitNotRepaired);
    EXPECT_EQ(out.lines[4], "Already repaired at offset " + at +
                                ", not undone: DISK.IMG is a disk image; undo its repairs with "
                                "slowtick on Linux or Windows, or in the page");
    EXPECT_EQ(file.bytes(), repaired);
  }
  // A program with the same bytes far from its start is repaired.
  Bytes program = testing::Filler(40000);
  testing::Put(program, 36000, testing::Fragment());
  ScriptedFile file(program, Fails::Nothing);
  RecordLines out;
  const std::vector<std::string_view> params = {"GAME.EXE"};
  EXPECT_EQ(RunDialogue(params, Platform::Dos, file, out), ExitDone);
  EXPECT_EQ(file.bytes(), testing::Repaired(program, {36000}));
}

}  // namespace
}  // namespace slowtick

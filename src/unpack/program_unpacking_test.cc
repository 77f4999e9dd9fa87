// The dialogue's second form over files in memory: the lines of each
// outcome, and the whole program that takes the packed file's place.
#include "unpack/program_unpacking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/window_scan.h"
#include "testing/record_lines.h"
#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "testing/test_packers.h"
#include "unpack/backup_name.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::RecordLines;
using testing::WithBanner;

/// Keeps what it is given, or fails one step with its own error.
class RecordReplace final : public ProgramReplacer {
 public:
  // Answers from the fields alone. The view it returns points into `file` or at the caller's name,
  // so a test leaves `file` unchanged during a run.
  Examined Examine(std::string_view name, std::span<const std::string_view>) override {
    Examined examined;
    examined.outcome = refuses;
    examined.file = file.empty() ? name : std::string_view(file);
    return examined;
  }

  // Stands in for the disk's replacer: it reads the whole program out and then reports success or
  // the step set in `fails`. The program is read even when a failure is to be reported.
  ReplaceReport Replace(std::string_view name, std::string_view backup_extension,
                        UnpackedProgram& unpacked) override {
    ++calls;
    // Attempt 0 is enough, because no folder exists here in which the name could be taken.
    backup = BackupName(name, backup_extension, 0);
    // Through the held file, as the disk's replacer copies it.
    program.assign(static_cast<std::size_t>(unpacked.size()), 0);
    std::size_t count = 0;
    // The buffer has the program's full size, so a count below it is as much a failure as an
    // error.
    read_failed = unpacked.ReadAt(0, program, count) || count != program.size();
    ReplaceReport report;
    report.failed = fails;
    // Code 28 is one that TestFile::Reason has words for, since the replacer's errors are put into
    // words by the file.
    if (fails != ReplaceReport::None) report.error = FileError{28};
    report.backup = backup;
    report.folder = "GAMES";
    return report;
  }

  /// What Examine says: Unpacked for a file that can be replaced.
  UnpackReport::Outcome refuses = UnpackReport::Unpacked;
  /// The file that Examine says the name leads to, if not to itself.
  std::string file;

  // None lets the replacement succeed; any other step is reported as the one that failed.
  ReplaceReport::Step fails = ReplaceReport::None;
  // Lets a test show that the dialogue did not ask for a replacement at all.
  int calls = 0;
  std::string backup;
  Bytes program;
  // Kept apart from the bytes, so that a failed read is not mistaken for a wrong repair.
  bool read_failed = false;
};

/// A file in memory that can refuse to open or to be read.
class TestFile final : public RepairFile {
 public:
  // One failure at most for a file, fixed when it is made, so a test knows which step stops the
  // run.
  enum Fails { Nothing, OpenFails, ReadFails };
  TestFile(Bytes bytes, Fails fails) : file_(std::move(bytes)), fails_(fails) {}
  FileError Open(std::string_view name, OpenFor mode) override {
    return fails_ == OpenFails ? FileError{2} : file_.Open(name, mode);
  }
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    // Fails from the first read on, after the file has been opened without trouble. ReadAt fails
    // in the same way.
    return fails_ == ReadFails ? FileError{5} : file_.Read(buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return fails_ == ReadFails ? FileError{5} : file_.ReadAt(offset, buffer, count);
  }
  FileError Close() override { return file_.Close(); }
  std::string_view Reason(FileError error) override {
    // Has words for the codes used in these tests: 2 from Open, 5 from the reads, and 28 from
    // RecordReplace, which reaches the user through this method too.
    switch (error.code) {
      case 2:
        return "No such file";
      case 5:
        return "Input/output error";
      case 28:
        return "No space left on device";
    }
    // Shows up in the compared lines if an unexpected code is reported.
    return "wrong error";
  }
  const Bytes& bytes() const { return file_.bytes(); }

 private:
  MemoryFile file_;
  Fails fails_;
};

// A program with a fragment at `fragment` of its image, unless none.
DosProgram Program(std::optional<std::size_t> fragment, bool repaired = false) {
  // Each call starts from the same arguments, so a test can call this again for its expected bytes
  // instead of keeping the first program.
  DosProgram program = testing::TestProgram(20000, 3);
  if (fragment) {
    testing::Put(program.image, *fragment,
                 repaired ? testing::RepairedFragment() : testing::Fragment());
  }
  // Gives the image a fixed size of 65552 bytes, just past 64 KiB. This comes after the fragment
  // is put in, and 9000, the place the tests use, lies well inside.
  program.image.resize(0x10010);
  return program;
}

// The file offset of image offset `at` in WriteDosProgram's layout, whose
// header here holds two relocations: three paragraphs.
constexpr std::uint64_t InFile(std::size_t at) { return 48 + at; }

// What a user sees of a run: the exit code and the lines printed.
struct Outcome {
  int code;
  std::vector<std::string> lines;
};

// Runs the dialogue with a ProgramUnpacking over `file` and `replacer`, which the caller keeps so
// that it can look at both afterwards.
Outcome RunWith(TestFile& file, RecordReplace& replacer,
                const std::vector<std::string_view>& params) {
  // The dialogue's own file is a separate copy that does not fail, so a failure set in `file` can
  // reach the lines only through the unpacking.
  TestFile packed_copy(file.bytes(), TestFile::Nothing);
  ProgramUnpacking unpacking(file, replacer);
  RecordLines out;
  const int code = RunDialogue(params, Platform::Posix, packed_copy, out, unpacking);
  return {code, out.lines};
}

TEST(UnpackDialogue, RepairsTheUnpackedProgramAndHandsItOverWhole) {
  // The same program goes through both formats. Only the packer's name, the packed size and the
  // backup's extension differ in the expected lines.
  for (const bool exepack : {false, true}) {
    SCOPED_TRACE(exepack ? "EXEPACK" : "LZEXE");
    const DosProgram original = Program(9000);
    const Bytes packed = exepack ? testing::PackExepack(original)
                                 : testing::PackLzexe(original, testing::LzexeVersion::V091);
    TestFile file(packed, TestFile::Nothing);
    RecordReplace replacer;

    const Outcome run = RunWith(file, replacer, {"--unpack", "GAME.EXE"});

    // The unpacking writes its result with WriteDosProgram too, so the original written this way
    // is the exact file to expect.
    const Bytes unpacked = WriteDosProgram(original);
    EXPECT_EQ(run.code, ExitDone);
    // The offset reported is the unpacked file's, not the packed one's or the image's: 48 bytes of
    // header and 9000 make 9048.
    EXPECT_EQ(
        run.lines,
        WithBanner({"Unpacked GAME.EXE, packed with " + std::string(exepack ? "EXEPACK" : "LZEXE") +
                        ": " + std::to_string(packed.size()) + " bytes packed, " +
                        std::to_string(unpacked.size()) + " bytes unpacked",
                    "Searching GAME.EXE", "Code fragment found at offset 9048",
                    std::string("The packed original is kept as GAME.") + (exepack ? "OXP" : "OLZ"),
                    "Done.", ""}));
    EXPECT_FALSE(replacer.read_failed);
    // The comparison covers the whole program, so it also shows that nothing but the fragment
    // changed.
    EXPECT_EQ(replacer.program, testing::Repaired(unpacked, {InFile(9000)}));
    // The packed file itself is only read.
    EXPECT_EQ(file.bytes(), packed);
  }
}

TEST(UnpackDialogue, WritesNothingWithoutAFragmentToRepair) {
  // A fragment repaired before is reported as a find but leaves nothing to change, so both cases
  // must end in the same way.
  const struct {
    const char* title;
    DosProgram program;
    std::vector<std::string> finds;
  } cases[] = {
      {"no fragment", Program(std::nullopt), {}},
      {"repaired before", Program(9000, true), {"Already repaired at offset 9048"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Bytes packed = testing::PackLzexe(c.program, testing::LzexeVersion::V090);
    TestFile file(packed, TestFile::Nothing);
    RecordReplace replacer;
    const Outcome run = RunWith(file, replacer, {"--unpack", "GAME.EXE"});
    std::vector<std::string> lines = {
        "Unpacked GAME.EXE, packed with LZEXE: " + std::to_string(packed.size()) +
            " bytes packed, " + std::to_string(WriteDosProgram(c.program).size()) +
            " bytes unpacked",
        "Searching GAME.EXE"};
    // The finds come between the search line and the verdict, in the order in which the dialogue
    // prints them.
    lines.insert(lines.end(), c.finds.begin(), c.finds.end());
    lines.insert(lines.end(), {"No code fragments found in this file",
                               "Nothing written: GAME.EXE stays packed", "Done.", ""});
    EXPECT_EQ(run.code, ExitDone);
    EXPECT_EQ(run.lines, WithBanner(lines));
    // Without a call to the replacer no backup is made either, and the packed file keeps its
    // place.
    EXPECT_EQ(replacer.calls, 0);
  }
}

// An overlay that is an archive (a self-extractor, packed): its find is kept
// in the unpacked program too, and with no other find nothing is written.
TEST(UnpackDialogue, AFindInAnArchiveOverlayIsKept) {
  Bytes overlay = testing::Filler(3000, 9);
  // The RAR signature stands at the very start of the overlay, where the load image ends.
  testing::Put(overlay, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
  testing::Put(overlay, 1000, testing::Fragment(0x4321, 0x8765));
  const struct {
    const char* title;
    DosProgram program;
    std::vector<std::string> repaired;
    int replaced;
  } cases[] = {
      {"a find in the program too", Program(9000), {"Code fragment found at offset 9048"}, 1},
      {"the overlay's find alone", Program(std::nullopt), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Bytes packed = testing::PackLzexe(c.program, testing::LzexeVersion::V091);
    // Added after the packing, so the overlay lies behind the packed load image and is not
    // compressed.
    packed.insert(packed.end(), overlay.begin(), overlay.end());
    TestFile file(packed, TestFile::Nothing);
    RecordReplace replacer;
    const Outcome run = RunWith(file, replacer, {"--unpack", "GAME.EXE"});
    // The unpacked program's size without the overlay, which is also the offset where the overlay
    // starts once unpacked.
    const std::uint64_t image = WriteDosProgram(c.program).size();
    std::vector<std::string> lines = {
        "Unpacked GAME.EXE, packed with LZEXE: " + std::to_string(packed.size()) +
            " bytes packed, " + std::to_string(image + overlay.size()) + " bytes unpacked",
        "Searching GAME.EXE"};
    lines.insert(lines.end(), c.repaired.begin(), c.repaired.end());
    // The find at 1000 in the overlay is reported at image + 1000, in the unpacked program's
    // offsets, and after the program's own find.
    lines.push_back("Code fragment found at offset " + std::to_string(image + 1000) +
                    ", not repaired: GAME.EXE is an archive; extract the program, repair it, "
                    "and put it back");
    // Only a repair in the program itself leads to a replacement; the overlay's find does not
    // count as one.
    lines.push_back(c.replaced != 0 ? "The packed original is kept as GAME.OLZ"
                                    : "Nothing written: GAME.EXE stays packed");
    lines.insert(lines.end(), {"Done.", ""});
    // The code is the same in both cases: one find left unrepaired decides it, even where another
    // was repaired and the file replaced.
    EXPECT_EQ(run.code, ExitNotRepaired);
    EXPECT_EQ(run.lines, WithBanner(lines));
    EXPECT_EQ(replacer.calls, c.replaced);
    if (c.replaced != 0) {
      Bytes unpacked = WriteDosProgram(c.program);
      unpacked.insert(unpacked.end(), overlay.begin(), overlay.end());
      // Only the program's fragment is repaired in the expected bytes; the overlay's must come out
      // as it went in.
      EXPECT_EQ(replacer.program, testing::Repaired(unpacked, {InFile(9000)}));
    }
    EXPECT_EQ(file.bytes(), packed);
  }
}

TEST(UnpackDialogue, EachFailureIsOneLineAndExitOne) {
  const Bytes packed = testing::PackExepack(Program(9000));
  Bytes damaged = packed;
  // The first command read, the top one, becomes one that EXEPACK lacks.
  const std::string_view rb = "RB";
  // Finds the first RB in the packed file, the mark by which the end of the packed data is
  // located.
  const auto entry = std::search(damaged.begin(), damaged.end(), rb.begin(), rb.end());
  // The data is read from its top downwards, so the search starts below the mark and walks down
  // over FFh bytes to the first command.
  std::size_t top = static_cast<std::size_t>(entry - damaged.begin()) - 18;
  while (damaged[top] == 0xFF) --top;
  // One byte is changed and the length stays, so the unpacker has to name the command and not an
  // early end.
  damaged[top] = 0xB4;
  // Printed before the replacement starts, so it precedes every failure that the replacer reports.
  const std::string unpacked_line =
      "Unpacked GAME.EXE, packed with EXEPACK: " + std::to_string(packed.size()) +
      " bytes packed, " + std::to_string(WriteDosProgram(Program(9000)).size()) + " bytes unpacked";
  // Each case has one cause: the file, its data or the replacer. The lines expected before the
  // error show how far the run got: a failed open, a failed read and damaged data leave no line
  // about an unpacked program.
  const struct {
    const char* title;
    Bytes bytes;
    TestFile::Fails fails;
    ReplaceReport::Step replace_fails;
    std::vector<std::string> lines;
  } cases[] = {
      {"open",
       packed,
       TestFile::OpenFails,
       ReplaceReport::None,
       {testing::OpenErrorLine("GAME.EXE"), "No such file", ""}},
      {"read",
       packed,
       TestFile::ReadFails,
       ReplaceReport::None,
       {"Error while reading the file GAME.EXE: Input/output error", ""}},
      {"damaged",
       damaged,
       TestFile::Nothing,
       ReplaceReport::None,
       {"Error while unpacking the file GAME.EXE, packed with EXEPACK: the packed data holds an "
        "unknown command",
        ""}},
      {"creating the temporary file",
       packed,
       TestFile::Nothing,
       ReplaceReport::CreatingTemporary,
       {unpacked_line, "Searching GAME.EXE", "Code fragment found at offset 9048",
        "Error while creating a temporary file in the folder GAMES: No space left on device", ""}},
      {"writing the temporary file",
       packed,
       TestFile::Nothing,
       ReplaceReport::WritingTemporary,
       {unpacked_line, "Searching GAME.EXE", "Code fragment found at offset 9048",
        "Error while writing a temporary file in the folder GAMES: No space left on device", ""}},
      {"changed",
       packed,
       TestFile::Nothing,
       ReplaceReport::Changed,
       {unpacked_line, "Searching GAME.EXE", "Code fragment found at offset 9048",
        std::string("Error while replacing the file GAME.EXE: the name no longer leads to the "
                    "file that was read, so nothing was replaced"),
        ""}},
      {"backup",
       packed,
       TestFile::Nothing,
       ReplaceReport::KeepingBackup,
       {unpacked_line, "Searching GAME.EXE", "Code fragment found at offset 9048",
        "Error while making the backup GAME.OXP of the file GAME.EXE: No space left on device",
        ""}},
      {"replacing",
       packed,
       TestFile::Nothing,
       ReplaceReport::Replacing,
       {unpacked_line, "Searching GAME.EXE", "Code fragment found at offset 9048",
        "Error while replacing the file GAME.EXE: No space left on device", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TestFile file(c.bytes, c.fails);
    RecordReplace replacer;
    // Stays None in the first three cases, which end before the replacer is asked to replace
    // anything.
    replacer.fails = c.replace_fails;
    const Outcome run = RunWith(file, replacer, {"--unpack", "GAME.EXE"});
    // The exit code does not tell the failures apart; only the lines do.
    EXPECT_EQ(run.code, ExitFileError);
    EXPECT_EQ(run.lines, WithBanner(c.lines));
  }
}

// A file that a replacement would not really replace is refused before it
// is read.
TEST(UnpackDialogue, RefusesAFileThatCannotBeReplaced) {
  const struct {
    UnpackReport::Outcome refuses;
    const char* line;
  } cases[] = {
      {UnpackReport::NotRegular,
       "Error while unpacking the file GAME.EXE: not a regular file; only a regular file can be "
       "replaced by its unpacked program"},
      {UnpackReport::MoreThanOneName,
       "Error while unpacking the file GAME.EXE: the file has more than one name (hard links), "
       "and replacing it under one would leave it packed under the others; copy it to a file of "
       "its own and unpack the copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The file would open, unpack and yield a find, so the refusal alone can be what stops the
    // run.
    TestFile file(testing::PackExepack(Program(9000)), TestFile::Nothing);
    RecordReplace replacer;
    // ProgramUnpacking::Unpack returns an outcome other than Unpacked at once, before it opens the
    // file.
    replacer.refuses = c.refuses;
    const Outcome run = RunWith(file, replacer, {"--unpack", "GAME.EXE"});
    EXPECT_EQ(run.code, ExitFileError);
    // The refusal is the only line after the banner: nothing about unpacking or searching may come
    // before it.
    EXPECT_EQ(run.lines, WithBanner({c.line, ""}));
    EXPECT_EQ(replacer.calls, 0);
  }
}

// Only the load image is read before the scan: an overlay longer than a
// block is searched where it lies, one find across the end of what was read
// and one past it, and both repairs reach the program handed over.
TEST(UnpackDialogue, SearchesAndRepairsTheOverlayWhereItLies) {
  const DosProgram program = Program(9000);
  Bytes packed = testing::PackLzexe(program, testing::LzexeVersion::V091);
  // Taken before the overlay is added, so a position in the packed file less this is the index in
  // the overlay.
  const std::size_t packed_image = packed.size();
  // Two blocks long, so that a good part of the overlay is still unread when the unpacking has all
  // it needs.
  Bytes overlay = testing::Filler(2 * BlockSize, 5);
  // The reading stops at the end of the first block.
  const std::size_t across = BlockSize - 10 - packed_image;
  // Lies 5000 bytes into the second block of the packed file, so the scan has to fetch this
  // fragment from the open file.
  const std::size_t past = BlockSize + 5000 - packed_image;
  testing::Put(overlay, across, testing::Fragment());
  testing::Put(overlay, past, testing::Fragment());
  packed.insert(packed.end(), overlay.begin(), overlay.end());
  TestFile file(packed, TestFile::Nothing);
  RecordReplace replacer;

  const Outcome run = RunWith(file, replacer, {"--unpack", "GAME.EXE"});

  Bytes unpacked = WriteDosProgram(program);
  // Also taken before the overlay is added: an index in the overlay plus this is the offset in the
  // unpacked program.
  const std::uint64_t image = unpacked.size();
  unpacked.insert(unpacked.end(), overlay.begin(), overlay.end());
  EXPECT_EQ(run.code, ExitDone);
  EXPECT_EQ(run.lines,
            WithBanner({"Unpacked GAME.EXE, packed with LZEXE: " + std::to_string(packed.size()) +
                            " bytes packed, " + std::to_string(unpacked.size()) + " bytes unpacked",
                        "Searching GAME.EXE", "Code fragment found at offset 9048",
                        "Code fragment found at offset " + std::to_string(image + across),
                        "Code fragment found at offset " + std::to_string(image + past),
                        "The packed original is kept as GAME.OLZ", "Done.", ""}));
  EXPECT_FALSE(replacer.read_failed);
  // The three repairs lie in the unpacked image, across the seam between memory and file, and in
  // the file's tail, so the replacer's read has to join all of them.
  EXPECT_EQ(replacer.program,
            testing::Repaired(unpacked, {InFile(9000), image + across, image + past}));
  // The repairs to the tail are laid over what is read and are not written to the packed file.
  EXPECT_EQ(file.bytes(), packed);
}

// Through a symbolic link, the file it leads to is replaced beside its own
// backup, and the lines name both.
TEST(UnpackDialogue, NamesTheFileThatALinkLeadsTo) {
  const DosProgram original = Program(9000);
  const Bytes packed = testing::PackLzexe(original, testing::LzexeVersion::V091);
  TestFile file(packed, TestFile::Nothing);
  RecordReplace replacer;
  // Makes Examine lead to another name. Unpack opens that one and, because it differs from the
  // name given, puts it into the report.
  replacer.file = "REAL.EXE";
  const Outcome run = RunWith(file, replacer, {"--unpack", "LINK.EXE"});
  EXPECT_EQ(run.code, ExitDone);
  // The search line keeps the name the user typed, while the backup is named after the real file:
  // REAL.EXE gives REAL.OLZ.
  EXPECT_EQ(run.lines,
            WithBanner({"Unpacked LINK.EXE (the file REAL.EXE), packed with LZEXE: " +
                            std::to_string(packed.size()) + " bytes packed, " +
                            std::to_string(WriteDosProgram(original).size()) + " bytes unpacked",
                        "Searching LINK.EXE", "Code fragment found at offset 9048",
                        "The packed original is kept as REAL.OLZ", "Done.", ""}));
  EXPECT_EQ(replacer.program, testing::Repaired(WriteDosProgram(original), {InFile(9000)}));
}

// Each damage the unpackers name has its own words.
TEST(UnpackDialogue, NamesEachDamage) {
  DosProgram outside = Program(std::nullopt);
  // Points at 1000h * 16 + FFFFh = 1FFFFh, while the image ends at 10010h.
  outside.relocations.push_back({0xFFFF, 0x1000});
  testing::LzexeStream before;
  // The reference is the first thing in the stream, so nothing has been unpacked yet that it could
  // copy.
  before.Reference(1, 2);
  testing::LzexeOptions early;
  early.stream = testing::CompressLzexe(Program(std::nullopt).image);
  // Keeps 64 bytes of a valid stream, so that the data runs out before its end mark.
  early.stream->resize(64);
  testing::LzexeOptions back;
  back.stream = before.End();
  testing::LzexeOptions small;
  // Leaves the header no room for the program to grow beyond its packed size.
  small.growth = 0;
  const struct {
    Bytes packed;
    const char* what;
  } cases[] = {
      {testing::PackLzexe(Program(std::nullopt), testing::LzexeVersion::V091, early),
       "the packed data ends early"},
      {testing::PackLzexe(Program(std::nullopt), testing::LzexeVersion::V091, back),
       "a back-reference points before the start of the program"},
      {testing::PackLzexe(Program(std::nullopt), testing::LzexeVersion::V091, small),
       "the unpacked program is larger than its header allows"},
      {testing::PackLzexe(outside, testing::LzexeVersion::V091),
       "a relocation lies outside the unpacked program"},
  };
  for (const auto& c : cases) {
    TestFile file(c.packed, TestFile::Nothing);
    RecordReplace replacer;
    const Outcome run = RunWith(file, replacer, {"--unpack", "GAME.EXE"});
    EXPECT_EQ(run.code, ExitFileError);
    // The packer is named even though the unpacking failed, since the report gets its name before
    // the data is unpacked.
    EXPECT_EQ(run.lines,
              WithBanner({"Error while unpacking the file GAME.EXE, packed with LZEXE: " +
                              std::string(c.what),
                          ""}));
  }
}

// A file that no packer it unpacks packed gets the first form's lines,
// with a hint that fits what can be done with it.
TEST(UnpackDialogue, OtherFilesAreRepairedAsTheyAreWithTheRightHint) {
  Bytes plain = testing::Filler(3000);
  testing::Put(plain, 1000, testing::Fragment());
  Bytes upx = WriteDosProgram(Program(std::nullopt));
  testing::Put(upx, 600, Bytes{'U', 'P', 'X', '!'});
  // PKLITE's first instructions at the entry point (mov ax; mov dx; mov bx,ds;
  // add bx,ax; cmp), which --unpack cannot unpack.
  DosProgram pklite_program = Program(std::nullopt);
  pklite_program.cs = 0xFFF0;
  pklite_program.ip = 0x100;
  testing::Put(pklite_program.image, 0,
               Bytes{0xB8, 0x00, 0x10, 0xBA, 0x00, 0x20, 0x8C, 0xDB, 0x03, 0xD8, 0x3B});
  const Bytes pklite = WriteDosProgram(pklite_program);
  const Bytes lzexe = testing::PackLzexe(Program(std::nullopt), testing::LzexeVersion::V091);
  const std::string nothing = "No code fragments found in this file";
  const struct {
    const char* title;
    Bytes bytes;
    std::vector<std::string_view> params;
    bool can_unpack;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain, unpack",
       plain,
       {"--unpack", "GAME.EXE"},
       true,
       {"Searching GAME.EXE", "Code fragment found at offset 1000", "Done.", ""}},
      {"UPX, unpack",
       upx,
       {"--unpack", "GAME.EXE"},
       true,
       {"Searching GAME.EXE", nothing,
        std::string("This program looks packed with UPX; unpack it with upx -d GAME.EXE ") +
            "(upx comes from the UPX project's releases), then repair the unpacked file",
        "Done.", ""}},
      {"PKLITE, unpack",
       pklite,
       {"--unpack", "GAME.EXE"},
       true,
       {"Searching GAME.EXE", nothing,
        "This program looks packed with PKLITE; unpack it first, then repair it", "Done.",
        ""}},
      {"LZEXE",
       lzexe,
       {"GAME.EXE"},
       true,
       {"Searching GAME.EXE", nothing,
        std::string("This program looks packed with LZEXE; run slowtick --unpack GAME.EXE ") +
            "to unpack and repair it",
        "Done.", ""}},
      {"LZEXE where nothing unpacks",
       lzexe,
       {"GAME.EXE"},
       false,
       {"Searching GAME.EXE", nothing,
        "This program looks packed with LZEXE; unpack it first, then repair it", "Done.",
        ""}},
      {"--unpack where nothing unpacks",
       lzexe,
       {"--unpack", "GAME.EXE"},
       false,
       testing::RefusedLines("unknown switch --unpack")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TestFile packed(c.bytes, TestFile::Nothing);
    TestFile file(c.bytes, TestFile::Nothing);
    RecordReplace replacer;
    ProgramUnpacking unpacking(packed, replacer);
    RecordLines out;
    const int code = c.can_unpack ? RunDialogue(c.params, Platform::Posix, file, out, unpacking)
                                  : RunDialogue(c.params, Platform::Posix, file, out);
    const bool refused = c.lines.size() > 3 && c.lines[3].starts_with("slowtick: ");
    EXPECT_EQ(code, refused ? ExitUsage : ExitDone);
    EXPECT_EQ(out.lines, refused ? c.lines : WithBanner(c.lines));
    EXPECT_EQ(replacer.calls, 0);
  }
}

}  // namespace
}  // namespace slowtick

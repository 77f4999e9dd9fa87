// The command line end to end: runs the built program and checks its exact
// output, its exit code and the file it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/window_scan.h"
#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "tool_process.h"

namespace slowtick {
namespace {

using testing::Banner;
using testing::Bytes;
using testing::Filler;
using testing::Fragment;
using testing::Put;
using testing::ReadFile;
using testing::Repaired;
using testing::RunTool;
using testing::TempDir;
using testing::WriteFile;

// Puts fragments at chosen offsets in filler, hands the file's path to the built program and
// compares the whole output with text composed from the same offsets. WithFragments makes the
// input, Report and DryRunReport the expected text, and Repaired the expected bytes, so one list
// of offsets ties the three together. The tests that touch files work in a TempDir of their own.
// Within a test the order of runs matters, because a second pass or an undo is judged against what
// the run before it left on disk.
const std::string Usage = Banner +
                          "  Usage:  slowtick.exe filename.ext\r\n"
                          "\r\n"
                          "  Where filename.ext is the program, overlay, or unit to fix.\r\n"
                          "\r\n";

// The banner comes first even when nothing can be opened. The text ends in an empty line, which
// RefusesWhatItMustNotOpen counts on when it inserts its hint.
std::string OpenError(const std::string& name, const std::string& reason) {
  return Banner + testing::OpenError(name, reason);
}

/// The report of a pass with `finds`, or, when there are none, of a pass
/// over a file whose copies at `already_repaired` an earlier pass repaired.
std::string Report(const std::string& name, const std::vector<std::uint64_t>& finds,
                   const std::vector<std::uint64_t>& already_repaired = {}) {
  std::string out = Banner + "Searching " + name + "\r\n";
  for (auto offset : already_repaired)
    out += "Already repaired at offset " + std::to_string(offset) + "\r\n";
  for (auto offset : finds)
    out += "Code fragment found at offset " + std::to_string(offset) + "\r\n";
  // This depends on `finds` alone. A second pass over a file repaired at 9000 is thus expected to
  // say "Already repaired at offset 9000" and then this line too.
  if (finds.empty()) out += "No code fragments found in this file\r\n";
  return out + "Done.\r\n\r\n";
}

// Offsets must lie at least a fragment's length apart and leave room before `size`, since the
// copies are put in one after another and a later one would overwrite part of its neighbour.
Bytes WithFragments(std::size_t size, const std::vector<std::uint64_t>& offsets) {
  Bytes bytes = Filler(size);
  for (auto offset : offsets) Put(bytes, offset, Fragment());
  return bytes;
}

TEST(CommandLine, UsageHelpAndVersion) {
  // The exit codes fall into three groups: 0 for a text that was asked for, 1 for a file that does
  // not open, 2 for a command line that is refused or names nothing. The version line is expected
  // without the banner.
  const struct {
    std::vector<std::string> params;
    std::string output;
    int exit_code;
  } cases[] = {
      {{}, Usage, 2},
      {{"A.EXE", "B.EXE"},
       testing::Refused("more than one file name; to repair several files, use -r"),
       2},
      {{"--help", "A.EXE"}, testing::Refused("--help takes no file and no other switch"), 2},
      {{"--help"}, testing::Help(Platform::Posix), 0},
      {{"-h"}, testing::Help(Platform::Posix), 0},
      {{"--unpack"}, testing::Refused("no file name given"), 2},
      {{"--version"}, "slowtick " SLOWTICK_VERSION "\r\n", 0},
      // DOS's and Windows's own switch names a file here.
      {{"/?"}, OpenError("/?", "No such file or directory"), 1},
      {{"--HELP"}, testing::Refused("unknown switch --HELP"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.params));
    const auto run = RunTool(c.params);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.exit_code, c.exit_code);
  }
}

// A parameter that looks like a switch but is none, or a command line that
// breaks a rule, stops the run before any file is opened: the tree is left
// byte for byte as it was, whatever the rest of the line asked for.
TEST(CommandLine, ARefusedCommandLineChangesNothing) {
  TempDir dir;
  const std::string tree = (dir / "GAMES").string();
  std::filesystem::create_directories(tree + "/SUB");
  // Both fragments are there to be repaired, so a run that went ahead in spite of its bad
  // parameter would show in the bytes.
  const Bytes game = WithFragments(3000, {100, 2000});
  WriteFile(tree + "/GAME.EXE", game);
  WriteFile(tree + "/SUB/TOOL.EXE", game);
  WriteFile(dir / "ONE.EXE", game);
  const std::string one = (dir / "ONE.EXE").string();
  // The message has to name the parameter at fault: `-rx` is quoted whole, and in the line with
  // `/D` the complaint is about `--dry-run=1`, as `/D` counts as a name. For `-j`, 0 and 2000 fall
  // outside 1 to 1024, and a missing number gets the same answer.
  const struct {
    std::vector<std::string> params;
    std::string why;
  } cases[] = {
      {{"-r", "--dryrun", tree}, "unknown switch --dryrun"},
      {{"-r", "-x", tree}, "unknown switch -x"},
      {{"-r", "--bogus", tree}, "unknown switch --bogus"},
      {{"-rx", tree}, "unknown switch -rx"},
      {{"-r", "/D", tree, "--dry-run=1"}, "--dry-run takes no value"},
      {{"-j4", one}, "-j works in a sweep only; add -r"},
      {{"--threads=4", one}, "--threads works in a sweep only; add -r"},
      {{"-v", one}, "-v works in a sweep only; add -r"},
      {{"-r", "-j", "0", tree}, "-j takes a number from 1 to 1024"},
      {{"-r", "-j", "2000", tree}, "-j takes a number from 1 to 1024"},
      {{"-r", tree, "-j"}, "-j takes a number from 1 to 1024"},
      {{"--unpack", "-n", one}, "--unpack and -n do not go together"},
      {{"-r", "--unpack", tree}, "--unpack and -r do not go together"},
      {{"--help", one}, "--help takes no file and no other switch"},
      {{one, tree + "/GAME.EXE"}, "more than one file name; to repair several files, use -r"},
      {{"-n"}, "no file name given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.params));
    const auto run = RunTool(c.params);
    EXPECT_EQ(run.output, testing::Refused(c.why));
    EXPECT_EQ(run.exit_code, 2);
    // The files are written once, before the loop, so these checks also assure the next case of
    // its starting state.
    EXPECT_EQ(ReadFile(tree + "/GAME.EXE"), game);
    EXPECT_EQ(ReadFile(tree + "/SUB/TOOL.EXE"), game);
    EXPECT_EQ(ReadFile(one), game);
  }
  // The same tree, with the switches that were meant, is checked, then
  // repaired.
  EXPECT_EQ(RunTool({"-rn", "-j2", tree}).exit_code, 0);
  // The bundled `-rn` must keep the dry run in force for the sweep. It also has to come before the
  // real sweep, which needs the fragments still in place.
  EXPECT_EQ(ReadFile(tree + "/GAME.EXE"), game);
  EXPECT_EQ(RunTool({"--threads=2", "-r", tree}).exit_code, 0);
  EXPECT_EQ(ReadFile(tree + "/GAME.EXE"), Repaired(game, {100, 2000}));
}

TEST(CommandLine, AFileNamedLikeASwitchIsReachedThroughItsFolder) {
  TempDir dir;
  const Bytes bytes = WithFragments(3000, {700});
  WriteFile(dir / "--help", bytes);
  // The full path starts with the folder and not with a dash, so it is taken as a file name, where
  // a bare `--help` would print the help.
  const std::string name = (dir / "--help").string();
  const auto run = RunTool({name});
  EXPECT_EQ(run.output, Report(name, {700}));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(name), Repaired(bytes, {700}));
}

TEST(CommandLine, RepairsInPlaceAndASecondRunFindsNothing) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::vector<std::uint64_t> finds;
  };
  // The offsets in the second case probe the block edges: 5 is near the start of the file,
  // BlockSize - 3 leaves three bytes of the fragment in the first block and the rest in the
  // second, and 2 * BlockSize + 9 lies wholly in the third.
  const std::vector<Case> cases = {
      {"one find", WithFragments(40000, {9000}), {9000}},
      {"three finds",
       WithFragments(3 * BlockSize, {5, BlockSize - 3, 2 * BlockSize + 9}),
       {5, BlockSize - 3, 2 * BlockSize + 9}},
      {"no find", WithFragments(5000, {}), {}},
      {"empty file", {}, {}},
  };
  TempDir dir;
  const std::string name = (dir / "GAME.EXE").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(name, c.bytes);
    const auto first = RunTool({name});
    EXPECT_EQ(first.output, Report(name, c.finds));
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(ReadFile(name), Repaired(c.bytes, c.finds));

    // Runs on the file as the first pass left it, so the same offsets move from the finds to the
    // repaired copies. For the two cases without finds both reports are the same text.
    const auto second = RunTool({name});
    EXPECT_EQ(second.output, Report(name, {}, c.finds));
    EXPECT_EQ(second.exit_code, 0);
  }
}

TEST(CommandLine, AFileWithNoFindIsNeverWritten) {
  TempDir dir;
  const std::string name = (dir / "CLEAN.EXE").string();
  WriteFile(name, Filler(10000));
  // The first entry is the access time, the second the modification time. Both are far in the
  // past, so that a write during the run gives a clearly different stamp, even one within the same
  // second as the setup.
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), long_ago, 0), 0);
  EXPECT_EQ(RunTool({name}).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

/// The lines of a dry run over `finds`.
std::string DryRunReport(const std::string& name, const std::vector<std::uint64_t>& finds) {
  std::string out = Banner + "Searching " + name + "\r\n";
  for (auto offset : finds) {
    out += "Code fragment found at offset " + std::to_string(offset) + ", would be repaired\r\n";
  }
  if (finds.empty()) out += "No code fragments found in this file\r\n";
  return out + "Done.\r\n\r\n";
}

// A read-only file is checked as it is: no byte and no time stamp changes,
// the access time included.
TEST(CommandLine, ADryRunLeavesEveryByteAndTimeStamp) {
  TempDir dir;
  const std::string name = (dir / "GAME.EXE").string();
  // The second find straddles a block boundary, so the dry run has to recognise a fragment split
  // between blocks as well.
  const std::vector<std::uint64_t> finds = {5, BlockSize - 3};
  const Bytes bytes = WithFragments(BlockSize + 1000, finds);
  WriteFile(name, bytes);
  ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
  // With both stamps old and equal, an ordinary read would move the access time even on a Linux
  // mount with relatime, so the check on it below has something to catch.
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), long_ago, 0), 0);
  // Taken after chmod and utimensat, because each of them moves the change time.
  struct stat before {};
  ASSERT_EQ(::stat(name.c_str(), &before), 0);
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{"-n", name}, std::vector<std::string>{name, "--dry-run"}}) {
    const auto run = RunTool(params);
    EXPECT_EQ(run.output, DryRunReport(name, finds));
    EXPECT_EQ(run.exit_code, 0);
  }
  struct stat after {};
  // The stamps are fetched before ReadFile below, whose own read could move the access time.
  ASSERT_EQ(::stat(name.c_str(), &after), 0);
  EXPECT_EQ(ReadFile(name), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  // The change time cannot be set through utimensat, and setting the other stamps moves it. A run
  // that altered the file and then put its old times back would therefore show here, and the
  // nanoseconds catch it within one second.
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// An undo after a repair gives back the file as it was, and a second undo
// finds nothing to undo and leaves the finds as they are.
TEST(CommandLine, UndoAfterARepairGivesBackTheOriginal) {
  struct Case {
    std::string name;
    std::vector<std::uint64_t> finds;
    std::size_t size;
  };
  // In the second case the last fragment starts 30 bytes before the end of the second block and
  // runs over into the 9 bytes that follow it.
  const std::vector<Case> cases = {
      {"one find", {9000}, 40000},
      {"finds across block boundaries", {5, BlockSize - 3, 2 * BlockSize - 30}, 2 * BlockSize + 9},
  };
  TempDir dir;
  const std::string name = (dir / "GAME.EXE").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = WithFragments(c.size, c.finds);
    WriteFile(name, original);
    ASSERT_EQ(RunTool({name}).exit_code, 0);
    // An assertion that ends the test, since an undo proves nothing unless the repair really took
    // place.
    ASSERT_EQ(ReadFile(name), Repaired(original, c.finds));

    std::string undone = Banner;
    undone.append("Searching ").append(name).append("\r\n");
    // Copied once the heading is complete, so both expected texts share the banner and the
    // "Searching" line and differ from there on.
    std::string again = undone;
    for (auto offset : c.finds) {
      undone += "Repair undone at offset " + std::to_string(offset) + "\r\n";
      again += "Code fragment found at offset " + std::to_string(offset) + ", left as it is\r\n";
    }
    undone += "Done.\r\n\r\n";
    again += "Done.\r\n\r\n";
    const auto undo = RunTool({"--undo", name});
    EXPECT_EQ(undo.output, undone);
    EXPECT_EQ(undo.exit_code, 0);
    EXPECT_EQ(ReadFile(name), original);

    // The switch now follows the name, so both orders are covered.
    const auto second = RunTool({name, "--undo"});
    EXPECT_EQ(second.output, again);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(ReadFile(name), original);
  }
}

TEST(CommandLine, ANameWithABlankIsOneParameter) {
  TempDir dir;
  const std::string name = (dir / "MY GAME.EXE").string();
  const Bytes bytes = WithFragments(3000, {1000});
  WriteFile(name, bytes);
  const auto run = RunTool({name});
  EXPECT_EQ(run.output, Report(name, {1000}));
  EXPECT_EQ(ReadFile(name), Repaired(bytes, {1000}));
}

TEST(CommandLine, RepairsTheSampleProgram) {
  TempDir dir;
  const std::string name = (dir / "SAMPLE.COM").string();
  // The runs work on a copy, which leaves the sample itself unrepaired for the next time.
  std::filesystem::copy_file(SLOWTICK_SAMPLE, name);
  const auto first = RunTool({name});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_NE(first.output.find("\r\nCode fragment found at offset "), std::string::npos)
      << first.output;
  std::vector<std::uint64_t> finds;
  // The offsets in the sample are not fixed here but read from the first report. The leading line
  // break ties a match to the start of a line.
  const std::string found = "\r\nCode fragment found at offset ";
  for (auto at = first.output.find(found); at != std::string::npos;
       at = first.output.find(found, at + 1)) {
    // stoull stops at the first character that is no digit, so "9000\r\nDone." yields 9000.
    finds.push_back(std::stoull(first.output.substr(at + found.size())));
  }
  EXPECT_EQ(RunTool({name}).output, Report(name, {}, finds));
}

// Each of these gets the open-error line and its reason at once, exit code
// 1, and the file (where there is one) is left as it was.
TEST(CommandLine, RefusesWhatItMustNotOpen) {
  TempDir dir;
  const Bytes bytes = WithFragments(3000, {100});

  const std::string missing = (dir / "MISSING.EXE").string();

  const std::string folder = (dir / "FOLDER").string();
  std::filesystem::create_directory(folder);

  const std::string fifo = (dir / "FIFO").string();
  // An ordinary open of a FIFO for reading waits for a writer, and there is none here, so a run
  // that did so would hang instead of reporting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  // Read-only by its permission bits, which root is held to as well.
  const std::string read_only = (dir / "READONLY.EXE").string();
  WriteFile(read_only, bytes);
  std::filesystem::permissions(read_only, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);

  const std::string locked = (dir / "LOCKED.EXE").string();
  WriteFile(locked, bytes);
  // O_CLOEXEC keeps this descriptor out of the programs the test starts. An inherited copy would
  // hold the lock even after the close below.
  const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {missing, "No such file or directory"},
      {folder, "Is a directory"},
      {fifo, "Not a regular file"},
      {read_only, "Permission denied"},
      {locked, "In use by another program"},
      {"/dev/null", "Not a regular file"},
      {(dir / "NOFOLDER" / "A.EXE").string(), "No such file or directory"},
      {(dir / "FOLDER" / ".." / "FIFO" / "A.EXE").string(), "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = RunTool({c.name});
    // A folder's name calls for a sweep.
    const std::string hint = c.name == folder ? "To repair every file in a folder, use -r\r\n" : "";
    std::string expected = OpenError(c.name, c.reason);
    // The hint goes in front of the last two characters, the "\r\n" of the closing empty line. For
    // the other names it is empty and the text stays as it was.
    expected.insert(expected.size() - 2, hint);
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exit_code, 1);
  }
  // Reading works while the lock is still held, because flock is advisory and binds only those who
  // ask for it.
  EXPECT_EQ(ReadFile(read_only), bytes);
  EXPECT_EQ(ReadFile(locked), bytes);
  ::close(holder);

  // Once the holder lets go, the file is repaired.
  EXPECT_EQ(RunTool({locked}).output, Report(locked, {100}));
}

}  // namespace
}  // namespace slowtick

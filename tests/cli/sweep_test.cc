// The sweep end to end: the built program over a tree of files made by the
// test, its report, its summary, its exit code and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "testing/zip_builder.h"
#include "tool_process.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;
using testing::Banner;
using testing::Bytes;
using testing::Filler;
using testing::Fragment;
using testing::Put;
using testing::ReadFile;
using testing::RepairedFragment;
using testing::RunTool;
using testing::TempDir;
using testing::ToolOptions;
using testing::WriteFile;

Bytes WithFind(std::uint64_t offset) {
  Bytes bytes = Filler(3000);
  Put(bytes, offset, Fragment());
  return bytes;
}

Bytes WithRepairedCopy(std::uint64_t offset) {
  Bytes bytes = Filler(3000);
  Put(bytes, offset, RepairedFragment());
  return bytes;
}

// A DOS program whose stub right after its header carries UPX's mark.
Bytes UpxPacked() {
  Bytes bytes = Filler(3000);
  Put(bytes, 0, Bytes{'M', 'Z', 0xB8, 1, 6, 0, 0, 0, 2, 0});
  Put(bytes, 40, Bytes{'U', 'P', 'X', '!'});
  return bytes;
}

/// A tree with one file of each outcome, and a name with bytes above 127.
struct Tree {
  TempDir dir;
  std::string root = (dir / "tree").string();
  Bytes find = WithFind(1000);
  Bytes two_finds = [] {
    Bytes bytes = WithFind(100);
    Put(bytes, 2000, Fragment());
    return bytes;
  }();
  Bytes repaired = WithRepairedCopy(500);
  Bytes packed = UpxPacked();
  Bytes clean = Filler(2000);

  Tree() {
    fs::create_directories(fs::path(root) / "SUB");
    WriteFile(fs::path(root) / "A.EXE", find);
    WriteFile(fs::path(root) / "CLEAN.EXE", clean);
    WriteFile(fs::path(root) / "SUB" / "OLD.OVL", repaired);
    WriteFile(fs::path(root) / "SUB" / "PACKED.EXE", packed);
    WriteFile(fs::path(root) /
                  "\xc3\x9c"
                  "BER.EXE",
              two_finds);
  }
  std::string Name(const std::string& relative) const { return root + "/" + relative; }
};

std::string Summary(const std::string& line) { return line + "\r\nDone.\r\n\r\n"; }

TEST(Sweep, ReportsEachFileWithSomethingToSayAndCountsEachOnce) {
  Tree tree;
  const std::string hint =
      "This program looks packed with UPX; unpack it with upx -d " + tree.Name("SUB/PACKED.EXE") +
      " (upx comes from the UPX project's releases), then repair the unpacked file\r\n";
  const auto run = RunTool({"-r", tree.root});
  EXPECT_EQ(run.output, Banner + "Searching " + tree.Name("A.EXE") +
                            "\r\nCode fragment found at offset 1000\r\n\r\n"
                            "Searching " +
                            tree.Name("SUB/OLD.OVL") +
                            "\r\nAlready repaired at offset 500\r\n\r\n"
                            "Searching " +
                            tree.Name("SUB/PACKED.EXE") + "\r\n" + hint + "\r\n" + "Searching " +
                            tree.Name("\xc3\x9c"
                                      "BER.EXE") +
                            "\r\nCode fragment found at offset 100\r\n"
                            "Code fragment found at offset 2000\r\n\r\n" +
                            Summary("5 files searched: 2 repaired (3 fragments)\r\n1 already "
                                    "repaired, 1 packed, 0 failed"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ReadFile(tree.Name("A.EXE")), testing::Repaired(tree.find, {1000}));
  EXPECT_EQ(ReadFile(tree.Name("\xc3\x9c"
                               "BER.EXE")),
            testing::Repaired(tree.two_finds, {100, 2000}));
  EXPECT_EQ(ReadFile(tree.Name("CLEAN.EXE")), tree.clean);

  // -v names the files with nothing to say too.
  const auto verbose = RunTool({tree.root, "-v", "--recursive"});
  EXPECT_NE(verbose.output.find("Searching " + tree.Name("CLEAN.EXE") + "\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(
      verbose.output.find(Summary(
          "5 files searched: 0 repaired (0 fragments)\r\n3 already repaired, 1 packed, 0 failed")),
      std::string::npos);
  EXPECT_EQ(verbose.exit_code, 0);
}

// A ZIP in a sweep counts as one file with all the fragments of its
// members, each named by its member, and is written anew.
TEST(Sweep, GoesIntoZipArchives) {
  Tree tree;
  const Bytes second = [] {
    Bytes bytes = WithFind(100);
    Put(bytes, 2000, Fragment());
    return bytes;
  }();
  const std::string zip = tree.Name("SUB/GAMES.ZIP");
  WriteFile(zip, testing::MakeZip({{.name = "GAME1.EXE", .data = WithFind(1000), .method = 0},
                                   {.name = "SUB/GAME2.EXE", .data = second}}));
  fs::remove(tree.Name("A.EXE"));
  fs::remove(
      tree.Name("\xc3\x9c"
                "BER.EXE"));
  const auto run = RunTool({"-r", tree.root});
  EXPECT_NE(run.output.find("Searching " + zip +
                            "\r\nCode fragment found in GAME1.EXE at offset 1000\r\n"
                            "Code fragment found in SUB/GAME2.EXE at offset 100\r\n"
                            "Code fragment found in SUB/GAME2.EXE at offset 2000\r\n\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(Summary("4 files searched: 1 repaired (3 fragments)\r\n1 already "
                                    "repaired, 1 packed, 0 failed")),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(testing::RunShell("unzip -tq " + zip), 0);
  const std::string expected = (tree.dir / "EXPECTED").string();
  WriteFile(expected, testing::Repaired(second, {100, 2000}));
  EXPECT_EQ(testing::RunShell("unzip -p " + zip + " SUB/GAME2.EXE | cmp -s - " + expected), 0);
  const auto again = RunTool({"-r", "-n", tree.root});
  EXPECT_NE(again.output.find(Summary("4 files searched: 0 would be repaired (0 fragments)\r\n2 "
                                      "already repaired, 1 packed, 0 failed")),
            std::string::npos)
      << again.output;
}

// A dry run leaves every byte and time stamp; an undo after the repair gives
// back every file as it was.
TEST(Sweep, DryRunAndUndoAfterARepair) {
  Tree tree;
  std::vector<std::pair<std::string, Bytes>> before;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root)) {
    if (entry.is_regular_file()) before.emplace_back(entry.path().string(), ReadFile(entry.path()));
  }
  const auto mtimes = [&] {
    std::vector<std::int64_t> times;
    for (const auto& [name, bytes] : before) {
      struct stat st {};
      EXPECT_EQ(::stat(name.c_str(), &st), 0);
      times.push_back(st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec);
      times.push_back(st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
    }
    return times;
  };
  const auto times = mtimes();
  const auto dry = RunTool({"-r", "-n", tree.root});
  EXPECT_NE(dry.output.find("Code fragment found at offset 1000, would be repaired\r\n"),
            std::string::npos);
  EXPECT_NE(dry.output.find(Summary("5 files searched: 2 would be repaired (3 fragments)\r\n1 "
                                    "already repaired, 1 packed, 0 failed")),
            std::string::npos);
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(mtimes(), times);
  for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFile(name), bytes) << name;

  ASSERT_EQ(RunTool({"-r", tree.root}).exit_code, 0);
  const auto undo = RunTool({"-r", "--undo", tree.root});
  EXPECT_NE(undo.output.find("Repair undone at offset 2000\r\n"), std::string::npos);
  EXPECT_NE(
      undo.output.find(Summary(
          "5 files searched: 3 undone (4 fragments)\r\n0 already repaired, 1 packed, 0 failed")),
      std::string::npos);
  EXPECT_EQ(undo.exit_code, 0);
  // The copy that was repaired before the sweep is undone too.
  for (const auto& [name, bytes] : before) {
    Bytes expected = bytes;
    if (name == tree.Name("SUB/OLD.OVL")) Put(expected, 500, Fragment());
    EXPECT_EQ(ReadFile(name), expected) << name;
  }
}

// A file or folder that cannot be opened gets its error and the sweep goes
// on; the exit code says so.
TEST(Sweep, ErrorsDoNotStopTheSweep) {
  TempDir dir;
  const std::string root = (dir / "tree").string();
  fs::create_directories(fs::path(root) / "LOCKED");
  WriteFile(fs::path(root) / "LOCKED" / "HIDDEN.EXE", WithFind(10));
  WriteFile(fs::path(root) / "RO.EXE", WithFind(10));
  WriteFile(fs::path(root) / "Z.EXE", WithFind(20));
  fs::permissions(fs::path(root) / "RO.EXE", fs::perms::owner_read);
  fs::create_symlink(fs::path(root) / "GONE", fs::path(root) / "BROKEN");
  // Root reads any folder, so the folder that cannot be read is one that
  // another user may not read.
  ToolOptions as_nobody;
  as_nobody.uid = 65534;
  as_nobody.gid = 65534;
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(root, fs::perms::all);
  fs::permissions(fs::path(root) / "LOCKED", fs::perms::owner_all);
  fs::permissions(fs::path(root) / "RO.EXE", fs::perms::all & ~fs::perms::owner_write &
                                                 ~fs::perms::group_write &
                                                 ~fs::perms::others_write);
  fs::permissions(fs::path(root) / "Z.EXE", fs::perms::all);
  const auto run = RunTool({"-r", root}, as_nobody);
  EXPECT_EQ(
      run.output,
      Banner + testing::OpenError(root + "/BROKEN", "No such file or directory") +
          "Error while reading the folder " + root + "/LOCKED: Permission denied\r\n\r\n" +
          "Searching " + root + "/RO.EXE\r\nCode fragment found at offset 10\r\nError while " +
          "writing the file " + root + "/RO.EXE: Permission denied\r\n\r\nSearching " + root +
          "/Z.EXE\r\nCode fragment found at offset 20\r\n\r\n" +
          Summary(
              "3 files searched: 1 repaired (1 fragment)\r\n0 already repaired, 0 packed, 3 failed"));
  EXPECT_EQ(run.exit_code, 1);
}

// A sweep takes a file's lock only to write to it: a file that another run
// holds fails where there is something to write, and is searched as any
// other where there is not.
TEST(Sweep, AFileAnotherRunHoldsFailsOnlyWhereSomethingIsToBeWritten) {
  TempDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root);
  const Bytes zip = testing::MakeZip({{.name = "GAME.EXE", .data = WithFind(1000)}});
  const struct {
    std::string name;
    Bytes bytes;
  } files[] = {
      {"CLEAN.EXE", Filler(2000)},
      {"FIND.EXE", WithFind(1000)},
      {"FIND.ZIP", zip},
      {"OLD.EXE", WithRepairedCopy(500)},
  };
  std::vector<int> holders;
  for (const auto& file : files) {
    WriteFile(root / file.name, file.bytes);
    const int fd = ::open((root / file.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    holders.push_back(fd);
  }
  const std::string name = root.string() + "/";
  const auto run = RunTool({"-r", root.string()});
  EXPECT_EQ(run.output,
            Banner + "Searching " + name +
                "FIND.EXE\r\nCode fragment found at offset 1000\r\n"
                "Error while writing the file " +
                name + "FIND.EXE: In use by another program\r\n\r\nSearching " + name +
                "FIND.ZIP\r\nCode fragment found in GAME.EXE at offset 1000\r\n"
                "Error while replacing the file " +
                name + "FIND.ZIP: In use by another program\r\n\r\nSearching " + name +
                "OLD.EXE\r\nAlready repaired at offset 500\r\n\r\n" +
                Summary("4 files searched: 0 repaired (0 fragments)\r\n1 already repaired, 0 "
                        "packed, 2 failed"));
  EXPECT_EQ(run.exit_code, 1);
  for (const auto& file : files) EXPECT_EQ(ReadFile(root / file.name), file.bytes) << file.name;

  // Once the other run lets go, the sweep repairs.
  for (const int fd : holders) ::close(fd);
  const auto again = RunTool({"-r", root.string()});
  EXPECT_NE(
      again.output.find(Summary(
          "4 files searched: 2 repaired (2 fragments)\r\n1 already repaired, 0 packed, 0 failed")),
      std::string::npos)
      << again.output;
  EXPECT_EQ(ReadFile(root / "FIND.EXE"), testing::Repaired(WithFind(1000), {1000}));
}

// What a kill during an archive's rewrite or an --unpack leaves beside the
// file, a temporary file of the file's name, ".slowtick-" and six letters
// or digits, is no file of the collection in any mode: never searched,
// named or counted; a dry run leaves it, and the run that writes the file
// removes it.
TEST(Sweep, TemporaryFilesThatAKillLeftAreNeverSearched) {
  const struct {
    const char* title;
    std::vector<std::string> mode;
    bool repaired_before;
    std::string summary;
    bool removed;
  } cases[] = {
      {"repair",
       {},
       false,
       "2 files searched: 2 repaired (2 fragments)\r\n0 already repaired, 0 packed, 0 failed",
       true},
      {"undo",
       {"--undo"},
       true,
       "2 files searched: 2 undone (2 fragments)\r\n0 already repaired, 0 packed, 0 failed",
       true},
      {"dry run",
       {"-n"},
       false,
       "2 files searched: 2 would be repaired (2 fragments)\r\n0 already repaired, 0 packed, 0 "
       "failed",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const fs::path root = dir / "tree";
    fs::create_directories(root);
    const Bytes program = c.repaired_before ? WithRepairedCopy(1000) : WithFind(1000);
    const Bytes zip = testing::MakeZip({{.name = "GAME.EXE", .data = program}});
    WriteFile(root / "GAMES.ZIP", zip);
    WriteFile(root / "PROG.EXE", program);
    // Each a whole copy of its file, as a kill right before the rename
    // leaves it, in the letters mkstemp uses.
    const fs::path temporaries[] = {root / "GAMES.ZIP.slowtick-Ab3xY9",
                                    root / "PROG.EXE.slowtick-Q7zK2m"};
    WriteFile(temporaries[0], zip);
    WriteFile(temporaries[1], program);
    std::vector<std::string> params = {"-r", root.string()};
    params.insert(params.end(), c.mode.begin(), c.mode.end());
    const auto run = RunTool(params);
    EXPECT_EQ(run.output.find(".slowtick-"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(Summary(c.summary)), std::string::npos) << run.output;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(fs::exists(temporaries[0]), !c.removed);
    EXPECT_EQ(fs::exists(temporaries[1]), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(ReadFile(temporaries[0]), zip);
      EXPECT_EQ(ReadFile(temporaries[1]), program);
    }
  }
}

// A sweep reads each file before it opens it for writing: a file that the
// run may not write, by its permissions, its owner or a read-only mount, is
// searched as any other, and fails with the system's reason only where there
// is something to write to it, as it was.
TEST(Sweep, ReadOnlyFilesFailOnlyWhereSomethingIsToBeWritten) {
  const Bytes zip = testing::MakeZip({{.name = "GAME.EXE", .data = WithFind(1000)}});
  const struct {
    const char* title;
    const char* name;
    Bytes bytes;
    fs::perms perms;
    bool as_nobody;  // root writes what its permissions forbid others
    bool read_only_mount;
    std::string lines;  // after the file's Searching line
    std::string summary;
  } cases[] = {
      {"read-only, nothing to write", "OLD.EXE", WithRepairedCopy(500), fs::perms(0444), false,
       false, "Already repaired at offset 500\r\n",
       "1 file searched: 0 repaired (0 fragments)\r\n1 already repaired, 0 packed, 0 failed"},
      {"read-only, a find", "FIND.EXE", WithFind(1000), fs::perms(0444), false, false,
       "Code fragment found at offset 1000\r\nError while writing the file NAME: Permission "
       "denied\r\n",
       "1 file searched: 0 repaired (0 fragments)\r\n0 already repaired, 0 packed, 1 failed"},
      {"read-only archive, a find", "FIND.ZIP", zip, fs::perms(0444), false, false,
       "Code fragment found in GAME.EXE at offset 1000\r\nError while replacing the file NAME: "
       "Permission denied\r\n",
       "1 file searched: 0 repaired (0 fragments)\r\n0 already repaired, 0 packed, 1 failed"},
      {"another's, nothing to write", "OLD.EXE", WithRepairedCopy(500), fs::perms(0644), true,
       false, "Already repaired at offset 500\r\n",
       "1 file searched: 0 repaired (0 fragments)\r\n1 already repaired, 0 packed, 0 failed"},
      {"another's, a find", "FIND.EXE", WithFind(1000), fs::perms(0644), true, false,
       "Code fragment found at offset 1000\r\nError while writing the file NAME: Permission "
       "denied\r\n",
       "1 file searched: 0 repaired (0 fragments)\r\n0 already repaired, 0 packed, 1 failed"},
      {"read-only mount, nothing to write", "OLD.EXE", WithRepairedCopy(500), fs::perms(0644),
       false, true, "Already repaired at offset 500\r\n",
       "1 file searched: 0 repaired (0 fragments)\r\n1 already repaired, 0 packed, 0 failed"},
      {"read-only mount, a find", "FIND.EXE", WithFind(1000), fs::perms(0644), false, true,
       "Code fragment found at offset 1000\r\nError while writing the file NAME: Read-only file "
       "system\r\n",
       "1 file searched: 0 repaired (0 fragments)\r\n0 already repaired, 0 packed, 1 failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    fs::path root = dir / "tree";
    fs::create_directories(root);
    WriteFile(root / c.name, c.bytes);
    fs::permissions(root / c.name, c.perms);
    ToolOptions options;
    if (c.as_nobody) {
      if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
      options.uid = 65534;
      options.gid = 65534;
      fs::permissions(dir.path(), fs::perms(0755));
      fs::permissions(root, fs::perms(0755));
    }
    const fs::path mount = dir / "mount";
    if (c.read_only_mount) {
      fs::create_directories(mount);
      if (testing::RunShell("mount --bind " + root.string() + " " + mount.string() +
                            " 2>/dev/null && mount -o remount,bind,ro " + mount.string()) != 0) {
        (void)testing::RunShell("umount " + mount.string() + " 2>/dev/null");
        GTEST_SKIP() << "mount is not permitted here";
      }
      root = mount;
    }
    const std::string name = (root / c.name).string();
    std::string lines = c.lines;
    if (const std::size_t at = lines.find("NAME"); at != std::string::npos) {
      lines.replace(at, 4, name);
    }
    const auto run = RunTool({"-r", root.string()}, options);
    if (c.read_only_mount) {
      EXPECT_EQ(testing::RunShell("umount " + mount.string()), 0);
    }
    std::string expected = Banner + "Searching ";
    expected += name;
    expected += "\r\n";
    expected += lines;
    expected += "\r\n";
    EXPECT_EQ(run.output, expected + Summary(c.summary));
    EXPECT_EQ(run.exit_code, c.summary.ends_with(" 0 failed") ? 0 : 1);
    EXPECT_EQ(ReadFile(dir / "tree" / c.name), c.bytes);
  }
}

TEST(Sweep, UsageAndExitCodes) {
  TempDir dir;
  WriteFile(dir / "A.EXE", WithFind(10));
  const std::string a = (dir / "A.EXE").string();
  const std::string count = "-j takes a number from 1 to 1024";
  const struct {
    std::vector<std::string> params;
    int exit_code;
    std::string why;  // of a refusal
  } cases[] = {
      {{"-r"}, 2, "no file name given"},
      {{"-r", "-n"}, 2, "no file name given"},
      {{a, a}, 2, "more than one file name; to repair several files, use -r"},
      {{"-v", a}, 2, "-v works in a sweep only; add -r"},
      {{"-r", "--unpack", a}, 2, "--unpack and -r do not go together"},
      {{"-r", "--", "-r"}, 1, ""},
      // -j takes the parameter after it: a whole number from 1 up.
      {{"-r", a, "-j"}, 2, count},
      {{"-r", "-j", "0", a}, 2, count},
      {{"-r", "-j", "x", a}, 2, count},
      {{"-r", "-j", "2x", a}, 2, count},
      {{"-r", "-j", "-1", a}, 2, count},
      {{"-r", "-j", a}, 2, count},
      {{"-j", "2", a}, 2, "-j works in a sweep only; add -r"},
      {{"-r", "-n", "--threads", "3", a}, 0, ""},
      {{"-n", "-j", "1", "-r", a}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.size());
    const auto run = RunTool(c.params);
    EXPECT_EQ(run.exit_code, c.exit_code);
    if (c.exit_code == 2) {
      EXPECT_EQ(run.output, testing::Refused(c.why));
    }
  }
  // Named twice, searched once.
  const auto twice = RunTool({"-r", "-n", a, dir.path().string(), a});
  EXPECT_NE(twice.output.find(Summary(
                "1 file searched: 1 would be repaired (1 fragment)\r\n0 already repaired, 0 packed, "
                "0 failed")),
            std::string::npos);
  EXPECT_EQ(twice.exit_code, 0);
}

// `prefix` and `k` as a name. Not "F" + std::to_string(k), over which g++ 12
// warns of an overlap that cannot happen.
std::string Numbered(std::string prefix, int k) { return prefix.append(std::to_string(k)); }

// A tree of every kind of entry, each time the same, for runs on different
// numbers of threads to compare: finds, repaired copies, packed programs,
// files with nothing, a file that cannot be opened, a folder that cannot be
// read, a link to a folder, a file reached twice, a fifo.
struct MixedTree {
  TempDir dir;
  std::string root = (dir / "tree").string();

  void Make() const {
    fs::remove_all(root);
    for (int k = 0; k < 40; ++k) {
      const fs::path folder = fs::path(root) / Numbered("D", k % 7) / (k % 3 == 0 ? "deep" : "") /
                              (k % 5 == 0 ? "deeper" : "");
      fs::create_directories(folder);
      Bytes bytes = Filler(100 + 37 * k);
      if (k % 4 == 0) Put(bytes, 20 + k, Fragment());
      if (k % 6 == 1) Put(bytes, 60 + k, RepairedFragment());
      WriteFile(folder / Numbered("F", k).append(".EXE"),
                k % 9 == 2 ? UpxPacked() : std::move(bytes));
    }
    const fs::path base = root;
    WriteFile(base / "RO.EXE", WithFind(10));
    fs::permissions(base / "RO.EXE",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(base / "GONE", base / "BROKEN");
    fs::create_symlink(base / "D1", base / "LINK");
    fs::create_hard_link(base / "D0" / "deep" / "deeper" / "F0.EXE", base / "HARD.EXE");
    ASSERT_EQ(::mkfifo((base / "FIFO").c_str(), 0666), 0);
    fs::create_directories(base / "LOCKED");
    WriteFile(base / "LOCKED" / "IN.EXE", WithFind(5));
    fs::permissions(base / "LOCKED", fs::perms::owner_all);
    fs::permissions(dir.path(), fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().filename() == "LOCKED" || entry.path().filename() == "RO.EXE") continue;
      if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(root, fs::perms::all);
  }

  // Every file's bytes, by name. Not const, for cppcheck, which takes two
  // calls of a const function for the same value.
  std::vector<std::pair<std::string, Bytes>> Files() {
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& entry :
         fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
      if (entry.is_regular_file() && !entry.is_symlink() && entry.path().filename() != "RO.EXE") {
        files.emplace_back(entry.path().string(), ReadFile(entry.path()));
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// One thread and eight print the same report, byte for byte, and leave the
// same files, in every mode.
TEST(SweepThreads, EightThreadsReportAsOne) {
  MixedTree tree;
  // The folder that cannot be read is one that another user may not read.
  ToolOptions as_nobody;
  as_nobody.uid = 65534;
  as_nobody.gid = 65534;
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"-n"}, {"-v"}, {"--undo"}, {"-n", "--undo", "-v"}}) {
    SCOPED_TRACE(mode.empty() ? "repair" : mode[0] + (mode.size() > 1 ? " " + mode[1] : ""));
    std::vector<std::string> params = {"-r", tree.root, tree.root + "/HARD.EXE"};
    params.insert(params.end(), mode.begin(), mode.end());
    tree.Make();
    params.insert(params.end(), {"-j", "1"});
    const auto one = RunTool(params, as_nobody);
    const auto after_one = tree.Files();
    tree.Make();
    params.back() = "8";
    const auto eight = RunTool(params, as_nobody);
    EXPECT_EQ(eight.output, one.output);
    EXPECT_EQ(eight.exit_code, one.exit_code);
    EXPECT_EQ(tree.Files(), after_one);
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_NE(one.output.find("Error while reading the folder " + tree.root + "/LOCKED"),
              std::string::npos);
  }
}

// Member paths too long for a string's own buffer, in ZIPs one and three
// levels deep: each file's events, held until their turn on several threads
// or told at once on one, name the member that was searched last, whose
// path is gone by the file's end. Under AddressSanitizer a view of it kept
// past its event is a use after free.
TEST(SweepThreads, LongMemberPathsOnOneThreadAndMany) {
  TempDir dir;
  const fs::path root = dir / "tree";
  const Bytes inner = testing::MakeZip(
      {{.name = "LEVEL3/OF/THE/COLLECTION/GAME.EXE", .data = WithFind(700), .method = 0}});
  const Bytes middle = testing::MakeZip({{.name = "LEVEL2/ARCHIVES/INNER.ZIP", .data = inner}});
  const auto make = [&] {
    fs::remove_all(root);
    fs::create_directories(root);
    for (int k = 0; k < 6; ++k) {
      WriteFile(root / Numbered("ONE", k).append(".ZIP"),
                testing::MakeZip({{.name = "GAMES/DOOMLIKE/GAME.EXE", .data = WithFind(1000)},
                                  {.name = "GAMES/DOOMLIKE/README.TXT", .data = Filler(300)}}));
      WriteFile(root / Numbered("THREE", k).append(".ZIP"),
                testing::MakeZip({{.name = "LEVEL1/COLLECTION/MIDDLE.ZIP", .data = middle}}));
    }
  };
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"-n"}, {}}) {
    SCOPED_TRACE(mode.empty() ? "repair" : "dry run");
    std::vector<std::string> params = {"-r", root.string()};
    params.insert(params.end(), mode.begin(), mode.end());
    params.insert(params.end(), {"-j", "1"});
    make();
    const auto one = RunTool(params);
    params.back() = "4";
    make();
    const auto four = RunTool(params);
    EXPECT_EQ(one.exit_code, 0) << one.output;
    EXPECT_EQ(four.exit_code, 0) << four.output;
    EXPECT_EQ(four.output, one.output);
    EXPECT_NE(one.output.find("Code fragment found in GAMES/DOOMLIKE/GAME.EXE at offset 1000"),
              std::string::npos)
        << one.output;
    EXPECT_NE(one.output.find("Code fragment found in LEVEL1/COLLECTION/MIDDLE.ZIP/"
                              "LEVEL2/ARCHIVES/INNER.ZIP/LEVEL3/OF/THE/COLLECTION/GAME.EXE "
                              "at offset 700"),
              std::string::npos)
        << one.output;
  }
}

// Many tiny files and a few large ones, so that the threads finish out of
// order all the time: every run prints what one thread prints.
TEST(SweepThreads, ManySmallFilesAndSomeLarge) {
  TempDir dir;
  const fs::path root = dir / "tree";
  int finds = 0;
  for (int k = 0; k < 3000; ++k) {
    const fs::path folder = root / Numbered("S", k % 13) / Numbered("T", k % 5);
    fs::create_directories(folder);
    Bytes bytes = k % 500 == 250 ? Filler(6 << 20) : Filler(static_cast<std::size_t>(k % 90));
    if (bytes.size() > 60 && k % 3 == 0) {
      Put(bytes, bytes.size() - 40, Fragment());
      ++finds;
    }
    WriteFile(folder / Numbered("F", k), bytes);
  }
  const std::vector<std::string> params = {"-r", "-n", "-v", root.string(), "-j"};
  auto with = [&](const char* threads) {
    std::vector<std::string> run = params;
    run.emplace_back(threads);
    return RunTool(run);
  };
  const auto one = with("1");
  ASSERT_EQ(one.exit_code, 0);
  EXPECT_NE(one.output.find("3000 files searched: " + std::to_string(finds) + " would be repaired"),
            std::string::npos);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const auto many = with(round % 2 == 0 ? "8" : "32");
    EXPECT_EQ(many.exit_code, 0);
    EXPECT_TRUE(many.output == one.output);  // not printed: megabytes of report
  }
}

}  // namespace
}  // namespace slowtick

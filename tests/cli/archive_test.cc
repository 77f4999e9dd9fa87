// Archives made by Info-ZIP's zip and by arj around a program with the
// fragment: the built program repairs a ZIP's member by writing the archive
// anew, which then tests good, and reports each find inside an ARJ member
// and writes none. Kills during the rewrite leave the archive whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/same_bytes.h"
#include "testing/test_files.h"
#include "testing/zip_builder.h"
#include "tool_process.h"

namespace slowtick {
namespace {

using testing::Bytes;

// Whether `tool` is a program on the PATH.
bool Have(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path dir(rest.substr(0, colon));
    if (::access((dir / tool).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

// Runs `argv` in `dir` with its output dropped; its exit status, or -1.
int Status(const std::filesystem::path& dir, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) {
      ::_exit(127);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Where the fragment's fixed first bytes stand in `bytes`.
std::vector<std::uint64_t> Finds(const Bytes& bytes) {
  const Bytes head = testing::Fragment();
  std::vector<std::uint64_t> at;
  for (std::size_t i = 0; i + head.size() <= bytes.size(); ++i) {
    if (std::equal(head.begin(), head.begin() + 19, bytes.begin() + static_cast<long>(i))) {
      at.push_back(i);
    }
  }
  return at;
}

// How the archive is put behind a self-extractor's program: not at all, as
// `cat` does (its offsets count from the archive's start), or then adjusted
// by `zip -A` to count from the file's.
enum class Stub { None, Appended, Adjusted };

struct ArchiveCase {
  // Read through GetParam(), which cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  const char* title;
  // The archiver's command, which makes `made` in the folder, where
  // GAME.EXE holds the fragment.
  std::vector<std::string> make;
  std::string made;
  Stub stub;
  // The archiver's own check, and the highest status it may end with.
  std::vector<std::string> test;
  int test_status;
  // The member whose find is repaired, or none where the archive's finds
  // are refused.
  std::string member;
};

class Archives : public ::testing::TestWithParam<ArchiveCase> {};

// A ZIP's members are repaired by writing the archive anew, which then
// tests clean and holds the member repaired; the stub's find is repaired in
// place as in any file. The dry run writes nothing, and the undo gives the
// member back. An ARJ archive's finds are reported and not written.
TEST_P(Archives, FindsInsideAMemberAreRepairedOrReported) {
  const ArchiveCase& c = GetParam();
  for (const char* tool : {"zip", "unzip", "arj"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages zip, unzip, arj)";
  }
  testing::TempDir dir;
  // Filler that deflate cannot shrink around the fragment, so that even a
  // deflated member holds it as it is, in stored blocks.
  Bytes game = testing::Filler(20000, 3);
  testing::Put(game, 9000, testing::Fragment());
  Bytes compressible(60000, 0);
  game.insert(game.begin(), compressible.begin(), compressible.end());
  testing::WriteFile(dir / "GAME.EXE", game);
  Bytes stub = testing::Filler(3000, 4);
  testing::Put(stub, 700, testing::Fragment(0x1111, 0x2222));
  ASSERT_EQ(Status(dir.path(), c.make), 0) << c.make[0];
  auto path = dir / c.made;
  if (c.stub != Stub::None) {
    Bytes self_extractor = stub;
    const Bytes archive = testing::ReadFile(path);
    self_extractor.insert(self_extractor.end(), archive.begin(), archive.end());
    path = dir / "SFX.EXE";
    testing::WriteFile(path, self_extractor);
    if (c.stub == Stub::Adjusted) {
      ASSERT_EQ(Status(dir.path(), {"zip", "-A", "SFX.EXE"}), 0);
    }
  }
  const Bytes before = testing::ReadFile(path);
  const std::vector<std::uint64_t> finds = Finds(before);
  ASSERT_FALSE(finds.empty()) << "the archiver did not store the fragment as it is";
  const std::uint64_t in_member = compressible.size() + 9000;
  const auto report = [&](const std::vector<std::string>& params) {
    const auto run = testing::RunTool(params);
    const auto searching = run.output.find("Searching ");
    EXPECT_NE(searching, std::string::npos) << run.output;
    return std::make_pair(run.exit_code, run.output.substr(std::min(searching, run.output.size())));
  };
  const auto checked = [&] {
    std::vector<std::string> check = c.test;
    check.push_back(path.filename().string());
    return Status(dir.path(), check);
  };
  std::string expected = "Searching " + path.string() + "\r\n";
  std::vector<std::uint64_t> repaired;
  for (const std::uint64_t at : finds) {
    if (c.stub != Stub::None && at < stub.size()) {
      expected += "Code fragment found at offset " + std::to_string(at) + "\r\n";
      repaired.push_back(at);
    } else if (c.member.empty()) {
      expected += "Code fragment found at offset " + std::to_string(at) +
                  ", not repaired: " + path.string() +
                  " is an archive; extract the program, repair it, and put it back\r\n";
    }
  }
  if (!c.member.empty()) {
    expected +=
        "Code fragment found in " + c.member + " at offset " + std::to_string(in_member) + "\r\n";
  }
  expected += "Done.\r\n\r\n";

  if (!c.member.empty()) {
    EXPECT_EQ(report({"-n", path.string()}).first, 0);
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), before)) << "the dry run wrote";
  }
  EXPECT_EQ(report({path.string()}), std::make_pair(c.member.empty() ? 1 : 0, expected));
  const int status = checked();
  EXPECT_GE(status, 0);
  EXPECT_LE(status, c.test_status) << c.test[0];
  const Bytes after = testing::ReadFile(path);
  if (c.member.empty()) {
    EXPECT_TRUE(testing::SameBytes(after, testing::Repaired(before, repaired)));
    return;
  }
  // The stub as a plain repair leaves it, the member repaired in the archive.
  if (c.stub != Stub::None) {
    EXPECT_TRUE(
        testing::SameBytes(Bytes(after.begin(), after.begin() + static_cast<long>(stub.size())),
                           testing::Repaired(stub, {700})));
  }
  const auto member = [&] {
    EXPECT_LE(Status(dir.path(),
                     {"sh", "-c", "unzip -p " + path.filename().string() + " GAME.EXE > OUT.EXE"}),
              c.test_status);
    return testing::ReadFile(dir / "OUT.EXE");
  };
  EXPECT_TRUE(testing::SameBytes(member(), testing::Repaired(game, {in_member})));
  EXPECT_EQ(report({path.string()}).second,
            "Searching " + path.string() + "\r\n" +
                (c.stub != Stub::None ? "Already repaired at offset 700\r\n" : "") +
                "Already repaired in GAME.EXE at offset " + std::to_string(in_member) +
                "\r\nNo code fragments found in this file\r\nDone.\r\n\r\n");
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), after)) << "a second run wrote";
  EXPECT_EQ(report({"--undo", path.string()}).first, 0);
  EXPECT_LE(checked(), c.test_status);
  EXPECT_TRUE(testing::SameBytes(member(), game));
}

const std::vector<std::string> UnzipTest = {"unzip", "-t"};

INSTANTIATE_TEST_SUITE_P(ZipAndArj, Archives,
                         ::testing::Values(ArchiveCase{"stored",
                                                       {"zip", "-0", "T.ZIP", "GAME.EXE"},
                                                       "T.ZIP",
                                                       Stub::None,
                                                       UnzipTest,
                                                       0,
                                                       "GAME.EXE"},
                                           ArchiveCase{"deflated",
                                                       {"zip", "-9", "T.ZIP", "GAME.EXE"},
                                                       "T.ZIP",
                                                       Stub::None,
                                                       UnzipTest,
                                                       0,
                                                       "GAME.EXE"},
                                           ArchiveCase{"zip64",
                                                       {"zip", "-0", "-fz", "T.ZIP", "GAME.EXE"},
                                                       "T.ZIP",
                                                       Stub::None,
                                                       UnzipTest,
                                                       0,
                                                       "GAME.EXE"},
                                           // unzip warns of the bytes in front of an
                                           // archive whose offsets count from its own
                                           // start (status 1); a bad CRC is status 2.
                                           ArchiveCase{"behind_a_stub",
                                                       {"zip", "-0", "T.ZIP", "GAME.EXE"},
                                                       "T.ZIP",
                                                       Stub::Appended,
                                                       UnzipTest,
                                                       1,
                                                       "GAME.EXE"},
                                           ArchiveCase{"behind_a_stub_adjusted",
                                                       {"zip", "-0", "T.ZIP", "GAME.EXE"},
                                                       "T.ZIP",
                                                       Stub::Adjusted,
                                                       UnzipTest,
                                                       0,
                                                       "GAME.EXE"},
                                           ArchiveCase{"arj_stored",
                                                       {"arj", "a", "-m0", "T.ARJ", "GAME.EXE"},
                                                       "T.ARJ",
                                                       Stub::None,
                                                       {"arj", "t"},
                                                       0,
                                                       ""}),
                         [](const ::testing::TestParamInfo<ArchiveCase>& param_info) {
                           return std::string(param_info.param.title);
                         });

// The report of a ZIP: each find named by its member, a member left with
// its reason, in the console's words and in --json's fields; a member that
// is only left does not fail the run.
TEST(ZipReport, NamesEachMemberInLinesAndJson) {
  testing::TempDir dir;
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  const std::string path = (dir / "T.ZIP").string();
  testing::WriteFile(
      path, testing::MakeZip({{.name = "GAME.EXE", .data = game},
                              {.name = "SECRET.EXE", .data = game, .method = 0, .flags = 1},
                              {.name = "SPIEL\x8E.EXE", .data = game}}));
  const Bytes before = testing::ReadFile(path);
  const auto dry = testing::RunTool({"-n", path});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_NE(dry.output.find("Searching " + path +
                            "\r\nCode fragment found in GAME.EXE at offset 1000, would be "
                            "repaired\r\nMember SECRET.EXE left as it is: it is encrypted\r\n"
                            "Code fragment found in SPIEL\x8E.EXE at offset 1000, would be "
                            "repaired\r\nDone.\r\n"),
            std::string::npos)
      << dry.output;
  EXPECT_EQ(testing::ReadFile(path), before);
  const auto json = testing::RunTool({"--json", path});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(
      json.output.substr(0, json.output.find('\n')),
      "{\"path\":{\"text\":\"" + path +
          "\"},\"outcome\":\"repaired\",\"fragments\":[{\"offset\":1000,\"change\":"
          "\"repaired\",\"member\":{\"text\":\"GAME.EXE\"}},{\"offset\":1000,\"change\":"
          "\"repaired\",\"member\":{\"bytes\":\"U1BJRUyOLkVYRQ==\"}}],\"already_repaired\":[],"
          "\"members_left\":[{\"member\":{\"text\":\"SECRET.EXE\"},\"why\":\"encrypted\","
          "\"method\":0}]}");
}

// A program with the fragment `levels` archives deep, each archive the
// only member of the one around it, stored and deflated by turns; its path
// in the outermost, and the shell command that unpacks it into OUT.EXE in
// the folder of the outermost, T.ZIP.
struct Nest {
  Bytes zip;
  std::string path;
  std::string unpack;
};

std::string LevelName(int level) {
  std::string name = "L";
  name += std::to_string(level);
  name += ".ZIP";
  return name;
}

Nest Nested(const Bytes& game, int levels) {
  Nest nest{testing::MakeZip({{.name = "GAME.EXE", .data = game}}), "GAME.EXE", ""};
  for (int level = levels; level > 1; --level) {
    const std::string name = LevelName(level);
    nest.zip = testing::MakeZip(
        {{.name = name, .data = nest.zip, .method = std::uint16_t(level % 2 == 0 ? 0 : 8)}});
    nest.path = name + "/" + nest.path;
  }
  std::string from = "T.ZIP";
  for (int level = 2; level <= levels; ++level) {
    const std::string name = LevelName(level);
    for (const std::string_view piece :
         {std::string_view("unzip -p "), std::string_view(from), std::string_view(" "),
          std::string_view(name), std::string_view(" > "), std::string_view(name),
          std::string_view(" && ")}) {
      nest.unpack += piece;
    }
    from = name;
  }
  nest.unpack += "unzip -tq " + from + " && unzip -p " + from + " GAME.EXE > OUT.EXE";
  return nest;
}

// A find however deep its archives nest is reported and repaired, and the
// next run finds it repaired; past the deepest archive that is opened, the
// archive is named and left, which fails the run but not the dry run.
TEST(ZipInsideZip, FindsAtAnyDepthUpToTheBound) {
  if (!Have("unzip")) GTEST_SKIP() << "unzip is not installed (Debian package unzip)";
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  for (const int levels : {4, 5, 16, 17}) {
    SCOPED_TRACE(std::to_string(levels) + " levels");
    testing::TempDir dir;
    const Nest nest = Nested(game, levels);
    const std::string path = (dir / "T.ZIP").string();
    testing::WriteFile(path, nest.zip);
    const std::string searching = "Searching " + path + "\r\n";
    if (levels > 16) {
      const std::string inner = nest.path.substr(0, nest.path.rfind('/'));
      const std::string left =
          "Member " + inner +
          " left as it is: it is an archive nested deeper than slowtick opens\r\n";
      const auto dry = testing::RunTool({"-n", path});
      EXPECT_EQ(dry.exit_code, 0);
      EXPECT_NE(dry.output.find(searching + left + "No code fragments found in this file\r\n"),
                std::string::npos)
          << dry.output;
      const auto run = testing::RunTool({path});
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.output.find(searching + left), std::string::npos) << run.output;
      const auto json = testing::RunTool({"--json", path});
      EXPECT_NE(json.output.find("\"members_left\":[{\"member\":{\"text\":\"" + inner +
                                 "\"},\"why\":\"too_deep\",\"method\":8}]"),
                std::string::npos)
          << json.output;
      EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), nest.zip));
      continue;
    }
    const auto run = testing::RunTool({path});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find(searching + "Code fragment found in " + nest.path +
                              " at offset 1000\r\nDone.\r\n"),
              std::string::npos)
        << run.output;
    ASSERT_EQ(Status(dir.path(), {"sh", "-c", nest.unpack}), 0);
    EXPECT_TRUE(
        testing::SameBytes(testing::ReadFile(dir / "OUT.EXE"), testing::Repaired(game, {1000})));
    const Bytes repaired = testing::ReadFile(path);
    const auto again = testing::RunTool({path});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.output.find(searching + "Already repaired in " + nest.path +
                                " at offset 1000\r\nNo code fragments found in this file\r\n"),
              std::string::npos)
        << again.output;
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), repaired)) << "a second run wrote";
  }
}

// A self-extractor made by Info-ZIP's zip (zip -A over a program with the
// archive after it), itself a member of a ZIP, is searched as an archive:
// the finds in its program and in its archive's deflated member are
// repaired, it tests clean afterwards, and the next run finds both
// repaired.
TEST(ZipInsideZip, SelfExtractorInsideIsSearchedAsAnArchive) {
  for (const char* tool : {"zip", "unzip"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages zip, unzip)";
  }
  testing::TempDir dir;
  // Deflate hides the fragment in bytes this regular, so only an archive's
  // search finds it.
  Bytes game(40000, 'g');
  testing::Put(game, 9000, testing::Fragment());
  testing::WriteFile(dir / "GAME.EXE", game);
  Bytes stub = testing::Filler(3000, 4);
  testing::Put(stub, 0, {'M', 'Z'});
  testing::Put(stub, 700, testing::Fragment(0x1111, 0x2222));
  testing::WriteFile(dir / "STUB.EXE", stub);
  ASSERT_EQ(Status(dir.path(), {"sh", "-c",
                                "zip -q -9 S.ZIP GAME.EXE && cat STUB.EXE S.ZIP > SETUP.EXE && "
                                "zip -qA SETUP.EXE && zip -q -9 T.ZIP SETUP.EXE && rm GAME.EXE"}),
            0);
  const std::string path = (dir / "T.ZIP").string();
  const auto run = testing::RunTool({path});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(
      run.output.find("Searching " + path +
                      "\r\nCode fragment found in SETUP.EXE at offset 700\r\n"
                      "Code fragment found in SETUP.EXE/GAME.EXE at offset 9000\r\nDone.\r\n"),
      std::string::npos)
      << run.output;
  ASSERT_EQ(Status(dir.path(), {"sh", "-c",
                                "unzip -tq T.ZIP && unzip -p T.ZIP SETUP.EXE > OUT.EXE && "
                                "unzip -tq OUT.EXE && unzip -p OUT.EXE GAME.EXE > GAME.EXE"}),
            0);
  EXPECT_TRUE(
      testing::SameBytes(testing::ReadFile(dir / "GAME.EXE"), testing::Repaired(game, {9000})));
  const Bytes setup = testing::ReadFile(dir / "OUT.EXE");
  EXPECT_TRUE(
      testing::SameBytes(Bytes(setup.begin(), setup.begin() + static_cast<long>(stub.size())),
                         testing::Repaired(stub, {700})));
  const Bytes repaired = testing::ReadFile(path);
  const auto again = testing::RunTool({path});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_NE(again.output.find("Already repaired in SETUP.EXE at offset 700\r\n"
                              "Already repaired in SETUP.EXE/GAME.EXE at offset 9000\r\n"
                              "No code fragments found in this file\r\n"),
            std::string::npos)
      << again.output;
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), repaired)) << "a second run wrote";
}

// An archive inside an archive, too large to hold in memory, goes through
// scratch files in TMPDIR in the search and in the rewrite, and leaves
// none there; a TMPDIR that cannot take one fails the run and writes
// nothing.
TEST(ZipInsideZip, LargeOnesGoThroughTheTemporaryFolder) {
  if (!Have("unzip")) GTEST_SKIP() << "unzip is not installed (Debian package unzip)";
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  const Bytes data = testing::Filler(std::size_t{2} << 20, 6);
  const Bytes zip =
      testing::MakeZip({{.name = "INNER.ZIP",
                         .data = testing::MakeZip({{.name = "DATA.BIN", .data = data},
                                                   {.name = "GAME.EXE", .data = game}}),
                         .method = 0}});
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "a temporary folder" : "a temporary folder that is not there");
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "tmp");
    const std::string path = (dir / "T.ZIP").string();
    testing::WriteFile(path, zip);
    testing::ToolOptions options;
    options.env = {"TMPDIR=" + (dir / (there ? "tmp" : "gone")).string()};
    const auto run = testing::RunTool({path}, options);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    if (!there) {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.output.find(path + ": No such file or directory\r\n"), std::string::npos)
          << run.output;
      EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), zip));
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Code fragment found in INNER.ZIP/GAME.EXE at offset 1000\r\n"),
              std::string::npos)
        << run.output;
    ASSERT_EQ(Status(dir.path(), {"sh", "-c",
                                  "unzip -p T.ZIP INNER.ZIP > IN.ZIP && unzip -tq IN.ZIP && "
                                  "unzip -p IN.ZIP GAME.EXE > GAME.EXE && "
                                  "unzip -p IN.ZIP DATA.BIN > DATA.BIN"}),
              0);
    EXPECT_TRUE(
        testing::SameBytes(testing::ReadFile(dir / "GAME.EXE"), testing::Repaired(game, {1000})));
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(dir / "DATA.BIN"), data));
  }
}

// A rewrite that cannot be made leaves the archive as it was and nothing
// beside it, with a line that names what failed.
TEST(ZipReport, AFailedRewriteLeavesTheArchiveAsItWas) {
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  const Bytes zip = testing::MakeZip({{.name = "GAME.EXE", .data = game}});
  const struct {
    const char* title;
    std::string file;
    bool second_name;
    std::string line;  // what follows the file's name or folder
  } cases[] = {
      {"a name too long for a temporary beside it", std::string(250, 'G') + ".ZIP", false,
       "File name too long"},
      {"a file with a second name", "T.ZIP", true,
       "the file has more than one name (hard links), and writing it anew under one would leave "
       "it unrepaired under the others; copy it to a file of its own and repair the copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    testing::TempDir dir;
    const std::string name = (dir / c.file).string();
    testing::WriteFile(name, zip);
    if (c.second_name) std::filesystem::create_hard_link(name, dir / "LINK.ZIP");
    const auto run = testing::RunTool({name});
    EXPECT_EQ(run.exit_code, 1);
    const std::string failed =
        c.second_name
            ? "Error while replacing the file " + name + ": "
            : "Error while creating a temporary file in the folder " + dir.path().string() + ": ";
    EXPECT_NE(run.output.find("Code fragment found in GAME.EXE at offset 1000\r\n" + failed +
                              c.line + "\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(name), zip));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      ++files;
    }
    EXPECT_EQ(files, c.second_name ? 2u : 1u);
  }
}

// A run killed at each of its system calls after the archive's first, then
// run again: right after the kill the archive is the original, byte for
// byte, or the repaired one, which tests clean; after the second run it is
// the repaired one and no temporary file is left.
TEST(ZipKills, AtEverySystemCallThenARunAgain) {
  const char* const strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  for (const char* tool : {"zip", "unzip"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages zip, unzip)";
  }
  testing::TempDir dir;
  Bytes game = testing::Filler(20000, 3);
  testing::Put(game, 9000, testing::Fragment());
  const Bytes repaired = testing::Repaired(game, {9000});
  testing::WriteFile(dir / "GAME.EXE", game);
  testing::WriteFile(dir / "README.TXT", Bytes(3000, 'r'));
  ASSERT_EQ(Status(dir.path(), {"zip", "-q", "-9", "T.ZIP", "GAME.EXE", "README.TXT"}), 0);
  const Bytes original = testing::ReadFile(dir / "T.ZIP");
  const std::string archive = (dir / "T.ZIP").string();
  const std::string log = (dir / "calls.log").string();
  const auto member = [&] {
    if (Status(dir.path(), {"unzip", "-tq", "T.ZIP"}) != 0) return Bytes{};
    if (Status(dir.path(), {"sh", "-c", "unzip -p T.ZIP GAME.EXE > OUT.EXE"}) != 0) return Bytes{};
    return testing::ReadFile(dir / "OUT.EXE");
  };
  const auto left_over = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("T.ZIP.")) {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  };
  testing::ToolOptions traced;
  traced.wrapper = {strace, "-f", "-qq", "-o", log};
  ASSERT_EQ(testing::RunTool({archive}, traced).exit_code, 0);
  ASSERT_EQ(member(), repaired);
  // strace counts each call by its name: the kill at the Nth call in all is
  // the kill at that name's Kth.
  std::vector<std::string> kills;
  std::map<std::string, int> counts;
  std::ifstream lines(log);
  bool reached = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t from = line.find_first_not_of(' ', line.find_first_not_of("0123456789"));
    const std::string call = line.substr(from, line.find('(', from) - from);
    const int nth = ++counts[call];
    reached = reached || line.find("T.ZIP") != std::string::npos;
    if (reached && call.find_first_of(" <+") == std::string::npos) {
      kills.push_back(call + ":signal=SIGKILL:when=" + std::to_string(nth));
    }
  }
  ASSERT_FALSE(kills.empty());
  std::map<std::string, int> seen;
  for (const std::string& kill : kills) {
    SCOPED_TRACE("killed at " + kill);
    testing::WriteFile(dir / "T.ZIP", original);
    testing::ToolOptions killed;
    killed.wrapper = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + kill};
    (void)testing::RunTool({archive}, killed);
    const Bytes now = testing::ReadFile(dir / "T.ZIP");
    const bool as_it_was = now == original;
    EXPECT_TRUE(as_it_was || member() == repaired);
    ++seen[as_it_was ? "original" : "repaired"];
    EXPECT_EQ(testing::RunTool({archive}).exit_code, 0);
    EXPECT_EQ(member(), repaired);
    EXPECT_EQ(left_over(), std::vector<std::string>{});
  }
  EXPECT_GT(seen["original"], 0);
  EXPECT_GT(seen["repaired"], 0);
  std::printf("%zu kills: %d left the original, %d the repaired archive\n", kills.size(),
              seen["original"], seen["repaired"]);
}

}  // namespace
}  // namespace slowtick

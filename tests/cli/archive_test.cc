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
#include <optional>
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
// tests clean and holds the member repaired, and the stub's find repaired
// in the same new file. The dry run writes nothing, and the undo gives the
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
                            "Code fragment found in SPIEL<8E>.EXE at offset 1000, would be "
                            "repaired\r\nDone.\r\n"),
            std::string::npos)
      << dry.output;
  EXPECT_EQ(testing::ReadFile(path), before);
  const auto json = testing::RunTool({"--json", path});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(
      json.output.substr(0, json.output.find('\n')),
      "{\"type\":\"file\",\"path\":{\"text\":\"" + path +
          "\"},\"outcome\":\"repaired\",\"fragments\":[{\"offset\":1000,\"change\":"
          "\"repaired\",\"member\":{\"text\":\"GAME.EXE\"}},{\"offset\":1000,\"change\":"
          "\"repaired\",\"member\":{\"bytes\":\"U1BJRUyOLkVYRQ==\"}}],\"already_repaired\":[],"
          "\"members_left\":[{\"member\":{\"text\":\"SECRET.EXE\"},\"why\":\"encrypted\","
          "\"method\":0}]}");
}

// --fix-delay mends a member's delays as a file's, and the member written
// anew holds the mended routines.
TEST(ZipReport, MembersDelaysAreMended) {
  testing::TempDir dir;
  Bytes game = testing::Filler(12000, 5);
  for (auto& b : game) {
    if (b == 0xE8) b = 0x90;
  }
  testing::Put(game, 5000, testing::DelayRoutines(testing::DelayLayout::B));
  const Bytes mended = testing::Mended(game, 5000, testing::DelayLayout::B);
  const std::string path = (dir / "T.ZIP").string();
  testing::WriteFile(path, testing::MakeZip({{.name = "GAME.EXE", .data = game, .method = 0}}));
  const auto run = testing::RunTool({"--fix-delay", path});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.output.find("Code fragment found in GAME.EXE at offset 5000, delays mended\r\n"),
            std::string::npos)
      << run.output;
  const Bytes archive = testing::ReadFile(path);
  EXPECT_NE(std::search(archive.begin(), archive.end(), mended.begin(), mended.end()),
            archive.end());
  const auto again = testing::RunTool({"--fix-delay", path});
  EXPECT_NE(again.output.find("Delays already mended in GAME.EXE at offset 5000\r\n"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(testing::ReadFile(path), archive);
}

// A name may hold any byte: a line feed, carriage return or escape in an
// archive's or a member's name is shown as <0A>, <0D> or <1B>, so that no
// name ends a line of the report, forges one or drives the terminal, in a
// run over the archive or in a sweep.
TEST(ZipReport, ShowsControlCharactersInNamesEscaped) {
  testing::TempDir dir;
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  const std::string path = (dir / "T\nSearching FORGED.ZIP\x1b[2J").string();
  testing::WriteFile(
      path, testing::MakeZip({{.name = "A\nSearching X\x1b[31m.EXE", .data = game},
                              {.name = "\rB.EXE", .data = game, .method = 0, .flags = 1}}));
  const std::string lines = "\r\nSearching " + dir.path().string() +
                            "/T<0A>Searching FORGED.ZIP<1B>[2J\r\n"
                            "Code fragment found in A<0A>Searching X<1B>[31m.EXE at offset 1000, "
                            "would be repaired\r\n"
                            "Member <0D>B.EXE left as it is: it is encrypted\r\n";
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{"-n", path}, {"-r", "-n", dir.path().string()}}) {
    SCOPED_TRACE(params[1]);
    const auto run = testing::RunTool(params);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find(lines), std::string::npos) << run.output;
    // A name's line feed that reached the console would begin a second
    // Searching line.
    std::size_t searching = 0;
    for (std::size_t at = 0; (at = run.output.find("\nSearching ", at)) != std::string::npos;
         ++at) {
      ++searching;
    }
    EXPECT_EQ(searching, 1u) << run.output;
    // No control character but the ends of the lines.
    std::string text = run.output;
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    })) << run.output;
  }
}

// `bytes` with the little-endian `value` of `size` bytes at `at`.
Bytes WithField(Bytes bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// The offset of the end record in a ZIP of no comment.
std::size_t EndRecord(const Bytes& zip) { return zip.size() - 22; }

struct ReadingCase {
  const char* title;
  Bytes file;
  // The report's lines after "Searching NAME", with NAME for the file's
  // name, in a repair; the exit codes of the repair and of a dry run.
  std::string lines;
  int code;
  int dry_code;
  // The file after the repair: the same bytes, unless it is a ZIP whose
  // members are written anew (checked by unzip instead).
  bool rewritten = false;
  // The lines of a second run over a file written anew, where unzip would
  // fail on a damaged member.
  std::string again{};
};

std::vector<ReadingCase> ReadingCases() {
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  const Bytes zip = testing::MakeZip({{.name = "GAME.EXE", .data = game}});
  const Bytes stored = testing::MakeZip({{.name = "GAME.EXE", .data = game, .method = 0}});
  Bytes program = testing::Filler(300, 6);
  testing::Put(program, 100, testing::Fragment());
  const auto behind = [&program](const Bytes& archive) {
    Bytes file = program;
    file.insert(file.end(), archive.begin(), archive.end());
    return file;
  };
  const auto padded = [](Bytes bytes, std::size_t count) {
    bytes.insert(bytes.end(), count, 0x1A);
    return bytes;
  };
  // Stored data begins after the local header's 30 bytes and the name.
  const std::string in_stored = std::to_string(30 + 8 + 1000);
  const std::string not_repaired =
      ", not repaired: NAME is an archive; extract the program, "
      "repair it, and put it back\r\n";
  std::vector<ReadingCase> cases;
  // The end record names disk 1 (at its offset 4 and 6).
  cases.push_back(
      {"program before a part of a split archive",
       behind(
           WithField(WithField(stored, EndRecord(stored) + 4, 1, 2), EndRecord(stored) + 6, 1, 2)),
       "Member directory of NAME cannot be read: the archive is one part of several, and its "
       "other parts are not here\r\nCode fragment found at offset 100" +
           not_repaired + "Code fragment found at offset " + std::to_string(300 + 30 + 8 + 1000) +
           not_repaired,
       1, 0});
  // A local header and its data, and an end record of no members.
  Bytes headless(stored.begin(), stored.begin() + 30 + 8 + static_cast<long>(game.size()));
  const Bytes empty = testing::MakeZip({});
  headless.insert(headless.end(), empty.begin(), empty.end());
  cases.push_back({"a member's header and an end record of no members", headless,
                   "Code fragment found at offset " + in_stored + not_repaired, 1, 0});
  cases.push_back({"deflated member before a block's padding", padded(zip, 29),
                   "Code fragment found in GAME.EXE at offset 1000\r\n", 0, 0, true});
  cases.push_back({"stored member before a block's padding", padded(stored, 100),
                   "Code fragment found in GAME.EXE at offset 1000\r\n", 0, 0, true});
  // The member's entry in the directory loses its signature.
  const std::size_t entry = EndRecord(stored) - 46 - 8;
  cases.push_back({"directory that cannot be read", WithField(stored, entry, 0, 4),
                   "Member directory of NAME cannot be read: an entry of it is damaged or cut "
                   "short\r\n"
                   "Code fragment found at offset " +
                       in_stored + not_repaired,
                   1, 0});
  // ZIP64's offset of the local header, 2^63: far past the file's end.
  const Bytes large = testing::MakeZip(
      {{.name = "GAME.EXE", .data = game, .method = 0, .zip64 = true}}, {.zip64_end = true});
  const std::size_t extra = large.size() - 22 - 20 - 56 - 28;
  cases.push_back({"ZIP64 offset of 2^63", WithField(large, extra + 20, std::uint64_t{1} << 63, 8),
                   "Member directory of NAME cannot be read: an entry of it is damaged or cut "
                   "short\r\n"
                   "Code fragment found at offset " +
                       std::to_string(30 + 8 + 20 + 1000) + not_repaired,
                   1, 0});
  // A member whose local header is another's name: it is left, and so is
  // any copy in it.
  Bytes renamed = stored;
  renamed.at(30) = 'X';
  cases.push_back({"member whose local header does not match the directory", renamed,
                   "Member GAME.EXE left as it is: its local header does not match the archive's "
                   "directory\r\n",
                   1, 0});
  // A damaged member blocks the repair of no other.
  const Bytes damaged = testing::MakeZip(
      {{.name = "BAD.EXE", .data = game, .bad_crc = true}, {.name = "GAME.EXE", .data = game}});
  cases.push_back({"damaged member beside one repaired", damaged,
                   "Member BAD.EXE left as it is: its CRC-32 is not the one the archive's "
                   "directory says\r\nCode fragment found in GAME.EXE at offset 1000\r\n",
                   1, 0, true,
                   "Member BAD.EXE left as it is: its CRC-32 is not the one the archive's "
                   "directory says\r\nAlready repaired in GAME.EXE at offset 1000\r\n"});
  // One deflated record under ten names: searched once, and not written,
  // since the nine others hold the same bytes.
  cases.push_back(
      {"ten entries of one record", testing::Relisted(zip, 10, true),
       "Members of NAME share their bytes, so none is written anew: a repair of one would break "
       "another\r\nCode fragment found at offset 1000 in the member GAME.EXE, not repaired: NAME "
       "is an archive; extract the program, repair it, and put it back\r\n",
       1, 0});
  return cases;
}

// Every copy is told once, in the plain bytes or in a member, or its
// member or directory is named as left; what is left makes a repair fail,
// and a dry run end well.
TEST(ZipReading, EveryCopyIsToldOnce) {
  for (const ReadingCase& c : ReadingCases()) {
    SCOPED_TRACE(c.title);
    testing::TempDir dir;
    const std::string path = (dir / "D.EXE").string();
    std::string lines = c.lines;
    for (std::size_t at; (at = lines.find("NAME")) != std::string::npos;) {
      lines.replace(at, 4, path);
    }
    std::string expected = "Searching " + path;
    expected += "\r\n" + lines + "Done.\r\n\r\n";
    testing::WriteFile(path, c.file);
    const auto dry = testing::RunTool({"-n", path});
    EXPECT_EQ(dry.exit_code, c.dry_code) << dry.output;
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), c.file)) << "the dry run wrote";
    const auto run = testing::RunTool({path});
    EXPECT_EQ(run.exit_code, c.code);
    EXPECT_EQ(run.output.substr(std::min(run.output.find("Searching "), run.output.size())),
              expected);
    if (!c.rewritten) {
      EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), c.file)) << "a refusal wrote";
    } else if (!c.again.empty()) {
      const auto again = testing::RunTool({path});
      EXPECT_NE(again.output.find("Searching " + path + "\r\n" + c.again + "Done."),
                std::string::npos)
          << again.output;
    } else if (Have("unzip")) {
      EXPECT_EQ(testing::RunShell("unzip -tq " + path), 0);
    }
  }
}

// What a file came to agrees with its copies: a find refused is a failure
// in a dry run's JSON too, whose exit code stays 0, and a file repaired
// beside what it left counts as repaired as well as failed.
TEST(ZipReport, OutcomesSayWhatHappened) {
  testing::TempDir dir;
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  const std::string tree = (dir / "tree").string();
  std::filesystem::create_directories(tree);
  const std::string damaged = tree + "/DAMAGED.ZIP";
  testing::WriteFile(damaged, testing::MakeZip({{.name = "BAD.EXE", .data = game, .bad_crc = true},
                                                {.name = "GAME.EXE", .data = game}}));
  // A program before a part of a split archive: its find is refused.
  Bytes split = testing::Filler(300, 6);
  testing::Put(split, 100, testing::Fragment());
  const Bytes part = testing::MakeZip({{.name = "A.TXT", .data = Bytes(10, 'a')}});
  split.insert(split.end(), part.begin(), part.end());
  split.at(split.size() - 22 + 4) = 1;
  split.at(split.size() - 22 + 6) = 1;
  testing::WriteFile(tree + "/SPLIT.EXE", split);
  const auto line_of = [](const std::string& output, const std::string& name) {
    const std::size_t at = output.find("{\"type\":\"file\",\"path\":{\"text\":\"" + name + "\"}");
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
  };
  const auto dry = testing::RunTool({"-r", "-n", "--json", tree});
  EXPECT_EQ(dry.exit_code, 0) << dry.output;
  EXPECT_EQ(line_of(dry.output, tree + "/SPLIT.EXE"),
            "{\"type\":\"file\",\"path\":{\"text\":\"" + tree +
                "/SPLIT.EXE\"},\"outcome\":\"failed\",\"fragments\":[{\"offset\":100,"
                "\"change\":\"in_archive\"}],\"already_repaired\":[],\"directory_unreadable\":"
                "\"split\"}");
  EXPECT_NE(dry.output.find(
                "{\"type\":\"summary\",\"summary\":{\"files\":2,\"changed\":1,\"fragments\":1,"
                "\"already_repaired\":0,\"packed\":0,\"failed\":2,"),
            std::string::npos)
      << dry.output;
  const auto run = testing::RunTool({"-r", tree});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("2 files searched: 1 repaired (1 fragment)\r\n0 already repaired, 0 "
                            "packed, 2 failed"),
            std::string::npos)
      << run.output;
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
// run again: right after the kill the file is the original, byte for byte,
// or the repaired one, and tests clean; after the second run it is the
// repaired one and no temporary file is left. A self-extractor's program
// and its member are repaired in the one new file, never one without the
// other.
TEST(ZipKills, AtEverySystemCallThenARunAgain) {
  const char* const strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  for (const char* tool : {"zip", "unzip"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (Debian packages zip, unzip)";
  }
  testing::TempDir dir;
  Bytes game = testing::Filler(20000, 3);
  testing::Put(game, 9000, testing::Fragment());
  const Bytes game_repaired = testing::Repaired(game, {9000});
  const Bytes readme(3000, 'r');
  testing::WriteFile(dir / "GAME.EXE", game);
  testing::WriteFile(dir / "README.TXT", readme);
  ASSERT_EQ(Status(dir.path(), {"zip", "-q", "-9", "T.ZIP", "GAME.EXE", "README.TXT"}), 0);
  Bytes stub = testing::Filler(3000, 4);
  testing::Put(stub, 0, {'M', 'Z'});
  testing::Put(stub, 700, testing::Fragment(0x1111, 0x2222));
  const auto extractor = [&](const Bytes& program, const Bytes& member) {
    return testing::MakeZip(
        {{.name = "GAME.EXE", .data = member, .method = 0}, {.name = "README.TXT", .data = readme}},
        {.prefix = program});
  };
  const struct {
    const char* title;
    std::string name;
    Bytes original;
    // The report's lines after "Searching NAME"; the repaired file, where
    // it is known beforehand.
    std::string lines;
    std::optional<Bytes> repaired;
  } cases[] = {
      {"an archive made by zip", "T.ZIP", testing::ReadFile(dir / "T.ZIP"),
       "Code fragment found in GAME.EXE at offset 9000\r\n", std::nullopt},
      {"a self-extractor with a find in its program and one in its member", "SETUP.EXE",
       extractor(stub, game),
       "Code fragment found at offset 700\r\nCode fragment found in GAME.EXE at offset 9000\r\n",
       extractor(testing::Repaired(stub, {700}), game_repaired)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string path = (dir / c.name).string();
    const std::string log = (dir / "calls.log").string();
    const auto tests_clean = [&] { return Status(dir.path(), {"unzip", "-tq", c.name}) == 0; };
    const auto member = [&] {
      if (Status(dir.path(), {"sh", "-c", "unzip -p " + c.name + " GAME.EXE > OUT.EXE"}) != 0) {
        return Bytes{};
      }
      return testing::ReadFile(dir / "OUT.EXE");
    };
    const auto left_over = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with(c.name + ".")) {
          names.push_back(entry.path().filename().string());
        }
      }
      return names;
    };
    testing::WriteFile(path, c.original);
    testing::ToolOptions traced;
    traced.wrapper = {strace, "-f", "-qq", "-o", log};
    const auto run = testing::RunTool({path}, traced);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output.substr(std::min(run.output.find("Searching "), run.output.size())),
              "Searching " + path + "\r\n" + c.lines + "Done.\r\n\r\n");
    const Bytes repaired = testing::ReadFile(path);
    if (c.repaired) {
      EXPECT_TRUE(testing::SameBytes(repaired, *c.repaired));
    }
    ASSERT_TRUE(tests_clean());
    ASSERT_EQ(member(), game_repaired);
    const std::vector<std::string> kills = testing::KillPoints(log, c.name);
    ASSERT_FALSE(kills.empty());
    std::map<std::string, int> seen;
    for (const std::string& kill : kills) {
      SCOPED_TRACE("killed at " + kill);
      testing::WriteFile(path, c.original);
      testing::ToolOptions killed;
      killed.wrapper = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + kill};
      (void)testing::RunTool({path}, killed);
      const Bytes now = testing::ReadFile(path);
      const bool as_it_was = now == c.original;
      EXPECT_TRUE(as_it_was || now == repaired) << "a file that is neither";
      EXPECT_TRUE(tests_clean());
      ++seen[as_it_was ? "original" : "repaired"];
      EXPECT_EQ(testing::RunTool({path}).exit_code, 0);
      EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), repaired));
      EXPECT_EQ(left_over(), std::vector<std::string>{});
    }
    EXPECT_GT(seen["original"], 0);
    EXPECT_GT(seen["repaired"], 0);
    std::printf("%s, %zu kills: %d left the original, %d the repaired file\n", c.title,
                kills.size(), seen["original"], seen["repaired"]);
  }
}

}  // namespace
}  // namespace slowtick

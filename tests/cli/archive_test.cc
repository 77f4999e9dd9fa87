// Archives made by Info-ZIP's zip and by arj around a program with the
// fragment: the built program reports each find inside a member and writes
// none, so that the archive still tests good, byte for byte as it was but
// for a repair in a self-extractor's own program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "same_bytes.h"
#include "test_files.h"
#include "tool_process.h"

namespace slowtick {
namespace {

using testing::Bytes;

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `command` in `dir`, quietly; true when it succeeded.
bool Shell(const std::filesystem::path& dir, const std::string& command) {
  return std::system(
             ("cd '" + dir.string() + "' && { " + command + "; } >/dev/null 2>&1").c_str()) == 0;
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

struct ArchiveCase {
  const char* title;
  const char* file;
  // Makes the file in the folder, which holds GAME.EXE (the program with the
  // fragment) and STUB.EXE (a self-extractor's program, with one too).
  const char* make;
  const char* test;  // the archiver's own check
  // The member the refusal names, or none; finds before this many bytes of
  // the stub are repaired.
  const char* member;
  bool behind_stub;
};

class Archives : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(Archives, FindsInsideAMemberAreReportedAndNotWritten) {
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
  testing::WriteFile(dir / "STUB.EXE", stub);
  ASSERT_TRUE(Shell(dir.path(), c.make)) << c.make;

  const auto path = dir / c.file;
  const Bytes before = testing::ReadFile(path);
  const std::vector<std::uint64_t> finds = Finds(before);
  ASSERT_FALSE(finds.empty()) << "the archiver did not store the fragment as it is";
  const auto run = testing::RunTool({path.string()});

  std::string expected = "Searching " + path.string() + "\r\n";
  std::vector<std::uint64_t> repaired;
  for (const std::uint64_t at : finds) {
    expected += "Code fragment found at offset " + std::to_string(at);
    if (c.behind_stub && at < stub.size()) {
      repaired.push_back(at);
      expected += "\r\n";
      continue;
    }
    if (*c.member != '\0') expected += std::string(" in the member ") + c.member;
    expected += ", not repaired: " + path.string() +
                " is an archive; extract the program, repair it, and put it back\r\n";
  }
  expected += "Done.\r\n\r\n";
  const auto searching = run.output.find("Searching ");
  ASSERT_NE(searching, std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(searching), expected);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), testing::Repaired(before, repaired)));
  EXPECT_TRUE(Shell(dir.path(), c.test)) << c.test;
}

INSTANTIATE_TEST_SUITE_P(
    ZipAndArj, Archives,
    ::testing::Values(
        ArchiveCase{"stored", "T.ZIP", "zip -0 T.ZIP GAME.EXE", "unzip -t T.ZIP", "GAME.EXE",
                    false},
        ArchiveCase{"deflated", "T.ZIP", "zip -9 T.ZIP GAME.EXE", "unzip -t T.ZIP", "GAME.EXE",
                    false},
        ArchiveCase{"zip64", "T.ZIP", "zip -0 -fz T.ZIP GAME.EXE", "unzip -t T.ZIP", "GAME.EXE",
                    false},
        // A self-extractor as `cat` makes one: the offsets count from the
        // archive's start, so no member can be named. unzip warns of the
        // bytes in front of the archive (status 1); a bad CRC is status 2.
        ArchiveCase{"behind_a_stub", "SFX.EXE",
                    "zip -0 A.ZIP GAME.EXE && cat STUB.EXE A.ZIP > SFX.EXE",
                    "unzip -t SFX.EXE; [ $? -le 1 ]", "", true},
        ArchiveCase{"behind_a_stub_adjusted", "SFX.EXE",
                    "zip -0 A.ZIP GAME.EXE && cat STUB.EXE A.ZIP > SFX.EXE && zip -A SFX.EXE",
                    "unzip -t SFX.EXE", "GAME.EXE", true},
        ArchiveCase{"arj_stored", "T.ARJ", "arj a -m0 T.ARJ GAME.EXE", "arj t T.ARJ", "", false}),
    [](const ::testing::TestParamInfo<ArchiveCase>& param_info) { return param_info.param.title; });

}  // namespace
}  // namespace slowtick

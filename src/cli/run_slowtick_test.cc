// What the dialogue says when nothing is left to repair: the copies already
// repaired, and a packer that hides the program's code.
#include "cli/run_slowtick.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "testing/test_packers.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::Filler;
using testing::Fragment;
using testing::Put;
using testing::RepairedFragment;
using testing::TempDir;

struct Dialogue {
  int code;
  std::string text;  // from the "Searching " line on
};

Dialogue RunWith(const std::vector<std::string>& params, bool own_window = false) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) throw std::runtime_error("tmpfile failed");
  const int code = RunSlowtick(params, out, nullptr, own_window);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  (void)std::fclose(out);  // a scratch file that was only read
  const auto searching = text.find("Searching ");
  return {code, searching == std::string::npos ? text : text.substr(searching)};
}

Dialogue RunOn(const std::filesystem::path& path) { return RunWith({path.string()}); }

// LZEXE 0.91's entry point, 0000:000E, where its stub's code starts.
constexpr std::uint8_t LzexeEntry = 0x0E;

/// A DOS executable as LZEXE 0.91 lays it out: its text at 1Ch, its stub's
/// first instructions at the entry point.
Bytes LzexePacked(std::size_t size) {
  Bytes bytes = Filler(size, 3);
  Put(bytes, 0, Bytes{'M', 'Z'});
  Put(bytes, 0x08, Bytes{2, 0});  // a header of two paragraphs
  Put(bytes, 0x14, Bytes{LzexeEntry, 0, 0, 0});
  Put(bytes, 0x1C, Bytes{'L', 'Z', '9', '1'});
  Put(bytes, 32 + LzexeEntry, testing::LzexeCopyUp());
  return bytes;
}

/// The hint for `path`, which LzexePacked made: the command line can unpack it.
std::string PackedHint(const std::filesystem::path& path) {
  return "This program looks packed with LZEXE; run slowtick --unpack " + path.string() +
         " to unpack and repair it\r\n";
}

TEST(RunSlowtick, RepairedAndUnrepairedCopiesInFileOrder) {
  TempDir dir;
  const auto path = dir / "GAME.OVL";
  Bytes bytes = Filler(3000);
  Put(bytes, 40, RepairedFragment());
  Put(bytes, 71, Fragment());
  Put(bytes, 2000, RepairedFragment());
  testing::WriteFile(path, bytes);

  const Dialogue run = RunOn(path);
  EXPECT_EQ(run.code, ExitDone);
  EXPECT_EQ(run.text, "Searching " + path.string() +
                          "\r\n"
                          "Already repaired at offset 40\r\n"
                          "Code fragment found at offset 71\r\n"
                          "Already repaired at offset 2000\r\n"
                          "Done.\r\n\r\n");
  Put(bytes, 71, RepairedFragment());
  EXPECT_EQ(testing::ReadFile(path), bytes);
}

TEST(RunSlowtick, APackedProgramIsNamed) {
  TempDir dir;
  const auto path = dir / "PACKED.EXE";
  testing::WriteFile(path, LzexePacked(5000));
  const Dialogue run = RunOn(path);
  EXPECT_EQ(run.code, ExitDone);
  EXPECT_EQ(run.text, "Searching " + path.string() +
                          "\r\n"
                          "No code fragments found in this file\r\n" +
                          PackedHint(path) + "Done.\r\n\r\n");
}

// A packer's signature says nothing once either form of the fragment is
// seen: the program's code is plainly there.
TEST(RunSlowtick, NoHintWhereAFormOfTheFragmentIsSeen) {
  TempDir dir;
  for (const bool repaired : {false, true}) {
    SCOPED_TRACE(repaired);
    const auto path = dir / (repaired ? "REPAIRED.EXE" : "UNREPAIRED.EXE");
    Bytes bytes = LzexePacked(5000);
    Put(bytes, 3000, repaired ? RepairedFragment() : Fragment());
    testing::WriteFile(path, bytes);
    const Dialogue run = RunOn(path);
    EXPECT_EQ(run.code, ExitDone);
    EXPECT_EQ(run.text.find("looks packed"), std::string::npos) << run.text;
  }
}

TEST(RunSlowtick, NoHintOnPlainDataOrAnUnpackedExecutable) {
  TempDir dir;
  Bytes exe = LzexePacked(5000);
  Put(exe, 32 + LzexeEntry, Bytes{0, 0, 0, 0});
  for (const auto& [name, bytes] :
       {std::pair{"DATA.BIN", Filler(5000)}, std::pair{"PLAIN.EXE", exe}}) {
    SCOPED_TRACE(name);
    testing::WriteFile(dir / name, bytes);
    const Dialogue run = RunOn(dir / name);
    EXPECT_EQ(run.code, ExitDone);
    EXPECT_EQ(run.text, "Searching " + (dir / name).string() +
                            "\r\n"
                            "No code fragments found in this file\r\n"
                            "Done.\r\n\r\n");
  }
}

}  // namespace
}  // namespace slowtick

namespace slowtick {
namespace {

// Dropped onto the program in its own window, several files or a folder
// are swept; typed in a console they are not, and one file is a plain run.
TEST(RunSlowtick, SeveralPathsOrAFolderInAWindowOfItsOwnAreSwept) {
  TempDir dir;
  Bytes bytes = Filler(1000);
  Put(bytes, 10, Fragment());
  std::filesystem::create_directories(dir / "TREE" / "SUB");
  testing::WriteFile(dir / "TREE" / "A.EXE", bytes);
  testing::WriteFile(dir / "TREE" / "SUB" / "B.EXE", bytes);
  testing::WriteFile(dir / "C.EXE", bytes);
  const std::string tree = (dir / "TREE").string();
  const std::string a = (dir / "TREE" / "A.EXE").string();
  const std::string b = (dir / "TREE" / "SUB" / "B.EXE").string();
  const std::string c = (dir / "C.EXE").string();
  const auto block = [](const std::string& name, const std::string& line) {
    return "Searching " + name + "\r\n" + line + "\r\n\r\n";
  };
  const std::string found = "Code fragment found at offset 10";
  const std::string would = found + ", would be repaired";
  const std::string summary =
      " would be repaired (2 fragments)\r\n0 already repaired, 0 packed, "
      "0 failed\r\nDone.\r\n\r\n";
  const struct {
    const char* title;
    std::vector<std::string> params;
    bool own_window;
    Dialogue expected;
  } cases[] = {
      {"a folder",
       {"-n", tree},
       true,
       {ExitDone, block(a, would) + block(b, would) + "2 files searched: 2" + summary}},
      {"several files",
       {a, "-n", c},
       true,
       {ExitDone, block(a, would) + block(c, would) + "2 files searched: 2" + summary}},
      {"several files typed in a console",
       {a, "-n", c},
       false,
       {ExitUsage, testing::Refused("more than one file name; to repair several files, use -r")}},
      {"a folder typed in a console",
       {"-n", tree},
       false,
       {ExitFileError, testing::Banner + testing::OpenErrorLine(tree) +
                           "\r\nIs a directory\r\nTo repair every file in a folder, use -r\r\n\r\n"}},
      {"one file",
       {"-n", c},
       true,
       {ExitDone, "Searching " + c + "\r\n" + would + "\r\nDone.\r\n\r\n"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.title);
    const Dialogue run = RunWith(test.params, test.own_window);
    EXPECT_EQ(run.code, test.expected.code);
    EXPECT_EQ(run.text, test.expected.text);
  }
}

}  // namespace
}  // namespace slowtick

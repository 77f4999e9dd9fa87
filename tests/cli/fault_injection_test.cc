// Faults injected into the real program's file calls: each one ends the run
// with exit 1 and an error line that names the file, the operation and the
// system's reason, and leaves every fragment either untouched or repaired.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/same_bytes.h"
#include "testing/test_files.h"
#include "testing/zip_builder.h"
#include "tool_process.h"

namespace slowtick {
namespace {

using testing::Bytes;

constexpr std::size_t Block = 256 * 1024;
constexpr std::size_t FileSize = 4 * Block + 100;

// Fragments in the first block, across the first block boundary, in the
// second block, across the second boundary and at the very end: six reads
// (the last one finds the end) and five writes in an undisturbed run.
const std::vector<std::size_t> Offsets = {0, Block - 16, 300000, 2 * Block - 5, FileSize - 33};

struct FaultCase {
  const char* rules;
  int exit_code;
  /// The fragments reported, and of those the ones repaired; the others stay untouched.
  std::size_t reported;
  std::size_t repaired;
  /// "reading", "writing" or "closing" and the system's reason; none for "Done.".
  const char* operation;
  const char* reason;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.rules; }

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, EndsCleanlyAndLeavesEveryFragmentWholeOrRepaired) {
  const FaultCase& c = GetParam();
  testing::TempDir dir;
  const auto path = dir / "GAME.EXE";
  Bytes original = testing::Filler(FileSize);
  for (std::size_t i = 0; i < Offsets.size(); ++i) {
    testing::Put(original, Offsets[i], testing::Fragment(static_cast<std::uint16_t>(i), 0xBFBF));
  }
  testing::WriteFile(path, original);

  testing::ToolOptions options;
  options.fault_shim = true;
  options.env = {"SLOWTICK_FAULT_FILE=" + path.string(), std::string("SLOWTICK_FAULT=") + c.rules};
  const auto result = testing::RunTool({path.string()}, options);

  EXPECT_EQ(result.exit_code, c.exit_code);
  std::string expected = "Searching " + path.string() + "\r\n";
  for (std::size_t i = 0; i < c.reported; ++i) {
    expected += "Code fragment found at offset " + std::to_string(Offsets[i]) + "\r\n";
  }
  expected += c.operation == nullptr ? std::string("Done.")
                                     : std::string("Error while ") + c.operation + " the file " +
                                           path.string() + ": " + c.reason;
  expected += "\r\n\r\n";
  const auto searching = result.output.find("Searching ");
  ASSERT_NE(searching, std::string::npos) << result.output;
  EXPECT_EQ(result.output.substr(searching), expected);

  Bytes want = original;
  for (std::size_t i = 0; i < c.repaired; ++i) {
    testing::Put(want, Offsets[i],
                 testing::RepairedFragment(static_cast<std::uint16_t>(i), 0xBFBF));
  }
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), want));
}

constexpr const char* IoError = "Input/output error";
constexpr const char* NoSpace = "No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjection,
    ::testing::Values(FaultCase{"read:1:EIO", 1, 0, 0, "reading", IoError},
                      // The first two blocks were scanned, their finds written.
                      FaultCase{"read:3:EIO", 1, 3, 3, "reading", IoError},
                      // A short read is no fault on POSIX: the file layer reads on.
                      FaultCase{"read:1:short", 0, 5, 5, nullptr, nullptr},
                      FaultCase{"read:1+:short", 0, 5, 5, nullptr, nullptr},
                      // Halved reads take some 18 calls per block, so the eighth fails
                      // inside the first block: the reads were short indeed.
                      FaultCase{"read:1+:short read:8:EIO", 1, 0, 0, "reading", IoError},
                      FaultCase{"pwrite:1:EIO", 1, 1, 0, "writing", IoError},
                      FaultCase{"pwrite:3:ENOSPC", 1, 3, 2, "writing", NoSpace},
                      // A short write is finished by further writes of the rest.
                      FaultCase{"pwrite:1+:short", 0, 5, 5, nullptr, nullptr},
                      // Cut short, then the rest fails: the part written is put back, so
                      // the second fragment is not left half repaired.
                      FaultCase{"pwrite:2:short pwrite:3:ENOSPC", 1, 2, 1, "writing", NoSpace},
                      // Three and two bytes written, then a failure: the unrepaired bytes
                      // go back in writes that are cut short as well.
                      FaultCase{"pwrite:1+:short pwrite:3:EIO", 1, 1, 0, "writing", IoError},
                      // The first find's look for an archive around it reads at
                      // offsets: a failure there stops the run before its line.
                      FaultCase{"pread:1:EIO", 1, 0, 0, "reading", IoError},
                      FaultCase{"pread:1+:short", 0, 5, 5, nullptr, nullptr},
                      FaultCase{"flush:1:EIO", 1, 5, 5, "closing", IoError},
                      FaultCase{"close:1:EIO", 1, 5, 5, "closing", IoError}),
    [](const ::testing::TestParamInfo<FaultCase>& param_info) {
      std::string name = param_info.param.rules;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A ZIP whose name is given to another file while the run holds the
// archive: the rewrite is not put in place, and nothing is left beside it.
TEST(ZipRewriteHold, StopsWhenTheNameLeadsElsewhereBeforeTheRename) {
  testing::TempDir dir;
  Bytes game = testing::Filler(3000, 5);
  testing::Put(game, 1000, testing::Fragment());
  const std::string name = (dir / "T.ZIP").string();
  testing::WriteFile(name, testing::MakeZip({{.name = "GAME.EXE", .data = game}}));
  const Bytes other = testing::Filler(5000, 8);
  testing::ToolOptions options;
  options.fault_shim = true;
  // Held at the first read at an offset: the look for the archive's end.
  options.env = {"SLOWTICK_FAULT_FILE=" + name, "SLOWTICK_FAULT=pread:1:stop"};
  testing::ToolProcess run({name}, options);
  run.WaitStopped();
  testing::WriteFile(dir / "NEW.ZIP", other);
  std::filesystem::rename(dir / "NEW.ZIP", name);
  run.Signal(SIGCONT);
  const testing::ToolResult result = run.Wait();

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find("Code fragment found in GAME.EXE at offset 1000\r\nError while "
                               "replacing the file " +
                               name +
                               ": the name no longer leads to the file that was read, so nothing "
                               "was replaced\r\n"),
            std::string::npos)
      << result.output;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"T.ZIP"});
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(name), other));
}

}  // namespace
}  // namespace slowtick

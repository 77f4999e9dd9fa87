// What the real program survives besides I/O faults: odd and hostile names
// and file types, lost standard output, concurrent runs, files past 4 GiB
// and being killed at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/memory_dir.h"
#include "testing/same_bytes.h"
#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "tool_process.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

using testing::OpenError;

// The output after the banner's three lines.
std::string AfterBanner(const std::string& output) {
  std::size_t pos = 0;
  for (int line = 0; line < 3 && pos != std::string::npos; ++line) {
    pos = output.find("\r\n", pos);
    if (pos != std::string::npos) pos += 2;
  }
  return pos == std::string::npos ? std::string() : output.substr(pos);
}

// The report of a run that reaches the end: `found` are the fragments it
// repairs, `already` those it finds repaired before.
std::string Searching(const std::string& name, const std::vector<std::uint64_t>& found,
                      const std::vector<std::uint64_t>& already = {}) {
  std::vector<std::pair<std::uint64_t, const char*>> lines;
  lines.reserve(found.size() + already.size());
  for (const auto offset : found) lines.emplace_back(offset, "Code fragment found at offset ");
  for (const auto offset : already) lines.emplace_back(offset, "Already repaired at offset ");
  std::sort(lines.begin(), lines.end());
  std::string text = "Searching " + name + "\r\n";
  for (const auto& [offset, line] : lines) text += line + std::to_string(offset) + "\r\n";
  if (found.empty()) text += "No code fragments found in this file\r\n";
  return text + "Done.\r\n\r\n";
}

// A small program image with two fragments, and the same after the repair.
struct Image {
  Bytes before = testing::Filler(5000);
  Bytes after = before;
  std::vector<std::uint64_t> offsets = {100, 4000};
  Image() {
    for (const auto offset : offsets) {
      testing::Put(before, offset, testing::Fragment());
      testing::Put(after, offset, testing::RepairedFragment());
    }
  }
};

// ---------------------------------------------------------------------------
// Odd and hostile names and file types.

struct OddInput {
  const char* title;
  /// Makes what the case needs in `dir` and returns the parameter to pass.
  std::function<std::string(const fs::path& dir)> make;
  /// Where the image lands when the run repairs it; empty when it is refused.
  const char* repaired_file;
  bool as_nobody;
  /// Why it is refused.
  const char* reason = "";
  /// The last part of the parameter as the report shows it, where it is not
  /// shown as it is.
  const char* shown = nullptr;
};

void PrintTo(const OddInput& c, std::ostream* os) { *os << c.title; }

class OddInputs : public ::testing::TestWithParam<OddInput> {};

TEST_P(OddInputs, AreRefusedAtOnceOrRepairedThroughTheName) {
  const OddInput& c = GetParam();
  testing::ToolOptions options;
  if (c.as_nobody) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    options.uid = nobody->pw_uid;
    options.gid = nobody->pw_gid;
  }
  testing::TempDir dir;
  const Image image;
  const std::string param = c.make(dir.path());
  if (c.as_nobody) fs::permissions(dir.path(), fs::perms(0755));

  const auto result = testing::RunTool({param}, options);

  if (c.repaired_file == nullptr) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(AfterBanner(result.output), OpenError(param, c.reason));
  } else {
    EXPECT_EQ(result.exit_code, 0);
    const std::string shown =
        c.shown == nullptr ? param : (fs::path(param).parent_path() / c.shown).string();
    EXPECT_EQ(AfterBanner(result.output), Searching(shown, image.offsets));
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(dir / c.repaired_file), image.after));
  }
  // Whatever was refused kept its bytes.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.symlink_status().type() == fs::file_type::regular &&
        (c.repaired_file == nullptr || entry.path().filename() != fs::path(c.repaired_file))) {
      EXPECT_TRUE(testing::SameBytes(testing::ReadFile(entry.path()), Image().before))
          << entry.path();
    }
  }
}

std::string WithImage(const fs::path& path) {
  testing::WriteFile(path, Image().before);
  return path.string();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddInputs,
    ::testing::Values(
        OddInput{"EmptyName", [](const fs::path&) { return std::string(); }, nullptr, false,
                 "No such file or directory"},
        OddInput{"NameLongerThanAComponentMayBe",
                 [](const fs::path& d) { return (d / std::string(NAME_MAX + 1, 'A')).string(); },
                 nullptr, false, "File name too long"},
        OddInput{"PathLongerThanThePlatformAllows",
                 [](const fs::path& d) {
                   std::string name = d.string();
                   while (name.size() <= PATH_MAX) name += "/" + std::string(200, 'B');
                   return name;
                 },
                 nullptr, false, "File name too long"},
        OddInput{"NameThatIsNotUtf8",
                 [](const fs::path& d) { return WithImage(d / "\xFF\xFE\x80 GAME.EXE"); },
                 "\xFF\xFE\x80 GAME.EXE", false, "", "<FF><FE><80> GAME.EXE"},
        OddInput{"NameWithControlCharacters",
                 [](const fs::path& d) {
                   return WithImage(d / "GAME\nSearching FORGED.EXE\x1b[2J\r.EXE");
                 },
                 "GAME\nSearching FORGED.EXE\x1b[2J\r.EXE", false, "",
                 "GAME<0A>Searching FORGED.EXE<1B>[2J<0D>.EXE"},
        OddInput{"LinkToAFileRepairsTheFile",
                 [](const fs::path& d) {
                   WithImage(d / "GAME.EXE");
                   fs::create_symlink("GAME.EXE", d / "LINK.EXE");
                   return (d / "LINK.EXE").string();
                 },
                 "GAME.EXE", false},
        OddInput{"DanglingLink",
                 [](const fs::path& d) {
                   fs::create_symlink("GONE.EXE", d / "LINK.EXE");
                   return (d / "LINK.EXE").string();
                 },
                 nullptr, false, "No such file or directory"},
        OddInput{"LinkLoop",
                 [](const fs::path& d) {
                   fs::create_symlink("B.EXE", d / "A.EXE");
                   fs::create_symlink("A.EXE", d / "B.EXE");
                   return (d / "A.EXE").string();
                 },
                 nullptr, false, "Too many levels of symbolic links"},
        OddInput{"DevZero", [](const fs::path&) { return std::string("/dev/zero"); }, nullptr,
                 false, "Not a regular file"},
        OddInput{"FileThatTheUserMayNotWrite",
                 [](const fs::path& d) {
                   const auto path = d / "GAME.EXE";
                   WithImage(path);
                   fs::permissions(path, fs::perms(0644));
                   return path.string();
                 },
                 nullptr, true, "Permission denied"}),
    [](const ::testing::TestParamInfo<OddInput>& param_info) { return param_info.param.title; });

// ---------------------------------------------------------------------------
// Standard output that cannot take the report: the repair goes on, and the
// exit code says that the report was lost.

class LostOutput : public ::testing::TestWithParam<testing::Stdout> {};

TEST_P(LostOutput, StillRepairsEveryFragmentAndEndsWithExitOne) {
  testing::TempDir dir;
  // Enough finds that the report outgrows any output buffer while the scan runs.
  Bytes before = testing::Filler(300 * 100);
  Bytes after = before;
  for (std::size_t offset = 0; offset < before.size(); offset += 100) {
    testing::Put(before, offset, testing::Fragment());
    testing::Put(after, offset, testing::RepairedFragment());
  }
  const auto path = dir / "GAME.EXE";
  testing::WriteFile(path, before);
  testing::ToolOptions options;
  options.out = GetParam();

  const auto result = testing::RunTool({path.string()}, options);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), after));
}

INSTANTIATE_TEST_SUITE_P(Streams, LostOutput,
                         ::testing::Values(testing::Stdout::Closed, testing::Stdout::Full,
                                           testing::Stdout::BrokenPipe),
                         [](const ::testing::TestParamInfo<testing::Stdout>& param_info) {
                           return std::string(testing::ToString(param_info.param));
                         });

// ---------------------------------------------------------------------------
// Concurrent runs on one file.

TEST(ConcurrentRuns, ASecondRunWhileTheFirstHoldsTheFileGetsTheOpenError) {
  testing::TempDir dir;
  const Image image;
  const auto path = dir / "GAME.EXE";
  testing::WriteFile(path, image.before);
  // The first run stops itself right before its first read: it has opened
  // and locked the file and repaired nothing yet.
  testing::ToolOptions hold;
  hold.fault_shim = true;
  hold.env = {"SLOWTICK_FAULT_FILE=" + path.string(), "SLOWTICK_FAULT=read:1:stop"};
  testing::ToolProcess first({path.string()}, hold);
  first.WaitStopped();

  const auto second = testing::RunTool({path.string()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(AfterBanner(second.output), OpenError(path.string(), "In use by another program"));
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), image.before));

  first.Signal(SIGCONT);
  const auto result = first.Wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(AfterBanner(result.output), Searching(path.string(), image.offsets));
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), image.after));
}

TEST(ConcurrentRuns, OfTwoRunsStartedTogetherExactlyOneRepairs) {
  testing::TempDir dir;
  const auto path = dir / "GAME.EXE";
  // Large enough that the runs nearly always overlap; when one is done
  // before the other opens the file, the later run finds nothing left.
  constexpr std::size_t Size = 32 << 20;
  constexpr std::size_t Finds = 200;
  Bytes before = testing::Filler(Size);
  Bytes after = before;
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < Finds; ++i) {
    offsets.push_back(i * (Size / Finds) + 7);
    testing::Put(before, offsets.back(), testing::Fragment());
    testing::Put(after, offsets.back(), testing::RepairedFragment());
  }
  const std::string name = path.string();
  int refused = 0;
  int found_nothing = 0;
  for (int round = 0; round < 10; ++round) {
    testing::WriteFile(path, before);
    testing::ToolProcess a({name});
    testing::ToolProcess b({name});
    const testing::ToolResult results[] = {a.Wait(), b.Wait()};
    int repairs = 0;
    for (const auto& r : results) {
      const std::string text = AfterBanner(r.output);
      if (text == Searching(name, offsets)) {
        EXPECT_EQ(r.exit_code, 0);
        ++repairs;
      } else if (text == OpenError(name, "In use by another program")) {
        EXPECT_EQ(r.exit_code, 1);
        ++refused;
      } else {
        EXPECT_EQ(text, Searching(name, {}, offsets));
        EXPECT_EQ(r.exit_code, 0);
        ++found_nothing;
      }
    }
    EXPECT_EQ(repairs, 1) << "round " << round;
    EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), after)) << "round " << round;
  }
  std::cout << "of 10 pairs of runs, the second run was refused " << refused
            << " times and found nothing left " << found_nothing << " times\n";
}

// ---------------------------------------------------------------------------
// Files past 2 and 4 GiB: a sparse disk image costs little disk.

TEST(LargeImage, FragmentsAroundTwoAndPastFourGiBAreRepairedAtTheirOffsets) {
  testing::TempDir dir;
  const auto path = dir / "DISK.IMG";
  constexpr std::uint64_t GiB = 1ULL << 30;
  constexpr std::uint64_t Size = 4 * GiB + (1 << 20);
  // Before 2 GiB; the changed bytes across 2 GiB; across 4 GiB; past 4 GiB;
  // at the very end.
  const std::vector<std::uint64_t> offsets = {2 * GiB - 100, 2 * GiB - 26, 4 * GiB - 26,
                                              4 * GiB + 12345, Size - 33};
  {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Size)), 0);
    const Bytes fragment = testing::Fragment();
    for (const auto offset : offsets) {
      ASSERT_EQ(::pwrite(fd, fragment.data(), fragment.size(), static_cast<off_t>(offset)), 33);
    }
    // Allocated now, so that the block count below changes only by the
    // program's own writes.
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const auto result = testing::RunTool({path.string()});

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(AfterBanner(result.output), Searching(path.string(), offsets));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, before.st_size);
  // Nothing was written into the holes.
  EXPECT_EQ(after.st_blocks, before.st_blocks);

  // The whole file: zeros but for the repaired fragments.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const Bytes repaired = testing::RepairedFragment();
  constexpr std::size_t Chunk = 64 << 20;
  Bytes chunk(Chunk);
  Bytes want(Chunk);
  for (std::uint64_t at = 0; at < Size; at += Chunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, Size - at));
    ASSERT_EQ(::pread(fd, chunk.data(), n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    std::fill(want.begin(), want.end(), 0);
    for (const auto offset : offsets) {
      for (std::size_t k = 0; k < repaired.size(); ++k) {
        if (offset + k >= at && offset + k < at + n) {
          want[static_cast<std::size_t>(offset + k - at)] = repaired[k];
        }
      }
    }
    ASSERT_EQ(std::memcmp(chunk.data(), want.data(), n), 0) << "in the 64 MiB at " << at;
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Killed at random moments while it repairs a large file.

TEST(Killed, AtAnyMomentEveryFragmentIsWholeOrRepairedAndARerunFinishes) {
  constexpr std::size_t Size = 256 << 20;
  constexpr std::size_t Finds = 2000;
  constexpr int Kills = 50;
  testing::MemoryDir dir{"slowtick-kill"};
  const auto path = dir / "DISK.IMG";
  const std::string name = path.string();

  std::mt19937 rng(20261222);
  Bytes before = testing::Filler(Size, 7);
  std::vector<std::uint64_t> offsets;
  const std::size_t slot = Size / Finds;
  for (std::size_t i = 0; i < Finds; ++i) {
    offsets.push_back(i * slot + rng() % (slot - 33));
    testing::Put(before, offsets.back(), testing::Fragment(static_cast<std::uint16_t>(i)));
  }
  testing::WriteFile(path, before);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const Bytes pattern = testing::Fragment();

  // Looks at the file and tells, fragment by fragment, whether it was
  // repaired; fails on a torn fragment, on any other byte that changed and
  // on a changed length. Mapped, not read, to spare copying 256 MiB each time.
  const auto inspect = [&](std::vector<bool>& repaired) {
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ASSERT_EQ(st.st_size, static_cast<off_t>(Size));
    void* map = ::mmap(nullptr, Size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    const auto* now = static_cast<const std::uint8_t*>(map);
    repaired.assign(Finds, false);
    std::size_t from = 0;
    for (std::size_t i = 0; i < Finds; ++i) {
      const auto at = static_cast<std::size_t>(offsets[i]);
      ASSERT_EQ(std::memcmp(now + from, before.data() + from, at - from), 0)
          << "between fragments, before offset " << at;
      const Bytes fixed = testing::RepairedFragment(static_cast<std::uint16_t>(i));
      repaired[i] = std::memcmp(now + at, fixed.data(), fixed.size()) == 0;
      EXPECT_TRUE(repaired[i] || std::memcmp(now + at, before.data() + at, 33) == 0)
          << "torn fragment at offset " << at;
      from = at + 33;
    }
    EXPECT_EQ(std::memcmp(now + from, before.data() + from, Size - from), 0);
    ::munmap(map, Size);
  };
  // Puts the unrepaired bytes back, without rewriting the whole file.
  const auto restore = [&] {
    for (const auto offset : offsets) {
      ASSERT_EQ(::pwrite(fd, pattern.data() + 23, 7, static_cast<off_t>(offset + 23)), 7);
    }
  };

  // An undisturbed run first. A run over the repaired file then tells how
  // long the scan takes, over which the finds are spread.
  const auto full = testing::RunTool({name});
  ASSERT_EQ(full.exit_code, 0);
  ASSERT_EQ(AfterBanner(full.output), Searching(name, offsets));
  std::vector<bool> repaired;
  inspect(repaired);
  ASSERT_EQ(std::count(repaired.begin(), repaired.end(), true), static_cast<long>(Finds));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testing::RunTool({name}).exit_code, 0);
  const auto scan_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  int mid_repair = 0;
  std::size_t fewest = Finds;
  std::size_t most = 0;
  for (int kill = 0; kill < Kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    restore();
    // Now and then past the end of the scan, into the flush and the close.
    const auto delay = scan_time * static_cast<long>(rng() % 1200) / 1000;
    testing::ToolProcess victim({name});
    std::this_thread::sleep_for(delay);
    victim.Signal(SIGKILL);
    victim.Wait();

    inspect(repaired);
    if (HasFatalFailure()) return;
    std::vector<std::uint64_t> left;
    std::vector<std::uint64_t> done_before;
    for (std::size_t i = 0; i < Finds; ++i) {
      if (repaired[i]) {
        done_before.push_back(offsets[i]);
      } else {
        left.push_back(offsets[i]);
      }
    }
    const std::size_t done = Finds - left.size();
    fewest = std::min(fewest, done);
    most = std::max(most, done);
    if (done > 0 && done < Finds) ++mid_repair;

    const auto rerun = testing::RunTool({name});
    EXPECT_EQ(rerun.exit_code, 0);
    EXPECT_EQ(AfterBanner(rerun.output), Searching(name, left, done_before));
    inspect(repaired);
    if (HasFatalFailure()) return;
    EXPECT_EQ(std::count(repaired.begin(), repaired.end(), true), static_cast<long>(Finds));
  }
  ::close(fd);
  std::cout << Kills << " kills, " << mid_repair << " of them in the middle of the repair; "
            << "fragments repaired when killed: " << fewest << " to " << most << " of " << Finds
            << "\n";
  // Kills that all came before the first or after the last write would prove nothing.
  EXPECT_GT(mid_repair, 0);
}

}  // namespace
}  // namespace slowtick

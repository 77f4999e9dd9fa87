// slowtick --unpack against what a busy folder does to it, in long series:
// runs started together, a kill at every system call and at random
// moments, each kill followed by a second run. Afterwards the original is
// kept whole under the backup name that a run announced, or nowhere else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/same_bytes.h"
#include "testing/test_files.h"
#include "testing/test_packers.h"
#include "tool_process.h"
#include "unpack/mz_header.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFile;
using testing::RunTool;
using testing::WriteFile;

constexpr std::size_t FragmentAt = 9000;
// The file offset of image offset `at`: the header holds two relocations.
constexpr std::uint64_t InFile(std::size_t at) { return 48 + at; }

DosProgram Program(std::size_t appended) {
  DosProgram program = testing::TestProgram(70000, 31);
  testing::Put(program.image, FragmentAt, testing::Fragment());
  program.appended = testing::Filler(appended, 32);
  return program;
}

/// One packed program and what a run may make of it.
struct Case {
  const char* packer;
  const char* backup_extension;
  Bytes packed;
  Bytes unpacked_repaired;
  /// The packed program repaired in place by a plain run, where its
  /// fragment is stored as it is; else the packed program.
  Bytes packed_repaired;
};

Case MakeCase(bool exepack, std::size_t appended = 2000) {
  const DosProgram program = Program(appended);
  Case c{exepack ? "EXEPACK" : "LZEXE",
         exepack ? "OXP" : "OLZ",
         exepack ? testing::PackExepack(program)
                 : testing::PackLzexe(program, testing::LzexeVersion::V091),
         testing::Repaired(WriteDosProgram(program), {InFile(FragmentAt)}),
         {}};
  c.packed_repaired = c.packed;
  const Bytes fragment = testing::Fragment();
  const auto at = std::search(c.packed.begin(), c.packed.end(), fragment.begin(), fragment.end());
  if (at != c.packed.end()) {
    c.packed_repaired =
        testing::Repaired(c.packed, {static_cast<std::uint64_t>(at - c.packed.begin())});
  }
  return c;
}

/// A folder in memory where there is one, so that the series stay short.
class ScratchDir {
 public:
  ScratchDir() {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string templ = (base / "slowtick-replace-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

  /// Empties the folder and puts `bytes` under GAME.EXE.
  std::string Restore(const Bytes& bytes) const {
    for (const auto& entry : fs::directory_iterator(path_)) fs::remove(entry.path());
    WriteFile(path_ / "GAME.EXE", bytes);
    return (path_ / "GAME.EXE").string();
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

/// The backup that `output` says it kept, or an empty string.
std::string Announced(const std::string& output) {
  const std::string kept = "The packed original is kept as ";
  const std::size_t at = output.find(kept);
  if (at == std::string::npos) return {};
  const std::size_t end = output.find("\r\n", at);
  return output.substr(at + kept.size(), end - at - kept.size());
}

// ---------------------------------------------------------------------------
// Runs at once: each is refused while another holds the file, or does its
// whole work; never is a backup announced that is not the original.

TEST(UnpackRaces, EveryMixKeepsTheOriginalUnderTheAnnouncedName) {
  constexpr int Tries = 30;
  const struct {
    const char* title;
    std::vector<bool> unpack;  // per run: --unpack, else a plain run
  } mixes[] = {
      {"--unpack and a plain run", {true, false}},
      {"a plain run and --unpack", {false, true}},
      {"two --unpack runs", {true, true}},
      {"two --unpack runs and a plain one", {true, true, false}},
      {"--unpack and two plain runs", {true, false, false}},
      {"three --unpack runs", {true, true, true}},
  };
  ScratchDir dir;
  for (const bool exepack : {false, true}) {
    const Case c = MakeCase(exepack);
    const std::string backup = (dir.path() / "GAME.").string() + c.backup_extension;
    for (const auto& mix : mixes) {
      SCOPED_TRACE(std::string(c.packer) + ", " + mix.title);
      std::map<std::string, int> seen;
      for (int attempt = 0; attempt < Tries; ++attempt) {
        const std::string name = dir.Restore(c.packed);
        std::vector<std::unique_ptr<testing::ToolProcess>> runs;
        for (const bool unpack : mix.unpack) {
          runs.push_back(std::make_unique<testing::ToolProcess>(
              unpack ? std::vector<std::string>{"--unpack", name}
                     : std::vector<std::string>{name}));
        }
        std::vector<std::string> announced;
        for (auto& run : runs) {
          const testing::ToolResult result = run->Wait();
          const bool refused =
              result.exit_code == 1 &&
              result.output.find("Error while opening the file " + name) != std::string::npos;
          ASSERT_TRUE(result.exit_code == 0 || refused) << result.output;
          if (const std::string kept = Announced(result.output); !kept.empty()) {
            announced.push_back(kept);
          }
        }
        const Bytes now = ReadFile(name);
        ASSERT_LE(announced.size(), 1u);
        if (announced.empty()) {
          ASSERT_EQ(dir.Names(), std::vector<std::string>{"GAME.EXE"});
          ASSERT_TRUE(now == c.packed || now == c.packed_repaired) << "the file is neither";
          ++seen[now == c.packed ? "left packed" : "repaired in place"];
        } else {
          ASSERT_EQ(announced[0], backup);
          ASSERT_EQ(dir.Names(),
                    (std::vector<std::string>{"GAME.EXE", fs::path(backup).filename()}));
          ASSERT_TRUE(testing::SameBytes(ReadFile(backup), c.packed));
          ASSERT_TRUE(testing::SameBytes(now, c.unpacked_repaired));
          ++seen["unpacked"];
        }
      }
      std::cout << c.packer << ", " << mix.title << ":";
      for (const auto& [state, count] : seen) std::cout << " " << state << " " << count << ";";
      std::cout << "\n";
    }
  }
}

// ---------------------------------------------------------------------------
// Killed, then run again: the second run ends the work and clears what the
// first one left, with links and where links fail as on FAT.

/// Checks the folder right after a kill and after a second run.
void CheckKilledThenRunAgain(const ScratchDir& dir, const Case& c,
                             const testing::ToolOptions& again, std::map<std::string, int>& seen) {
  const std::string name = (dir.path() / "GAME.EXE").string();
  const fs::path backup = dir.path() / (std::string("GAME.") + c.backup_extension);
  const Bytes now = ReadFile(name);
  const bool is_packed = now == c.packed;
  ASSERT_TRUE(is_packed || now == c.unpacked_repaired) << "the file is neither";
  const bool has_backup = fs::exists(backup);
  if (has_backup) {
    ASSERT_TRUE(ReadFile(backup) == c.packed) << "the backup is not the original";
  }
  ASSERT_TRUE(is_packed || has_backup) << "the repair stands without its backup";
  ++seen[std::string(is_packed ? "packed" : "repaired") + (has_backup ? " with backup" : "") +
         (dir.Names().size() > 1u + has_backup ? ", temporaries left" : "")];

  const testing::ToolResult second = RunTool({"--unpack", name}, again);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  ASSERT_EQ(dir.Names(), (std::vector<std::string>{"GAME.EXE", backup.filename()}));
  ASSERT_TRUE(ReadFile(name) == c.unpacked_repaired);
  ASSERT_TRUE(ReadFile(backup) == c.packed);
}

/// The options of a run where link() works, or fails as on FAT.
testing::ToolOptions Links(bool links, const std::string& name) {
  testing::ToolOptions options;
  if (!links) {
    options.fault_shim = true;
    options.env = {"SLOWTICK_FAULT_FILE=" + name, "SLOWTICK_FAULT=link:1+:EPERM"};
  }
  return options;
}

void PrintSeen(const std::string& title, const std::map<std::string, int>& seen) {
  std::cout << title << ":";
  for (const auto& [state, count] : seen) std::cout << " " << state << " " << count << ";";
  std::cout << "\n";
}

TEST(UnpackKills, AtEverySystemCallThenARunAgain) {
  const char* const strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  const Case c = MakeCase(false);
  ScratchDir dir;
  const std::string log = (dir.path().parent_path() / (dir.path().filename().string() + ".log"));
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with links" : "without links");
    std::string name = dir.Restore(c.packed);
    // One traced run tells the calls: those before the file's first are the
    // loader's and the start's, where a kill leaves nothing.
    testing::ToolOptions traced = Links(links, name);
    traced.wrapper = {strace, "-f", "-qq", "-o", log};
    ASSERT_EQ(RunTool({"--unpack", name}, traced).exit_code, 0);
    const std::vector<std::string> kills = testing::KillPoints(log, "GAME.EXE");
    fs::remove(log);
    ASSERT_FALSE(kills.empty());
    std::map<std::string, int> seen;
    for (const std::string& kill : kills) {
      SCOPED_TRACE("killed at " + kill);
      name = dir.Restore(c.packed);
      testing::ToolOptions killed = Links(links, name);
      killed.wrapper = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + kill};
      (void)RunTool({"--unpack", name}, killed);
      CheckKilledThenRunAgain(dir, c, Links(links, name), seen);
    }
    PrintSeen(std::string(links ? "with links, " : "without links, ") +
                  std::to_string(kills.size()) + " kills",
              seen);
    EXPECT_GT(seen["packed, temporaries left"] + seen["packed with backup, temporaries left"], 0);
    EXPECT_GT(seen["repaired with backup"], 0);
  }
}

TEST(UnpackKills, AtRandomMomentsThenARunAgain) {
  constexpr int Kills = 40;
  // A large overlay makes the write of the program take a while.
  const Case c = MakeCase(false, 1 << 20);
  ScratchDir dir;
  std::mt19937 rng(20261224);
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "with links" : "without links");
    std::map<std::string, int> seen;
    for (int kill = 0; kill < Kills; ++kill) {
      SCOPED_TRACE("kill " + std::to_string(kill));
      // A run timed right before each kill, so that the kills keep to the
      // run's phases however busy the machine is.
      std::string name = dir.Restore(c.packed);
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(RunTool({"--unpack", name}, Links(links, name)).exit_code, 0);
      const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
      name = dir.Restore(c.packed);
      // Reading, unpacking and searching take the first half of a run; now
      // and then after its end, when the run is done.
      const auto delay = run_time * static_cast<long>(500 + rng() % 750) / 1000;
      testing::ToolProcess victim({"--unpack", name}, Links(links, name));
      std::this_thread::sleep_for(delay);
      victim.Signal(SIGKILL);
      victim.Wait();
      CheckKilledThenRunAgain(dir, c, Links(links, name), seen);
    }
    PrintSeen(std::string(links ? "with links, " : "without links, ") + std::to_string(Kills) +
                  " random kills",
              seen);
  }
}

}  // namespace
}  // namespace slowtick

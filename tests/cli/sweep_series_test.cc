// The writing side of a sweep in long series, over a tree of plain
// programs, ZIPs (stored and deflated members, a ZIP inside a ZIP) and a
// self-extractor: sweeps killed at random moments, each followed by whole
// runs, and sweeps started together. Every file stays the original or the
// repaired one as a whole, archives test clean, and what a run leaves
// behind never makes a later one fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/memory_dir.h"
#include "testing/test_files.h"
#include "testing/zip_builder.h"
#include "tool_process.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Repaired;

/// What one look at a file reads: its whole bytes, its first `prefix`
/// bytes (a self-extractor's program), or a member, through the archives
/// that hold it (`members`, outermost first), as unzip extracts it.
struct Part {
  std::vector<std::string> members{};
  std::size_t prefix = 0;
  Bytes original{};
  Bytes repaired{};
};

/// A file of the tree: where it is, what it holds before a repair, and the
/// parts that tell what a run made of it.
struct TreeFile {
  std::string name;
  Bytes bytes;
  std::vector<Part> parts;
};

enum class Form { Original, Repaired, Neither };

const char* ToString(Form form) {
  switch (form) {
    case Form::Original:
      return "original";
    case Form::Repaired:
      return "repaired";
    case Form::Neither:
      break;
  }
  return "neither";
}

std::vector<TreeFile> TreeFiles() {
  std::vector<TreeFile> files;
  const auto plain = [&](const std::string& name, std::size_t size, std::uint64_t at,
                         std::uint32_t seed) {
    const Bytes bytes = testing::Program(size, {at}, seed);
    files.push_back({name, bytes, {{.original = bytes, .repaired = Repaired(bytes, {at})}}});
  };
  // A large one, so that a kill often falls into its scan.
  plain("BIG.OVL", 3 << 20, (3 << 20) - 5000, 11);
  plain("GAME.EXE", 60000, 30000, 12);
  plain("SUB/DEEP/TOOL.COM", 4000, 100, 13);
  const Bytes notes(5000, 'n');
  files.push_back({"NOTES.TXT", notes, {{.original = notes, .repaired = notes}}});

  const Bytes stored = testing::Program(40000, {1000, 25000}, 14);
  const Bytes deflated = testing::Compressible(800000, {700000});
  const Bytes readme = testing::Compressible(20000, {});
  files.push_back(
      {"GAMES.ZIP",
       testing::MakeZip({{.name = "A.EXE", .data = stored, .method = 0},
                         {.name = "SUB/B.EXE", .data = deflated},
                         {.name = "README.TXT", .data = readme}}),
       {{.members = {"A.EXE"}, .original = stored, .repaired = Repaired(stored, {1000, 25000})},
        {.members = {"SUB/B.EXE"}, .original = deflated, .repaired = Repaired(deflated, {700000})},
        {.members = {"README.TXT"}, .original = readme, .repaired = readme}}});

  const Bytes inner = testing::Program(30000, {2000}, 15);
  files.push_back(
      {"SUB/NEST.ZIP",
       testing::MakeZip({{.name = "INNER.ZIP",
                          .data = testing::MakeZip({{.name = "IN.EXE", .data = inner},
                                                    {.name = "README.TXT", .data = readme}})},
                         {.name = "OTHER.TXT", .data = readme, .method = 0}}),
       {{.members = {"INNER.ZIP", "IN.EXE"},
         .original = inner,
         .repaired = Repaired(inner, {2000})},
        {.members = {"INNER.ZIP", "README.TXT"}, .original = readme, .repaired = readme},
        {.members = {"OTHER.TXT"}, .original = readme, .repaired = readme}}});

  // A DOS-like program with a find, and the archive it unpacks after it.
  Bytes stub = testing::Filler(3000, 16);
  testing::Put(stub, 0, {'M', 'Z'});
  testing::Put(stub, 700, testing::Fragment(0x1111, 0x2222));
  const Bytes member = testing::Program(50000, {9000}, 17);
  files.push_back(
      {"SETUP.EXE",
       testing::MakeZip({{.name = "GAME.EXE", .data = member, .method = 0},
                         {.name = "README.TXT", .data = readme}},
                        {.prefix = stub}),
       {{.prefix = stub.size(), .original = stub, .repaired = Repaired(stub, {700})},
        {.members = {"GAME.EXE"}, .original = member, .repaired = Repaired(member, {9000})},
        {.members = {"README.TXT"}, .original = readme, .repaired = readme}}});
  return files;
}

bool IsTemporary(const std::string& name) {
  const std::size_t at = name.rfind(".slowtick-");
  if (at == std::string::npos || at == 0 || name.size() != at + 10 + 6) return false;
  return std::all_of(name.begin() + static_cast<long>(at + 10), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

/// The tree the runs work on, and a folder beside it for what the checks
/// extract, which no sweep sees.
class Tree {
 public:
  Tree() : files_(TreeFiles()) {
    fs::create_directory(root());
    fs::create_directory(out());
    Restore(Form::Original);
  }

  std::string root() const { return (dir_.path() / "tree").string(); }
  const std::vector<TreeFile>& files() const { return files_; }

  /// Puts every file back in `form`. The repaired archives are those that
  /// a run of the program made, kept from the first check of them.
  void Restore(Form form) {
    for (const fs::path& temporary : Temporaries()) fs::remove(temporary);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const fs::path path = fs::path(root()) / files_[i].name;
      fs::create_directories(path.parent_path());
      testing::WriteFile(path, form == Form::Original ? files_[i].bytes : repaired_.at(i));
    }
  }

  /// Keeps the files as they are now as the repaired tree.
  void KeepRepaired() {
    repaired_.clear();
    for (const TreeFile& file : files_) {
      repaired_.push_back(testing::ReadFile(fs::path(root()) / file.name));
    }
  }

  /// What a look at the file finds: the original or the repaired file, in
  /// each part alike, and for an archive only one that unzip tests clean at
  /// each level.
  Form FormOf(const TreeFile& file, std::string& why) const {
    const fs::path path = fs::path(root()) / file.name;
    const Bytes whole = testing::ReadFile(path);
    bool original = true;
    bool repaired = true;
    for (std::size_t k = 0; k < file.parts.size(); ++k) {
      const Part& part = file.parts[k];
      Bytes now;
      if (part.members.empty()) {
        now = part.prefix == 0
                  ? whole
                  : Bytes(whole.begin(),
                          whole.begin() + static_cast<long>(std::min(part.prefix, whole.size())));
      } else {
        std::string archive = path.string();
        std::string command;
        for (std::size_t level = 0; level < part.members.size(); ++level) {
          const std::string next = (out() / ("level" + std::to_string(level))).string();
          command.append("unzip -tq '").append(archive).append("' && unzip -p '");
          command.append(archive).append("' '").append(part.members[level]);
          command.append("' > '").append(next).append("' && ");
          archive = next;
        }
        command += "true";
        if (testing::RunShell(command) != 0) {
          why = "unzip failed on " + file.name + " for " + part.members.back();
          return Form::Neither;
        }
        now = testing::ReadFile(archive);
      }
      original = original && now == part.original;
      repaired = repaired && now == part.repaired;
      if (!original && !repaired) {
        why = file.name + ": part " + std::to_string(k) + " is neither, or the parts disagree";
        return Form::Neither;
      }
    }
    // A file without a fragment is both; it counts as the original.
    return original ? Form::Original : Form::Repaired;
  }

  std::vector<fs::path> Temporaries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (IsTemporary(entry.path().filename().string())) found.push_back(entry.path());
    }
    return found;
  }

 private:
  fs::path out() const { return dir_.path() / "out"; }

  testing::MemoryDir dir_{"slowtick-series"};
  std::vector<TreeFile> files_;
  std::vector<Bytes> repaired_;
};

/// The form of each file, failing the test on a file that is neither.
std::vector<Form> Forms(const Tree& tree) {
  std::vector<Form> forms;
  for (const TreeFile& file : tree.files()) {
    std::string why;
    forms.push_back(tree.FormOf(file, why));
    EXPECT_NE(forms.back(), Form::Neither) << why;
  }
  return forms;
}

bool HasFind(const TreeFile& file) {
  return std::any_of(file.parts.begin(), file.parts.end(),
                     [](const Part& part) { return part.original != part.repaired; });
}

/// Every file with a find in `form`.
void ExpectAll(const Tree& tree, Form form, const std::string& when) {
  const std::vector<Form> forms = Forms(tree);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (!HasFind(tree.files()[i])) continue;
    EXPECT_STREQ(ToString(forms[i]), ToString(form)) << tree.files()[i].name << " " << when;
  }
}

std::vector<std::string> Params(bool undo, int threads, const std::string& root) {
  std::vector<std::string> params = {"-r", "-j", std::to_string(threads)};
  if (undo) params.push_back("--undo");
  params.push_back(root);
  return params;
}

// ---------------------------------------------------------------------------
// Killed at random moments. A kill of a repair from the original tree is
// followed by a whole undo, which must give back every file, and a whole
// repair; a kill of an undo from the repaired tree by a whole repair and a
// whole undo. The run in the other mode writes every file that the kill
// changed, and clears the temporaries beside them; the run in the killed
// mode writes the rest, so after both no temporary is left anywhere.

TEST(SweepKills, AtRandomMomentsEveryFileIsWholeAndTheNextRunsFinish) {
  if (testing::RunShell("unzip -v") != 0) GTEST_SKIP() << "needs unzip (Debian package unzip)";
  constexpr int Kills = 200;
  Tree tree;
  std::mt19937 rng(20260915);
  const int threads[] = {1, 2, 4};

  // A run of each mode that does its whole work, timed: the kills spread
  // over that time, and a little past it into the end of the run.
  std::map<bool, std::chrono::microseconds> run_time;
  const auto full = [&](bool undo, const std::string& when) {
    const auto start = std::chrono::steady_clock::now();
    const testing::ToolResult run = testing::RunTool(Params(undo, 2, tree.root()));
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(run.exit_code, 0) << (undo ? "undo " : "repair ") << when << "\n" << run.output;
    EXPECT_EQ(run.output.find(".slowtick-"), std::string::npos) << run.output;
    return took;
  };
  run_time[false] = full(false, "first");
  ExpectAll(tree, Form::Repaired, "after the first repair");
  ASSERT_FALSE(HasFailure());
  tree.KeepRepaired();
  run_time[true] = full(true, "first");
  ExpectAll(tree, Form::Original, "after the first undo");
  ASSERT_FALSE(HasFailure());

  std::map<std::string, int> seen;
  for (int kill = 0; kill < Kills; ++kill) {
    const bool undo = kill % 2 == 1;
    const Form from = undo ? Form::Repaired : Form::Original;
    const Form to = undo ? Form::Original : Form::Repaired;
    const int j = threads[rng() % std::size(threads)];
    const auto delay = run_time[undo] * static_cast<long>(rng() % 1100) / 1000;
    SCOPED_TRACE("kill " + std::to_string(kill) + (undo ? " of an undo" : " of a repair") +
                 " with -j " + std::to_string(j) + " after " + std::to_string(delay.count()) +
                 " us");
    {
      testing::ToolProcess victim(Params(undo, j, tree.root()));
      std::this_thread::sleep_for(delay);
      victim.Signal(SIGKILL);
      victim.Wait();
    }
    const std::vector<Form> killed = Forms(tree);
    if (HasFailure()) return;
    const std::vector<fs::path> left = tree.Temporaries();
    const long changed = std::count(killed.begin(), killed.end(), to);
    const long with_finds = std::count_if(tree.files().begin(), tree.files().end(), HasFind);
    ++seen[changed == 0            ? "nothing written"
           : changed == with_finds ? "all written"
                                   : "partly written"];
    if (!left.empty()) ++seen["temporaries left"];

    // The other mode: back to `from` in every file; a temporary may stay
    // only beside an archive that this run had nothing to write to.
    full(!undo, "after the kill");
    ExpectAll(tree, from, "after the run in the other mode");
    for (const fs::path& temporary : tree.Temporaries()) {
      const std::string owner =
          temporary.string().substr(0, temporary.string().rfind(".slowtick-"));
      const auto file = std::find_if(
          tree.files().begin(), tree.files().end(),
          [&](const TreeFile& f) { return (fs::path(tree.root()) / f.name).string() == owner; });
      ASSERT_NE(file, tree.files().end()) << temporary;
      EXPECT_EQ(killed[static_cast<std::size_t>(file - tree.files().begin())], from)
          << temporary << " is left beside a file that the run wrote";
    }
    run_time[undo] = full(undo, "after the kill and the run in the other mode");
    ExpectAll(tree, to, "after the run in the killed mode");
    EXPECT_EQ(tree.Temporaries(), std::vector<fs::path>{});
    if (HasFailure()) return;
  }
  std::cout << Kills << " kills:";
  for (const auto& [state, count] : seen) std::cout << " " << state << " " << count << ";";
  std::cout << "\n";
  // Kills that all came before the first write or after the last would
  // prove nothing.
  EXPECT_GT(seen["partly written"], 0);
  EXPECT_GT(seen["temporaries left"], 0);
}

// ---------------------------------------------------------------------------
// Sweeps started together: three repairs and an undo, from the original
// tree and from the repaired one by turns. A run may fail a file only as
// one that another run holds or changed since it was read; none names or
// writes into another's temporary file.

// The reasons, in the console's words, for a file that another run holds
// and for one that another run put in its place after the read.
constexpr std::string_view RaceReasons[] = {
    "In use by another program",
    "The name no longer leads to the file that was read",
    "the name no longer leads to the file that was read, so nothing was replaced",
};

/// Whether `line` is one of the failures that a run racing others may
/// meet, on one of the tree's files.
bool RaceFailure(const std::string& line, const Tree& tree) {
  for (const TreeFile& file : tree.files()) {
    const std::string name = (fs::path(tree.root()) / file.name).string();
    for (const char* step : {"writing", "replacing"}) {
      const std::string head = std::string("Error while ") + step + " the file " + name + ": ";
      if (line.starts_with(head) &&
          std::find(std::begin(RaceReasons), std::end(RaceReasons),
                    std::string_view(line).substr(head.size())) != std::end(RaceReasons)) {
        return true;
      }
    }
  }
  return false;
}

TEST(SweepRaces, ThreeRepairsAndAnUndoAtOnceLeaveEveryFileWhole) {
  if (testing::RunShell("unzip -v") != 0) GTEST_SKIP() << "needs unzip (Debian package unzip)";
  constexpr int Rounds = 100;
  Tree tree;
  ASSERT_EQ(testing::RunTool({"-r", tree.root()}).exit_code, 0);
  ExpectAll(tree, Form::Repaired, "after the first repair");
  ASSERT_FALSE(HasFailure());
  tree.KeepRepaired();

  std::map<std::string, int> seen;
  for (int round = 0; round < Rounds; ++round) {
    const Form from = round % 2 == 0 ? Form::Original : Form::Repaired;
    SCOPED_TRACE("round " + std::to_string(round) + " from the " + ToString(from) + " tree");
    tree.Restore(from);
    const std::vector<bool> undo = {false, false, true, false};
    std::vector<std::unique_ptr<testing::ToolProcess>> runs;
    runs.reserve(undo.size());
    for (const bool u : undo) {
      runs.push_back(std::make_unique<testing::ToolProcess>(Params(u, 2, tree.root())));
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const testing::ToolResult result = runs[r]->Wait();
      SCOPED_TRACE(std::string(undo[r] ? "undo" : "repair") + " run " + std::to_string(r));
      EXPECT_EQ(result.output.find(".slowtick-"), std::string::npos) << result.output;
      int failures = 0;
      std::size_t from_line = 0;
      for (std::size_t end; (end = result.output.find("\r\n", from_line)) != std::string::npos;
           from_line = end + 2) {
        const std::string line = result.output.substr(from_line, end - from_line);
        if (!line.starts_with("Error while ")) continue;
        ++failures;
        EXPECT_TRUE(RaceFailure(line, tree)) << line;
        ++seen[line.find("In use") != std::string::npos ? "held by another" : "changed since read"];
      }
      EXPECT_EQ(result.exit_code, failures == 0 ? 0 : 1) << result.output;
    }
    const std::vector<Form> forms = Forms(tree);
    seen["files left repaired"] +=
        static_cast<int>(std::count(forms.begin(), forms.end(), Form::Repaired));
    EXPECT_EQ(tree.Temporaries(), std::vector<fs::path>{});

    const testing::ToolResult last = testing::RunTool({"-r", tree.root()});
    EXPECT_EQ(last.exit_code, 0) << last.output;
    ExpectAll(tree, Form::Repaired, "after the last run");
    EXPECT_EQ(tree.Temporaries(), std::vector<fs::path>{});
    if (HasFailure()) return;
  }
  std::cout << Rounds << " rounds of four runs:";
  for (const auto& [state, count] : seen) std::cout << " " << state << " " << count << ";";
  std::cout << "\n";
}

}  // namespace
}  // namespace slowtick

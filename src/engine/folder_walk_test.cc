#include "engine/folder_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace slowtick {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
  std::string path = folder;
  path += '\\';
  path += name;
  return path;
}

/// A tree of folders, each listed in the order its entries were added
/// (which the tests make unsorted), with failures on demand.
class FakeFolders final : public FolderLister {
 public:
  // Read through the map of failures, which cppcheck does not follow.
  struct Failure {
    int on_listing;  // the folder's listing (from 1) that fails
    // 0: its First, else the Next that would give this entry
    // cppcheck-suppress unusedStructMember
    int at_entry;
    // cppcheck-suppress unusedStructMember
    int error;
  };

  std::map<std::string, std::vector<FolderEntry>> folders;
  std::map<std::string, Failure> failures;
  std::map<std::string, int> listings;

  void Add(const std::string& folder, const std::string& name, bool is_folder) {
    names_.push_back(name);
    folders[folder].push_back({{}, is_folder});
    // Folders as they are added; the names are kept apart, since views into
    // a growing vector would move.
    index_[folder].push_back(names_.size() - 1);
    if (is_folder) folders[Join(folder, name)];
  }

  int First(const char* pattern, FolderEntry& entry, bool& end) override {
    std::string folder = pattern;
    EXPECT_EQ(folder.substr(folder.size() - 3), "*.*");
    folder.resize(folder.size() - 3);
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    const auto it = folders.find(folder);
    if (it == folders.end()) return 3;
    current_ = folder;
    at_ = 0;
    ++listings[folder];
    return Give(entry, end);
  }

  int Next(FolderEntry& entry, bool& end) override {
    ++at_;
    return Give(entry, end);
  }

 private:
  int Give(FolderEntry& entry, bool& end) {
    if (const auto failure = failures.find(current_);
        failure != failures.end() && failure->second.on_listing == listings[current_] &&
        failure->second.at_entry == static_cast<int>(at_)) {
      return failure->second.error;
    }
    const auto& entries = folders[current_];
    end = at_ == entries.size();
    if (!end) entry = {names_[index_[current_][at_]], entries[at_].folder};
    return 0;
  }

  std::vector<std::string> names_;
  std::map<std::string, std::vector<std::size_t>> index_;
  std::string current_;
  std::size_t at_ = 0;
};

/// Each event as one line: "NAME" for a file, "error NAME CODE" for a folder.
class Visits final : public FolderVisitor {
 public:
  bool File(std::string_view path) override {
    EXPECT_EQ(path.data()[path.size()], '\0');
    events.emplace_back(path);
    return events.size() != stop_after;
  }
  void FolderError(std::string_view path, int error) override {
    events.push_back("error " + std::string(path) + " " + std::to_string(error));
  }
  std::vector<std::string> events;
  std::size_t stop_after = 0;
};

// The walk as a plain recursion over sorted names.
void Model(const FakeFolders& tree, const std::string& folder, std::vector<std::string>& out,
           const std::string& pattern = "") {
  std::vector<std::pair<std::string, bool>> names;
  FakeFolders copy = tree;
  FolderEntry entry;
  bool end = false;
  for (int error = copy.First((folder + "\\*.*").c_str(), entry, end); !end;
       error = copy.Next(entry, end)) {
    EXPECT_EQ(error, 0);
    names.emplace_back(std::string(entry.name), entry.folder);
  }
  std::sort(names.begin(), names.end());
  for (const auto& [name, is_folder] : names) {
    if (is_folder) {
      Model(tree, Join(folder, name), out, pattern);
    } else if (pattern.empty() || MatchesPattern(pattern, name)) {
      out.push_back(Join(folder, name));
    }
  }
}

// A folder of 150 names, files and folders interleaved and listed in no
// order, with folders three levels deep below it.
FakeFolders WideTree() {
  FakeFolders tree;
  tree.folders["C:\\GAMES"];
  for (int i = 0; i < 150; ++i) {
    const int n = (i * 37) % 150;  // a fixed shuffle
    std::string name = n % 3 == 0 ? "D" : "F";
    name += std::to_string(n);
    if (n % 3 != 0) name += ".EXE";
    tree.Add("C:\\GAMES", name, n % 3 == 0);
  }
  tree.Add("C:\\GAMES\\D3", "INNER", true);
  tree.Add("C:\\GAMES\\D3\\INNER", "LAST.OVL", false);
  tree.Add("C:\\GAMES\\D3\\INNER", "DEEP", true);
  tree.Add("C:\\GAMES\\D3\\INNER\\DEEP", "GAME.EXE", false);
  tree.Add("C:\\GAMES\\D3\\INNER\\DEEP", "A.COM", false);
  tree.Add("C:\\GAMES\\D3", "B.EXE", false);
  tree.Add("C:\\GAMES\\D3", "A.EXE", false);
  tree.Add("C:\\GAMES\\D3", "ZZZZZZZZ.ZZZ", false);
  return tree;
}

// However few names fit at once, the order is the sorted recursion's; a
// table smaller than the folder takes several listings of it.
TEST(FolderWalk, SortedOrderInBoundedPasses) {
  for (const std::size_t size : {MaxWalkPath / 2 + 1, std::size_t{100}, std::size_t{400}}) {
    SCOPED_TRACE(size);
    FakeFolders tree = WideTree();
    std::vector<std::string> expected;
    Model(tree, "C:\\GAMES", expected);
    std::vector<WalkSlot> slots(size);
    FolderWalk walk(slots);
    Visits visits;
    EXPECT_TRUE(walk.Walk("C:\\GAMES", tree, visits));
    EXPECT_EQ(visits.events, expected);
    // Several listings of the wide folder where its names do not fit.
    EXPECT_EQ(tree.listings["C:\\GAMES"] > 1, size < 400);
  }
}

// A last part with wildcards chooses the files of every folder; the
// folders are walked whatever their names. A path that ends in a separator
// is a folder without asking.
TEST(FolderWalk, PatternChoosesFilesInEveryFolder) {
  FakeFolders tree = WideTree();
  std::vector<WalkSlot> slots(224);
  FolderWalk walk(slots);
  for (const std::string pattern : {"*.EXE", "f1?.exe", "*.COM"}) {
    SCOPED_TRACE(pattern);
    std::vector<std::string> expected;
    Model(tree, "C:\\GAMES", expected, pattern);
    Visits visits;
    EXPECT_TRUE(walk.Walk("C:\\GAMES\\" + pattern, tree, visits));
    EXPECT_EQ(visits.events, expected);
    EXPECT_FALSE(expected.empty());
  }
  tree.folders.clear();
  tree.Add("C:", "GAME.EXE", false);
  tree.Add("C:", "README", false);
  Visits visits;
  EXPECT_TRUE(walk.Walk("C:*.EXE", tree, visits));
  EXPECT_TRUE(walk.Walk("C:", tree, visits));
  EXPECT_EQ(visits.events, (std::vector<std::string>{"C:GAME.EXE", "C:GAME.EXE", "C:README"}));
}

// A folder that cannot be listed, at its start, in the middle of a listing
// or from its second pass on (it vanished), gets its line and the walk goes
// on; the names of passes before are still visited.
TEST(FolderWalk, FolderErrorsDoNotStopTheWalk) {
  struct Case {
    std::string folder;
    FakeFolders::Failure failure;
    std::vector<std::string> expected;
  };
  const std::string d = "C:\\T\\D";
  const std::vector<Case> cases = {
      {d, {1, 0, 0x15}, {"C:\\T\\A.EXE", "error C:\\T\\D 21", "C:\\T\\Z.EXE"}},
      {d, {1, 40, 0x1F}, {"C:\\T\\A.EXE", "error C:\\T\\D 31", "C:\\T\\Z.EXE"}},
      {d, {2, 0, 3}, {"C:\\T\\A.EXE"}},  // the rest follows below
  };
  for (const Case& c : cases) {
    FakeFolders tree;
    tree.Add("C:\\T", "Z.EXE", false);
    tree.Add("C:\\T", "D", true);
    tree.Add("C:\\T", "A.EXE", false);
    for (int i = 100; i < 180; ++i) tree.Add(d, std::to_string(i * 10), false);
    tree.failures[c.folder] = c.failure;
    std::vector<WalkSlot> slots(MaxWalkPath / 2 + 1);
    FolderWalk walk(slots);
    Visits visits;
    EXPECT_TRUE(walk.Walk("C:\\T", tree, visits));
    if (c.failure.on_listing == 1) {
      EXPECT_EQ(visits.events, c.expected);
      continue;
    }
    // The first pass's names, then the folder's line.
    ASSERT_GE(visits.events.size(), 4u);
    EXPECT_EQ(visits.events[1], d + "\\1000");
    EXPECT_EQ(visits.events[visits.events.size() - 2], "error " + d + " 3");
    EXPECT_EQ(visits.events.back(), "C:\\T\\Z.EXE");
  }
}

// A path that is no folder is a file for the file layer to open or refuse;
// the visitor stops the walk between two files; a tree deeper than a path
// can name gets DOS's "Path not found" for the folder too deep.
TEST(FolderWalk, FilesStopAndDepth) {
  FakeFolders tree = WideTree();
  std::vector<WalkSlot> slots(MaxWalkPath / 2 + 1);
  FolderWalk walk(slots);
  Visits visits;
  EXPECT_TRUE(walk.Walk("C:\\GAMES\\F1.EXE", tree, visits));
  EXPECT_TRUE(walk.Walk("NOTHERE", tree, visits));
  EXPECT_TRUE(walk.Walk(std::string(200, 'X'), tree, visits));
  EXPECT_EQ(visits.events,
            (std::vector<std::string>{"C:\\GAMES\\F1.EXE", "NOTHERE", std::string(200, 'X')}));
  visits.events.clear();
  visits.stop_after = 3;
  EXPECT_FALSE(walk.Walk("C:\\GAMES", tree, visits));
  EXPECT_EQ(visits.events.size(), 3u);

  FakeFolders deep;
  std::string folder = "C:";
  while (folder.size() < MaxWalkPath) {
    deep.Add(folder, "F.EXE", false);
    deep.Add(folder, "DIR", true);
    folder += "\\DIR";
  }
  Visits deep_visits;
  EXPECT_TRUE(walk.Walk("C:\\", deep, deep_visits));
  // Folders sort before F.EXE: the folder too deep comes first, then the
  // files from the deepest up.
  ASSERT_FALSE(deep_visits.events.empty());
  const std::string& first = deep_visits.events.front();
  EXPECT_EQ(first.substr(0, 6), "error ");
  EXPECT_EQ(first.substr(first.size() - 2), " 3");
  EXPECT_GE(first.size() - 8, MaxWalkPath - 8);
  EXPECT_EQ(deep_visits.events[1].size(), first.size() - 8 - 4 + 6);
  EXPECT_EQ(deep_visits.events.back(), "C:\\F.EXE");
  EXPECT_EQ(deep_visits.events.size(), (first.size() - 8 - 2) / 4 + 1);
}

TEST(FolderWalk, MatchesPatternAsDos) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"*.EXE", "GAME.EXE", true},   {"*.exe", "GAME.EXE", true},  {"*.EXE", "GAME.COM", false},
      {"*.EXE", "GAME", false},      {"*.*", "GAME", true},        {"*", "GAME", true},
      {"*", "GAME.EXE", false},      {"G?ME.*", "GAME.OVL", true}, {"GAME?.EXE", "GAME.EXE", true},
      {"?.EXE", "AB.EXE", false},    {"A*Z.EXE", "ABC.EXE", true}, {"*.?", "GAME.EX", false},
      {"GAME.E*", "GAME.EXE", true}, {"*.TP?", "UNIT.TPU", true},  {"????????.???", "X.Y", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace slowtick

#include "sweep/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_files.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::TempDir;

/// Each event as one line: "file NAME" (seen to be a regular file), "path
/// NAME" (a path of the command line), "folder error NAME", "link NAME",
/// with NAME after the walk's root.
class Events final : public WalkListener {
 public:
  explicit Events(std::string root) : root_(std::move(root)) {}
  void File(std::string name, bool seen_regular, std::shared_ptr<const KeptFolder>) override {
    events.push_back((seen_regular ? "file " : "path ") + Short(name));
  }
  void FolderError(const std::string& name, const std::string&) override {
    events.push_back("folder error " + Short(name));
  }
  void LinkNotFollowed(const std::string& name) override {
    events.push_back("link " + Short(name));
  }
  std::vector<std::string> events;

 private:
  std::string Short(const std::string& name) const {
    return name.rfind(root_, 0) == 0 ? name.substr(root_.size()) : name;
  }
  std::string root_;
};

void Put(const fs::path& path) { testing::WriteFile(path, Bytes{1, 2, 3}); }

// Files and folders interleaved by their names' bytes, a folder's entries
// where its name sorts, hidden files and names above 127 included; links to
// folders not followed, special files skipped, each file once.
TEST(TreeWalk, OrderSkipsAndFilesReachedTwice) {
  TempDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root / "b" / "inner");
  fs::create_directories(root / "\xc3\xa9t\xc3\xa9");
  Put(root / "a.exe");
  Put(root / "B.EXE");
  Put(root / ".hidden");
  Put(root / "b" / "x.ovl");
  Put(root / "b" / "inner" / "y.tpu");
  Put(root / "c");
  Put(root / "\xc3\xa9t\xc3\xa9" / "z");
  Put(root / "zz");
  fs::create_hard_link(root / "a.exe", root / "d_hard_link");
  fs::create_symlink(root / "c", root / "e_file_link");
  fs::create_directory_symlink(root / "b", root / "f_folder_link");
  ASSERT_EQ(::mkfifo((root / "g_fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = (root / "h_socket").string();
  ASSERT_LT(socket_name.size(), sizeof(address.sun_path));
  socket_name.copy(address.sun_path, socket_name.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  const std::string prefix = root.string() + "/";
  // Folders listed ahead on threads of their own change nothing.
  for (const unsigned listers : {0u, 1u, 3u}) {
    SCOPED_TRACE(listers);
    Events events(prefix);
    TreeWalk walk(listers);
    walk.Walk(root.string(), events);
    // A file named on the command line after the walk met it is not
    // searched again; one named before is searched under that name.
    walk.Walk((root / "zz").string(), events);
    EXPECT_EQ(events.events,
              (std::vector<std::string>{
                  "file .hidden", "file B.EXE", "file a.exe", "file b/inner/y.tpu", "file b/x.ovl",
                  "file c", "link f_folder_link", "file zz", "file \xc3\xa9t\xc3\xa9/z"}));
  }
  ::close(sock);
}

// A tree deeper and wider than the folders listed ahead at a time, with a
// folder that cannot be read, walked with listers as without.
TEST(TreeWalk, ListersAheadTellTheSameAsNone) {
  TempDir dir;
  const fs::path root = dir / "tree";
  fs::path deep = root;
  for (int k = 0; k < 40; ++k) {
    deep /= std::string("d").append(std::to_string(k % 10));
    fs::create_directories(deep);
    Put(deep / "f");
  }
  for (int k = 0; k < 300; ++k) {
    const fs::path wide = root / std::string("w").append(std::to_string(k));
    fs::create_directories(wide);
    Put(wide / "f");
  }
  fs::create_directories(root / "w7" / "shut");
  fs::permissions(root / "w7" / "shut", fs::perms::none);
  std::vector<std::string> alone;
  for (const unsigned listers : {0u, 4u}) {
    Events events(root.string() + "/");
    TreeWalk walk(listers);
    walk.Walk(root.string(), events);
    if (listers == 0) {
      alone = events.events;
    } else {
      EXPECT_EQ(events.events, alone);
    }
  }
  EXPECT_EQ(alone.size(), 340u + (::geteuid() == 0 ? 0u : 1u));
  fs::permissions(root / "w7" / "shut", fs::perms::owner_all);
}

// A folder whose listing takes several reads of the system's (about
// 150 KiB of entries), each entry told once and in order.
TEST(TreeWalk, AFolderListedInSeveralReads) {
  TempDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root);
  std::vector<std::string> expected;
  for (int k = 0; k < 2000; ++k) {
    const std::string name = std::to_string(10000 + k).append(std::string(60, 'n'));
    Put(root / name);
    expected.push_back("file " + name);
  }
  Events events(root.string() + "/");
  TreeWalk walk;
  walk.Walk(root.string(), events);
  EXPECT_EQ(events.events, expected);
}

TEST(TreeWalk, APathOfTheCommandLineIsFollowed) {
  TempDir dir;
  fs::create_directories(dir / "real");
  Put(dir / "real" / "GAME.EXE");
  fs::create_directory_symlink(dir / "real", dir / "link");
  Events events((dir / "").string());
  TreeWalk walk;
  Put(dir / "ALONE.EXE");
  walk.Walk((dir / "link").string(), events);
  walk.Walk((dir / "real" / "GAME.EXE").string(), events);
  walk.Walk((dir / "ALONE.EXE").string(), events);
  EXPECT_EQ(events.events, (std::vector<std::string>{"file link/GAME.EXE", "path ALONE.EXE"}));
}

}  // namespace
}  // namespace slowtick

namespace slowtick {
namespace {

TEST(TreeWalk, WildcardsMatchAsWindowsMatchesNames) {
  const struct {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  } cases[] = {
      {"*.exe", "GAME.EXE", true},  {"*.EXE", "game.exe", true},
      {"*.EXE", "GAME.COM", false}, {"*.*", "README", true},
      {"*", "GAME.EXE", true},      {"G?ME.*", "GAME.OVL", true},
      {"?.EXE", "AB.EXE", false},   {"*long*", "a longer name.dat", true},
      {"*.tp?", "UNIT.TPU", true},  {"*.tp?", "UNIT.TP", false},
      {"a*b*c", "aXbYc", true},     {"a*b*c", "aXbYd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWildcards(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
  EXPECT_TRUE(HasWildcards("C:\\GAMES\\*.EXE"));
  EXPECT_TRUE(HasWildcards("GAME?.EXE"));
  EXPECT_FALSE(HasWildcards("A*B/GAME.EXE"));
}

// The files that a pattern stands for outside a sweep: those of its own
// folder only, sorted, folders left out.
TEST(TreeWalk, MatchingFilesOfOneFolder) {
  TempDir dir;
  fs::create_directories(dir / "GAMES" / "SUB.EXE");
  Put(dir / "GAMES" / "b.exe");
  Put(dir / "GAMES" / "A.EXE");
  Put(dir / "GAMES" / "C.COM");
  Put(dir / "GAMES" / "SUB.EXE" / "D.EXE");
  const std::string games = (dir / "GAMES").string() + "/";
  EXPECT_EQ(MatchingFiles(games + "*.EXE"),
            (std::vector<std::string>{games + "A.EXE", games + "b.exe"}));
  EXPECT_TRUE(MatchingFiles(games + "*.OVL").empty());
}

}  // namespace
}  // namespace slowtick

#include "platform/scratch_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_files.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;

// What the process's descriptors lead to, by number.
std::map<std::string, std::string> OpenFiles() {
  std::map<std::string, std::string> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    open[entry.path().filename().string()] = fs::read_symlink(entry.path(), error).string();
  }
  return open;
}

// TMPDIR as a case sets it, and as it was again afterwards.
class TmpDir {
 public:
  explicit TmpDir(const std::optional<std::string>& value) {
    if (const char* was = std::getenv("TMPDIR"); was != nullptr) was_ = was;
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~TmpDir() {
    if (was_) {
      ::setenv("TMPDIR", was_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TmpDir(const TmpDir&) = delete;
  TmpDir& operator=(const TmpDir&) = delete;

 private:
  std::optional<std::string> was_;
};

// A scratch file is made in the folder that TMPDIR names, or in /tmp
// without it, and is gone from the folder at once, so that nothing is left
// there however the run ends; it reads back what was written, and its
// descriptor is closed with it. A folder that is not there is the error.
TEST(SystemScratchFiles, MadeInTheTemporaryFolderAndGoneFromItAtOnce) {
  testing::TempDir dir;
  const struct {
    const char* title;
    std::optional<std::string> tmpdir;
    fs::path folder;
    int error;
  } cases[] = {
      {"TMPDIR", dir.path().string(), dir.path(), 0},
      {"no TMPDIR", std::nullopt, "/tmp", 0},
      {"an empty TMPDIR", "", "/tmp", 0},
      {"a folder that is not there", (dir / "gone").string(), dir / "gone", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::map<std::string, std::string> open = OpenFiles();
    {
      const TmpDir tmpdir(c.tmpdir);
      SystemScratchFiles files;
      std::unique_ptr<ScratchFile> file;
      EXPECT_EQ(files.Make(file), FileError{c.error});
      std::vector<std::string> made;
      for (const auto& [fd, target] : OpenFiles()) {
        // Not the listing's own descriptor, which leads to the listed folder
        // and may have the number of the scratch file now.
        const auto was = open.find(fd);
        if ((was == open.end() || was->second != target) && !target.starts_with("/proc/")) {
          made.push_back(target);
        }
      }
      if (c.error != 0) {
        EXPECT_FALSE(file);
      } else {
        ASSERT_TRUE(file);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_TRUE(made[0].starts_with((c.folder / "slowtick-").string())) << made[0];
        EXPECT_TRUE(made[0].ends_with(" (deleted)")) << made[0];
        // A write past the end leaves zeros in the gap, as a file's does.
        const std::uint8_t bytes[] = {1, 2, 3};
        ASSERT_FALSE(file->WriteAt(5, bytes));
        std::uint8_t back[10] = {};
        std::size_t count = 0;
        ASSERT_FALSE(file->ReadAt(0, back, count));
        EXPECT_EQ(std::vector<std::uint8_t>(back, back + count),
                  (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 2, 3}));
        ASSERT_FALSE(file->Read(std::span(back).first(6), count));
        ASSERT_FALSE(file->Read(back, count));
        EXPECT_EQ(std::vector<std::uint8_t>(back, back + count), (std::vector<std::uint8_t>{2, 3}));
      }
    }
    EXPECT_EQ(OpenFiles().size(), open.size());
  }
}

}  // namespace
}  // namespace slowtick

#include "sweep/file_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

namespace slowtick {
namespace {

TEST(FileSet, TellsAFileMetBefore) {
  FileSet set;
  struct Step {
    std::uint64_t volume;
    std::uint64_t file;
    bool added;
  };
  const Step steps[] = {
      {1, 2, true},         {1, 2, false},  // the same file again
      {2, 2, true},         {2, 1, true},   // the same number on another volume, and the reverse
      {0, 0, true},         {0, 0, false},  // zeros are an identity as any other
      {~0ull, ~0ull, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.volume << ":" << step.file);
    EXPECT_EQ(set.Insert(step.volume, step.file), step.added);
  }
}

// Many identities, each met up to three times, across several growths of the
// table, against a plain set.
TEST(FileSet, AgreesWithAPlainSetAcrossGrowths) {
  FileSet set;
  std::set<std::pair<std::uint64_t, std::uint64_t>> model;
  std::mt19937_64 random(7);
  for (int k = 0; k < 200000; ++k) {
    // Inode numbers near each other, as a file system gives them, on a few volumes.
    const std::uint64_t volume = random() % 3;
    const std::uint64_t file = random() % 100000;
    ASSERT_EQ(set.Insert(volume, file), model.insert({volume, file}).second) << k;
  }
}

}  // namespace
}  // namespace slowtick

#include "platform/target_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "testing/same_bytes.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

struct RefusedOpen {
  const char* title;
  /// Makes what the case needs in `dir` and returns the name to open.
  std::function<std::string(const fs::path& dir)> make;
  // Read through GetParam(), which cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  FileError error;
};

void PrintTo(const RefusedOpen& c, std::ostream* os) { *os << c.title; }

class RefusedOpens : public ::testing::TestWithParam<RefusedOpen> {};

// Whatever the reason, nothing is created, nothing is left open and a later
// open of a proper file still works.
TEST_P(RefusedOpens, GiveTheReasonAndLeaveNothingBehind) {
  testing::TempDir dir;
  const std::string name = GetParam().make(dir.path());
  const auto entries_before = std::distance(fs::directory_iterator(dir.path()), {});

  TargetFile file;
  EXPECT_EQ(file.Open(name, OpenFor::Repair), GetParam().error);

  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), entries_before);
  testing::WriteFile(dir / "GOOD.EXE", Bytes{1, 2, 3});
  TargetFile good;
  EXPECT_FALSE(good.Open((dir / "GOOD.EXE").string(), OpenFor::Repair));
  EXPECT_FALSE(good.Close());
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOpens,
    ::testing::Values(
        RefusedOpen{"Missing", [](const fs::path& d) { return (d / "NONE.EXE").string(); },
                    FileError{ENOENT}},
        RefusedOpen{"Directory", [](const fs::path& d) { return d.string(); }, IsFolder},
        // Looked at before it is opened: a FIFO with no writer would hang.
        RefusedOpen{"Fifo",
                    [](const fs::path& d) {
                      const auto path = d / "PIPE";
                      if (::mkfifo(path.c_str(), 0600) != 0)
                        throw std::system_error(errno, std::generic_category());
                      return path.string();
                    },
                    NotAFile},
        RefusedOpen{"CharacterDevice", [](const fs::path&) { return std::string("/dev/null"); },
                    NotAFile},
        // Refused for root as well: the owner marked it read-only.
        RefusedOpen{"OwnerMayNotWrite",
                    [](const fs::path& d) {
                      const auto path = d / "RO.EXE";
                      testing::WriteFile(path, Bytes(100, 7));
                      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
                      return path.string();
                    },
                    FileError{EACCES}}),
    [](const ::testing::TestParamInfo<RefusedOpen>& param_info) {
      return std::string(param_info.param.title);
    });

TEST(TargetFile, ASecondOpenIsRefusedUntilTheFirstIsClosed) {
  testing::TempDir dir;
  const std::string name = (dir / "GAME.EXE").string();
  testing::WriteFile(name, Bytes(100, 7));
  TargetFile first;
  ASSERT_FALSE(first.Open(name, OpenFor::Repair));

  TargetFile second;
  EXPECT_EQ(second.Open(name, OpenFor::Repair), InUse);
  ASSERT_FALSE(first.Close());
  EXPECT_FALSE(second.Open(name, OpenFor::Repair));
  EXPECT_FALSE(second.Close());
}

// A sweep's file takes the lock only at its first write: until then another
// run's hold on it is no error, and from then on it holds the file.
TEST(TargetFile, ASweepsFileIsLockedAtItsFirstWrite) {
  testing::TempDir dir;
  const std::string name = (dir / "GAME.EXE").string();
  const Bytes before = testing::Filler(100);
  testing::WriteFile(name, before);
  const Bytes patch = {1, 2, 3};
  Bytes read(200);
  std::size_t count = 0;

  TargetFile other;
  ASSERT_FALSE(other.Open(name, OpenFor::Repair));
  TargetFile swept(TargetFile::ForSweep{true});
  ASSERT_FALSE(swept.Open(name, OpenFor::Repair));
  ASSERT_FALSE(swept.Read(read, count));
  EXPECT_EQ(count, before.size());
  EXPECT_EQ(swept.WriteAt(10, patch), InUse);
  EXPECT_FALSE(swept.Close());
  EXPECT_FALSE(other.Close());
  EXPECT_EQ(testing::ReadFile(name), before);

  ASSERT_FALSE(swept.Open(name, OpenFor::Repair));
  ASSERT_FALSE(other.Open(name, OpenFor::Repair));
  ASSERT_FALSE(other.Close());
  EXPECT_FALSE(swept.WriteAt(10, patch));
  EXPECT_EQ(other.Open(name, OpenFor::Repair), InUse);
  EXPECT_FALSE(swept.Close());
  EXPECT_FALSE(other.Open(name, OpenFor::Repair));
  EXPECT_FALSE(other.Close());
  Bytes want = before;
  testing::Put(want, 10, patch);
  EXPECT_EQ(testing::ReadFile(name), want);
}

// A repair that another run's new file took the place of, between the
// open and the lock, writes neither into the file it holds, which is that
// run's backup now, nor into the new one; a repair that writes nothing never
// looks. The same for a one-file run and a sweep's file.
TEST(TargetFile, ARepairNeverWritesAFileWhoseNameNowLeadsElsewhere) {
  testing::TempDir dir;
  const auto path = dir / "GAME.EXE";
  const auto backup = dir / "GAME.OXP";
  const Bytes held = testing::Filler(1000);
  const Bytes put = testing::Filler(2000, 3);
  for (const bool sweep : {false, true}) {
    SCOPED_TRACE(sweep ? "a sweep's file" : "a one-file run's");
    testing::WriteFile(path, held);
    TargetFile one_file;
    TargetFile swept(TargetFile::ForSweep{});
    TargetFile& file = sweep ? swept : one_file;
    ASSERT_FALSE(file.Open(path.string(), OpenFor::Repair));
    fs::rename(path, backup);
    testing::WriteFile(path, put);
    const Bytes patch = {1, 2, 3};
    // A sweep's file is opened again for the write, by its name.
    EXPECT_EQ(file.WriteAt(10, patch), sweep ? ChangedSinceRead : InUse);
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(testing::ReadFile(backup), held);
    EXPECT_EQ(testing::ReadFile(path), put);

    // Where the name still leads to the file, the write goes in.
    ASSERT_FALSE(file.Open(path.string(), OpenFor::Repair));
    EXPECT_FALSE(file.WriteAt(10, patch));
    EXPECT_FALSE(file.Close());
    Bytes want = put;
    testing::Put(want, 10, patch);
    EXPECT_EQ(testing::ReadFile(path), want);
  }
}

// A check takes what a repair refuses for being read-only, shares the file
// with other checks, and cannot write to it.
TEST(TargetFile, OpenedToCheckItReadsAReadOnlyFileAndWritesNothing) {
  testing::TempDir dir;
  const auto path = dir / "RO.EXE";
  const Bytes before = testing::Filler(1000);
  testing::WriteFile(path, before);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
  TargetFile first;
  ASSERT_FALSE(first.Open(path.string(), OpenFor::Check));
  TargetFile second;
  ASSERT_FALSE(second.Open(path.string(), OpenFor::Check));
  Bytes read(2000);
  std::size_t count = 0;
  ASSERT_FALSE(first.Read(read, count));
  EXPECT_EQ(count, before.size());
  const Bytes patch = {1, 2, 3};
  EXPECT_TRUE(first.WriteAt(10, patch));
  EXPECT_FALSE(first.Close());
  EXPECT_FALSE(second.Close());
  EXPECT_EQ(testing::ReadFile(path), before);
}

// A file is read as large as it was when it was opened, so that a file read
// whole takes no read more to find its end; what is added meanwhile is not
// read. A file that was empty, with no size to go by, is read to its end.
// Whether opened by name or as a file a walk saw.
TEST(TargetFile, ReadsAFileAsLargeAsItWasWhenOpened) {
  testing::TempDir dir;
  const auto path = dir / "GROWS.EXE";
  struct Case {
    std::size_t at_open;
    std::vector<std::size_t> counts;
  };
  const Case cases[] = {
      {1000, {1000, 0}},
      {5000, {4096, 904, 0}},
      {0, {1500, 0}},
  };
  for (const Case& c : cases) {
    for (const bool seen_regular : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.at_open << " bytes at the open, seen " << seen_regular);
      const Bytes whole = testing::Filler(std::max<std::size_t>(c.at_open, 1000) + 500);
      testing::WriteFile(
          path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.at_open)));
      TargetFile file(TargetFile::ForSweep{seen_regular});
      ASSERT_FALSE(file.Open(path.string(), OpenFor::Check));
      testing::WriteFile(path, whole);
      Bytes read;
      Bytes buffer(4096);
      std::size_t count = 0;
      std::vector<std::size_t> counts;
      do {
        ASSERT_FALSE(file.Read(buffer, count));
        counts.push_back(count);
        read.insert(read.end(), buffer.begin(),
                    buffer.begin() + static_cast<std::ptrdiff_t>(count));
      } while (count > 0);
      const std::size_t expected = c.at_open == 0 ? whole.size() : c.at_open;
      EXPECT_EQ(read, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(expected)));
      EXPECT_EQ(counts, c.counts);
      EXPECT_FALSE(file.Close());
    }
  }
}

// The scan reads on while it writes behind its read position and looks at
// other offsets: neither may move that position, and a write may not change
// the length.
TEST(TargetFile, WritesAndReadsAtAnOffsetLeaveTheReadPositionAndTheLength) {
  testing::TempDir dir;
  const auto path = dir / "GAME.EXE";
  const Bytes before = testing::Filler(10000);
  testing::WriteFile(path, before);
  TargetFile file;
  ASSERT_FALSE(file.Open(path.string(), OpenFor::Repair));

  Bytes head(6000);
  std::size_t count = 0;
  ASSERT_FALSE(file.Read(head, count));
  ASSERT_EQ(count, head.size());
  const Bytes patch{0xAA, 0xBB, 0xCC};
  ASSERT_FALSE(file.WriteAt(100, patch));
  ASSERT_FALSE(file.WriteAt(9000, patch));
  // What was written is read back; a look past the end gets what is there.
  Bytes look(10);
  ASSERT_FALSE(file.ReadAt(95, look, count));
  ASSERT_EQ(count, look.size());
  Bytes want(before.begin() + 95, before.begin() + 105);
  testing::Put(want, 5, patch);
  EXPECT_TRUE(testing::SameBytes(look, want));
  ASSERT_FALSE(file.ReadAt(9995, look, count));
  EXPECT_EQ(count, 5u);
  ASSERT_FALSE(file.ReadAt(20000, look, count));
  EXPECT_EQ(count, 0u);
  // A request for more than is left gets the rest, then the end.
  Bytes tail(8000);
  ASSERT_FALSE(file.Read(tail, count));
  ASSERT_EQ(count, 4000u);
  tail.resize(count);
  Bytes rest(10);
  ASSERT_FALSE(file.Read(rest, count));
  EXPECT_EQ(count, 0u);
  ASSERT_FALSE(file.Close());

  Bytes expected = before;
  testing::Put(expected, 100, patch);
  testing::Put(expected, 9000, patch);
  EXPECT_TRUE(testing::SameBytes(head, Bytes(before.begin(), before.begin() + 6000)));
  EXPECT_TRUE(testing::SameBytes(tail, Bytes(expected.begin() + 6000, expected.end())));
  EXPECT_TRUE(testing::SameBytes(testing::ReadFile(path), expected));
}

}  // namespace
}  // namespace slowtick

// Copies that an earlier run repaired: reported in file order, left as they
// are, and without effect on which unrepaired copies are found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fragment_signature.h"
#include "engine/window_scan.h"
#include "testing/test_files.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::Filler;
using testing::Fragment;
using testing::Put;
using testing::Repaired;
using testing::RepairedFragment;

// Puts both kinds of report into one list, so that a test can check their order as well as their
// offsets. The first member of a verdict says whether the scan should rewrite the copy: with
// `undo` off a find is repaired and a repaired copy left alone, with `undo` on it is the other way
// round.
class Recorder final : public ScanListener {
 public:
  FindVerdict FragmentFound(std::uint64_t offset) override {
    events.push_back("found " + std::to_string(offset));
    return {!undo, {}};
  }
  FindVerdict AlreadyRepaired(std::uint64_t offset) override {
    events.push_back("repaired " + std::to_string(offset));
    return {undo, {}};
  }
  /// Whether each repaired copy is undone and each find left as it is.
  bool undo = false;
  std::vector<std::string> events;
};

/// Counts the writes that reach the file.
class CountingFile final : public ScanFile {
 public:
  explicit CountingFile(Bytes bytes) : file_(std::move(bytes)) {}
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.Read(buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    // Counted before the write is passed on, so a write that fails counts as well.
    ++writes;
    return file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return file_.ReadAt(offset, buffer, count);
  }
  const Bytes& bytes() const { return file_.bytes(); }
  int writes = 0;

 private:
  MemoryFile file_;
};

struct Copy {
  std::size_t offset;
  bool repaired;
};

// Lays the copies over the filler in list order, so where two overlap the later one's bytes win.
// With copies at 0 and 31, bytes 31 and 32 of the first become the start of the second; both are
// wildcard bytes, so the first still matches. Tests compare two builds with each other, which
// needs the same filler for the same size.
Bytes Build(std::size_t size, const std::vector<Copy>& copies) {
  Bytes bytes = Filler(size);
  for (const Copy& copy : copies) {
    Put(bytes, copy.offset, copy.repaired ? RepairedFragment() : Fragment());
  }
  return bytes;
}

// `events` holds both kinds of report in the expected order, `finds` just the offsets of the
// unrepaired copies that are reported. Each find is an event too, so more events than finds means
// that a repaired copy was reported.
struct ScanCase {
  const char* name;
  std::size_t size;
  std::vector<Copy> copies;
  std::vector<std::string> events;
  std::vector<std::uint64_t> finds;
};

// A copy is 33 bytes long: 567 is the last offset that fits into 600 bytes, and 133 is the first
// that does not overlap a copy at 100.
const ScanCase Cases[] = {
    {"in file order among the finds",
     2000,
     {{100, false}, {500, true}, {900, false}, {1500, true}},
     {"found 100", "repaired 500", "found 900", "repaired 1500"},
     {100, 900}},
    {"only repaired copies", 600, {{0, true}, {567, true}}, {"repaired 0", "repaired 567"}, {}},
    {"back to back", 400, {{100, true}, {133, true}}, {"repaired 100", "repaired 133"}, {}},
    {"unrepaired overlapping a repaired one by two bytes",
     400,
     {{0, true}, {31, false}},
     {"repaired 0", "found 31"},
     {31}},
    {"unrepaired overlapping a repaired one by one byte",
     400,
     {{0, true}, {32, false}},
     {"repaired 0", "found 32"},
     {32}},
    // The find at 31 hides the copy at 62 exactly as it would without the
    // repaired copy in front of it.
    {"a repaired copy moves no find",
     400,
     {{0, true}, {31, false}, {62, false}},
     {"repaired 0", "found 31"},
     {31}},
    {"repaired overlapping a find", 400, {{0, false}, {31, true}}, {"found 0", "repaired 31"}, {0}},
    {"repaired overlapping a repaired one",
     400,
     {{0, true}, {32, true}},
     {"repaired 0", "repaired 32"},
     {}},
};

// The parameter is the block size handed to the scan. The plain TESTs below share the name but not
// this fixture, and run with the scan's default block size.
class AlreadyRepaired : public ::testing::TestWithParam<std::size_t> {};

// Every case with blocks so small that the copies straddle block boundaries
// at every possible point, and with the block size the program uses.
INSTANTIATE_TEST_SUITE_P(BlockSizes, AlreadyRepaired,
                         ::testing::Values(std::size_t{1}, std::size_t{31}, std::size_t{33},
                                           std::size_t{64}, BlockSize));

TEST_P(AlreadyRepaired, ScanCases) {
  for (const ScanCase& c : Cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = Build(c.size, c.copies);
    MemoryFile file(original);
    Recorder recorder;
    const ScanResult result = ScanTargetFile(file, recorder, GetParam());
    EXPECT_EQ(result.failure, ScanFailure::None);
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(result.AnyFound, !c.finds.empty());
    // In the first case four events stand against two finds, so the flag must be set.
    EXPECT_EQ(result.AnyAlreadyRepaired, c.events.size() > c.finds.size());
    // Nothing but the finds may have changed, not even a repaired copy that overlaps one.
    EXPECT_EQ(file.bytes(), Repaired(original, c.finds));
  }
}

// Undone, every repaired copy is the unrepaired one again, and the finds
// stay as they were: the file is the one built without any repair.
TEST_P(AlreadyRepaired, UndoGivesBackTheFileBeforeItsRepairs) {
  for (const ScanCase& c : Cases) {
    SCOPED_TRACE(c.name);
    std::vector<Copy> unrepaired = c.copies;
    // The expected file has the same copies at the same offsets, all in the unrepaired form. It
    // can be compared byte for byte because an undo touches no wildcard byte, and overlapping
    // copies share nothing else.
    for (Copy& copy : unrepaired) copy.repaired = false;
    MemoryFile file(Build(c.size, c.copies));
    Recorder recorder;
    recorder.undo = true;
    const ScanResult result = ScanTargetFile(file, recorder, GetParam());
    EXPECT_EQ(result.failure, ScanFailure::None);
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(result.AnyUndone, c.events.size() > c.finds.size());
    // The finds are reported but the listener turns their repair down, so they must not count as
    // repaired.
    EXPECT_FALSE(result.AnyRepaired);
    EXPECT_EQ(file.bytes(), Build(c.size, unrepaired));
  }
}

/// Writes the first byte of its `failing`th write, then fails it.
class ShortWriteFile final : public ScanFile {
 public:
  ShortWriteFile(Bytes bytes, int failing) : file_(std::move(bytes)), failing_(failing) {}
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.Read(buffer, count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    // Writes are counted from 1, and just the one numbered `failing_` fails. Later writes go
    // through, which lets the scan put the old bytes back after the failure.
    if (++writes != failing_) return file_.WriteAt(offset, bytes);
    (void)file_.WriteAt(offset, bytes.first(1));
    return Full;
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return file_.ReadAt(offset, buffer, count);
  }
  const Bytes& bytes() const { return file_.bytes(); }
  // The test compares the scan's error with this value, to see that the file's own error is handed
  // on unchanged.
  static constexpr FileError Full{28};

 private:
  MemoryFile file_;
  int failing_;
  int writes = 0;
};

// A failed undo leaves the copy repaired, never half undone, and stops the
// pass with the undos before it kept.
TEST(AlreadyRepaired, AFailedUndoPutsTheRepairedBytesBack) {
  // Each undo takes one write, so the number of the failing write picks the copy. If write 1
  // fails, the copy at 100 is put back and the one at 900 is never reached; if write 2 fails, the
  // copy at 100 is already undone and stays so.
  const struct {
    const char* name;
    int failing_write;
    std::vector<Copy> after;
  } cases[] = {
      {"first undo", 1, {{100, true}, {900, true}}},
      {"second undo", 2, {{100, false}, {900, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortWriteFile file(Build(2000, {{100, true}, {900, true}}), c.failing_write);
    Recorder recorder;
    recorder.undo = true;
    const ScanResult result = ScanTargetFile(file, recorder);
    EXPECT_EQ(result.failure, ScanFailure::Write);
    EXPECT_EQ(result.error, ShortWriteFile::Full);
    EXPECT_EQ(file.bytes(), Build(2000, c.after));
  }
}

// Moves the copy over the first block boundary one byte at a time: with `before` at 33 it ends
// right at the boundary, with 1 only its first byte lies in the first block. A single event is
// expected each time, although bytes from the end of one block are looked at again with the next.
TEST(AlreadyRepaired, ReportedOnceAcrossTheBlockBoundary) {
  for (std::size_t before = 1; before <= FragmentLen; ++before) {
    SCOPED_TRACE(before);
    const std::size_t at = BlockSize - before;
    const Bytes original = Build(BlockSize + 100, {{at, true}});
    MemoryFile file(original);
    Recorder recorder;
    ASSERT_EQ(ScanTargetFile(file, recorder).failure, ScanFailure::None);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"repaired " + std::to_string(at)});
    EXPECT_EQ(file.bytes(), original);
  }
}

// The find ends in the bytes carried over into the next block, and the
// repaired copy that overlaps its end is seen only with that next block.
TEST(AlreadyRepaired, FindAndOverlappingRepairedCopyAcrossTheBlockBoundary) {
  // The find ends 7 bytes before the boundary. The repaired copy starts at BlockSize - 9, in the
  // find's last two bytes, and the second find at BlockSize + 22, in the repaired copy's last two.
  // The second find must be reported, since a repaired copy hides nothing and the first find ended
  // long before it.
  const std::size_t at = BlockSize - 40;
  const Bytes original = Build(BlockSize + 100, {{at, false}, {at + 31, true}, {at + 62, false}});
  MemoryFile file(original);
  Recorder recorder;
  ASSERT_EQ(ScanTargetFile(file, recorder).failure, ScanFailure::None);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"found " + std::to_string(at),
                                                       "repaired " + std::to_string(at + 31),
                                                       "found " + std::to_string(at + 62)}));
  EXPECT_EQ(file.bytes(), Repaired(original, {at, at + 62}));
}

TEST(AlreadyRepaired, NotReportedWhenCutOffByTheEndOfTheFile) {
  Bytes bytes = Filler(100);
  const Bytes repaired = RepairedFragment();
  // Only the last byte is left out, and that is a wildcard. Every fixed byte is present, so
  // nothing but the check of the length can turn this copy down.
  bytes.insert(bytes.end(), repaired.begin(), repaired.end() - 1);
  MemoryFile file(bytes);
  Recorder recorder;
  EXPECT_FALSE(ScanTargetFile(file, recorder).AnyAlreadyRepaired);
  EXPECT_TRUE(recorder.events.empty());
}

TEST(AlreadyRepaired, AFileHoldingOnlyRepairedCopiesIsNeverWritten) {
  // The second copy has 16 bytes in the first block and 17 in the next, so both a copy within a
  // block and one across the boundary are covered. Writes are counted because writing the same
  // bytes again would not show in the contents.
  CountingFile file(Build(BlockSize + 5000, {{10, true}, {BlockSize - 16, true}}));
  Recorder recorder;
  EXPECT_TRUE(ScanTargetFile(file, recorder).AnyAlreadyRepaired);
  EXPECT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(file.writes, 0);
}

TEST(UnpatchFragment, IsTheInverseOfPatchFragment) {
  // Wildcard values unlike each other show that both directions leave those bytes as they are.
  auto bytes = Fragment(0xBEEF, 0xCAFE);
  const auto original = bytes;
  const std::span<std::uint8_t, FragmentLen> fragment(bytes.data(), FragmentLen);
  PatchFragment(fragment);
  EXPECT_EQ(bytes, RepairedFragment(0xBEEF, 0xCAFE));
  UnpatchFragment(fragment);
  EXPECT_EQ(bytes, original);
}

TEST(AlreadyRepaired, ASecondPassReportsEveryCopyTheFirstRepaired) {
  const Bytes original = Build(BlockSize + 5000, {{7, false}, {BlockSize - 20, false}});
  MemoryFile file(original);
  Recorder first;
  ASSERT_EQ(ScanTargetFile(file, first).failure, ScanFailure::None);
  const Bytes repaired = file.bytes();

  // A new file with the bytes that the first pass left, so that the second pass reads from the
  // start.
  MemoryFile again(repaired);
  Recorder second;
  const ScanResult result = ScanTargetFile(again, second);
  EXPECT_FALSE(result.AnyFound);
  EXPECT_EQ(second.events,
            (std::vector<std::string>{"repaired 7", "repaired " + std::to_string(BlockSize - 20)}));
  EXPECT_EQ(again.bytes(), repaired);
}

}  // namespace
}  // namespace slowtick

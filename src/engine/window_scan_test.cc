/*
 * Tests which unrepaired copies the scan finds, what it writes for them, and how it stops when the
 * file fails. ScanCases builds a table of file contents with the offsets expected from them, and
 * several tests run that table: through a real file, through memory with many block sizes and each
 * filter path, and through reads of random length. The expected contents are the original bytes
 * with the listed finds repaired, so a stray write fails a test just as a missed find does.
 * FaultyFile then makes a chosen read or write fail, to check what was reported and written up to
 * that point. The filter path is a setting that outlasts the test that changes it, so that test
 * sets it once more at its end.
 */
#include "engine/window_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "engine/fragment_search.h"
#include "platform/target_file.h"
#include "testing/test_files.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::Filler;
using testing::Fragment;
using testing::Put;
using testing::ReadFile;
using testing::Repaired;
using testing::RepairedFragment;
using testing::TempDir;
using testing::WriteFile;

// Keeps the offsets in the order in which they are reported. The default verdict lets the scan
// make the repair, which the tests rely on when they compare the file's contents.
class RecordFinds final : public ScanListener {
 public:
  FindVerdict FragmentFound(std::uint64_t offset) override {
    offsets.push_back(offset);
    return {};
  }
  std::vector<std::uint64_t> offsets;
};

// `finds` are the offsets expected from the first run, in file order. The second run gets the file
// as the first one left it, so it should find just the copies that were hidden before.
struct ScanCase {
  std::string name;
  Bytes bytes;
  std::vector<std::uint64_t> finds;
  /// Copies hidden by an overlapping find, which a second run then finds.
  std::vector<std::uint64_t> second_run = {};
};

/// `size` filler bytes with a fragment at each offset.
ScanCase Planted(std::string name, std::size_t size, std::vector<std::uint64_t> offsets) {
  Bytes bytes = Filler(size, static_cast<std::uint32_t>(size));
  std::uint16_t wildcard = 0x0101;
  for (auto offset : offsets) {
    // Each copy gets other wildcard values, so that a match cannot hang on one of them: the first
    // has 0x0101 and 0xFEFE, the second 0x0402 and 0xFBFD.
    Put(bytes, offset, Fragment(wildcard, static_cast<std::uint16_t>(~wildcard)));
    wildcard = static_cast<std::uint16_t>(wildcard + 0x0301);
  }
  return {std::move(name), std::move(bytes), std::move(offsets)};
}

std::vector<ScanCase> ScanCases() {
  std::vector<ScanCase> cases;
  cases.push_back(Planted("offset 0", 40000, {0}));
  cases.push_back(Planted("offsets 2015 and 9000", 40000, {2015, 9000}));
  cases.push_back(Planted("offset 2018", 40000, {2018}));
  cases.push_back(Planted("offset 2024", 40000, {2024}));
  cases.push_back(Planted("offset 2040", 40000, {2040}));
  cases.push_back(Planted("fragment is the whole file", FragmentLen, {0}));
  cases.push_back(Planted("ends at the end of the file", 531, {531 - FragmentLen}));
  cases.push_back(Planted("back to back", 1000, {100, 133}));
  cases.push_back(Planted("none", 3 * BlockSize + 17, {}));
  cases.push_back({"empty file", {}, {}});
  // The byte is the first one of the pattern, so the file begins like a fragment but has no room
  // for one.
  cases.push_back({"one byte", {0xBF}, {}});

  // Every way of lying across the boundary between the first two blocks, from
  // ending right before it to starting right at it, and the same around the
  // next boundary, where the carried-over bytes come from a full block.
  for (std::size_t boundary : {BlockSize, 2 * BlockSize}) {
    // With `after` at 10 the copy starts 23 bytes before the boundary and has 10 bytes behind it.
    // Both ends of the range are included, which gives 34 positions for each boundary.
    for (std::size_t after = 0; after <= FragmentLen; ++after) {
      cases.push_back(Planted("boundary " + std::to_string(boundary) + " with " +
                                  std::to_string(after) + " bytes after it",
                              3 * BlockSize, {boundary - FragmentLen + after}));
    }
  }

  {
    // The first copy ends at BlockSize - 2, exactly where the second starts, so the search has to
    // go on right behind a find without losing the two bytes that belong to the next one.
    auto c = Planted("a find ends in the carried bytes, the next straddles", 3 * BlockSize,
                     {BlockSize - FragmentLen - 2, BlockSize - 2});
    cases.push_back(std::move(c));
  }
  {
    auto c = Planted("BFh right before", 4000, {1000});
    // A false start one byte before the real one: after the mismatch at 999 the search must try
    // 1000 next.
    c.bytes[999] = 0xBF;
    cases.push_back(std::move(c));
  }
  {
    auto c = Planted("partial copy right before", 4000, {1020});
    const Bytes fragment = Fragment();
    // Twenty matching bytes at 1000 lead right up to the real copy at 1020. Skipping a whole
    // fragment length after the mismatch would go on at 1033 and miss it.
    Put(c.bytes, 1000, Bytes(fragment.begin(), fragment.begin() + 20));
    cases.push_back(std::move(c));
  }
  {
    // The second copy starts in the first one's wildcard address bytes; only
    // the leftmost is a find, and the search goes on after it.
    auto c = Planted("overlap by two bytes", 4000, {});
    // The second wildcard lies in bytes 31 and 32, low byte first, so 0x6CBF already holds the
    // first two bytes of the copy put at 1031. The repair of the first copy ends before those
    // bytes, so the second is still whole for the next run.
    Put(c.bytes, 1000, Fragment(0x1111, 0x6CBF));
    Put(c.bytes, 1031, Fragment());
    Put(c.bytes, 3000, Fragment());
    c.finds = {1000, 3000};
    c.second_run = {1031};
    cases.push_back(std::move(c));
  }
  {
    auto c = Planted("overlap by one byte", 4000, {});
    // Here only byte 32 is shared, and the high byte 0xBF is the one with which the copy at 1032
    // starts.
    Put(c.bytes, 1000, Fragment(0x1111, 0xBF22));
    Put(c.bytes, 1032, Fragment());
    c.finds = {1000};
    c.second_run = {1032};
    cases.push_back(std::move(c));
  }
  {
    auto c = Planted("already repaired", 4000, {});
    Put(c.bytes, 500, RepairedFragment());
    cases.push_back(std::move(c));
  }
  {
    // Only 31 bytes are left in the file; no byte past its end may complete
    // the match, whatever the file's size.
    for (std::size_t size : {531, 2047, 2048, 3072}) {
      auto c = Planted("cut off by the end of a " + std::to_string(size) + "-byte file", size, {});
      const Bytes fragment = Fragment();
      // The two missing bytes are wildcards, so every fixed byte matches and only the length rules
      // the copy out.
      Put(c.bytes, size - 31, Bytes(fragment.begin(), fragment.begin() + 31));
      cases.push_back(std::move(c));
    }
  }
  for (std::size_t k = 0; k < FragmentLen; ++k) {
    // A changed wildcard byte would still match, so those positions make no case.
    if (FragmentMask(k) == 0x00) continue;
    auto c = Planted("fixed byte " + std::to_string(k) + " changed", 4000, {});
    auto fragment = Fragment();
    // Adding one gives a different value for any byte, since 0xFF wraps round to 0.
    fragment[k] = static_cast<std::uint8_t>(fragment[k] + 1);
    Put(c.bytes, 2000, fragment);
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(WindowScan, FindsAndRepairsEveryCaseInARealFile) {
  TempDir dir;
  const auto path = dir / "GAME.EXE";
  for (const auto& c : ScanCases()) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.bytes);

    TargetFile file;
    // An error converts to true, so ASSERT_FALSE means that the call succeeded.
    ASSERT_FALSE(file.Open(path.string(), OpenFor::Repair));
    RecordFinds finds;
    const ScanResult result = ScanTargetFile(file, finds);
    ASSERT_FALSE(file.Close());

    EXPECT_EQ(result.failure, ScanFailure::None);
    EXPECT_EQ(finds.offsets, c.finds);
    EXPECT_EQ(result.AnyFound, !c.finds.empty());
    // Read back by name after Close, so this checks what reached the disk and not what the open
    // file object holds.
    EXPECT_EQ(ReadFile(path), Repaired(c.bytes, c.finds));

    // The second run opens the repaired file anew and starts from its beginning. It must pass over
    // the repaired copies and find only those that an overlap had hidden.
    ASSERT_FALSE(file.Open(path.string(), OpenFor::Repair));
    RecordFinds again;
    EXPECT_EQ(ScanTargetFile(file, again).AnyFound, !c.second_run.empty());
    ASSERT_FALSE(file.Close());
    EXPECT_EQ(again.offsets, c.second_run);
  }
}

// Small blocks put every case's fragments across many boundaries; neither
// the block size nor the way the filter runs may change the answer.
TEST(WindowScan, AnswerDoesNotDependOnTheBlockSizeOrTheFilterPath) {
  for (const FilterPath path : AvailableFilterPaths()) {
    SetFilterPath(path);
    // The sizes lie right around the fragment's length, where a block holds just less than one
    // copy, exactly one or just more, and at both extremes. With blocks of one byte a match has to
    // be put together from 33 reads.
    for (std::size_t block_size : {std::size_t{1}, std::size_t{2}, FragmentLen - 1, FragmentLen,
                                   FragmentLen + 1, std::size_t{1000}, MaxBlockSize}) {
      for (const auto& c : ScanCases()) {
        SCOPED_TRACE(c.name + ", block size " + std::to_string(block_size) + ", filter path " +
                     std::to_string(static_cast<int>(path)));
        MemoryFile file(c.bytes);
        RecordFinds finds;
        const ScanResult result = ScanTargetFile(file, finds, block_size);
        EXPECT_EQ(result.failure, ScanFailure::None);
        EXPECT_EQ(finds.offsets, c.finds);
        EXPECT_EQ(file.bytes(), Repaired(c.bytes, c.finds));
      }
    }
  }
  // Leaves the last path in the list set for the tests that run after this one.
  SetFilterPath(AvailableFilterPaths().back());
}

/// Serves reads of random sizes, and fails the read or write given.
class FaultyFile final : public ScanFile {
 public:
  FaultyFile(Bytes bytes, int failing_read, int failing_write)
      : file_(std::move(bytes)), failing_read_(failing_read), failing_write_(failing_write) {}

  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    // Counting starts at 1, so a `failing_read` or `failing_write` of 0 means that none fails.
    // ReadAt is not counted and does not fail by itself.
    if (++reads_ == failing_read_) return FileError{EIO};
    // The lower bound of 1 makes each read ask for something; the buffer must not be empty, since
    // the range would then be invalid.
    const std::size_t size = std::uniform_int_distribution<std::size_t>(1, buffer.size())(rng_);
    return file_.Read(buffer.first(size), count);
  }
  FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    // Nothing is written before the failure, so the file keeps its old bytes at this offset.
    if (++writes_ == failing_write_) return FileError{ENOSPC};
    return file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                   std::size_t& count) override {
    return file_.ReadAt(offset, buffer, count);
  }
  const Bytes& bytes() const { return file_.bytes(); }

 private:
  MemoryFile file_;
  int failing_read_;
  int failing_write_;
  int reads_ = 0;
  int writes_ = 0;
  // The fixed seed gives each file object the same sequence of sizes, so a failure can be
  // repeated.
  std::mt19937 rng_{7};
};

TEST(WindowScan, ShortReadsGiveTheSameAnswer) {
  for (const auto& c : ScanCases()) {
    SCOPED_TRACE(c.name);
    FaultyFile file(c.bytes, 0, 0);
    RecordFinds finds;
    EXPECT_EQ(ScanTargetFile(file, finds).failure, ScanFailure::None);
    EXPECT_EQ(finds.offsets, c.finds);
    EXPECT_EQ(file.bytes(), Repaired(c.bytes, c.finds));
  }
}

TEST(WindowScan, StopsAtTheFirstFailedOperation) {
  const ScanCase c =
      Planted("three finds", 3 * BlockSize, {10, BlockSize + 10, 2 * BlockSize + 10});
  struct Fault {
    std::string name;
    int failing_read;
    int failing_write;
    ScanFailure failure;
    int error;
    std::vector<std::uint64_t> reported;
    std::vector<std::uint64_t> written;
  };
  // A find is reported before it is written. When the second write fails, BlockSize + 10 is
  // therefore among the reported offsets but not among the written ones, and the third find is
  // never reached.
  const std::vector<Fault> faults = {
      {"first read", 1, 0, ScanFailure::Read, EIO, {}, {}},
      {"second write", 0, 2, ScanFailure::Write, ENOSPC, {10, BlockSize + 10}, {10}},
      {"first write", 0, 1, ScanFailure::Write, ENOSPC, {10}, {}},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // One-byte reads, so that the reads and writes come in a known order.
    FaultyFile file(c.bytes, f.failing_read, f.failing_write);
    RecordFinds finds;
    const ScanResult result = ScanTargetFile(file, finds, 1);
    EXPECT_EQ(result.failure, f.failure);
    EXPECT_EQ(result.error, FileError{f.error});
    EXPECT_EQ(finds.offsets, f.reported);
    EXPECT_EQ(file.bytes(), Repaired(c.bytes, f.written));
  }
}

TEST(WindowScan, ALaterFailedReadKeepsEarlierRepairs) {
  // The first copy ends at offset 43, well within the 100 bytes read before the failure; the one
  // at 4000 is never read.
  const ScanCase c = Planted("finds before and after", 5000, {10, 4000});
  // With one-byte reads, read 101 fails after the first find was repaired.
  FaultyFile file(c.bytes, 101, 0);
  RecordFinds finds;
  const ScanResult result = ScanTargetFile(file, finds, 1);
  EXPECT_EQ(result.failure, ScanFailure::Read);
  EXPECT_EQ(finds.offsets, std::vector<std::uint64_t>{10});
  EXPECT_EQ(file.bytes(), Repaired(c.bytes, {10}));
}

TEST(PatchFragment, ChangesOnlyTheThreeBytesAndKeepsTheWildcards) {
  auto bytes = Fragment(0xBEEF, 0xCAFE);
  PatchFragment(std::span<std::uint8_t, FragmentLen>(bytes.data(), FragmentLen));
  // The expected bytes are spelled out here instead of taken from RepairedFragment, so that a
  // mistake in that helper cannot hide one in PatchFragment.
  auto expected = Fragment(0xBEEF, 0xCAFE);
  expected[23] = 0x90;
  expected[24] = 0x99;
  expected[29] = 0xF9;
  EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace slowtick

#include "sweep/block_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine/fragment_signature.h"
#include "engine/window_scan.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;

// Blocks this small put many boundaries into a small file.
constexpr std::size_t Block = 4096;

// A file in memory that tells its size and fails every read that reaches
// `failing` or past it; ReadAt may be called from several threads.
class TestFile final : public RepairFile {
 public:
  TestFile(Bytes bytes, std::uint64_t failing) : bytes_(std::move(bytes)), failing_(failing) {}

  FileError Open(std::string_view, OpenFor) override { return {}; }
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    if (const FileError error = ReadAt(position_, buffer, count)) return error;
    position_ += count;
    return {};
  }
  FileError WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) override {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
  FileError ReadAt(FileOffset offset, std::span<std::uint8_t> buffer, std::size_t& count) override {
    count = static_cast<std::size_t>(
        std::min<FileOffset>(buffer.size(), offset < bytes_.size() ? bytes_.size() - offset : 0));
    if (count > 0 && offset + count > failing_) return FileError{EIO};
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
    return {};
  }
  bool KnownSize(FileOffset& size) override {
    size = bytes_.size();
    return true;
  }
  FileError Close() override { return {}; }
  std::string_view Reason(FileError) override { return "failed"; }

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::uint64_t failing_;
  FileOffset position_ = 0;
};

enum class Mode { Repair, Keep, Undo };

// Every call of the scan on its listener, in order, as text.
class RecordCalls final : public ScanListener {
 public:
  explicit RecordCalls(Mode mode) : mode_(mode) {}

  FindVerdict FragmentFound(FileOffset offset) override {
    calls.push_back("found " + std::to_string(offset));
    return {mode_ == Mode::Repair, {}};
  }
  FindVerdict AlreadyRepaired(FileOffset offset) override {
    calls.push_back("repaired " + std::to_string(offset));
    return {mode_ == Mode::Undo, {}};
  }
  void BlockRead(FileOffset offset, std::span<const std::uint8_t> bytes) override {
    // Blocks of other sizes tell the same bytes.
    if (offset != read.size()) calls.push_back("block at " + std::to_string(offset));
    read.insert(read.end(), bytes.begin(), bytes.end());
  }

  std::vector<std::string> calls;
  Bytes read;

 private:
  Mode mode_;
};

struct Outcome {
  std::vector<std::string> calls;
  Bytes read;
  Bytes after;
  ScanResult result;
};

Outcome Scan(const Bytes& bytes, std::uint64_t failing, Mode mode, unsigned threads) {
  TestFile file(bytes, failing);
  RecordCalls calls(mode);
  Outcome outcome;
  if (threads == 0) {
    outcome.result = ScanTargetFile(file, calls, Block);
  } else {
    BlockThreads blocks(threads, Block);
    AheadFile ahead(file, blocks, 0);
    outcome.result = ScanTargetFile(ahead, calls);
  }
  outcome.calls = std::move(calls.calls);
  outcome.read = std::move(calls.read);
  outcome.after = file.bytes();
  return outcome;
}

struct Layout {
  std::string name;
  Bytes bytes;
};

// Copies of either form at `offsets` in filler bytes of `size`: odd ones
// repaired, so that a change in one reaches into the bytes of the next.
Layout Planted(std::string name, std::size_t size, const std::vector<std::uint64_t>& offsets,
               bool alternate = false) {
  Bytes bytes = testing::Filler(size, static_cast<std::uint32_t>(size + offsets.size()));
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const auto wildcard = static_cast<std::uint16_t>(0x0101 + 0x0301 * k);
    testing::Put(bytes, offsets[k],
                 alternate && k % 2 == 1
                     ? testing::RepairedFragment(wildcard, static_cast<std::uint16_t>(~wildcard))
                     : testing::Fragment(wildcard, static_cast<std::uint16_t>(~wildcard)));
  }
  return {std::move(name), std::move(bytes)};
}

std::vector<Layout> Layouts() {
  constexpr std::size_t Size = 12 * Block + 100;
  std::vector<Layout> layouts;
  layouts.push_back(Planted("none", Size, {}));
  layouts.push_back(Planted("one block, short", 100, {40}));
  layouts.push_back(Planted("whole blocks", 4 * Block, {4 * Block - FragmentLen}));
  // Every way of lying across a boundary between two blocks.
  for (std::size_t after = 0; after <= FragmentLen; ++after) {
    const std::uint64_t at = 5 * Block - FragmentLen + after;
    // Appended, not joined with +, over which g++ 12 warns of an overlap
    // that cannot happen.
    std::string across = "across with ";
    across.append(std::to_string(after)).append(" after");
    std::string two = "two across with ";
    two.append(std::to_string(after));
    layouts.push_back(Planted(std::move(across), Size, {at}));
    layouts.push_back(Planted(std::move(two), Size, {at, at + FragmentLen}, true));
  }
  // A copy whose address is the next copy's start: each hides the next.
  Bytes chained = testing::Filler(Size, 9);
  const Bytes start = testing::Fragment(0x1111, 0x6CBF);
  for (std::uint64_t at = 3 * Block - 40; at < 3 * Block + 80; at += FragmentLen - 2) {
    testing::Put(chained, at, start);
  }
  layouts.push_back({"chained over a boundary", chained});
  // Copies everywhere, of both forms, many at boundaries.
  std::mt19937 rng(35);
  for (int k = 0; k < 12; ++k) {
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t at = rng() % 200; at + FragmentLen <= Size; at += FragmentLen) {
      if (rng() % 3 == 0) at = (at / Block + 1) * Block - rng() % FragmentLen;
      if (at + FragmentLen > Size) break;
      offsets.push_back(at);
      at += rng() % (3 * Block);
    }
    layouts.push_back(Planted("random " + std::to_string(k), Size, offsets, true));
  }
  return layouts;
}

TEST(SweepBlockThreads, ReportAndRepairAsOneThreadDoes) {
  for (const Layout& layout : Layouts()) {
    for (const Mode mode : {Mode::Repair, Mode::Keep, Mode::Undo}) {
      SCOPED_TRACE(layout.name + ", mode " + std::to_string(static_cast<int>(mode)));
      const Outcome one = Scan(layout.bytes, ~0ull, mode, 0);
      for (const unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Outcome many = Scan(layout.bytes, ~0ull, mode, threads);
        EXPECT_EQ(many.calls, one.calls);
        EXPECT_EQ(many.read, layout.bytes);
        EXPECT_EQ(many.after, one.after);
        EXPECT_EQ(many.result.failure, ScanFailure::None);
        EXPECT_EQ(many.result.AnyFound, one.result.AnyFound);
        EXPECT_EQ(many.result.AnyRepaired, one.result.AnyRepaired);
        EXPECT_EQ(many.result.AnyKept, one.result.AnyKept);
        EXPECT_EQ(many.result.AnyAlreadyRepaired, one.result.AnyAlreadyRepaired);
        EXPECT_EQ(many.result.AnyUndone, one.result.AnyUndone);
      }
    }
  }
}

TEST(SweepBlockThreads, StopAtAFailedReadOfALaterBlockAsOneThreadDoes) {
  const Layout layout = Planted("finds before and after", 12 * Block,
                                {Block - 10, 3 * Block + 5, 6 * Block - 20, 9 * Block + 7});
  for (const std::uint64_t failing :
       std::initializer_list<std::uint64_t>{0, 4 * Block + 1, 6 * Block - 1, 11 * Block}) {
    SCOPED_TRACE("failing at " + std::to_string(failing));
    const Outcome one = Scan(layout.bytes, failing, Mode::Repair, 0);
    ASSERT_EQ(one.result.failure, ScanFailure::Read);
    const Outcome many = Scan(layout.bytes, failing, Mode::Repair, 4);
    EXPECT_EQ(many.calls, one.calls);
    EXPECT_EQ(many.read, one.read);
    EXPECT_EQ(many.after, one.after);
    EXPECT_EQ(many.result.failure, ScanFailure::Read);
    EXPECT_EQ(many.result.error, one.result.error);
  }
}

}  // namespace
}  // namespace slowtick

// The DOS file layer against a DOS of the test's own: the calls that
// SLOWTICK.EXE makes and DOS's answers that DOSBox never gives (critical
// errors, a full disk, a DOS without the extended open or the commit,
// offsets past 2 GiB).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/dialogue.h"
#include "engine/folder_walk.h"
#include "engine/text_report.h"
#include "engine/window_scan.h"
#include "platform/dos_system.h"
#include "platform/folder_list_dos.h"
#include "platform/target_file.h"
#include "testing/record_lines.h"
#include "testing/same_bytes.h"
#include "testing/test_files.h"

// dos_start.S has these in SLOWTICK.EXE.
volatile std::uint8_t DosBreakPressed = 0;
volatile std::uint16_t DosCriticalError = 0;

namespace slowtick {
namespace {

using testing::Bytes;

/// One file of the fake DOS, with the attributes that function 43h reports.
struct FakeEntry {
  Bytes bytes;
  std::uint16_t attributes = 0x20;
  bool device = false;
};

/// The DOS that answers INT 21h in these tests: a table of files, one open
/// handle, a log of calls, and failures on demand.
class FakeDos {
 public:
  static FakeDos* current;

  FakeDos() { current = this; }
  ~FakeDos() { current = nullptr; }
  FakeDos(const FakeDos&) = delete;
  FakeDos& operator=(const FakeDos&) = delete;

  std::map<std::string, FakeEntry> files;
  /// Function numbers (AH) with the error that their next call gets.
  std::map<int, std::uint16_t> fail_next;
  /// DOS 3.3 has neither the extended open (6Ch) nor, before 3.3, commit.
  bool has_extended_open = true;
  bool has_commit = true;
  /// The next write takes only this many bytes, as DOS does on a full disk.
  std::size_t short_write = SIZE_MAX;
  /// Ctrl-C comes while DOS answers this read (0 for none).
  int break_at_read = 0;
  /// Folders for find-first and find-next: each one's entries in DOS's
  /// order, with their attributes.
  std::map<std::string, std::vector<std::pair<std::string, std::uint8_t>>> folders;
  /// A folder that is gone from its second listing on.
  std::string vanishes;
  /// The find call (from 1) that a critical error fails, answered with "fail".
  int critical_at_find = 0;
  std::vector<std::uint16_t> find_attributes;
  /// Function numbers in call order, and the arguments worth checking.
  std::vector<int> calls;
  std::vector<std::uint16_t> open_modes;
  std::vector<std::pair<std::uint32_t, std::size_t>> writes;

  std::uint16_t Pointer(const void* p) {
    pointers_.push_back(p);
    return static_cast<std::uint16_t>(pointers_.size());
  }

  bool Answer(dos::Registers& r) {
    const int function = r.ax >> 8;
    calls.push_back(function);
    if (auto failure = fail_next.find(function); failure != fail_next.end()) {
      r.ax = failure->second;
      fail_next.erase(failure);
      return true;
    }
    switch (function) {
      case 0x43:
        return Attributes(r);
      case 0x6C:
        if (!has_extended_open) return Fail(r, dos::InvalidFunction);
        open_modes.push_back(r.bx);
        return OpenFile(Text(r.si), r);
      case 0x3D:
        open_modes.push_back(r.ax & 0xFF);
        return OpenFile(Text(r.dx), r);
      case 0x44:
        r.dx = open_->device ? 0x80 : 0x02;
        return false;
      case 0x3F:
        return ReadFile(r);
      case 0x40:
        return WriteFile(r);
      case 0x42:
        return SeekFile(r);
      case 0x68:
        return has_commit ? false : Fail(r, dos::InvalidFunction);
      case 0x3E:
        open_ = nullptr;
        return false;
      case 0x1A:
        transfer_area_ = static_cast<std::uint8_t*>(const_cast<void*>(At(r.dx)));
        return false;
      case 0x4E:
        find_attributes.push_back(r.cx);
        return FindFirst(Text(r.dx), r);
      case 0x4F:
        return FindNext(r);
      default:
        return Fail(r, dos::InvalidFunction);
    }
  }

  bool is_open() const { return open_ != nullptr; }

 private:
  static bool Fail(dos::Registers& r, std::uint16_t error) {
    r.ax = error;
    return true;
  }
  const void* At(std::uint16_t offset) const { return pointers_.at(offset - 1u); }
  std::string Text(std::uint16_t offset) const { return static_cast<const char*>(At(offset)); }

  bool Attributes(dos::Registers& r) {
    const auto file = files.find(Text(r.dx));
    if (file == files.end()) return Fail(r, 0x02);
    r.cx = file->second.attributes;
    return false;
  }
  bool OpenFile(const std::string& name, dos::Registers& r) {
    const auto file = files.find(name);
    if (file == files.end()) return Fail(r, 0x02);
    open_ = &file->second;
    position_ = 0;
    r.ax = 5;
    return false;
  }
  bool ReadFile(dos::Registers& r) {
    if (++reads_ == break_at_read) DosBreakPressed = 1;
    const std::size_t left =
        open_->bytes.size() - std::min<std::size_t>(position_, open_->bytes.size());
    const std::size_t count = std::min<std::size_t>(r.cx, left);
    auto* target = static_cast<std::uint8_t*>(const_cast<void*>(At(r.dx)));
    std::copy_n(open_->bytes.begin() + static_cast<long>(position_), count, target);
    position_ += static_cast<std::uint32_t>(count);
    r.ax = static_cast<std::uint16_t>(count);
    return false;
  }
  bool WriteFile(dos::Registers& r) {
    EXPECT_GT(r.cx, 0) << "a write of no bytes cuts the file off";
    const auto* source = static_cast<const std::uint8_t*>(At(r.dx));
    const std::size_t count = std::min<std::size_t>(r.cx, short_write);
    short_write = SIZE_MAX;
    writes.emplace_back(position_, count);
    // Only the offsets of writes past the end are kept: the file would be
    // that large on a real disk.
    if (position_ + count <= open_->bytes.size()) {
      std::copy_n(source, count, open_->bytes.begin() + static_cast<long>(position_));
    }
    position_ += static_cast<std::uint32_t>(count);
    r.ax = static_cast<std::uint16_t>(count);
    return false;
  }
  bool SeekFile(dos::Registers& r) {
    if ((r.ax & 0xFF) == 0) position_ = std::uint32_t{r.cx} << 16 | r.dx;
    r.dx = static_cast<std::uint16_t>(position_ >> 16);
    r.ax = static_cast<std::uint16_t>(position_);
    return false;
  }

  bool FindFirst(std::string folder, dos::Registers& r) {
    EXPECT_EQ(folder.substr(folder.size() - 3), "*.*");
    folder.resize(folder.size() - 3);
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
    const auto it = folders.find(folder);
    if (it == folders.end() || (folder == vanishes && ++listings_[folder] > 1)) return Fail(r, 3);
    listing_ = &it->second;
    at_ = 0;
    return FindNext(r);
  }
  bool FindNext(dos::Registers& r) {
    if (++finds_ == critical_at_find) {
      DosCriticalError = 2;  // drive not ready
      return Fail(r, dos::FailOnCriticalError);
    }
    if (listing_ == nullptr || at_ == listing_->size()) return Fail(r, dos::NoMoreFiles);
    const auto& [name, attributes] = (*listing_)[at_++];
    transfer_area_[0x15] = attributes;
    std::copy(name.begin(), name.end(), transfer_area_ + 0x1E);
    transfer_area_[0x1E + name.size()] = 0;
    return false;
  }

  std::vector<const void*> pointers_;
  std::uint8_t* transfer_area_ = nullptr;
  const std::vector<std::pair<std::string, std::uint8_t>>* listing_ = nullptr;
  std::size_t at_ = 0;
  int finds_ = 0;
  std::map<std::string, int> listings_;
  FakeEntry* open_ = nullptr;
  std::uint32_t position_ = 0;
  int reads_ = 0;
};

FakeDos* FakeDos::current = nullptr;

struct Outcome {
  int exit_code;
  std::vector<std::string> lines;  // after the banner and "Searching"
};

Outcome Repair(const FakeDos&, const std::string& name) {
  TargetFile file;
  testing::RecordLines out;
  const std::string_view params[] = {name};
  const int code = RunDialogue(params, Platform::Dos, file, out);
  std::vector<std::string> lines = out.lines;
  lines.erase(lines.begin(), lines.begin() + std::min<std::ptrdiff_t>(4, ssize(lines)));
  return {code, lines};
}

Bytes WithFragments(std::size_t size, const std::vector<std::uint64_t>& offsets) {
  Bytes bytes = testing::Filler(size);
  for (auto offset : offsets)
    testing::Put(bytes, static_cast<std::size_t>(offset), testing::Fragment());
  return bytes;
}

TEST(TargetFileDos, OpensWithModeTwentyTwoAndTheExtendedSizeWhereDosHasIt) {
  for (const bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "DOS 4 and later" : "DOS 3.3");
    FakeDos dos;
    dos.has_extended_open = extended;
    dos.files["GAME.EXE"] = {WithFragments(5000, {1000}), 0x20, false};
    const Outcome outcome = Repair(dos, "GAME.EXE");
    EXPECT_EQ(outcome.exit_code, ExitDone);
    EXPECT_EQ(dos.open_modes,
              extended ? std::vector<std::uint16_t>{0x1022} : std::vector<std::uint16_t>{0x22});
    EXPECT_TRUE(testing::SameBytes(dos.files["GAME.EXE"].bytes,
                                   testing::Repaired(WithFragments(5000, {1000}), {1000})));
    EXPECT_FALSE(dos.is_open());
  }
}

TEST(TargetFileDos, RefusesWhatItMustNotRepair) {
  const struct {
    const char* title;
    FakeEntry entry;
    std::string_view reason;
  } cases[] = {
      {"read-only attribute", {Bytes(100), 0x21, false}, "Read-only attribute set"},
      {"directory", {Bytes(), 0x10, false}, "Is a directory"},
      {"character device such as CON", {Bytes(), 0x00, true}, "Not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeDos dos;
    dos.files["X"] = c.entry;
    TargetFile file;
    const FileError error = file.Open("X", OpenFor::Repair);
    EXPECT_TRUE(error);
    EXPECT_EQ(file.Reason(error), c.reason);
    EXPECT_FALSE(dos.is_open());
    EXPECT_TRUE(std::find(dos.calls.begin(), dos.calls.end(), 0x40) == dos.calls.end());
  }
  FakeDos dos;
  TargetFile file;
  EXPECT_EQ(file.Open("MISSING.EXE", OpenFor::Repair), FileError{2});
  EXPECT_EQ(file.Reason(FileError{2}), "File not found");
}

TEST(TargetFileDos, EachRepairIsOneWriteOfItsChangedBytesAndTheReadsGoOn) {
  FakeDos dos;
  // Fragments in the first and a later read, past the first 64 KiB.
  const std::vector<std::uint64_t> finds = {10, 70000, 300000};
  const Bytes bytes = WithFragments(400000, finds);
  dos.files["BIG.EXE"] = {bytes, 0x20, false};
  const Outcome outcome = Repair(dos, "BIG.EXE");
  EXPECT_EQ(outcome.exit_code, ExitDone);
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{"Code fragment found at offset 10",
                                      "Code fragment found at offset 70000",
                                      "Code fragment found at offset 300000", "Done.", ""}));
  EXPECT_TRUE(testing::SameBytes(dos.files["BIG.EXE"].bytes, testing::Repaired(bytes, finds)));
  std::vector<std::pair<std::uint32_t, std::size_t>> expected;
  expected.reserve(finds.size());
  for (auto offset : finds) expected.emplace_back(static_cast<std::uint32_t>(offset + 23), 7);
  EXPECT_EQ(dos.writes, expected);
  // Committed once, before the close.
  EXPECT_EQ(std::count(dos.calls.begin(), dos.calls.end(), 0x68), 1);
}

TEST(TargetFileDos, FailuresThatDosBoxNeverGives) {
  const Bytes bytes = WithFragments(5000, {1000});
  const struct {
    const char* title;
    int function;
    std::uint16_t error;
    std::uint16_t critical;
    std::string line;
  } cases[] = {
      {"write-protected floppy", 0x40, dos::FailOnCriticalError, 0x00,
       "Error while writing the file GAME.EXE: Disk is write-protected"},
      {"no disk in the drive", 0x3F, dos::FailOnCriticalError, 0x02,
       "Error while reading the file GAME.EXE: Drive not ready"},
      {"bad sector", 0x3F, dos::FailOnCriticalError, 0x08,
       "Error while reading the file GAME.EXE: Sector not found"},
      {"a failing commit", 0x68, dos::FailOnCriticalError, 0x0A,
       "Error while closing the file GAME.EXE: Write fault"},
      {"a failing close", 0x3E, 0x06, 0, "Error while closing the file GAME.EXE: Invalid handle"},
      {"an unknown error", 0x3F, 0x59, 0, "Error while reading the file GAME.EXE: DOS error 89"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    FakeDos dos;
    dos.files["GAME.EXE"] = {bytes, 0x20, false};
    dos.fail_next[c.function] = c.error;
    DosCriticalError = c.critical;
    const Outcome outcome = Repair(dos, "GAME.EXE");
    EXPECT_EQ(outcome.exit_code, ExitFileError);
    ASSERT_GE(outcome.lines.size(), 2u);
    EXPECT_EQ(outcome.lines[outcome.lines.size() - 2], c.line);
    // Closed after every failure but that of the close itself.
    EXPECT_EQ(dos.is_open(), c.function == 0x3E);
  }
}

// DOS reports a full disk by a short count, not an error: a half-written
// repair must not pass for one, and the original bytes go back.
TEST(TargetFileDos, AShortWriteIsAFullDiskAndTheFragmentIsPutBack) {
  FakeDos dos;
  const Bytes bytes = WithFragments(5000, {1000});
  dos.files["GAME.EXE"] = {bytes, 0x20, false};
  dos.short_write = 4;
  const Outcome outcome = Repair(dos, "GAME.EXE");
  EXPECT_EQ(outcome.exit_code, ExitFileError);
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{"Code fragment found at offset 1000",
                                      "Error while writing the file GAME.EXE: Disk full", ""}));
  EXPECT_EQ(dos.writes, (std::vector<std::pair<std::uint32_t, std::size_t>>{{1023, 4}, {1023, 7}}));
  EXPECT_TRUE(testing::SameBytes(dos.files["GAME.EXE"].bytes, bytes));
}

TEST(TargetFileDos, OffsetsUpToFourGiBGoToDosWhole) {
  FakeDos dos;
  dos.files["DISK.IMG"] = {Bytes(16), 0x20, false};
  TargetFile file;
  ASSERT_FALSE(file.Open("DISK.IMG", OpenFor::Repair));
  const Bytes seven(7, 0x90);
  EXPECT_FALSE(file.WriteAt(0x9000'0000u, seven));
  EXPECT_EQ(dos.writes.back(), (std::pair<std::uint32_t, std::size_t>{0x9000'0000u, 7}));
  EXPECT_FALSE(file.WriteAt(0xFFFF'FFF8u, seven));
  const FileError beyond = file.WriteAt(0xFFFF'FFF9u, seven);
  EXPECT_EQ(file.Reason(beyond), "Offset beyond 4 GiB");
  EXPECT_EQ(dos.writes.size(), 2u);
  EXPECT_FALSE(file.Close());
}

// A look at an offset moves DOS's one position there and back, so that the
// scan's reads go on where they were.
TEST(TargetFileDos, AReadAtAnOffsetLeavesThePositionWhereItWas) {
  FakeDos dos;
  const Bytes bytes = testing::Filler(70000);
  dos.files["GAME.EXE"] = {bytes, 0x20, false};
  TargetFile file;
  ASSERT_FALSE(file.Open("GAME.EXE", OpenFor::Repair));
  Bytes block(100);
  std::size_t count = 0;
  ASSERT_FALSE(file.Read(block, count));
  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::size_t count;
  } cases[] = {
      {66000, 3000, 3000},  // past 64 KiB: an offset in both halves of CX:DX
      {69990, 16, 10},      // cut off by the end
      {70000, 16, 0},
      {0x1'0000'0000u, 16, 0},  // no DOS file reaches this far
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes at(c.size);
    ASSERT_FALSE(file.ReadAt(c.offset, at, count));
    EXPECT_EQ(count, c.count);
    EXPECT_TRUE(
        std::equal(at.begin(), at.begin() + static_cast<long>(count),
                   bytes.begin() + static_cast<long>(std::min<std::uint64_t>(c.offset, 70000))));
  }
  ASSERT_FALSE(file.Read(block, count));
  EXPECT_TRUE(std::equal(block.begin(), block.end(), bytes.begin() + 100));
  EXPECT_FALSE(file.Close());
  EXPECT_TRUE(dos.writes.empty());
}

// In DOS too a find inside an archive is reported and not written.
TEST(TargetFileDos, AFindInsideAnArchiveIsNotWritten) {
  FakeDos dos;
  Bytes bytes = WithFragments(50000, {40000});
  testing::Put(bytes, 0, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C});
  dos.files["GAME.7Z"] = {bytes, 0x20, false};
  const Outcome outcome = Repair(dos, "GAME.7Z");
  EXPECT_EQ(outcome.exit_code, ExitNotRepaired);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{
                               "Code fragment found at offset 40000, not repaired: GAME.7Z is an "
                               "archive; extract the program, repair it, and put it back",
                               "Done.", ""}));
  EXPECT_TRUE(dos.writes.empty());
  EXPECT_TRUE(testing::SameBytes(dos.files["GAME.7Z"].bytes, bytes));
}

// A break is noted and the run goes on to the end of the block, whose finds
// are repaired; the next read stops it.
TEST(TargetFileDos, CtrlCStopsTheRunBetweenBlocks) {
  FakeDos dos;
  const Bytes bytes = WithFragments(3 * BlockSize, {100, 2 * BlockSize + 100});
  dos.files["GAME.EXE"] = {bytes, 0x20, false};
  dos.break_at_read = 1;
  const Outcome outcome = Repair(dos, "GAME.EXE");
  DosBreakPressed = 0;
  EXPECT_EQ(outcome.exit_code, ExitFileError);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{
                               "Code fragment found at offset 100",
                               "Error while reading the file GAME.EXE: Stopped by Ctrl-C", ""}));
  EXPECT_TRUE(testing::SameBytes(dos.files["GAME.EXE"].bytes, testing::Repaired(bytes, {100})));
  EXPECT_FALSE(dos.is_open());
}

TEST(TargetFileDos, ADosWithoutCommitWritesAtTheClose) {
  FakeDos dos;
  dos.has_commit = false;
  dos.files["GAME.EXE"] = {WithFragments(5000, {1000}), 0x20, false};
  EXPECT_EQ(Repair(dos, "GAME.EXE").exit_code, ExitDone);
  EXPECT_FALSE(dos.is_open());
}

}  // namespace

namespace dos {

bool Interrupt21(Registers& r) { return FakeDos::current->Answer(r); }
std::uint16_t Offset(const void* p) { return FakeDos::current->Pointer(p); }

}  // namespace dos
}  // namespace slowtick

namespace slowtick {
namespace {

/// What a walk over the fake DOS meets, each folder's error in DOS's words.
class WalkEvents final : public FolderVisitor {
 public:
  bool File(std::string_view path) override {
    events.emplace_back(path);
    return true;
  }
  void FolderError(std::string_view path, int error) override {
    TargetFile file;
    events.push_back("error " + std::string(path) + ": " + std::string(file.Reason({error})));
  }
  std::vector<std::string> events;
};

constexpr std::uint8_t FileAttribute = 0x20;
constexpr std::uint8_t FolderAttribute = 0x10;

// A folder of its own in the middle of the walk, so that what goes wrong in
// it leaves the files before and after it.
void MakeTree(FakeDos& dos, std::size_t names_in_sub) {
  dos.folders["C:\\GAMES"] = {{".", FolderAttribute},
                              {"..", FolderAttribute},
                              {"Z.EXE", FileAttribute},
                              {"SUB", FolderAttribute},
                              {"A.EXE", 0x27}};  // hidden, system, read-only
  auto& sub = dos.folders["C:\\GAMES\\SUB"];
  sub = {{".", FolderAttribute}, {"..", FolderAttribute}};
  for (std::size_t i = 0; i < names_in_sub; ++i) {
    sub.emplace_back(std::to_string(1000 + i) + ".EXE", FileAttribute);
  }
}

TEST(DosFolderWalk, ACriticalErrorInAFolderLeavesTheRestOfTheWalk) {
  FakeDos dos;
  MakeTree(dos, 2);
  // The calls: GAMES's first and five more, SUB's first and its second.
  dos.critical_at_find = 8;
  std::vector<WalkSlot> slots(224);
  FolderWalk walk(slots);
  DosFolderLister lister;
  WalkEvents events;
  EXPECT_TRUE(walk.Walk("C:\\GAMES", lister, events));
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"C:\\GAMES\\A.EXE", "error C:\\GAMES\\SUB: Drive not ready",
                                      "C:\\GAMES\\Z.EXE"}));
  // Hidden and system files and folders, always.
  EXPECT_EQ(dos.find_attributes, (std::vector<std::uint16_t>{0x16, 0x16}));
}

TEST(DosFolderWalk, AFolderThatVanishesBetweenItsListings) {
  FakeDos dos;
  // More names than one pass of the smallest table takes.
  MakeTree(dos, 80);
  dos.vanishes = "C:\\GAMES\\SUB";
  std::vector<WalkSlot> slots(MaxWalkPath / 2 + 1);
  FolderWalk walk(slots);
  DosFolderLister lister;
  WalkEvents events;
  EXPECT_TRUE(walk.Walk("C:\\GAMES\\", lister, events));
  ASSERT_GE(events.events.size(), 4u);
  EXPECT_EQ(events.events[0], "C:\\GAMES\\A.EXE");
  EXPECT_EQ(events.events[1], "C:\\GAMES\\SUB\\1000.EXE");
  EXPECT_LT(events.events.size(), 80u);
  EXPECT_EQ(events.events[events.events.size() - 2], "error C:\\GAMES\\SUB: Path not found");
  EXPECT_EQ(events.events.back(), "C:\\GAMES\\Z.EXE");
  // A path of the command line that DOS cannot list is a file to open.
  WalkEvents file;
  EXPECT_TRUE(walk.Walk("C:\\GAMES\\Z.EXE", lister, file));
  EXPECT_EQ(file.events, std::vector<std::string>{"C:\\GAMES\\Z.EXE"});
}

// The sweep of SLOWTICK /S: Ctrl-C stops the file being read at its next
// block, keeps what was repaired, and stops the sweep before the next file;
// the summary says so and the run fails.
TEST(DosFolderWalk, CtrlCStopsTheSweepAfterTheFileItStopped) {
  FakeDos dos;
  const Bytes bytes = WithFragments(3 * BlockSize, {100, 2 * BlockSize + 100});
  dos.folders["C:\\GAMES"] = {{".", FolderAttribute},
                              {"..", FolderAttribute},
                              {"C.EXE", FileAttribute},
                              {"A.EXE", FileAttribute},
                              {"B.EXE", FileAttribute}};
  for (const char* name : {"A.EXE", "B.EXE", "C.EXE"}) {
    dos.files[std::string("C:\\GAMES\\") + name] = {bytes, FileAttribute, false};
  }
  dos.break_at_read = 1;
  std::vector<WalkSlot> slots(MaxWalkPath / 2 + 1);
  FolderWalk walk(slots);
  testing::RecordLines lines;
  TextReport out(lines, TextLayout::Sweep);
  const std::string_view paths[] = {"C:\\GAMES"};
  const int code = RunDosSweep(paths, {}, walk, out);
  DosBreakPressed = 0;
  EXPECT_EQ(code, ExitFileError);
  EXPECT_EQ(lines.lines,
            (std::vector<std::string>{
                "Searching C:\\GAMES\\A.EXE", "Code fragment found at offset 100",
                "Error while reading the file C:\\GAMES\\A.EXE: Stopped by Ctrl-C", "",
                "1 file searched: 0 repaired (0 fragments)", "0 already repaired, 0 packed, 1 failed",
                "Stopped by Ctrl-C; the files after these were not searched.", ""}));
  EXPECT_TRUE(
      testing::SameBytes(dos.files["C:\\GAMES\\A.EXE"].bytes, testing::Repaired(bytes, {100})));
  EXPECT_TRUE(testing::SameBytes(dos.files["C:\\GAMES\\B.EXE"].bytes, bytes));
  EXPECT_TRUE(testing::SameBytes(dos.files["C:\\GAMES\\C.EXE"].bytes, bytes));
  EXPECT_FALSE(dos.is_open());
}

}  // namespace
}  // namespace slowtick

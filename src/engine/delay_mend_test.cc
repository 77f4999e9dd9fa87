// The mend of delays through the dialogue, over a program in memory: every
// mix of the three places' forms, in each mode, compared with the whole
// expected file; and the copies whose Delay is not found.
#include "engine/delay_mend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dialogue.h"
#include "engine/text_report.h"
#include "testing/record_lines.h"
#include "testing/test_banner.h"
#include "testing/test_files.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::DelayLayout;

constexpr std::uint64_t At = 5000;

// A program with the routines of `layout` at At, shipped.
Bytes Shipped(DelayLayout layout) {
  Bytes bytes = testing::Filler(7000);
  for (auto& b : bytes) {
    if (b == 0xE8) b = 0x90;
  }
  testing::Put(bytes, At, testing::DelayRoutines(layout));
  return bytes;
}

// Mixed: the seed's repair written in part, its last changed byte shipped.
enum class Form { Shipped, Repaired, Mixed, Mended };

const char* Name(Form form) {
  switch (form) {
    case Form::Shipped:
      return "shipped";
    case Form::Repaired:
      return "repaired";
    case Form::Mixed:
      return "mixed";
    case Form::Mended:
      break;
  }
  return "mended";
}

// The program with each place in its form: the fragment in any of four,
// Delay and the loop routine shipped or mended.
Bytes Mix(DelayLayout layout, Form fragment, Form delay, Form loop) {
  const Bytes shipped = Shipped(layout);
  const Bytes mended = testing::Mended(shipped, At, layout);
  Bytes bytes = fragment == Form::Repaired || fragment == Form::Mixed
                    ? testing::Repaired(shipped, {At})
                    : shipped;
  if (fragment == Form::Mixed) bytes[At + ChangedEnd - 1] = FragmentPattern(ChangedEnd - 1);
  const auto take = [&](std::size_t from, std::size_t length) {
    std::copy_n(mended.begin() + static_cast<std::ptrdiff_t>(At + from), length,
                bytes.begin() + static_cast<std::ptrdiff_t>(At + from));
  };
  if (fragment == Form::Mended) take(0, FragmentLen);
  if (delay == Form::Mended) take(testing::DelayAt(layout), DelayLen);
  if (loop == Form::Mended) take(testing::LoopAt(layout), LoopLen);
  return bytes;
}

struct Outcome {
  int exit_code;
  // Between "Searching" and "Done.", without the seed's "No code fragments
  // found in this file", which follows every copy but a shipped one.
  std::vector<std::string> lines;
  Bytes bytes;
};

Outcome Repair(Bytes bytes, std::vector<std::string_view> switches) {
  switches.push_back("GAME.EXE");
  MemoryFile file(std::move(bytes));
  testing::RecordLines out;
  HostedTextReport report(out);
  Outcome run;
  run.exit_code = RunDialogue(switches, Platform::Posix, file, report);
  // The banner, then the search's lines.
  const std::size_t from = testing::BannerLines.size() + 1;
  const std::size_t to = out.lines.size() - 2;  // "Done." and the empty line
  run.lines.assign(out.lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                   out.lines.begin() + static_cast<std::ptrdiff_t>(to));
  std::erase(run.lines, "No code fragments found in this file");
  run.bytes = file.bytes();
  return run;
}

std::string Offset(std::string_view text) { return std::string(text) + std::to_string(At); }

TEST(DelayMend, EveryMixIsFinishedUndoneOrNamed) {
  for (const DelayLayout layout : {DelayLayout::A, DelayLayout::B}) {
    const Bytes shipped = Shipped(layout);
    const Bytes mended = testing::Mended(shipped, At, layout);
    for (const Form fragment : {Form::Shipped, Form::Repaired, Form::Mixed, Form::Mended}) {
      for (const Form delay : {Form::Shipped, Form::Mended}) {
        for (const Form loop : {Form::Shipped, Form::Mended}) {
          SCOPED_TRACE(std::string(layout == DelayLayout::A ? "A " : "B ") + Name(fragment) + " " +
                       Name(delay) + " " + Name(loop));
          const Bytes mix = Mix(layout, fragment, delay, loop);
          const bool all_mended =
              fragment == Form::Mended && delay == Form::Mended && loop == Form::Mended;
          const bool any_mended =
              fragment == Form::Mended || delay == Form::Mended || loop == Form::Mended;
          const bool all_shipped = !any_mended && fragment == Form::Shipped;

          // --fix-delay finishes every mix; a second run writes nothing.
          const Outcome fixed = Repair(mix, {"--fix-delay"});
          EXPECT_EQ(fixed.exit_code, ExitDone);
          EXPECT_EQ(fixed.bytes, mended);
          const std::string mended_line =
              all_mended ? Offset("Delays already mended at offset ")
              // A mix is finished as a find.
              : fragment == Form::Shipped || fragment == Form::Mixed
                  ? Offset("Code fragment found at offset ") + ", delays mended"
                  : Offset("Already repaired at offset ") + ", delays mended";
          EXPECT_EQ(fixed.lines, std::vector<std::string>{mended_line});
          const Outcome again = Repair(fixed.bytes, {"--fix-delay"});
          EXPECT_EQ(again.bytes, mended);
          EXPECT_EQ(again.lines,
                    std::vector<std::string>{Offset("Delays already mended at offset ")});

          // A dry run says so and writes nothing.
          const Outcome checked = Repair(mix, {"--fix-delay", "-n"});
          EXPECT_EQ(checked.bytes, mix);
          if (!all_mended) {
            EXPECT_EQ(checked.lines, std::vector<std::string>{std::string(mended_line)
                                                                  .replace(mended_line.size() - 6,
                                                                           6, "would be mended")});
          }

          // --undo --fix-delay puts every mix back.
          const Outcome undone = Repair(mix, {"--undo", "--fix-delay"});
          EXPECT_EQ(undone.exit_code, ExitDone);
          EXPECT_EQ(undone.bytes, shipped);
          EXPECT_EQ(undone.lines,
                    std::vector<std::string>{
                        all_shipped ? Offset("Code fragment found at offset ") + ", left as it is"
                                    : Offset("Repair undone at offset ")});

          // Without the switch, a mended fragment is told and the rest is
          // as the seed has it; plain --undo undoes what a mend wrote.
          if (fragment != Form::Mended) continue;
          const Outcome plain = Repair(mix, {});
          EXPECT_EQ(plain.bytes, mix);
          EXPECT_EQ(plain.exit_code, all_mended ? ExitDone : ExitNotRepaired);
          EXPECT_EQ(plain.lines,
                    std::vector<std::string>{
                        all_mended ? Offset("Delays already mended at offset ")
                                   : Offset("Delays mended in part at offset ") +
                                         ", left as it is: run slowtick --fix-delay to finish, "
                                         "or --undo"});
          const Outcome plain_undo = Repair(mix, {"--undo"});
          EXPECT_EQ(plain_undo.bytes, shipped);
          EXPECT_EQ(plain_undo.lines, std::vector<std::string>{Offset("Repair undone at offset ")});
        }
      }
    }
  }
}

// A program whose bytes lie in two places, the second from `boundary` on,
// as a disk image's clusters hold a file; it keeps each write it is given.
class SplitFile final : public ScanFile {
 public:
  SplitFile(Bytes bytes, FileOffset boundary) : bytes_(std::move(bytes)), boundary_(boundary) {}

  FileError Read(std::span<std::uint8_t>, std::size_t& count) override {
    count = 0;
    return {};
  }
  FileError WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) override {
    // The image writes a place's bytes at once, never two places'.
    EXPECT_TRUE(offset + bytes.size() <= boundary_ || offset >= boundary_);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    writes.push_back({offset, Bytes(bytes.begin(), bytes.end())});
    return {};
  }
  FileError ReadAt(FileOffset offset, std::span<std::uint8_t> buffer, std::size_t& count) override {
    count = std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
    return {};
  }
  FileOffset PlaceEnd(FileOffset offset) override {
    return offset < boundary_ ? boundary_ : ~FileOffset{0};
  }

  const Bytes& bytes() const { return bytes_; }
  std::vector<std::pair<FileOffset, Bytes>> writes;

 private:
  Bytes bytes_;
  FileOffset boundary_;
};

// The file after each of the writes that --fix-delay (or --undo, `undo`)
// makes of `from`, the copy at At split at `boundary`: every state that a
// stop between two writes leaves, and last the finished one.
std::vector<Bytes> WritesApplied(const Bytes& from, FileOffset boundary, bool undo) {
  SplitFile file(from, boundary);
  DelayPlaces places;
  EXPECT_FALSE(FindDelayPlaces(file, At, places));
  EXPECT_TRUE(places.Found());
  EXPECT_FALSE(undo ? WriteUnmend(file, places) : WriteMend(file, places));
  std::vector<Bytes> states;
  Bytes state = from;
  for (const auto& [offset, bytes] : file.writes) {
    testing::Put(state, offset, bytes);
    states.push_back(state);
  }
  EXPECT_EQ(state, file.bytes());
  return states;
}

// A copy whose fragment or Delay lies in two places, split after each of
// the bytes the mend changes: a run stopped after any of the writes of the
// mend or of its undo is finished by --fix-delay and put back by --undo,
// also in a plain file, and a run without either names them.
TEST(DelayMend, SplitCopyStoppedBetweenWritesIsFinishedOrUndone) {
  const std::string partly = Offset("Delays mended in part at offset ") +
                             ", left as it is: run slowtick --fix-delay to finish, or --undo";
  for (const DelayLayout layout : {DelayLayout::A, DelayLayout::B}) {
    const Bytes shipped = Shipped(layout);
    const Bytes mended = testing::Mended(shipped, At, layout);
    // The mend from each form the seed knows, and the undo from the mended.
    for (const Form from : {Form::Shipped, Form::Repaired, Form::Mixed, Form::Mended}) {
      const bool undo = from == Form::Mended;
      const Bytes start = Mix(layout, from, from, from);
      // After each byte of the fragment's that the mend changes, and
      // between Delay's two.
      std::vector<std::size_t> splits;
      for (std::size_t split = MendFirst + 1; split < MendEnd; ++split) splits.push_back(split);
      splits.push_back(testing::DelayAt(layout) + DelayMendAt + 1);
      for (const std::size_t split : splits) {
        SCOPED_TRACE(std::string(layout == DelayLayout::A ? "A " : "B ") + Name(from) +
                     " split at " + std::to_string(split));
        const std::vector<Bytes> states = WritesApplied(start, At + split, undo);
        // Two for the split place, one for each other.
        ASSERT_EQ(states.size(), 4u);
        EXPECT_EQ(states.back(), undo ? shipped : mended);
        for (std::size_t k = 0; k < states.size(); ++k) {
          SCOPED_TRACE("after write " + std::to_string(k + 1));
          const Outcome fixed = Repair(states[k], {"--fix-delay"});
          EXPECT_EQ(fixed.exit_code, ExitDone);
          EXPECT_EQ(fixed.bytes, mended);
          const Outcome undone = Repair(states[k], {"--undo"});
          EXPECT_EQ(undone.exit_code, ExitDone);
          EXPECT_EQ(undone.bytes, shipped);
          if (k + 1 == states.size()) continue;
          const Outcome plain = Repair(states[k], {});
          EXPECT_EQ(plain.exit_code, ExitNotRepaired);
          EXPECT_EQ(plain.bytes, states[k]);
          EXPECT_EQ(plain.lines, std::vector<std::string>{partly});
        }
      }
    }
  }
}

// Where anything around the copy differs, the copy is repaired the seed's
// way, and a line says why its delays were not mended.
TEST(DelayMend, CopyWhoseDelayIsNotFoundIsRepairedTheSeedsWay) {
  const DelayLayout layout = DelayLayout::A;
  const std::size_t delay = At + testing::DelayAt(layout);
  const std::size_t loop = At + testing::LoopAt(layout);
  struct Case {
    const char* title;
    std::vector<std::pair<std::size_t, std::uint8_t>> changes;
    const char* why;
  };
  const Case cases[] = {
      {"loop routine differs",
       {{loop + 3, 0x81}},
       "the fragment's call does not reach the loop routine"},
      // A call 4 KiB before the loop routine, and one just out of reach.
      {"another call",
       {{loop - 4096, 0xE8}, {loop - 4095, 0xFD}, {loop - 4094, 0x0F}},
       "more than one other call reaches the loop routine"},
      {"Delay calls elsewhere",
       {{delay + DelayCallAt, 0x90}},
       "nothing else calls the loop routine"},
      {"Delay's bytes differ",
       {{delay + 7, 0x14}},
       "the other call to the loop routine is not Delay's"},
      {"Delay reads another word",
       {{delay + DelayWordAt, 0x79}},
       "Delay reads another word than the fragment stores"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Bytes bytes = testing::Filler(11000);
    for (auto& b : bytes) {
      if (b == 0xE8) b = 0x90;
    }
    testing::Put(bytes, At, testing::DelayRoutines(layout));
    for (const auto& [offset, value] : c.changes) bytes[offset] = value;
    const Outcome run = Repair(bytes, {"--fix-delay"});
    EXPECT_EQ(run.exit_code, ExitDone);
    EXPECT_EQ(run.bytes, testing::Repaired(bytes, {At}));
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{Offset("Code fragment found at offset "),
                                        Offset("Delays not mended at offset ") + ": " + c.why}));
  }
  // A call that lies one byte beyond the reach does not count.
  Bytes bytes = testing::Filler(11000);
  for (auto& b : bytes) {
    if (b == 0xE8) b = 0x90;
  }
  testing::Put(bytes, At, testing::DelayRoutines(layout));
  bytes[loop + CallReach + 1] = 0xE8;
  const std::uint16_t back = static_cast<std::uint16_t>(-(CallReach + 4));
  bytes[loop + CallReach + 2] = static_cast<std::uint8_t>(back);
  bytes[loop + CallReach + 3] = static_cast<std::uint8_t>(back >> 8);
  EXPECT_EQ(Repair(bytes, {"--fix-delay"}).bytes, testing::Mended(bytes, At, layout));
}

}  // namespace
}  // namespace slowtick

// Times Delay(1000) on an emulated 16-bit CPU: the real calibration, loop
// routine and Delay of both layouts, shipped, repaired the seed's way and
// mended (by the dialogue, as the command line does it), with the BIOS tick
// at 0040:006C advanced every N instructions. Up to a few hundred thousand
// passes a tick every instruction runs; above that the loop routine's entry
// is hooked and its passes are counted from DX:AX, a model that is checked
// against the full emulation at low speeds, so that 10^9 passes a tick take
// milliseconds.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/delay_mend.h"
#include "engine/dialogue.h"
#include "testing/record_lines.h"
#include "testing/test_files.h"
#include "unpack/memory_file.h"

namespace slowtick {
namespace {

using testing::Bytes;
using testing::DelayLayout;

// Real mode, all in segment 0 but the BIOS data. The routines' word and the
// BIOS segment's word lie above the code.
constexpr std::uint64_t CodeAt = 0x1000;
constexpr std::uint16_t WordAt = 0x5678;
constexpr std::uint16_t BiosSegmentAt = 0x5670;
constexpr std::uint16_t BiosSegment = 0x0040;
constexpr std::uint64_t TickByte = 0x046C;
constexpr std::uint64_t StackTop = 0x8000;
constexpr std::uint16_t ReturnAt = 0xFFF0;  // where Delay returns to: the run ends
constexpr std::size_t MemorySize = 0x10000;
// The loop routine's pass: SUB, SBB, JC, CMP, JE.
constexpr std::uint64_t PassInstructions = 5;

struct UcClose {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

enum class Model { Full, CountedPasses };

/// A CPU that runs `passes` passes of the loop routine in one 55 ms tick,
/// with `program` (DelayRoutines) loaded.
class DelayCpu {
 public:
  DelayCpu(const Bytes& program, DelayLayout layout, std::uint64_t passes, Model model)
      : per_tick_(passes * PassInstructions),
        loop_(CodeAt + testing::LoopAt(layout)),
        model_(model) {
    uc_engine* uc = nullptr;
    Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "uc_open");
    uc_.reset(uc);
    Check(uc_mem_map(uc, 0, MemorySize, UC_PROT_ALL), "uc_mem_map");
    Check(uc_mem_write(uc, CodeAt, program.data(), program.size()), "load program");
    Check(uc_mem_write(uc, BiosSegmentAt, &BiosSegment, sizeof BiosSegment), "BIOS segment");
    uc_hook hook;
    Check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnInstruction), this, 1, 0),
          "hook instructions");
    Check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0),
          "hook interrupts");
    for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_SS, UC_X86_REG_AX, UC_X86_REG_BX,
                    UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI, UC_X86_REG_DI, UC_X86_REG_BP}) {
      SetRegister(reg, 0);
    }
    SetRegister(UC_X86_REG_EFLAGS, 0x0002);
  }

  /// Runs the calibration; false when it faults (run-time error 200).
  bool Calibrate() {
    // A tick is about to begin, so that the wait for it is short.
    clock_ = per_tick_ * 3 - 20;
    WriteTick();
    SetRegister(UC_X86_REG_ES, BiosSegment);
    SetRegister(UC_X86_REG_SP, StackTop);
    RunTo(CodeAt, CodeAt + FragmentLen, "calibrate");
    return !faulted_;
  }

  /// The calibrated word.
  std::uint16_t Word() {
    std::uint16_t word = 0;
    Check(uc_mem_read(uc_.get(), WordAt, &word, sizeof word), "read word");
    return word;
  }

  /// How many milliseconds Delay(ms) takes.
  double Delay(std::uint16_t ms, DelayLayout layout) {
    const std::uint16_t frame[] = {ReturnAt, 0, ms};  // IP, CS, the argument
    const std::uint64_t sp = StackTop - sizeof frame;
    Check(uc_mem_write(uc_.get(), sp, frame, sizeof frame), "stack");
    SetRegister(UC_X86_REG_SP, sp);
    const std::uint64_t start = clock_;
    RunTo(CodeAt + testing::DelayAt(layout), ReturnAt, "Delay");
    if (faulted_) throw std::runtime_error("Delay faulted");
    return static_cast<double>(clock_ - start) * 55.0 / static_cast<double>(per_tick_);
  }

 private:
  void SetRegister(int reg, std::uint64_t value) {
    Check(uc_reg_write(uc_.get(), reg, &value), "uc_reg_write");
  }
  std::uint64_t Register(int reg) {
    std::uint64_t value = 0;
    Check(uc_reg_read(uc_.get(), reg, &value), "uc_reg_read");
    return value;
  }

  std::uint8_t Tick(std::uint64_t clock) const {
    return static_cast<std::uint8_t>(clock / per_tick_);
  }
  void WriteTick() {
    const std::uint8_t tick = Tick(clock_);
    Check(uc_mem_write(uc_.get(), TickByte, &tick, sizeof tick), "write tick");
  }

  // The loop routine's whole run, from DX:AX, BL and the byte at ES:DI: the
  // pass whose subtraction borrows ends it (3 instructions and RET), or
  // the first pass whose CMP (its fourth instruction) sees the byte differ
  // (5 and RET).
  void CountPasses() {
    std::uint8_t step = 0;
    Check(uc_mem_read(uc_.get(), loop_ + LoopMendAt, &step, sizeof step), "read step");
    const std::uint64_t count =
        (Register(UC_X86_REG_DX) & 0xFFFF) << 16 | (Register(UC_X86_REG_AX) & 0xFFFF);
    const auto bl = static_cast<std::uint8_t>(Register(UC_X86_REG_BX));
    const std::uint64_t at = Register(UC_X86_REG_ES) * 16 + Register(UC_X86_REG_DI);
    const std::uint64_t borrows_on = count / step + 1;
    std::optional<std::uint64_t> changes_on;
    if (at == TickByte) {
      const std::uint64_t change = bl == Tick(clock_) ? (clock_ / per_tick_ + 1) * per_tick_ : 0;
      const std::uint64_t compare = clock_ + 3;  // of the first pass
      changes_on =
          change <= compare ? 1 : (change - compare + PassInstructions - 1) / PassInstructions + 1;
    } else {
      std::uint8_t byte = 0;
      Check(uc_mem_read(uc_.get(), at, &byte, sizeof byte), "read ES:DI");
      if (byte != bl) changes_on = 1;
    }
    std::uint64_t passes = borrows_on;
    std::uint64_t instructions = (borrows_on - 1) * PassInstructions + 3;
    std::uint64_t flags = Register(UC_X86_REG_EFLAGS) | 1;  // carry: counted out
    if (changes_on && *changes_on < borrows_on) {
      passes = *changes_on;
      instructions = passes * PassInstructions;
      flags &= ~std::uint64_t{1};
    }
    const std::uint64_t left = (count - passes * step) & 0xFFFF'FFFF;
    SetRegister(UC_X86_REG_AX, left & 0xFFFF);
    SetRegister(UC_X86_REG_DX, left >> 16);
    SetRegister(UC_X86_REG_EFLAGS, flags);
    // The RET.
    const std::uint64_t sp = Register(UC_X86_REG_SP);
    std::uint16_t ip = 0;
    Check(uc_mem_read(uc_.get(), sp, &ip, sizeof ip), "read return address");
    SetRegister(UC_X86_REG_SP, sp + 2);
    clock_ += instructions + 1;
    WriteTick();
    // Unicorn does not take a new IP from a hook: the run stops and goes on
    // from there (RunTo).
    resume_at_ = ip;
    uc_emu_stop(uc_.get());
  }

  // Runs from `from` until `until`, and on after each counted run of the
  // loop routine.
  void RunTo(std::uint64_t from, std::uint64_t until, const char* what) {
    for (;;) {
      resume_at_.reset();
      Check(uc_emu_start(uc_.get(), from, until, 0, 0), what);
      if (!resume_at_) return;
      from = *resume_at_;
    }
  }

  static void OnInstruction(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto& cpu = *static_cast<DelayCpu*>(self);
    if (cpu.model_ == Model::CountedPasses && address == cpu.loop_) {
      cpu.CountPasses();
      return;
    }
    const std::uint8_t before = cpu.Tick(cpu.clock_);
    ++cpu.clock_;
    if (cpu.Tick(cpu.clock_) != before) cpu.WriteTick();
  }

  static void OnInterrupt(uc_engine* uc, std::uint32_t, void* self) {
    static_cast<DelayCpu*>(self)->faulted_ = true;
    uc_emu_stop(uc);
  }

  std::unique_ptr<uc_engine, UcClose> uc_;
  std::uint64_t per_tick_;
  std::uint64_t loop_;
  Model model_;
  std::uint64_t clock_ = 0;
  bool faulted_ = false;
  std::optional<std::uint64_t> resume_at_;
};

enum class Repair { None, Seed, FixDelay };

// The routines of `layout` as shipped, or repaired by the dialogue as the
// command line repairs a file.
Bytes Program(DelayLayout layout, Repair repair) {
  Bytes shipped = testing::DelayRoutines(layout, WordAt, BiosSegmentAt);
  if (repair == Repair::None) return shipped;
  MemoryFile file(shipped);
  testing::RecordLines out;
  std::vector<std::string_view> params = {"GAME.EXE"};
  if (repair == Repair::FixDelay) params.insert(params.begin(), "--fix-delay");
  if (RunDialogue(params, Platform::Posix, file, out) != ExitDone) {
    throw std::runtime_error("repair failed");
  }
  if (file.bytes() == shipped) throw std::runtime_error("nothing repaired");
  return file.bytes();
}

// Delay(1000) in milliseconds at `passes` a tick; nothing where the
// calibration faults.
std::optional<double> DelayOf1000(DelayLayout layout, Repair repair, std::uint64_t passes,
                                  Model model) {
  DelayCpu cpu(Program(layout, repair), layout, passes, model);
  if (!cpu.Calibrate()) return std::nullopt;
  return cpu.Delay(1000, layout);
}

// From here the shipped calibration faults: the count, 27 more than the
// passes, divided by 55 no longer fits into 16 bits.
constexpr std::uint64_t Limit = 55 * 65536 - 27;

bool Right(double ms) { return ms >= 900 && ms <= 1100; }

// The counted passes agree with the emulation of every pass.
TEST(DelayEmulation, CountedPassesAgreeWithTheFullEmulation) {
  for (const DelayLayout layout : {DelayLayout::A, DelayLayout::B}) {
    for (const Repair repair : {Repair::None, Repair::Seed, Repair::FixDelay}) {
      for (const std::uint64_t passes : {1'000u, 7'919u, 20'000u, 100'000u}) {
        // The seed's Delay at 100,000 passes a tick takes half a minute.
        if (repair == Repair::Seed && passes > 20'000) continue;
        SCOPED_TRACE(std::to_string(passes) + " passes, repair " +
                     std::to_string(static_cast<int>(repair)));
        const auto full = DelayOf1000(layout, repair, passes, Model::Full);
        const auto counted = DelayOf1000(layout, repair, passes, Model::CountedPasses);
        ASSERT_TRUE(full && counted);
        EXPECT_NEAR(*counted, *full, *full * 0.001);
      }
    }
  }
}

struct SpeedCase {
  std::uint64_t passes;  // a tick
  bool seed_right;       // whether Delay(1000) is within 10 % after the seed's repair
};

// From a slow XT to far beyond the limit; the seed's repair is right only
// while the count's low word stays below 32,768.
const SpeedCase SpeedCases[] = {
    {1'000, true},       {5'000, true},        {20'000, true},         {32'741, false},
    {100'000, false},    {1'000'000, false},   {3'604'452, false},     {3'604'453, false},
    {10'000'000, false}, {100'000'000, false}, {1'000'000'000, false},
};

TEST(DelayEmulation, MendedDelayIsRightAtEverySpeedAndTheSeedsIsNot) {
  for (const DelayLayout layout : {DelayLayout::A, DelayLayout::B}) {
    for (const SpeedCase& c : SpeedCases) {
      SCOPED_TRACE(std::to_string(c.passes) + " passes a tick");
      const auto shipped = DelayOf1000(layout, Repair::None, c.passes, Model::CountedPasses);
      EXPECT_EQ(shipped.has_value(), c.passes < Limit);
      if (shipped) {
        EXPECT_TRUE(Right(*shipped)) << *shipped << " ms shipped";
      }
      const auto seed = DelayOf1000(layout, Repair::Seed, c.passes, Model::CountedPasses);
      ASSERT_TRUE(seed.has_value());
      EXPECT_EQ(Right(*seed), c.seed_right) << *seed << " ms after the seed's repair";
      const auto mended = DelayOf1000(layout, Repair::FixDelay, c.passes, Model::CountedPasses);
      ASSERT_TRUE(mended.has_value());
      EXPECT_TRUE(Right(*mended)) << *mended << " ms mended";
    }
  }
}

// Between 1,000 and 20,000 passes a tick the mend's rounding weighs most.
TEST(DelayEmulation, MendedDelayIsRightOnEverySlowSpeed) {
  for (std::uint64_t passes = 1'000; passes <= 20'000; passes += 50) {
    const auto mended = DelayOf1000(DelayLayout::A, Repair::FixDelay, passes, Model::CountedPasses);
    ASSERT_TRUE(mended.has_value());
    EXPECT_TRUE(Right(*mended)) << *mended << " ms at " << passes << " passes a tick";
  }
}

}  // namespace
}  // namespace slowtick

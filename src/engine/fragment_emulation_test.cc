// Runs the fragment, unrepaired and as the repair leaves it, on an emulated
// x86 CPU in 16-bit real mode: the bytes are checked by what they compute,
// not by what they are.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/fragment_signature.h"
#include "testing/test_files.h"

namespace slowtick {
namespace {

using testing::Bytes;

// Real-mode layout, all in segment 0 except the BIOS data the fragment
// reads through ES = 0040h.
constexpr std::uint16_t BiosSegment = 0x0040;
constexpr std::uint64_t TickByte = 0x046C;
constexpr std::uint64_t CodeAt = 0x1000;
constexpr std::uint64_t CodeEnd = CodeAt + FragmentLen;
constexpr std::uint64_t CompareAt = CodeAt + 6;  // CMP BL,ES:[DI] of the wait loop
constexpr std::uint64_t DelayStubAt = 0x1040;
constexpr std::uint64_t PassesAt = 0x2000;
constexpr std::uint16_t VariableAt = 0x2010;
constexpr std::uint64_t StackTop = 0x8000;
constexpr std::size_t MemorySize = 0x10000;

// The tick count when the fragment starts; the wait loop sees it change to
// FirstTick + 1 on pass TickChangesOnPass.
constexpr std::uint8_t FirstTick = 0x41;
constexpr int TickChangesOnPass = 3;
// The unchanged word of a variable that the fragment did not write.
constexpr std::uint16_t Untouched = 0xA5A5;

// The delay loop of a CPU that runs [PassesAt] passes in one tick: it counts
// DX:AX down once per pass.
//   SUB AX,[2000h]  SBB DX,[2002h]  RET
const Bytes DelayStub = {0x2B, 0x06, 0x00, 0x20, 0x1B, 0x16, 0x02, 0x20, 0xC3};

struct UcClose {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};
struct UcFree {
  void operator()(uc_context* context) const { uc_context_free(context); }
};

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

/// One emulated CPU with `fragment` loaded, run once per count.
class FragmentCpu {
 public:
  explicit FragmentCpu(const Bytes& fragment) {
    uc_engine* uc = nullptr;
    Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "uc_open");
    uc_.reset(uc);
    Check(uc_mem_map(uc, 0, MemorySize, UC_PROT_ALL), "uc_mem_map");
    Check(uc_mem_write(uc, CodeAt, fragment.data(), fragment.size()), "load fragment");
    Check(uc_mem_write(uc, DelayStubAt, DelayStub.data(), DelayStub.size()), "load delay stub");
    uc_hook hook;
    Check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCompare), this, CompareAt,
                      CompareAt),
          "hook wait loop");
    Check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnDelay), this, DelayStubAt,
                      DelayStubAt),
          "hook delay stub");
    Check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0),
          "hook interrupts");
    SetRegister(UC_X86_REG_EFLAGS, 0x0002);
    for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_SS, UC_X86_REG_AX, UC_X86_REG_BX,
                    UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI, UC_X86_REG_DI, UC_X86_REG_BP}) {
      SetRegister(reg, 0);
    }
    SetRegister(UC_X86_REG_ES, BiosSegment);
    SetRegister(UC_X86_REG_SP, StackTop);
    // Every run starts from this state. It also clears the CPU's note of
    // the last fault, which would turn the next divide error into a double
    // fault.
    uc_context* context = nullptr;
    Check(uc_context_alloc(uc, &context), "uc_context_alloc");
    reset_.reset(context);
    Check(uc_context_save(uc, context), "uc_context_save");
  }

  /// Runs the fragment on a CPU whose delay loop leaves the dividend `count`:
  /// its passes per tick plus the 27 that the start value -28 adds. Returns
  /// the word the fragment stores, or nothing when the division faults.
  std::optional<std::int16_t> Run(std::uint32_t count) {
    uc_engine* uc = uc_.get();
    const std::uint32_t passes = count - 27;
    Check(uc_mem_write(uc, PassesAt, &passes, sizeof passes), "write passes");
    Check(uc_mem_write(uc, TickByte, &FirstTick, sizeof FirstTick), "write tick");
    Check(uc_mem_write(uc, VariableAt, &Untouched, sizeof Untouched), "write variable");
    Check(uc_context_restore(uc, reset_.get()), "uc_context_restore");
    compares_ = 0;
    delay_saw_new_tick_ = false;
    interrupt_.reset();

    // The instruction limit ends a wait loop that never sees the tick.
    Check(uc_emu_start(uc, CodeAt, CodeEnd, 0, 1000), "uc_emu_start");

    std::uint16_t variable = 0;
    Check(uc_mem_read(uc, VariableAt, &variable, sizeof variable), "read variable");
    if (interrupt_) {
      if (*interrupt_ != 0) throw std::runtime_error("interrupt " + std::to_string(*interrupt_));
      if (variable != Untouched) throw std::runtime_error("stored a value and faulted");
      return std::nullopt;
    }
    std::uint64_t ip = 0;
    Check(uc_reg_read(uc, UC_X86_REG_IP, &ip), "read IP");
    if (ip != CodeEnd) throw std::runtime_error("stopped at IP " + std::to_string(ip));
    if (compares_ != TickChangesOnPass) throw std::runtime_error("did not wait for the tick");
    if (!delay_saw_new_tick_) throw std::runtime_error("delay loop not started on the new tick");
    return static_cast<std::int16_t>(variable);
  }

 private:
  void SetRegister(int reg, std::uint64_t value) {
    Check(uc_reg_write(uc_.get(), reg, &value), "uc_reg_write");
  }

  static void OnCompare(uc_engine* uc, std::uint64_t, std::uint32_t, void* self) {
    auto& cpu = *static_cast<FragmentCpu*>(self);
    if (++cpu.compares_ != TickChangesOnPass) return;
    std::uint8_t tick = 0;
    uc_mem_read(uc, TickByte, &tick, sizeof tick);
    ++tick;
    uc_mem_write(uc, TickByte, &tick, sizeof tick);
  }

  // The delay loop ends at the next tick change, so it must start with BL
  // holding the tick that has just begun.
  static void OnDelay(uc_engine* uc, std::uint64_t, std::uint32_t, void* self) {
    std::uint8_t tick = 0;
    std::uint8_t bl = 0;
    uc_mem_read(uc, TickByte, &tick, sizeof tick);
    uc_reg_read(uc, UC_X86_REG_BL, &bl);
    static_cast<FragmentCpu*>(self)->delay_saw_new_tick_ = (tick == FirstTick + 1 && bl == tick);
  }

  // A fault left running would come back as a double fault.
  static void OnInterrupt(uc_engine* uc, std::uint32_t intno, void* self) {
    static_cast<FragmentCpu*>(self)->interrupt_ = intno;
    uc_emu_stop(uc);
  }

  std::unique_ptr<uc_engine, UcClose> uc_;
  std::unique_ptr<uc_context, UcFree> reset_;
  int compares_ = 0;
  bool delay_saw_new_tick_ = false;
  std::optional<std::uint32_t> interrupt_;
};

// The wildcard bytes of the fragment as loaded: the CALL reaches the stub.
constexpr std::uint16_t CallDisplacement = DelayStubAt - (CodeAt + 21);

Bytes Unrepaired() { return testing::Fragment(CallDisplacement, VariableAt); }
Bytes Repaired() { return testing::RepairedFragment(CallDisplacement, VariableAt); }

struct SpeedCase {
  std::uint32_t count;
  std::optional<std::int16_t> unrepaired;  // as a 16-bit word; nothing: divide error
  std::int16_t repaired;
};

// From a slow CPU to far beyond the limit of 55 * 65536 = 3,604,480.
const SpeedCase SpeedCases[] = {
    {1'000, 18, 18},
    {32'767, 595, 595},
    {32'768, 595, -595},
    {32'972, 599, -592},
    {65'535, 1'191, 0},
    {100'000, 1'818, -564},
    {1'000'000, 18'181, 308},
    {3'604'479, static_cast<std::int16_t>(65'535), 0},
    {3'604'480, std::nullopt, 0},
    {4'000'000, std::nullopt, 41},
    {10'000'000, std::nullopt, -491},
    {100'000'000, std::nullopt, -144},
    {0xFFFF'FFFF, std::nullopt, 0},
};

TEST(FragmentEmulation, UnrepairedFragmentFaultsFromTheLimitOn) {
  FragmentCpu cpu(Unrepaired());
  for (const auto& c : SpeedCases) {
    EXPECT_EQ(cpu.Run(c.count), c.unrepaired) << "count " << c.count;
  }
}

TEST(FragmentEmulation, RepairedFragmentNeverFaults) {
  FragmentCpu cpu(Repaired());
  for (const auto& c : SpeedCases) {
    EXPECT_EQ(cpu.Run(c.count), c.repaired) << "count " << c.count;
  }
}

// The repaired division sees only the count's low word, signed, so every
// word gives a quotient in -595..595 whatever the high word holds.
TEST(FragmentEmulation, RepairedFragmentDividesTheSignedLowWordForEveryValue) {
  FragmentCpu cpu(Repaired());
  for (std::uint32_t low = 0; low <= 0xFFFF; ++low) {
    const auto high = static_cast<std::uint16_t>(low * 40'503u);
    const std::uint32_t count = std::uint32_t{high} << 16 | low;
    const auto quotient = cpu.Run(count);
    ASSERT_TRUE(quotient.has_value()) << "count " << count;
    ASSERT_EQ(*quotient, static_cast<std::int16_t>(low) / 55) << "count " << count;
    ASSERT_GE(*quotient, -595);
    ASSERT_LE(*quotient, 595);
  }
}

}  // namespace
}  // namespace slowtick

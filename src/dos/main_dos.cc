// SLOWTICK.EXE for DOS: the command tail, the console on handle 1 and the
// exit code around the one dialogue. dos_start.S calls DosMain once the
// processor, the memory, the stack and the break and critical-error handlers
// are in place, and ends the program with the code it returns.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/command_tail.h"
#include "engine/dialogue.h"
#include "platform/dos_system.h"
#include "platform/target_file.h"

namespace slowtick {
namespace {

// The command tail in the program segment prefix: a length byte, then the
// text that followed the program's name, then CR.
constexpr std::uintptr_t CommandTailAt = 0x80;
constexpr std::size_t MaxCommandTail = 127;

// Writes through handle 1, so that `> FILE` takes the report.
class Console final : public LineSink {
 public:
  void Line(std::span<const std::string_view> pieces) override {
    for (const std::string_view piece : pieces) Write(piece);
    Write(LineEnd);
  }
  bool Failed() override { return failed_; }

 private:
  void Write(std::string_view text) {
    if (text.empty()) return;
    dos::Registers r;
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = static_cast<std::uint16_t>(text.size());
    r.dx = dos::Offset(text.data());
    // A short count is a full disk behind the redirection.
    if (dos::Call(r) != 0 || r.ax < text.size()) failed_ = true;
  }

  bool failed_ = false;
};

}  // namespace
}  // namespace slowtick

extern "C" int DosMain() {
  using namespace slowtick;
  // Copied, because the same bytes are the default transfer area of DOS.
  static std::array<char, MaxCommandTail> tail;
  const auto* psp = reinterpret_cast<const volatile std::uint8_t*>(CommandTailAt);
  const std::size_t length = std::min<std::size_t>(psp[0], tail.size());
  for (std::size_t i = 0; i < length; ++i) tail[i] = static_cast<char>(psp[1 + i]);

  // Two words are enough to tell one parameter from more.
  std::array<std::string_view, 2> words;
  const std::size_t count = SplitCommandTail({tail.data(), length}, words);
  TargetFile file;
  Console console;
  return RunDialogue(std::span(words).first(std::min(count, words.size())),
                     Platform::Dos, file, console);
}

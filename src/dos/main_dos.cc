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
#include "engine/folder_walk.h"
#include "engine/text_report.h"
#include "platform/dos_system.h"
#include "platform/folder_list_dos.h"
#include "platform/target_file.h"

namespace slowtick {
namespace {

// The command tail in the program segment prefix: a length byte, then the
// text that followed the program's name, then CR.
constexpr std::uintptr_t CommandTailAt = 0x80;
constexpr std::size_t MaxCommandTail = 127;
// As many words as a command tail can hold.
constexpr std::size_t MaxWords = MaxCommandTail / 2 + 1;

// Writes through handle 1, so that `> FILE` takes the report.
class Console final : public LineSink {
 public:
  void Put(std::string_view piece) override { Write(piece); }
  void EndLine() override { Write(LineEnd); }
  bool OutputLost() override { return failed_; }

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

// SLOWTICK /S PATH..., with /N and /U beside it.
int RunSweep(std::span<const std::string_view> paths, CommandLine& line, LineSink& console) {
  TextReport out(console, TextLayout::Sweep);
  PrintBanner(out);
  if (const Refusal refusal = CheckRun(line, true); refusal != Refusal::None) {
    PrintUsage(out, line, refusal, Platform::Dos);
    return ExitUsage;
  }
  // The folders being walked share the table of sorted names.
  static std::array<WalkSlot, 128> slots;
  static FolderWalk walk(slots);
  return RunDosSweep(paths, {line.Has(SwitchId::DryRun), line.Has(SwitchId::Undo)}, walk, out);
}

}  // namespace
}  // namespace slowtick

extern "C" int DosMain() {
  using namespace slowtick;
  // Copied, because the same bytes are the default transfer area of DOS.
  static std::array<char, MaxCommandTail> tail;
  const auto* psp = reinterpret_cast<const volatile std::uint8_t*>(CommandTailAt);
  const std::size_t length = std::min<std::size_t>(psp[0], tail.size());
  for (std::size_t i = 0; i < length; ++i) tail[i] = static_cast<char>(psp[1 + i]);

  static std::array<std::string_view, MaxWords> words;
  const std::size_t count = std::min(SplitCommandTail({tail.data(), length}, words), words.size());
  const std::span<const std::string_view> params(words.data(), count);
  static std::array<std::string_view, MaxWords> paths;
  CommandLine line = SortParams(params, Platform::Dos, paths);
  Console console;
  if (line.Has(SwitchId::Recursive)) {
    return RunSweep(std::span(paths).first(std::min(line.paths, paths.size())), line, console);
  }
  TargetFile file;
  return RunDialogue(params, Platform::Dos, file, console);
}

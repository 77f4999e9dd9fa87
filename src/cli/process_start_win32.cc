#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "cli/console_window.h"
#include "cli/process_start.h"

namespace slowtick {
namespace {

std::string ToUtf8(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating NUL: 1 is an empty string, 0 a failed conversion.
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

}  // namespace

// main's argv is in the ANSI code page, which cannot hold every name; the
// wide command line can.
std::vector<std::string> CommandLineParams(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wide_count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> params;
  // Index 0 is the program name.
  for (int i = 1; i < wide_count; ++i) params.push_back(ToUtf8(wide[i]));
  ::LocalFree(wide);
  return params;
}

void UseBinaryOutput(std::FILE* out) { _setmode(_fileno(out), _O_BINARY); }

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

bool OwnsConsoleWindow() {
  DWORD ids[2];
  DWORD mode = 0;
  ConsoleFacts facts;
  // With more than two processes attached, the call still returns their number, as the slots it
  // would need.
  facts.attached_processes = ::GetConsoleProcessList(ids, 2);
  // GetConsoleMode fails on a file or a pipe, so only its success matters, not the mode.
  facts.output_is_console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  facts.input_is_console = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  return KeepsWindowOpen(facts);
}

void HoldConsoleWindow(std::FILE* out) {
  if (!OwnsConsoleWindow()) return;
  std::fputs("Press any key to close this window.", out);
  std::fflush(out);
  (void)_getch();
}

bool OfferToUnpack(std::FILE* out, std::size_t count) {
  if (!OwnsConsoleWindow()) return false;
  std::fputs(UnpackOffer(count).c_str(), out);
  std::fflush(out);
  const bool accepted = AcceptsUnpackOffer(_getch());
  // The reports of the unpacking start on a line of their own.
  if (accepted) std::fputs("\r\n\r\n", out);
  return accepted;
}

}  // namespace slowtick

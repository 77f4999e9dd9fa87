// The program's side of the process start: its parameters and its console.
// process_start_posix.cc and process_start_win32.cc implement it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace slowtick {

/// The parameters that follow the program name, in UTF-8 as the file layer
/// expects names. `argc` and `argv` are main's.
std::vector<std::string> CommandLineParams(int argc, char** argv);

/// Lets the bytes written to `out` reach it unchanged, so that the dialogue's
/// CR LF line ends do not become CR CR LF.
void UseBinaryOutput(std::FILE* out);

/// Whether `stream` is a terminal or a console window, not a file or a pipe.
[[nodiscard]] bool IsTerminal(std::FILE* stream);

/// On Windows, whether the program's console window is its own and would
/// close with the report on it (see KeepsWindowOpen); elsewhere false.
bool OwnsConsoleWindow();

/// When OwnsConsoleWindow(), asks for a key and waits for it.
void HoldConsoleWindow(std::FILE* out);

/// When OwnsConsoleWindow(), offers to unpack the `count` packed programs
/// that the report named (see UnpackOffer) and waits for a key: whether it
/// was the one that accepts.
[[nodiscard]] bool OfferToUnpack(std::FILE* out, std::size_t count);

}  // namespace slowtick
